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
// overwritten. Used by the database task's thread only. Every statement binds its values: no
// outside text becomes part of the SQL.
class DocumentStore {
public:
    // One request that waits to be published.
    struct Unpublished {
        int64_t seq;
        std::string request;
        bool secret;
    };

    DocumentStore();
    DocumentStore(const DocumentStore&) = delete;
    DocumentStore& operator=(const DocumentStore&) = delete;
    ~DocumentStore();

    // Opens or creates the file and its table. False with error() filled on failure; the
    // store is then closed.
    [[nodiscard]] bool open(const std::string& path);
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

private:
    bool fail(const char* what);
    bool exec(const char* sql);
    bool prepare(const char* sql, sqlite3_stmt** statement);

    // One bound integer, one step.
    bool stepWithSeq(sqlite3_stmt* statement, int64_t seq, const char* what);

    sqlite3* _db = nullptr;
    sqlite3_stmt* _upsert = nullptr;
    sqlite3_stmt* _remove = nullptr;
    sqlite3_stmt* _addUnpublished = nullptr;
    sqlite3_stmt* _removeUnpublished = nullptr;
    sqlite3_stmt* _readUnpublished = nullptr;
    bool _inTransaction = false;
    std::string _error;
};

}  // namespace tesk::db::impl
