#pragma once
#include <string>

#include "tesk/base/Buffer.h"

namespace tesk::util {

// Bytes to hexadecimal text and back. Written digits are upper case, high nibble first,
// bytes separated by one blank unless another separator is given; reading accepts both cases.
class BinaryUtils {
public:
    BinaryUtils() = delete;

    // Append the hex text of n bytes to out (out is not cleared); nothing for null data or n 0.
    static void bufferToString(std::string& out, const unsigned char* data, unsigned int n,
                               const std::string& separator);
    static void bufferToString(std::string& out, const unsigned char* data, unsigned int n);
    static void bufferToString(std::string& out, const base::Buffer& buffer, const std::string& separator);
    static void bufferToString(std::string& out, const base::Buffer& buffer);

    static std::string toString(const base::Buffer& buffer);
    static std::string toString(const base::Buffer& buffer, const std::string& separator);
    // The two hex digits of one byte.
    static std::string toString(unsigned char byte);

    static void getHexChars(unsigned char byte, char& high, char& low);
    // '0'..'9', 'A'..'F'; '.' for any value above 15.
    static char toHexChar(unsigned char value);

    // Pairs the hex digits of text into bytes, skipping every other byte of the text and
    // dropping an unpaired last digit, and stores them into out from offset on (growing out
    // with zero bytes when needed). Returns the number of bytes; 0 leaves out untouched.
    static unsigned int stringToBuffer(base::Buffer& out, const std::string& text, unsigned int offset);
};

}  // namespace tesk::util
