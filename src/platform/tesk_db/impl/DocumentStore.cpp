#include "platform/tesk_db/impl/DocumentStore.h"

#include <sqlite3.h>

namespace tesk::db::impl {

namespace {
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS documents ("
    " url TEXT PRIMARY KEY NOT NULL,"
    " body TEXT NOT NULL,"
    " status INTEGER NOT NULL,"
    " updated TEXT NOT NULL)";
const char* const kUpsert =
    "INSERT INTO documents (url, body, status, updated) VALUES (?1, ?2, ?3, ?4)"
    " ON CONFLICT(url) DO UPDATE SET body = excluded.body, status = excluded.status,"
    " updated = excluded.updated";
const char* const kRemove = "DELETE FROM documents WHERE url = ?1";
const char* const kCount = "SELECT COUNT(*) FROM documents";

// Resets the statement for its next use whatever way the step went.
struct StatementReset {
    sqlite3_stmt* statement;
    ~StatementReset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};
}  // namespace

DocumentStore::DocumentStore() = default;

DocumentStore::~DocumentStore() { close(); }

bool DocumentStore::open(const std::string& path) {
    close();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
        fail("open");
        close();
        return false;
    }
    sqlite3_busy_timeout(_db, 1000);
    // WAL with NORMAL sync: a crash loses at most the last writes, never the file.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec(kCreate) ||
        !prepare(kUpsert, &_upsert) || !prepare(kRemove, &_remove)) {
        close();
        return false;
    }
    return true;
}

void DocumentStore::close() {
    sqlite3_finalize(_upsert);
    sqlite3_finalize(_remove);
    _upsert = nullptr;
    _remove = nullptr;
    if (_db != nullptr) sqlite3_close(_db);
    _db = nullptr;
}

bool DocumentStore::upsert(const std::string& url, const std::string& body, int32_t httpStatus,
                           const std::string& updated) {
    if (_upsert == nullptr) {
        _error = "store not open";
        return false;
    }
    StatementReset reset{_upsert};
    if (sqlite3_bind_text(_upsert, 1, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_text(_upsert, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_int(_upsert, 3, httpStatus) != SQLITE_OK ||
        sqlite3_bind_text(_upsert, 4, updated.data(), static_cast<int>(updated.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
        return fail("bind");
    if (sqlite3_step(_upsert) != SQLITE_DONE) return fail("upsert");
    return true;
}

bool DocumentStore::remove(const std::string& url) {
    if (_remove == nullptr) {
        _error = "store not open";
        return false;
    }
    StatementReset reset{_remove};
    if (sqlite3_bind_text(_remove, 1, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return fail("bind");
    if (sqlite3_step(_remove) != SQLITE_DONE) return fail("delete");
    return true;
}

int64_t DocumentStore::count() {
    if (_db == nullptr) return -1;
    sqlite3_stmt* statement = nullptr;
    if (!prepare(kCount, &statement)) return -1;
    int64_t result = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) result = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return result;
}

bool DocumentStore::fail(const char* what) {
    _error = std::string(what) + ": " + (_db != nullptr ? sqlite3_errmsg(_db) : "out of memory");
    return false;
}

bool DocumentStore::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    _error = std::string(sql) + ": " + (message != nullptr ? message : "failed");
    sqlite3_free(message);
    return false;
}

bool DocumentStore::prepare(const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v2(_db, sql, -1, statement, nullptr) == SQLITE_OK) return true;
    *statement = nullptr;
    return fail("prepare");
}

}  // namespace tesk::db::impl
