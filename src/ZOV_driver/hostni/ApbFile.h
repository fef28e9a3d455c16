#pragma once
#include <cstdint>
#include <cstdio>

namespace tesk::lon_driver {

// One record of an application image: a 5-byte header (address big-endian, data length,
// flags, a reserved byte) and up to 255 data bytes.
struct ApbRecord {
    enum : int32_t { HEADER_SIZE = 5, MAX_DATA = 255 };
    enum : uint8_t { PARAGRAPHS = 0x40, FORM_0X10 = 0x80, NV_CONFIG = 0x02, RESET_POINT = 0x05, SECTION = 0x20 };

    uint16_t address = 0;  // host order
    uint8_t length = 0;
    uint8_t flags = 0;
    uint8_t reserved = 0;
    uint8_t data[MAX_DATA] = {};

    // Flags 0 or with bit 6: memory; anything else a control record.
    bool isMemory() const { return flags == 0 || (flags & PARAGRAPHS) != 0; }
};

// A section record found by its kind: the record header and its first data bytes (missing
// bytes read as 0).
struct ApbSection {
    ApbRecord header;  // data unused
    uint8_t data[6] = {};
};

// Reads an application image file: a 12-byte header (byte 10 the model number, 255 for a
// system image; byte 11 the firmware version) and records from offset 12 to the end. Every
// read is bounded by the file: a record whose data run past the end is an error, never read
// beyond. Result codes are those of Download (0 success).
class ApbFile {
public:
    enum : int32_t { HEADER_SIZE = 12 };

    ApbFile() = default;
    virtual ~ApbFile();
    ApbFile(const ApbFile&) = delete;
    ApbFile& operator=(const ApbFile&) = delete;

    // Opens the file for binary reading (a file still open is closed first): 0, or 19.
    int32_t Open(const char* path);
    // 1 when closed, 20 when no file was open, 17 when closing failed.
    int32_t Close();
    // The 12 header bytes (read once); 5 when the file has fewer, 20 without a file. The
    // pointer stays valid until the file is opened again.
    int32_t GetHeader(const uint8_t** header);
    // The first record (from offset 12) / the next one. At the end of the file: 0 with more false;
    // a record cut short: 5.
    int32_t ReadFirstRecord(ApbRecord& record, bool& more);
    int32_t ReadRecord(ApbRecord& record, bool& more);
    // The first control record with flags 0x20 whose first data byte is 2 (build: model, major,
    // minor, build) / 3 (header: model and minimum versions); 18 when the file ends before it.
    int32_t FindSysImageBuild(ApbSection& section);
    int32_t FindSysImageHeader(ApbSection& section);
    // The file length in bytes (the read position is kept); 0 without a file.
    int64_t GetSize();
    // A system image of minimum versions (header byte 10 is 255 and byte 11 is 0).
    bool IsMinimumVersionImage() const;

private:
    int32_t readHeader();
    int32_t findSection(uint8_t kind, int32_t copy, ApbSection& section);

    bool m_headerRead = false;
    std::FILE* m_file = nullptr;
    uint8_t m_header[HEADER_SIZE] = {};
};

}  // namespace tesk::lon_driver
