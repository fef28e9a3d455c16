#include "platform/tesk_db/impl/DocumentStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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
const char* const kCreateUnpublished =
    "CREATE TABLE IF NOT EXISTS unpublished ("
    " seq INTEGER PRIMARY KEY NOT NULL,"
    " request TEXT NOT NULL,"
    " secret INTEGER NOT NULL)";
const char* const kAddUnpublished = "INSERT INTO unpublished (seq, request, secret) VALUES (?1, ?2, ?3)";
const char* const kRemoveUnpublished = "DELETE FROM unpublished WHERE seq = ?1";
const char* const kReadUnpublished =
    "SELECT seq, request, secret FROM unpublished WHERE seq >= ?1 ORDER BY seq LIMIT ?2";
const char* const kUnpublishedRange = "SELECT COUNT(*), IFNULL(MIN(seq), 0), IFNULL(MAX(seq), 0) FROM unpublished";

// The file and its journals for the owner only: requests that wait hold secrets in the clear.
// SQLite gives the journals it creates the file's mode; older ones are set here too.
void restrictToOwner(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) (void)::close(fd);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)::chmod((path + suffix).c_str(), 0600);
}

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
    restrictToOwner(path);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
        fail("open");
        close();
        return false;
    }
    sqlite3_busy_timeout(_db, 1000);
    // WAL with NORMAL sync: a crash of the process loses nothing committed, one of the machine
    // at most the last writes, never the file. Deleted content is overwritten.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA secure_delete=ON") ||
        !exec(kCreate) || !exec(kCreateUnpublished) || !prepare(kUpsert, &_upsert) || !prepare(kRemove, &_remove) ||
        !prepare(kAddUnpublished, &_addUnpublished) || !prepare(kRemoveUnpublished, &_removeUnpublished) ||
        !prepare(kReadUnpublished, &_readUnpublished)) {
        close();
        return false;
    }
    return true;
}

void DocumentStore::close() {
    if (_inTransaction) (void)commit();
    for (sqlite3_stmt** statement :
         {&_upsert, &_remove, &_addUnpublished, &_removeUnpublished, &_readUnpublished}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (_db != nullptr) sqlite3_close(_db);
    _db = nullptr;
    _inTransaction = false;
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

bool DocumentStore::begin() {
    if (_db == nullptr) {
        _error = "store not open";
        return false;
    }
    if (_inTransaction) return true;
    if (!exec("BEGIN")) return false;
    _inTransaction = true;
    return true;
}

bool DocumentStore::commit() {
    if (!_inTransaction) return true;
    _inTransaction = false;
    if (exec("COMMIT")) return true;
    // A failed COMMIT may leave the transaction open: end it, whatever it held.
    (void)sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool DocumentStore::addUnpublished(int64_t seq, const std::string& request, bool secret) {
    if (_addUnpublished == nullptr) {
        _error = "store not open";
        return false;
    }
    StatementReset reset{_addUnpublished};
    if (sqlite3_bind_int64(_addUnpublished, 1, seq) != SQLITE_OK ||
        sqlite3_bind_text(_addUnpublished, 2, request.data(), static_cast<int>(request.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK ||
        sqlite3_bind_int(_addUnpublished, 3, secret ? 1 : 0) != SQLITE_OK)
        return fail("bind");
    if (sqlite3_step(_addUnpublished) != SQLITE_DONE) return fail("insert");
    return true;
}

bool DocumentStore::removeUnpublished(int64_t seq) { return stepWithSeq(_removeUnpublished, seq, "delete"); }

bool DocumentStore::stepWithSeq(sqlite3_stmt* statement, int64_t seq, const char* what) {
    if (statement == nullptr) {
        _error = "store not open";
        return false;
    }
    StatementReset reset{statement};
    if (sqlite3_bind_int64(statement, 1, seq) != SQLITE_OK) return fail("bind");
    if (sqlite3_step(statement) != SQLITE_DONE) return fail(what);
    return true;
}

bool DocumentStore::readUnpublished(int64_t from, int32_t limit, std::vector<Unpublished>& rows) {
    if (_readUnpublished == nullptr) {
        _error = "store not open";
        return false;
    }
    StatementReset reset{_readUnpublished};
    if (sqlite3_bind_int64(_readUnpublished, 1, from) != SQLITE_OK ||
        sqlite3_bind_int(_readUnpublished, 2, limit) != SQLITE_OK)
        return fail("bind");
    int rc;
    while ((rc = sqlite3_step(_readUnpublished)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_readUnpublished, 1));
        const int size = sqlite3_column_bytes(_readUnpublished, 1);
        rows.push_back(Unpublished{sqlite3_column_int64(_readUnpublished, 0),
                                   text != nullptr ? std::string(text, static_cast<size_t>(size)) : std::string(),
                                   sqlite3_column_int(_readUnpublished, 2) != 0});
    }
    return rc == SQLITE_DONE || fail("select");
}

bool DocumentStore::unpublishedRange(int64_t& count, int64_t& first, int64_t& last) {
    count = first = last = 0;
    if (_db == nullptr) {
        _error = "store not open";
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    if (!prepare(kUnpublishedRange, &statement)) return false;
    const bool ok = sqlite3_step(statement) == SQLITE_ROW;
    if (ok) {
        count = sqlite3_column_int64(statement, 0);
        first = sqlite3_column_int64(statement, 1);
        last = sqlite3_column_int64(statement, 2);
    }
    sqlite3_finalize(statement);
    return ok || fail("select");
}

bool DocumentStore::wipeJournal() {
    return _db != nullptr && !_inTransaction && exec("PRAGMA wal_checkpoint(TRUNCATE)");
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
