#pragma once
#include <cstdint>
#include <string>

namespace tesk::lon_ltip_config_server {

// A growable in-memory byte string with a read position; nothing touches a disk.
class CFile {
public:
    CFile() = default;
    virtual ~CFile() = default;

    // Copies n bytes when that many remain behind the position and returns n; otherwise
    // copies nothing and returns 0 (no partial reads).
    uint32_t Read(void* buffer, uint32_t n);
    // Appends n bytes.
    void Write(const void* buffer, uint32_t n);
    void SeekToBegin() { _position = 0; }
    void Clear();
    // The content as upper-case hex trace lines of 16 bytes each (debug channel 0).
    void Dump() const;

    const std::string& data() const { return _data; }
    void assign(const std::string& bytes) { _data = bytes; _position = 0; }
    uint32_t GetLength() const { return static_cast<uint32_t>(_data.size()); }
    uint32_t GetPosition() const { return _position; }
    uint32_t GetRemaining() const { return _position < _data.size() ? static_cast<uint32_t>(_data.size() - _position) : 0; }

private:
    std::string _data;
    uint32_t _position = 0;
};

}  // namespace tesk::lon_ltip_config_server
