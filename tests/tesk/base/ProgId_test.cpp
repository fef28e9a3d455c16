/*
 * Checks the eight-byte ProgId: parsing from text and raw bytes, its text forms, the channel byte,
 * the prefix, validity, compatibility and ordering. Most checks build ids from sixteen hex digits
 * and compare them as text or with each other, so they rest on the parsing covered by the first
 * test.
 */
#include "tesk/base/ProgId.h"

#include <gtest/gtest.h>

using tesk::base::ProgId;

namespace {

TEST(ProgId, SetFromText) {
    const struct {
        const char* name;
        const char* text;
        bool ok;
        const char* result;  // toString afterwards, starting from 0102030405060708
    } cases[] = {
        {"Plain", "80000c503c030422", true, "80000C503C030422"},
        {"ColonSeparated", "80:00:0C:50:3C:03:04:22", true, "80000C503C030422"},
        {"BlanksAndDashes", "80 00-0c 50 3C-03 04 22", true, "80000C503C030422"},
        {"FifteenDigits", "80000C503C03042", false, "0102030405060708"},
        {"NineBytes", "80000C503C03042211", false, "0102030405060708"},
        {"Empty", "", false, "0102030405060708"},
        {"NoHexAtAll", "xyz", false, "0102030405060708"},
    };
    for (const auto& c : cases) {
        // Starts from a known non-zero id, so a failed set that had written part of its input
        // would show in toString.
        ProgId id("0102030405060708");
        EXPECT_EQ(id.set(std::string(c.text)), c.ok) << c.name;
        EXPECT_EQ(id.toString(), c.result) << c.name;
    }
}

TEST(ProgId, TextForms) {
    const ProgId id("80000c503c030422");
    EXPECT_EQ(id.toString(":"), "80:00:0C:50:3C:03:04:22");
    // The channel is the seventh byte, the 04 before the final 22.
    EXPECT_EQ(id.getChannelId(), 0x04);
    EXPECT_EQ(ProgId().toString(), "0000000000000000");

    // For the prefix, a leading hex digit 9 becomes 8 and the rest stays, so 9F turns into 8F
    // while A0 is left alone. The id itself is unchanged.
    const ProgId nine("90000C503C030422");
    EXPECT_EQ(nine.getPrefix(), "80000C503C030422");
    EXPECT_EQ(nine.toString(), "90000C503C030422");
    EXPECT_EQ(ProgId("9F000C503C030422").getPrefix(), "8F000C503C030422");
    EXPECT_EQ(ProgId("A0000C503C030422").getPrefix(), "A0000C503C030422");
}

TEST(ProgId, ValidityCompatibilityAndOrder) {
    const ProgId zero;
    EXPECT_FALSE(zero.isValid());
    EXPECT_TRUE(zero.isStandardProgId());
    // Text that can't be parsed leaves a newly built id invalid.
    EXPECT_FALSE(ProgId("bad text").isValid());
    const ProgId last("0000000000000001");
    EXPECT_TRUE(last.isValid());
    EXPECT_FALSE(last.isStandardProgId());

    const ProgId a("80000C503C030422");
    // Differs from `a` in the channel byte alone, 05 against 04, which compatibility ignores but
    // equality does not.
    const ProgId otherChannel("80000C503C030522");
    EXPECT_TRUE(a.isCompatibleWith(otherChannel));
    EXPECT_NE(a, otherChannel);
    EXPECT_FALSE(a.isCompatibleWith(ProgId("80000C503C030423")));
    EXPECT_FALSE(a.isCompatibleWith(ProgId("81000C503C030422")));

    // Bytes compare unsigned: 0x80 is above 0x7F.
    EXPECT_TRUE(ProgId("7F00000000000000") < ProgId("8000000000000000"));
    EXPECT_FALSE(ProgId("8000000000000000") < ProgId("7F00000000000000"));
    // The order must be strict, as sorted containers require.
    EXPECT_FALSE(a < a);

    // The bytes stand in the same order as the digit pairs in the text form.
    const unsigned char raw[8] = {0x80, 0, 0x0C, 0x50, 0x3C, 0x03, 0x04, 0x22};
    ProgId fromBytes;
    fromBytes.set(raw);
    EXPECT_EQ(fromBytes, a);
}

}  // namespace
