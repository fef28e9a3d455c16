/*
 * Checks the conversion between bytes and hex text in both directions. Writing gives upper-case
 * digit pairs with a chosen separator, and reading accepts either case and skips characters that
 * are no digits. A final round trip joins the two over all 256 byte values.
 */
#include "tesk/util/BinaryUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tesk::base::Buffer;
using tesk::util::BinaryUtils;

namespace {
Buffer bytes(std::vector<unsigned char> v) { return Buffer(v.data(), static_cast<unsigned int>(v.size())); }
}  // namespace

TEST(BinaryUtilsWrite, HexTextWithSeparators) {
    const Buffer three = bytes({0x01, 0xAB, 0xFF});
    EXPECT_EQ(BinaryUtils::toString(three), "01 AB FF");
    EXPECT_EQ(BinaryUtils::toString(three, ""), "01ABFF");
    EXPECT_EQ(BinaryUtils::toString(three, "-"), "01-AB-FF");
    EXPECT_EQ(BinaryUtils::toString(three, ", "), "01, AB, FF");
    EXPECT_EQ(BinaryUtils::toString(bytes({0x5A})), "5A") << "one byte has no separator";
    EXPECT_EQ(BinaryUtils::toString(Buffer()), "");
    EXPECT_EQ(BinaryUtils::toString(static_cast<unsigned char>(0x0F)), "0F");

    std::string out = "id=";
    BinaryUtils::bufferToString(out, three);
    EXPECT_EQ(out, "id=01 AB FF") << "appends, does not clear";
    // An empty buffer, a null pointer and a zero length each append nothing, not even a separator.
    BinaryUtils::bufferToString(out, Buffer());
    BinaryUtils::bufferToString(out, nullptr, 4);
    BinaryUtils::bufferToString(out, three.getData(), 0, ":");
    EXPECT_EQ(out, "id=01 AB FF");
    // Separators go only between the bytes of one call, so "AB:FF" follows the earlier "FF"
    // directly.
    BinaryUtils::bufferToString(out, three.getData() + 1, 2, ":");
    EXPECT_EQ(out, "id=01 AB FFAB:FF");
}

TEST(BinaryUtilsWrite, DigitsOfNibbles) {
    const struct {
        unsigned char value;
        char want;
    } cases[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}, {16, '.'}, {255, '.'}};
    // Only 0 to 15 have a digit; larger values give '.' and are not reduced to their low nibble.
    // The cast prints the value as a number instead of a character.
    for (const auto& c : cases) EXPECT_EQ(BinaryUtils::toHexChar(c.value), c.want) << int(c.value);

    char high = 0, low = 0;
    BinaryUtils::getHexChars(0xC7, high, low);
    EXPECT_EQ(high, 'C');
    EXPECT_EQ(low, '7');
}

TEST(BinaryUtilsRead, StringToBuffer) {
    // The result counts the bytes written, not the final size. With {1, 2} and offset 4, two zeros
    // fill positions 2 and 3, "FFEE" lands at 4 and 5, and the result is 2. Without a complete
    // digit pair nothing grows, even when the offset lies beyond the end. The "high bytes" literal
    // is split because a hex escape would otherwise take in the digits 12.
    const struct Case {
        const char* name;
        std::vector<unsigned char> before;
        std::string text;
        unsigned int offset;
        unsigned int want;
        std::vector<unsigned char> after;
    } cases[] = {
        {"plain digits, mixed case", {}, "0A1b", 0, 2, {0x0A, 0x1B}},
        {"blanks skipped", {}, "0A 1B", 0, 2, {0x0A, 0x1B}},
        {"colons skipped", {}, "0A:1B", 0, 2, {0x0A, 0x1B}},
        {"digits paired across separators", {}, "0 A-1:B", 0, 2, {0x0A, 0x1B}},
        {"odd last digit dropped", {}, "A1B", 0, 1, {0xA1}},
        {"grows with zeros up to the offset", {1, 2}, "FFEE", 4, 2, {1, 2, 0, 0, 0xFF, 0xEE}},
        {"overwrites inside, keeps the rest", {1, 2, 3, 4}, "aa", 1, 1, {1, 0xAA, 3, 4}},
        {"overwrites across the end", {1, 2}, "AABB", 1, 2, {1, 0xAA, 0xBB}},
        {"no digits leaves out untouched", {7}, "xyz", 0, 0, {7}},
        {"a lone digit leaves out untouched", {7}, "g1", 5, 0, {7}},
        {"high bytes are no digits", {}, "\xC3\x81" "12", 0, 1, {0x12}},
        {"empty text", {}, "", 3, 0, {}},
    };
    for (const Case& c : cases) {
        Buffer out = bytes(c.before);
        EXPECT_EQ(BinaryUtils::stringToBuffer(out, c.text, c.offset), c.want) << c.name;
        EXPECT_EQ(out, bytes(c.after)) << c.name << ": " << BinaryUtils::toString(out);
    }
}

TEST(BinaryUtilsRead, RoundTripOfEveryByte) {
    Buffer all(256);
    for (unsigned int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    // None of these separators contains a hex digit, which would be read as data and shift the
    // pairs.
    for (const char* separator : {" ", "", ":"}) {
        std::string text = BinaryUtils::toString(all, separator);
        Buffer back;
        EXPECT_EQ(BinaryUtils::stringToBuffer(back, text, 0), 256u);
        EXPECT_EQ(back, all) << "separator '" << separator << "'";
    }
}
