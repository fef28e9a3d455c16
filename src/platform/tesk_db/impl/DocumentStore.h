#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tesk::db::impl {

// The database task's SQLite file: the latest document of every URL (secrets masked), and the
// requests that wait to be published, by sequence number (as they must reach the peer, secrets
// included). The file and its journal are readable by the owner only, and freed content is
// overwritten. The file is this connection's alone while it is open (no other connection can read
// or write it), and its write-ahead log is emptied when it closes. Used by the database task's
// thread only. Every statement binds its values: no outside text becomes part of the SQL.
class DocumentStore {
public:
    // One request that waits to be published.
    struct Unpublished {
        int64_t seq;
        std::string request;
        bool secret;
    };

    enum OpenResult {
        // Ready for use, also when the file was new.
        OR_Opened,
        // The file is no store of ours that can be read: not SQLite, damaged, or another schema.
        // It is left as it was and the store is closed.
        OR_NotOurs,
        // It cannot be opened or written here (permissions, a read-only file system, a full
        // disk, another process holds it). The store is closed.
        OR_Failed,
    };

    DocumentStore();
    DocumentStore(const DocumentStore&) = delete;
    DocumentStore& operator=(const DocumentStore&) = delete;
    ~DocumentStore();

    // Opens or creates the file and its tables, and writes once to it, so that a store that
    // cannot be written is known at once. error() says why for anything but OR_Opened.
    [[nodiscard]] OpenResult open(const std::string& path);
    void close();
    bool isOpen() const { return _db != nullptr; }

    // Inserts or replaces the URL's document (the body's text, empty when there is none).
    [[nodiscard]] bool upsert(const std::string& url, const std::string& body, int32_t httpStatus,
                              const std::string& updated);
    // Removes the URL's document; true also when there was none.
    [[nodiscard]] bool remove(const std::string& url);
    // Number of stored documents, -1 on failure.
    int64_t count();

    // Groups the writes that follow into one transaction, until commit. Without begin each
    // write is a transaction of its own.
    [[nodiscard]] bool begin();
    [[nodiscard]] bool commit();
    bool inTransaction() const { return _inTransaction; }

    [[nodiscard]] bool addUnpublished(int64_t seq, const std::string& request, bool secret);
    // The same for a request that may be there already (read back from the journal): kept as it is.
    [[nodiscard]] bool restoreUnpublished(int64_t seq, const std::string& request, bool secret);
    // True also when there was none.
    [[nodiscard]] bool removeUnpublished(int64_t seq);
    // Appends up to limit requests with seq >= from, in ascending order.
    [[nodiscard]] bool readUnpublished(int64_t from, int32_t limit, std::vector<Unpublished>& rows);
    // How many wait, and the lowest and highest seq (0 and 0 when none).
    [[nodiscard]] bool unpublishedRange(int64_t& count, int64_t& first, int64_t& last);
    // Moves the journal's content into the file and empties the journal, so that content that
    // was deleted is left in neither.
    [[nodiscard]] bool wipeJournal();

    // The last failure's text.
    const std::string& error() const { return _error; }

    // The requests that wait in a file that is not opened, read as far as it can be read; -1
    // when none can be read at all.
    [[nodiscard]] static int64_t countReadableRequests(const std::string& path);

private:
    bool fail(const char* what);
    bool exec(const char* sql);
    bool prepare(const char* sql, sqlite3_stmt** statement);
    // The outcome of a failure of the last call: damaged or foreign content, or a file that
    // cannot be used here.
    OpenResult classify(const char* what);
    // OR_Opened when the file holds our schema, or nothing yet, and reads as a whole.
    OpenResult checkSchema();
    OpenResult useWriteAheadLog();
    // One step of a prepared statement without result rows.
    bool run(sqlite3_stmt* statement, const char* what);

    // One bound integer, one step.
    bool stepWithSeq(sqlite3_stmt* statement, int64_t seq, const char* what);
    bool insertUnpublished(sqlite3_stmt* statement, int64_t seq, const std::string& request, bool secret);

    sqlite3* _db = nullptr;
    sqlite3_stmt* _upsert = nullptr;
    sqlite3_stmt* _remove = nullptr;
    sqlite3_stmt* _addUnpublished = nullptr;
    sqlite3_stmt* _restoreUnpublished = nullptr;
    sqlite3_stmt* _removeUnpublished = nullptr;
    sqlite3_stmt* _readUnpublished = nullptr;
    sqlite3_stmt* _begin = nullptr;
    sqlite3_stmt* _commit = nullptr;
    bool _inTransaction = false;
    std::string _error;
};

}  // namespace tesk::db::impl
