/*
 * Converts bytes to hexadecimal text and back. The buffer overloads for writing end in the
 * pointer-and-length bufferToString, which appends, while the toString forms start from a fresh
 * string. Reading decodes the whole text first and only then touches the buffer.
 */
#include "tesk/util/BinaryUtils.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace tesk::util {

namespace {

// Returns 0 to 15, or -1, which stringToBuffer takes as a character to skip.
int nibbleOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void BinaryUtils::bufferToString(std::string& out, const unsigned char* data, unsigned int n,
                                 const std::string& separator) {
    if (!data || !n) return;
    // Reserves one separator more than is written: three bytes with a one-character separator
    // reserve 9 and append 8, as in "01 02 03".
    out.reserve(out.size() + static_cast<size_t>(n) * (2 + separator.size()));
    for (unsigned int i = 0; i < n; ++i) {
        // The separator goes before each byte but the first, so none trails.
        if (i) out += separator;
        char high, low;
        getHexChars(data[i], high, low);
        out += high;
        out += low;
    }
}

void BinaryUtils::bufferToString(std::string& out, const unsigned char* data, unsigned int n) {
    static const std::string blank(" ");
    bufferToString(out, data, n, blank);
}

void BinaryUtils::bufferToString(std::string& out, const base::Buffer& buffer, const std::string& separator) {
    bufferToString(out, buffer.getData(), buffer.getSize(), separator);
}

void BinaryUtils::bufferToString(std::string& out, const base::Buffer& buffer) {
    bufferToString(out, buffer.getData(), buffer.getSize());
}

std::string BinaryUtils::toString(const base::Buffer& buffer) {
    std::string out;
    bufferToString(out, buffer);
    return out;
}

std::string BinaryUtils::toString(const base::Buffer& buffer, const std::string& separator) {
    std::string out;
    bufferToString(out, buffer, separator);
    return out;
}

std::string BinaryUtils::toString(unsigned char byte) {
    char digits[2];
    getHexChars(byte, digits[0], digits[1]);
    return std::string(digits, 2);
}

void BinaryUtils::getHexChars(unsigned char byte, char& high, char& low) {
    high = toHexChar(static_cast<unsigned char>(byte >> 4));
    low = toHexChar(static_cast<unsigned char>(byte & 0x0F));
}

char BinaryUtils::toHexChar(unsigned char value) {
    if (value < 10) return static_cast<char>('0' + value);
    if (value < 16) return static_cast<char>('A' + value - 10);
    return '.';
}

unsigned int BinaryUtils::stringToBuffer(base::Buffer& out, const std::string& text, unsigned int offset) {
    // Decode first: out stays untouched when the text holds no byte.
    std::string bytes;
    bytes.reserve(text.size() / 2);
    // The pending first digit, or -1 for none. A skipped character does not reset it, so "4-1"
    // still gives 0x41.
    int high = -1;
    for (char c : text) {
        int nibble = nibbleOf(c);
        if (nibble < 0) continue;
        if (high < 0) {
            high = nibble;
        } else {
            bytes += static_cast<char>((high << 4) | nibble);
            high = -1;
        }
    }
    if (bytes.empty()) return 0;
    // Summed in 64 bits, so an offset near the 32-bit limit cannot wrap and pass the checks below.
    uint64_t end = static_cast<uint64_t>(offset) + bytes.size();
    if (end > UINT32_MAX) throw std::bad_alloc();
    // Only grows: a write that ends inside the buffer keeps its size and the bytes behind it.
    if (end > out.getSize()) out.setSize(static_cast<unsigned int>(end));
    std::memcpy(out.getData() + offset, bytes.data(), bytes.size());
    return static_cast<unsigned int>(bytes.size());
}

}  // namespace tesk::util
