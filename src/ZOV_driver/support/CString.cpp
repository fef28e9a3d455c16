/*
 * Keeps the text in a std::string and lends out a separate C buffer on request. GetBuffer copies
 * the text into a fresh zeroed block, the caller edits that block, and ReleaseBuffer copies the
 * result back and frees it. Until then the edits do not show in the text.
 */
#include "ZOV_driver/support/CString.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZOV_driver/support/CsTrace.h"

namespace tesk::lon_ltip_config_server {

CString::CString() = default;

CString::CString(const char* text) : _text(text ? text : "") {}

CString::CString(const char* data, size_t length) {
    if (data) _text.assign(data, strnlen(data, length));
}

// The other string's lent buffer is not copied, so two strings do not free the same block.
CString::CString(const CString& other) : _text(other._text) {}

CString& CString::operator=(const CString& other) {
    if (this != &other) _text = other._text;
    return *this;
}

CString& CString::operator=(const char* text) {
    _text = text ? text : "";
    return *this;
}

CString::~CString() { free(_buffer); }

void CString::Format(const char* format, ...) {
    if (!format) return;
    // Formatting into a separate block lets an argument point into this string's own text, which
    // is replaced afterwards.
    std::vector<char> work(strlen(format) + 256);
    va_list args;
    va_start(args, format);
    vsnprintf(work.data(), work.size(), format, args);
    va_end(args);
    _text = work.data();
}

void CString::Format(uint32_t id, ...) {
    (void)id;
    CS_TRACE(0, " **** TBD ****");
}

int32_t CString::LoadStringA(uint32_t id) {
    switch (id) {
    case 305: _text = "Registration"; return 1;
    case 306: _text = "Configuration"; return 1;
    default: CS_TRACE(0, "Unknown string ID: %i", static_cast<int>(id)); return 0;
    }
}

char* CString::GetBuffer(int32_t minimum) {
    size_t size = _text.size();
    if (minimum > 0 && static_cast<size_t>(minimum) > size) size = static_cast<size_t>(minimum);
    // A second call without ReleaseBuffer discards the edits in the earlier block and invalidates
    // its pointer.
    free(_buffer);
    _buffer = static_cast<char*>(calloc(size + 1, 1));
    _bufferSize = _buffer ? size + 1 : 0;
    if (_buffer) memcpy(_buffer, _text.data(), _text.size());
    return _buffer;
}

void CString::ReleaseBuffer(int32_t newLength) {
    if (!_buffer) return;
    // Bounded by the buffer, so a caller that overwrote the final zero cannot make us read past it.
    size_t limit = _bufferSize;
    if (newLength >= 0 && static_cast<size_t>(newLength) < limit) limit = static_cast<size_t>(newLength);
    _text.assign(_buffer, strnlen(_buffer, limit));
    free(_buffer);
    _buffer = nullptr;
    _bufferSize = 0;
}

}  // namespace tesk::lon_ltip_config_server
