#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesk::db::impl {

// One request kept until published, and the change of the latest documents it makes.
struct JournalRecord {
    enum DocumentChange : int32_t { DC_None = 0, DC_Put = 1, DC_Delete = 2 };

    int64_t seq = 0;
    std::string request;
    bool secret = false;
    DocumentChange change = DC_None;
    std::string url;
    std::string body;
    int32_t httpStatus = 0;
    std::string updated;
};

// A file beside the store that takes the requests of one flush with one write, before they are
// handed out, so that a request survives a kill of the process without waiting for the store's
// commit; once that commit is made the file is cleared. What a kill leaves in it is read back into
// the store at the next open. Each record carries a checksum and the file's generation, which
// every clear counts up: the next records are written over the old ones, which end the reading
// by their generation, as a record cut short by a kill (never handed out) does. A clear cuts the
// file when a secret was written to it. The file is for its owner only. Used by the database
// task's thread only.
class RequestJournal {
public:
    using Record = JournalRecord;

    RequestJournal() = default;
    RequestJournal(const RequestJournal&) = delete;
    RequestJournal& operator=(const RequestJournal&) = delete;
    ~RequestJournal();

    // Opens or creates the file; false with error() on failure.
    [[nodiscard]] bool open(const std::string& path);
    void close();
    bool isOpen() const { return _fd >= 0; }

    // Adds the records with one write; false with error() when not all of it was written.
    [[nodiscard]] bool append(const std::vector<Record>& records);
    // Forgets what was added; the first clear after open cuts the file.
    [[nodiscard]] bool clear();
    // Forgets what was added and cuts the file.
    [[nodiscard]] bool truncate();
    // The records of the file's current generation, in order; torn when one more of them was cut
    // short.
    [[nodiscard]] bool read(std::vector<Record>& records, bool& torn);

    const std::string& error() const { return _error; }

private:
    bool fail(const char* what);

    int _fd = -1;
    // Where the next record goes, the generation it carries, whether anything was written since
    // the last clear, and whether a secret was since the file was last cut.
    off_t _offset = 0;
    uint32_t _generation = 1;
    bool _used = false;
    bool _secret = false;
    std::string _error;
};

}  // namespace tesk::db::impl
