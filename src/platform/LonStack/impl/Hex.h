#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace lonstack::impl {

// Upper-case hex digits of the bytes, without separators.
inline std::string toHex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

}  // namespace lonstack::impl
