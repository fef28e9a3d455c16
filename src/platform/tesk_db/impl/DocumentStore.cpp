/*
 * Keeps documents by URL and waiting requests by sequence number in one SQLite file, through a
 * single connection and a set of statements prepared once. open() is a chain in which each step
 * runs only if the one before succeeded: restrict the file, connect, check that the content is
 * ours, switch to the write-ahead log, write once, prepare the statements. A failure anywhere in
 * it ends in close(), which leaves the handles null, and the row methods take a null handle to
 * mean that the store is not open. Failures put their text into _error before any cleanup, because
 * SQLite's own message lasts only until the next call on the connection.
 */
#include "platform/tesk_db/impl/DocumentStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tesk::db::impl {

namespace {
// Marks a file as a store of ours, and the layout of its tables.
constexpr int32_t kApplicationId = 0x54534442;
// open() writes this number and checkSchema() demands exactly it, so raising it makes files that
// carry the old number come back as OR_NotOurs unless a migration is added.
constexpr int32_t kSchemaVersion = 1;

// The TEXT primary key makes SQLite add an index of its own, sqlite_autoindex_documents_1, which
// checkSchema() has to accept.
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS documents ("
    " url TEXT PRIMARY KEY NOT NULL,"
    " body TEXT NOT NULL,"
    " status INTEGER NOT NULL,"
    " updated TEXT NOT NULL)";
// "excluded" is the row that could not be inserted. Storing one URL with status 200 and then with
// 404 leaves a single row that holds 404 and the second body.
const char* const kUpsert =
    "INSERT INTO documents (url, body, status, updated) VALUES (?1, ?2, ?3, ?4)"
    " ON CONFLICT(url) DO UPDATE SET body = excluded.body, status = excluded.status,"
    " updated = excluded.updated";
const char* const kRemove = "DELETE FROM documents WHERE url = ?1";
const char* const kCount = "SELECT COUNT(*) FROM documents";
// An INTEGER PRIMARY KEY is the table's rowid, so this table gets no index of its own and
// checkSchema() lists none for it.
const char* const kCreateUnpublished =
    "CREATE TABLE IF NOT EXISTS unpublished ("
    " seq INTEGER PRIMARY KEY NOT NULL,"
    " request TEXT NOT NULL,"
    " secret INTEGER NOT NULL)";
// A seq that is already there breaks the primary key, so the step fails and addUnpublished()
// returns false.
const char* const kAddUnpublished = "INSERT INTO unpublished (seq, request, secret) VALUES (?1, ?2, ?3)";
const char* const kRestoreUnpublished = "INSERT OR IGNORE INTO unpublished (seq, request, secret) VALUES (?1, ?2, ?3)";
const char* const kRemoveUnpublished = "DELETE FROM unpublished WHERE seq = ?1";
// Made for reading in pages: the next call starts at the last seq plus one. With rows 3, 5 and 9,
// from 4 and limit 1 give 5, then from 6 gives 9. SQLite takes a negative limit as no limit.
const char* const kReadUnpublished =
    "SELECT seq, request, secret FROM unpublished WHERE seq >= ?1 ORDER BY seq LIMIT ?2";
// MIN and MAX are NULL on an empty table, which IFNULL turns into 0. Rows 3, 5 and 9 give 3, 3, 9;
// an empty table still gives one row, 0, 0, 0.
const char* const kUnpublishedRange = "SELECT COUNT(*), IFNULL(MIN(seq), 0), IFNULL(MAX(seq), 0) FROM unpublished";
const char* const kSchema = "SELECT type, name, tbl_name FROM sqlite_master";

// Our tables and their columns, in order.
struct Table {
    const char* name;
    std::vector<std::string> columns;
};
// Must agree with the CREATE statements in names and column order, or checkSchema() refuses the
// very files that open() made. checkSchema() also uses the positions: documents is 0 and
// unpublished is 1.
const Table kTables[] = {{"documents", {"url", "body", "status", "updated"}},
                         {"unpublished", {"seq", "request", "secret"}}};

// The file and its journals for the owner only: requests that wait hold secrets in the clear.
// SQLite gives the journals it creates the file's mode; older ones are set here too. An empty
// text when the file can be created, else why not.
std::string restrictToOwner(const std::string& path) {
    // The mode counts only when the file is created here; existing content is not truncated. This
    // has to run before SQLite has the file open, because closing any descriptor of a file drops
    // the POSIX locks the process holds on it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::generic_category().message(errno);
    (void)::close(fd);
    // The journals need not exist, so a chmod that fails is ignored.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)::chmod((path + suffix).c_str(), 0600);
    return std::string();
}

// Resets the statement for its next use whatever way the step went.
struct StatementReset {
    // Declare it before the first bind, so that each early return is covered. A reset alone keeps
    // the bound values; clearing them frees the copies of bodies and requests that
    // SQLITE_TRANSIENT made. In "return fail(...)" the message is read first and the destructor
    // runs afterwards.
    sqlite3_stmt* statement;
    ~StatementReset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text != nullptr ? std::string(text) : std::string();
}
}  // namespace

DocumentStore::DocumentStore() = default;

DocumentStore::~DocumentStore() { close(); }

// May be called on an open store: the old connection is closed first, which also commits a
// transaction still open on it.
DocumentStore::OpenResult DocumentStore::open(const std::string& path) {
    close();
    const std::string created = restrictToOwner(path);
    if (!created.empty()) {
        _error = "cannot create it: " + created;
        return OR_Failed;
    }
    // NOMUTEX leaves out the connection's lock, which is why just one thread at a time may use
    // this object.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // A failed open can still hand back a connection. classify() needs it for the message, so
    // close() comes second.
    if (sqlite3_open_v2(path.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
        const OpenResult result = classify("open");
        close();
        return result;
    }
    // SQLite may fall back to read-only access when a file cannot be written and still report
    // success, hence the separate question.
    if (sqlite3_db_readonly(_db, "main") == 1) {
        _error = "open: it can only be read here";
        close();
        return OR_Failed;
    }
    // Waits up to 1000 ms for a lock held elsewhere before a statement fails as busy.
    sqlite3_busy_timeout(_db, 1000);
    // One process keeps the file: no other connection may change what this one holds in memory,
    // and the log's index stays in this process (no shared-memory file, no file locks per
    // transaction). WAL with NORMAL sync: a crash of the process loses nothing committed, one of
    // the machine at most the last writes, never the file. Deleted content is overwritten.
    if (!exec("PRAGMA locking_mode=EXCLUSIVE")) {
        close();
        return OR_Failed;
    }
    // Comes before every step that writes: the change to WAL is recorded in the file's header, and
    // a file that is not ours must stay as it was.
    OpenResult result = checkSchema();
    if (result == OR_Opened) result = useWriteAheadLog();
    if (result == OR_Opened && (!exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA secure_delete=ON")))
        result = classify("settings");
    // The first write: the file is this connection's from here on, and one that cannot be
    // written is known now rather than at the first request.
    if (result == OR_Opened &&
        (!exec("BEGIN IMMEDIATE") || !exec(kCreate) || !exec(kCreateUnpublished) ||
         !exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str()) ||
         !exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) || !exec("COMMIT"))) {
        // classify() reads the connection's last error, so it has to run before the ROLLBACK. The
        // rollback itself goes past exec(), which would put its own text over the reason when no
        // transaction is open.
        result = classify("write");
        (void)sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Preparing resolves table names, so this can only follow the transaction that creates the
    // tables.
    if (result == OR_Opened &&
        (!prepare(kUpsert, &_upsert) || !prepare(kRemove, &_remove) || !prepare(kAddUnpublished, &_addUnpublished) ||
         !prepare(kRestoreUnpublished, &_restoreUnpublished) ||
         !prepare(kRemoveUnpublished, &_removeUnpublished) || !prepare(kReadUnpublished, &_readUnpublished) ||
         !prepare("BEGIN", &_begin) || !prepare("COMMIT", &_commit)))
        result = OR_Failed;
    if (result != OR_Opened) close();
    return result;
}

// Goes from the cheap tests to the costly one: the ids in the header, the list of objects, the
// columns, then a check of the whole file. It only reads. A new, empty file passes: both ids are
// 0, no tables are listed and the check answers ok.
DocumentStore::OpenResult DocumentStore::checkSchema() {
    int64_t applicationId = -1;
    int64_t version = -1;
    sqlite3_stmt* statement = nullptr;
    for (auto [pragma, value] : {std::pair{"PRAGMA application_id", &applicationId},
                                 std::pair{"PRAGMA user_version", &version}}) {
        // prepare() has already set an error text; classify() replaces it and decides between
        // OR_NotOurs and OR_Failed.
        if (!prepare(pragma, &statement)) return classify("read");
        if (sqlite3_step(statement) == SQLITE_ROW) *value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        if (*value < 0) return classify("read");
    }
    // 0 is what a database has when nobody set an id. That may be a new file or a foreign one, so
    // the list of objects below decides.
    if (applicationId != 0 && applicationId != kApplicationId) {
        _error = "another program's file (application id " + std::to_string(applicationId) + ")";
        return OR_NotOurs;
    }
    // The version counts only together with our id: our id with version 2 is refused, while id 0
    // passes here whatever its version.
    if (applicationId == kApplicationId && version != kSchemaVersion) {
        _error = "schema version " + std::to_string(version) + " is not " + std::to_string(kSchemaVersion);
        return OR_NotOurs;
    }
    // Our tables only; a file of an earlier version may lack one, which is then made.
    if (!prepare(kSchema, &statement)) return classify("read");
    int rc;
    std::vector<std::string> tables;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const std::string type = columnText(statement, 0);
        const std::string name = columnText(statement, 1);
        const std::string table = columnText(statement, 2);
        // Anything else in the list, be it a view, a trigger or an added index, makes the file
        // foreign.
        const bool ours = (type == "table" && (name == kTables[0].name || name == kTables[1].name)) ||
                          (type == "index" && name == "sqlite_autoindex_documents_1" && table == kTables[0].name);
        if (!ours) {
            sqlite3_finalize(statement);
            _error = "another schema (" + type + " " + name + ")";
            return OR_NotOurs;
        }
        if (type == "table") tables.push_back(name);
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return classify("read");
    // Compares column names and their order, not types or constraints. A missing table is skipped,
    // as open() creates it later.
    for (const Table& table : kTables) {
        bool present = false;
        for (const std::string& name : tables) present = present || name == table.name;
        if (!present) continue;
        if (!prepare(("PRAGMA table_info(" + std::string(table.name) + ")").c_str(), &statement))
            return classify("read");
        std::vector<std::string> columns;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) columns.push_back(columnText(statement, 1));
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) return classify("read");
        if (columns != table.columns) {
            _error = std::string("another schema (table ") + table.name + ")";
            return OR_NotOurs;
        }
    }
    // The argument 1 stops the check at the first problem. A sound file answers with the single
    // row "ok".
    if (!prepare("PRAGMA quick_check(1)", &statement)) return classify("check");
    rc = sqlite3_step(statement);
    const std::string check = rc == SQLITE_ROW ? columnText(statement, 0) : std::string();
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW) return classify("check");
    if (check != "ok") {
        _error = "damaged: " + check;
        return OR_NotOurs;
    }
    return OR_Opened;
}

DocumentStore::OpenResult DocumentStore::useWriteAheadLog() {
    sqlite3_stmt* statement = nullptr;
    if (!prepare("PRAGMA journal_mode=WAL", &statement)) return classify("settings");
    const int rc = sqlite3_step(statement);
    const std::string mode = rc == SQLITE_ROW ? columnText(statement, 0) : std::string();
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW) return classify("settings");
    if (mode == "wal") return OR_Opened;
    // SQLite keeps its old journal when it cannot make the log file.
    _error = "settings: no write-ahead log can be kept beside it (journal mode " + mode + ")";
    return OR_Failed;
}

// Call it straight after the failing call, as a later SQLite call replaces the code and the
// message. A null connection means that SQLite could not even allocate one.
DocumentStore::OpenResult DocumentStore::classify(const char* what) {
    if (_db == nullptr) {
        _error = std::string(what) + ": out of memory";
        return OR_Failed;
    }
    // The low byte is the primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff is 10,
    // SQLITE_IOERR.
    const int code = sqlite3_errcode(_db) & 0xff;
    _error = std::string(what) + ": " + sqlite3_errmsg(_db);
    const int system = sqlite3_system_errno(_db);
    if (system != 0 && (code == SQLITE_CANTOPEN || code == SQLITE_IOERR || code == SQLITE_READONLY ||
                        code == SQLITE_FULL || code == SQLITE_PERM))
        _error += " (" + std::generic_category().message(system) + ")";
    // Content that is not ours to read; anything else is this place's fault, not the file's.
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_ERROR ? OR_NotOurs : OR_Failed;
}

// Uses a connection of its own and no member state. Rows are stepped one by one instead of asking
// for COUNT(*), so that those ahead of a damaged page still count when a later step fails.
int64_t DocumentStore::countReadableRequests(const std::string& path) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    // A file shorter than its header says is refused whole unless the schema may be "written":
    // harmless on a connection that can only read, and what lets its first pages be read.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT seq FROM unpublished", -1, &statement, nullptr) == SQLITE_OK) {
            count = 0;
            while (sqlite3_step(statement) == SQLITE_ROW) ++count;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// The order matters: commit needs its statement, and sqlite3_close refuses a connection that still
// has statements. Calling it again does nothing, because finalizing a null statement has no
// effect.
void DocumentStore::close() {
    if (_inTransaction) (void)commit();
    for (sqlite3_stmt** statement :
         {&_upsert, &_remove, &_addUnpublished, &_restoreUnpublished, &_removeUnpublished, &_readUnpublished, &_begin,
          &_commit}) {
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

// A DELETE that matches no row also ends in SQLITE_DONE, hence true for an unknown URL.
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

// COUNT gives one row even for an empty table, so 0 means empty and -1 is left only by a failure.
int64_t DocumentStore::count() {
    if (_db == nullptr) return -1;
    sqlite3_stmt* statement = nullptr;
    if (!prepare(kCount, &statement)) return -1;
    int64_t result = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) result = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return result;
}

// Transactions do not nest: a second begin() joins the open one, and the first commit() ends both.
bool DocumentStore::begin() {
    if (_begin == nullptr) {
        _error = "store not open";
        return false;
    }
    if (_inTransaction) return true;
    if (!run(_begin, "begin")) return false;
    _inTransaction = true;
    return true;
}

// The flag is cleared first because the transaction is over either way, by COMMIT or by the
// ROLLBACK below. The rollback avoids exec() so that _error keeps the reason for the failed
// commit.
bool DocumentStore::commit() {
    if (!_inTransaction) return true;
    _inTransaction = false;
    if (run(_commit, "commit")) return true;
    // A failed COMMIT may leave the transaction open: end it, whatever it held.
    (void)sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool DocumentStore::run(sqlite3_stmt* statement, const char* what) {
    StatementReset reset{statement};
    return sqlite3_step(statement) == SQLITE_DONE || fail(what);
}

bool DocumentStore::addUnpublished(int64_t seq, const std::string& request, bool secret) {
    return insertUnpublished(_addUnpublished, seq, request, secret);
}

bool DocumentStore::restoreUnpublished(int64_t seq, const std::string& request, bool secret) {
    return insertUnpublished(_restoreUnpublished, seq, request, secret);
}

// The statement passed in decides what a seq already present does: the add statement fails on it,
// the restore statement skips it and still succeeds.
bool DocumentStore::insertUnpublished(sqlite3_stmt* statement, int64_t seq, const std::string& request, bool secret) {
    if (statement == nullptr) {
        _error = "store not open";
        return false;
    }
    StatementReset reset{statement};
    if (sqlite3_bind_int64(statement, 1, seq) != SQLITE_OK ||
        sqlite3_bind_text(statement, 2, request.data(), static_cast<int>(request.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK ||
        sqlite3_bind_int(statement, 3, secret ? 1 : 0) != SQLITE_OK)
        return fail("bind");
    if (sqlite3_step(statement) != SQLITE_DONE) return fail("insert");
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

// Rows are appended, and those read before a failing step stay in the vector even though the
// result is false.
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
        // Asked after the text, so it is the length of that same UTF-8 form; with it, zero bytes
        // inside a request survive.
        const int size = sqlite3_column_bytes(_readUnpublished, 1);
        rows.push_back(Unpublished{sqlite3_column_int64(_readUnpublished, 0),
                                   text != nullptr ? std::string(text, static_cast<size_t>(size)) : std::string(),
                                   sqlite3_column_int(_readUnpublished, 2) != 0});
    }
    return rc == SQLITE_DONE || fail("select");
}

bool DocumentStore::unpublishedRange(int64_t& count, int64_t& first, int64_t& last) {
    // Set before anything can fail, so the caller finds zeros after a false result.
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
    // A checkpoint cannot run inside this connection's own write transaction, so commit() has to
    // come first.
    return _db != nullptr && !_inTransaction && exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Returns false in every case, so that callers can write "return fail(...)".
bool DocumentStore::fail(const char* what) {
    _error = std::string(what) + ": " + (_db != nullptr ? sqlite3_errmsg(_db) : "out of memory");
    return false;
}

// Result rows are dropped. The message is allocated by SQLite and has to be released with
// sqlite3_free, which accepts null.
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
