#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tesk::lon_ltip_config_server {

// A byte string with an optional writable buffer handed out by GetBuffer.
class CString {
public:
    CString();
    CString(const char* text);  // NOLINT: implicit like the string it stands for
    // Copies length bytes; the string takes the text up to the first zero byte.
    CString(const char* data, size_t length);
    CString(const CString& other);
    CString& operator=(const CString& other);
    CString& operator=(const char* text);
    virtual ~CString();

    const char* c_str() const { return _text.c_str(); }
    operator const char*() const { return _text.c_str(); }  // NOLINT
    int32_t GetLength() const { return static_cast<int32_t>(_text.size()); }
    bool IsEmpty() const { return _text.empty(); }
    const std::string& str() const { return _text; }

    bool operator==(const CString& other) const { return _text == other._text; }
    bool operator!=(const CString& other) const { return _text != other._text; }

    // Replaces the text; output is cut to the format's own length plus 255 characters.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Message-id formatting is not provided: writes a trace line, leaves the text unchanged.
    void Format(uint32_t id, ...);
    // Text of a built-in string (305, 306): 1; any other id: 0, text unchanged.
    int32_t LoadStringA(uint32_t id);
    // A zero-terminated writable buffer of at least max(minimum, length) + 1 bytes holding
    // the text (minimum -1: the current length); the string owns it until ReleaseBuffer.
    char* GetBuffer(int32_t minimum);
    // The text becomes the buffer's first newLength bytes (-1: up to its first zero byte);
    // the buffer is freed.
    void ReleaseBuffer(int32_t newLength = -1);

private:
    std::string _text;
    char* _buffer = nullptr;
    size_t _bufferSize = 0;
};

}  // namespace tesk::lon_ltip_config_server
