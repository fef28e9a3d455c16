/*
 * Reads an application image from disk as a fixed header followed by a chain of records, each
 * found by reading past the one before. The open file's position is the shared state:
 * ReadFirstRecord rewinds it, ReadRecord moves it on, and the section searches start from the
 * first record and leave it behind the match. The header is kept in memory after its first
 * reading, so asking for it again does not disturb the position.
 */
#include "ZOV_driver/hostni/ApbFile.h"

#include <cstring>

namespace tesk::lon_driver {

namespace {
constexpr int32_t kOk = 0;
constexpr int32_t kClosed = 1;
constexpr int32_t kImageFailure = 5;
constexpr int32_t kFileClose = 17;
constexpr int32_t kFileEof = 18;
constexpr int32_t kFileError = 19;
constexpr int32_t kFileNotOpen = 20;
}  // namespace

ApbFile::~ApbFile() { (void)Close(); }

int32_t ApbFile::Open(const char* path) {
    (void)Close();
    // Forgetting the old header makes readHeader fetch that of the new file. The zeroed bytes also
    // keep IsMinimumVersionImage false until a header has been read.
    m_headerRead = false;
    std::memset(m_header, 0, sizeof m_header);
    if (path == nullptr) return kFileError;
    m_file = std::fopen(path, "rb");
    return m_file != nullptr ? kOk : kFileError;
}

int32_t ApbFile::Close() {
    if (m_file == nullptr) return kFileNotOpen;
    const int rc = std::fclose(m_file);
    // Cleared even when fclose fails, because the stream may not be used again after it; a second
    // Close then returns 20.
    m_file = nullptr;
    return rc == 0 ? kClosed : kFileClose;
}

int32_t ApbFile::readHeader() {
    if (m_file == nullptr) return kFileNotOpen;
    if (m_headerRead) return kOk;
    if (std::fseek(m_file, 0, SEEK_SET) != 0 || std::fread(m_header, 1, HEADER_SIZE, m_file) != HEADER_SIZE)
        return kImageFailure;
    m_headerRead = true;
    return kOk;
}

int32_t ApbFile::GetHeader(const uint8_t** header) {
    const int32_t rc = readHeader();
    if (rc == kOk && header != nullptr) *header = m_header;
    return rc;
}

int32_t ApbFile::ReadFirstRecord(ApbRecord& record, bool& more) {
    more = false;
    const int32_t rc = readHeader();
    if (rc != kOk) return rc;
    if (std::fseek(m_file, HEADER_SIZE, SEEK_SET) != 0) return kImageFailure;
    return ReadRecord(record, more);
}

int32_t ApbFile::ReadRecord(ApbRecord& record, bool& more) {
    more = false;
    if (m_file == nullptr) return kFileNotOpen;
    uint8_t head[ApbRecord::HEADER_SIZE];
    const size_t got = std::fread(head, 1, sizeof head, m_file);
    // Zero bytes here is the regular end, while 1 to 4 bytes are a record cut short.
    if (got == 0) return kOk;  // the end of the file between records
    if (got != sizeof head) return kImageFailure;
    // Bytes 0x12 0x34 give address 0x1234. Data bytes past the record's length are left from an
    // earlier read into the same record.
    record.address = static_cast<uint16_t>((head[0] << 8) | head[1]);
    record.length = head[2];
    record.flags = head[3];
    record.reserved = head[4];
    // The buffer holds the longest length a record can name, so no record overruns it.
    if (record.length > 0 && std::fread(record.data, 1, record.length, m_file) != record.length)
        return kImageFailure;
    more = true;
    return kOk;
}

int32_t ApbFile::findSection(uint8_t kind, int32_t copy, ApbSection& section) {
    ApbRecord record;
    bool more = false;
    int32_t rc = ReadFirstRecord(record, more);
    while (rc == kOk && more) {
        if (record.flags == ApbRecord::SECTION && record.length > 0 && record.data[0] == kind) {
            // Starting from a blank section makes missing bytes 0: a 4-byte record with copy 5
            // fills data[0] to data[3] only. copy must not exceed the 6 bytes of ApbSection::data.
            section = ApbSection();
            section.header.address = record.address;
            section.header.length = record.length;
            section.header.flags = record.flags;
            section.header.reserved = record.reserved;
            std::memcpy(section.data, record.data, static_cast<size_t>(record.length < copy ? record.length : copy));
            return kOk;
        }
        rc = ReadRecord(record, more);
    }
    return rc != kOk ? rc : kFileEof;
}

int32_t ApbFile::FindSysImageBuild(ApbSection& section) { return findSection(2, 5, section); }

int32_t ApbFile::FindSysImageHeader(ApbSection& section) { return findSection(3, 6, section); }

int64_t ApbFile::GetSize() {
    if (m_file == nullptr) return 0;
    const long at = std::ftell(m_file);
    if (at < 0 || std::fseek(m_file, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(m_file);
    (void)std::fseek(m_file, at, SEEK_SET);
    return size < 0 ? 0 : static_cast<int64_t>(size);
}

// Needs a header already read; Close keeps the bytes, so the answer outlives the open file.
bool ApbFile::IsMinimumVersionImage() const { return m_header[10] == 255 && m_header[11] == 0; }

}  // namespace tesk::lon_driver
