/*
 * Runs the charset converter and the UTF-8 counters over tables of texts, expected results and
 * expected log lines. Calls whose logging matters run inside logOf, so the test can judge the
 * result and the log text at the given level together. Results that may be no readable text are
 * compared as hex. One table feeds both the string form and the stream form of utf8strlen, which
 * must agree on the length but differ in wording and log level.
 */
#include "tesk/base/CharEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/util/BinaryUtils.h"
#include "support/LogCapture.h"

using tesk::base::CharEncoder;
using tesk::base::CharEncoding;
using tesk::base::Logger;
using namespace tesk::base;

namespace {

using tesk::testing::logOf;

// Gives upper-case byte pairs separated by blanks, the notation of the encoded column below, so a
// mismatch stays readable even when the bytes are no valid UTF-8.
std::string hex(const std::string& s) {
    return tesk::util::BinaryUtils::toString(
        Buffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned int>(s.size())));
}

}  // namespace

// Every charset of the table that converts on this platform (all but iso8859-12, which no
// converter here knows), with a text it can hold and the bytes that text becomes.
TEST(CharEncoderCharsets, RoundTripThroughEveryCharsetThatConvertsHere) {
    struct Case {
        CharEncoding encoding;
        const char* utf8;
        const char* encoded;  // hex; null where the converter's own BOM and order decide
    };
    // The texts are chosen to reach the less common byte forms. In the GB18030 row the two Chinese
    // characters, the e-acute and the euro take two bytes each, while the emoji needs the four
    // bytes 94 39 FC 36. The emoji in the UTF-16 row needs a surrogate pair.
    const Case cases[] = {
        {CE_Ascii, "Temp 21.5 C", "54 65 6D 70 20 32 31 2E 35 20 43"},
        {CE_Utf8, "Grüße €", "47 72 C3 BC C3 9F 65 20 E2 82 AC"},
        {CE_Utf16, "Grüße € 😀", nullptr},
        {CE_Utf32, "Grüße € 😀", nullptr},
        {CE_GB18030, "温度 é € 😀", "CE C2 B6 C8 20 A8 A6 20 A2 E3 20 94 39 FC 36"},
        {CE_Iso8859_1, "Grüße ÿ", "47 72 FC DF 65 20 FF"},
        {CE_Iso8859_2, "Zażółć", "5A 61 BF F3 B3 E6"},
        {CE_Iso8859_3, "Ħĝ", "A1 F8"},
        {CE_Iso8859_4, "āēī", "E0 BA EF"},
        {CE_Iso8859_5, "Привет", "BF E0 D8 D2 D5 E2"},
        {CE_Iso8859_6, "مرحبا", "E5 D1 CD C8 C7"},
        {CE_Iso8859_7, "Καλημέρα", "CA E1 EB E7 EC DD F1 E1"},
        {CE_Iso8859_8, "שלום", "F9 EC E5 ED"},
        {CE_Iso8859_9, "İğş", "DD F0 FE"},
        {CE_Iso8859_10, "ŋŧð", "BF BB F0"},
        {CE_Iso8859_11, "สวัสดี", "CA C7 D1 CA B4 D5"},
        {CE_Iso8859_13, "ąčę", "E0 E8 E6"},
        {CE_Iso8859_14, "ŵŷḃ", "F0 FE A2"},
        {CE_Iso8859_15, "€œŸ", "A4 BD BE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        std::string encoded, back;
        std::string log = logOf(Logger::WARN, [&] {
            // A failed ASSERT_TRUE returns from the lambda, not from the test: the second
            // conversion is then skipped, but the checks after logOf still run on whatever the
            // strings hold.
            ASSERT_TRUE(CharEncoder::convertToEncoding(encoded, c.utf8, c.encoding));
            ASSERT_TRUE(CharEncoder::convertToUtf8(back, encoded, c.encoding));
        });
        // Without fixed bytes, a row is still checked by the way back to UTF-8.
        if (c.encoded) {
            EXPECT_EQ(hex(encoded), c.encoded);
        }
        EXPECT_EQ(back, c.utf8);
        // The forms that return a string must agree with the forms that fill an output parameter.
        EXPECT_EQ(CharEncoder::convertToEncoding(c.utf8, c.encoding), encoded);
        EXPECT_EQ(CharEncoder::convertToUtf8(encoded, c.encoding), c.utf8);
        EXPECT_EQ(log, "") << "a whole conversion warns of nothing";
    }
}

// An unusable charset shows in two ways: the form with an output parameter returns false and
// leaves the string untouched, while the form that returns a string has no flag and gives an empty
// one.
TEST(CharEncoderCharsets, UnknownCharsetsFailAndLeaveTheOutputAlone) {
    const int values[] = {CE_Invalid, CE_Iso8859_12, 20, -2, 1000};
    for (int value : values) {
        SCOPED_TRACE(value);
        const auto encoding = static_cast<CharEncoding>(value);
        // Preset, because an empty string could not show whether a failed call had cleared it.
        std::string out = "kept";
        EXPECT_FALSE(CharEncoder::convertToEncoding(out, "é", encoding));
        EXPECT_EQ(out, "kept");
        EXPECT_FALSE(CharEncoder::convertToUtf8(out, "abc", encoding));
        EXPECT_EQ(out, "kept");
        EXPECT_EQ(CharEncoder::convertToEncoding("é", encoding), "");
        EXPECT_EQ(CharEncoder::convertToUtf8("abc", encoding), "");
    }
}

// Losing characters is not a failure: the call returns true and the loss shows in the warning. For
// "Grüße" to ascii, both ü and ß are dropped, "Gre" remains, and a single line is logged for the
// two.
TEST(CharEncoderCharsets, DroppedCharactersAreLeftOutWithAWarning) {
    struct Case {
        const char* name;
        bool toEncoding;
        CharEncoding encoding;
        std::string input;
        std::string expected;
        const char* warning;
    };
    // The literal "a\xFF" "b" is split because a hex escape takes in every hex digit that follows,
    // and b is one. The bytes are 61 FF 62, of which 61 62 survive.
    const Case cases[] = {
        {"euro has no latin-1 byte", true, CE_Iso8859_1, "Aé€", "A\xE9",
         "[CharEncoder::convertToEncoding] characters that cannot be written in iso8859-1 were left out\n"},
        {"umlauts have no ascii byte", true, CE_Ascii, "Grüße", "Gre",
         "[CharEncoder::convertToEncoding] characters that cannot be written in ascii were left out\n"},
        {"broken utf-8 input", true, CE_Iso8859_1, "a\xFF" "b", "ab",
         "[CharEncoder::convertToEncoding] characters that cannot be written in iso8859-1 were left out\n"},
        {"byte above ascii", false, CE_Ascii, "A\x80Z", "AZ",
         "[CharEncoder::convertToUtf8] bytes that are no valid ascii were left out\n"},
        {"truncated utf-8", false, CE_Utf8, "A\xC3", "A",
         "[CharEncoder::convertToUtf8] bytes that are no valid utf8 were left out\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        std::string log = logOf(Logger::WARN, [&] {
            bool ok = c.toEncoding ? CharEncoder::convertToEncoding(out, c.input, c.encoding)
                                   : CharEncoder::convertToUtf8(out, c.input, c.encoding);
            EXPECT_TRUE(ok);
        });
        EXPECT_EQ(hex(out), hex(c.expected));
        // Must be an ASSERT: with no prefix found, npos + 8 would wrap round to 7 and the next
        // line would compare a meaningless piece of the log.
        ASSERT_NE(log.find("WARN  - "), std::string::npos) << log;
        // The prefix is 8 characters long. Comparing all the text after it also rules out a second
        // line.
        EXPECT_EQ(log.substr(log.find("WARN  - ") + 8), c.warning);
    }
}

TEST(CharEncoderUtf, ConversionsBetweenUtfFormsDropBrokenSequences) {
    struct Case16 {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    // D83D and DE00 join to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in
    // UTF-8. A high surrogate followed by an ordinary unit loses both, so D83D 41 42 leaves just
    // "B".
    const Case16 to8[] = {
        {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"lone low surrogate", {0xDE00}, ""},
        {"high surrogate eats the next unit", {0xD83D, 0x41, 0x42}, "B"},
        {"plain units", {0x61, 0xE9, 0x20AC}, "aé€"},
        {"empty", {}, ""},
    };
    for (const Case16& c : to8) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(CharEncoder::convertUtf16toUtf8(c.utf16)), hex(c.utf8));
    }

    EXPECT_EQ(CharEncoder::convertUtf8toUtf16_16("a€😀"), (std::u16string{0x61, 0x20AC, 0xD83D, 0xDE00}));
    // FF can start no character, and E2 announces three bytes of which two are there. Both are
    // dropped and the letters around them stay.
    EXPECT_EQ(CharEncoder::convertUtf8toUtf16_16("a\xFF" "b\xE2\x82"), (std::u16string{0x61, 0x62}));
    // This form holds one wchar_t for a whole code point, so the expected value relies on a
    // wchar_t of 32 bits, as on Linux.
    EXPECT_EQ(CharEncoder::convertUtf8toUtf16_32("a😀"), (std::wstring{L'a', static_cast<wchar_t>(0x1F600)}));
    EXPECT_EQ(CharEncoder::convertUtf8toUtf16_32("\xC3"), std::wstring());
}

namespace {

struct Utf8Case {
    const char* name;
    // A std::string and not a char pointer, so that the row with the embedded zero keeps all its 3
    // bytes.
    std::string text;
    // Counted in characters, not bytes: "aé€" has 6 bytes and length 3. Faulty text has
    // kInvalidUtf8Length here.
    uint32_t length;
    const char* stringLog;  // debug line of the string form, "" for none
    const char* streamLog;  // trace line of the stream form
};

const std::vector<Utf8Case>& utf8Cases() {
    // In the stream messages utf8-offset counts the whole characters before the faulty one, and
    // the fraction gives the bytes accepted out of those announced. For é F0 9F 98 41 the offset
    // is 1, although é takes two bytes, and 3/4 says that 41 stands where the fourth byte belongs.
    static const std::vector<Utf8Case> cases = {
        {"a e-acute euro", "aé€", 3, "", ""},
        {"empty", "", 0, "", ""},
        {"four-byte character", "x😀", 2, "", ""},
        {"embedded zero byte", std::string("a\0b", 3), 3, "", ""},
        // Accepted although strict UTF-8 refuses them.
        {"overlong zero", "\xC0\x80", 1, "", ""},
        {"surrogate code point", "\xED\xA0\x80", 1, "", ""},
        {"lead byte F5", "\xF5\x80\x80\x80", 1, "", ""},
        {"stray continuation byte", "a\x80", kInvalidUtf8Length, "[utf8strlen] invalid utf8 string: a\x80\n",
         "[utf8strlen] invalid utf8 stream\n"},
        {"five-byte lead", "\xF8\x80\x80\x80\x80", kInvalidUtf8Length,
         "[utf8strlen] invalid utf8 string: \xF8\x80\x80\x80\x80\n", "[utf8strlen] invalid utf8 stream\n"},
        {"lone lead byte", "\xC3", kInvalidUtf8Length, "[utf8strlen] invalid utf8 string (too short): \xC3\n",
         "[utf8strlen] invalid utf8 stream (EOS, utf8-offset=0 - 1/2)\n"},
        {"character cut at the end", "ab\xE2\x82", kInvalidUtf8Length,
         "[utf8strlen] invalid utf8 string (too short): ab\xE2\x82\n",
         "[utf8strlen] invalid utf8 stream (EOS, utf8-offset=2 - 2/3)\n"},
        {"missing continuation", "\xE2\x28\xA1", kInvalidUtf8Length,
         "[utf8strlen] invalid utf8 string (expected continuation byte): \xE2\x28\xA1\n",
         "[utf8strlen] invalid utf8 stream (expected continuation byte, utf8-offset=0 - 1/3)\n"},
        {"missing last continuation", "é\xF0\x9F\x98\x41", kInvalidUtf8Length,
         "[utf8strlen] invalid utf8 string (expected continuation byte): é\xF0\x9F\x98\x41\n",
         "[utf8strlen] invalid utf8 stream (expected continuation byte, utf8-offset=1 - 3/4)\n"},
    };
    return cases;
}

// The log text without the time and level prefix.
std::string logText(const std::string& line, const char* prefix) {
    size_t at = line.find(prefix);
    // Both prefixes in use are 8 characters long. A line without the prefix comes back whole, so
    // an empty log stays "" and an unexpected line shows up in the failure.
    return at == std::string::npos ? line : line.substr(at + 8);
}

}  // namespace

TEST(Utf8Count, StringFormCountsCharactersAndLogsFaultsAtDebug) {
    for (const Utf8Case& c : utf8Cases()) {
        SCOPED_TRACE(c.name);
        uint32_t length = 0;
        std::string log = logOf(Logger::DEBUG, [&] { length = utf8strlen(c.text); });
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(logText(log, "DEBUG - "), c.stringLog);
        EXPECT_EQ(isValidUtf8(c.text), c.length != kInvalidUtf8Length);
        // Faulty text is an ordinary outcome for the counter, so nothing may appear at INFO.
        EXPECT_EQ(logOf(Logger::INFO, [&] { (void)utf8strlen(c.text); }), "");
    }
}

TEST(Utf8Count, StreamFormCountsTheSameAndLogsFaultsAtTrace) {
    for (const Utf8Case& c : utf8Cases()) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        uint32_t length = 0;
        std::string log = logOf(Logger::TRACE, [&] { length = utf8strlen(in); });
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(logText(log, "TRACE - "), c.streamLog);
        // Counting consumes the stream, so each further call needs a fresh one over the same text.
        std::istringstream again(c.text);
        EXPECT_EQ(isValidUtf8(again), c.length != kInvalidUtf8Length);
        std::istringstream quiet(c.text);
        EXPECT_EQ(logOf(Logger::DEBUG, [&] { (void)utf8strlen(quiet); }), "");
    }
    std::istringstream failed("abc");
    // A stream that has failed before the call counts as empty: the result is 0, not
    // kInvalidUtf8Length.
    failed.setstate(std::ios::failbit);
    EXPECT_EQ(utf8strlen(failed), 0u);
}
