#pragma once
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace tesk::db::impl {

// The SQLite table of latest documents by URL. Used by the database task's thread only.
// Every statement binds its values: no outside text becomes part of the SQL.
class DocumentStore {
public:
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

    // The last failure's text.
    const std::string& error() const { return _error; }

private:
    bool fail(const char* what);
    bool exec(const char* sql);
    bool prepare(const char* sql, sqlite3_stmt** statement);

    sqlite3* _db = nullptr;
    sqlite3_stmt* _upsert = nullptr;
    sqlite3_stmt* _remove = nullptr;
    std::string _error;
};

}  // namespace tesk::db::impl
