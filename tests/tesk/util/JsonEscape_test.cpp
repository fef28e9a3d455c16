/*
 * Checks the escaping of UTF-8 text for a JSON string in both forms of escapeToJson. One form
 * appends to a given string and returns whether the input was valid; the other returns the text
 * and logs if it had to repair something. The tables pair input bytes with the exact output for
 * valid text, broken text and special bytes at shifting positions. The last test needs a process
 * of its own, because the log level depends on whether a text was repaired earlier.
 */
#include <gtest/gtest.h>

#include <string>

#include "tesk/base/Logger.h"
#include "tesk/util/JsonUtils.h"

using tesk::base::Logger;
using tesk::util::JsonUtils;

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// Returns what f prints to standard output while the given log level is set, then restores the
// level, which the whole process shares.
std::string captured(Logger::Level level, const std::function<void()>& f) {
    const int32_t old = Logger::_logLevel.load();
    Logger::_logLevel.store(level);
    ::testing::internal::CaptureStdout();
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    Logger::_logLevel.store(old);
    return out;
}

}  // namespace

// Two- and three-byte characters are copied raw, while four-byte ones become a surrogate pair. For
// U+1F600, subtracting 0x10000 leaves 0xF600; its upper ten bits 0x3D give D83D and its lower ten
// bits 0x200 give DE00.
TEST(JsonEscape, ValidText) {
    struct Case {
        const char* name;
        std::string input;
        std::string escaped;
    };
    // The row of controls passes its length of 4 explicitly, because a string built from the bare
    // literal would end before the NUL byte.
    const Case cases[] = {
        {"empty", "", ""},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"slash and DEL are copied", "/\x7F", "/\x7F"},
        {"short escapes", "\b\f\n\r", "\\b\\f\\n\\r"},
        {"tab and other controls as \\u", std::string("\t\x01\x1F\0", 4), "\\u0009\\u0001\\u001F\\u0000"},
        {"two bytes raw", "\xC3\xA9", "\xC3\xA9"},
        {"three bytes raw", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"smallest three-byte form", "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"surrogate code points are not singled out", "\xED\xA0\x80", "\xED\xA0\x80"},
        {"U+1F600 as a pair", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        {"U+10000", "\xF0\x90\x80\x80", "\\uD800\\uDC00"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},
    };
    for (const Case& c : cases) {
        // The prefix shows that the output is appended to and not replaced.
        std::string out = "pre:";
        EXPECT_TRUE(JsonUtils::escapeToJson(out, c.input)) << c.name;
        EXPECT_EQ(out, "pre:" + c.escaped) << c.name << ": appends";
        EXPECT_EQ(JsonUtils::escapeToJson(c.input), c.escaped) << c.name;
    }
}

// Each byte that belongs to no valid sequence becomes U+FFFD; the rest of the text follows.
TEST(JsonEscape, InvalidBytesAreRepairedAndReported) {
    struct Case {
        const char* name;
        std::string input;
        std::string escaped;
    };
    // The repair goes byte by byte, so a sequence cut after two bytes gives two replacement
    // characters. After a wrong continuation the scan resumes at the very next byte: in E2 ( A1
    // the bracket survives between two replacements.
    const Case cases[] = {
        {"0xFF after ab", "ab\xFF", "ab" + kFFFD},
        {"Latin-1 word", "caf\xE9 \"ok\"", "caf" + kFFFD + " \\\"ok\\\""},
        {"lone continuation byte", "\x80x", kFFFD + "x"},
        {"overlong two-byte form", "\xC0\x80", kFFFD + kFFFD},
        {"overlong three-byte form", "\xE0\x80\x80", kFFFD + kFFFD + kFFFD},
        {"overlong four-byte form", "\xF0\x80\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"first byte F5", "\xF5z", kFFFD + "z"},
        {"two-byte cut by the end", "a\xC3", "a" + kFFFD},
        {"three-byte cut by the end", "\xE2\x82", kFFFD + kFFFD},
        {"four-byte cut by the end", "\xF0\x9F\x98", kFFFD + kFFFD + kFFFD},
        {"wrong continuation keeps the next character", "\xE2(\xA1\n", kFFFD + "(" + kFFFD + "\\n"},
        {"valid text after the fault", "\xFF\xF0\x9F\x98\x80\xC3\xA9", kFFFD + "\\uD83D\\uDE00\xC3\xA9"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_FALSE(JsonUtils::escapeToJson(out, c.input)) << c.name;
        EXPECT_EQ(out, c.escaped) << c.name;
        // The level is DEBUG because repairs after the first one in the process are logged there.
        // The message quotes the escaped text, not the raw bytes.
        std::string log = captured(Logger::DEBUG, [&] { EXPECT_EQ(JsonUtils::escapeToJson(c.input), c.escaped); });
        EXPECT_NE(log.find("[JsonUtils::escapeToJson] encoding errors when escaping '" + c.escaped + "'"),
                  std::string::npos)
            << c.name << log;
    }
}

// The word-at-a-time scan must find a special byte at every position of a long run.
TEST(JsonEscape, SpecialByteAtEveryOffset) {
    const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1F", "\xC3\xA9", "\xFF"};
    // Runs parallel to specials: entry s here is the expected output for entry s there, so both
    // lists must change together.
    const std::string escaped[] = {"\\\"", "\\\\", "\\n", "\\u0000", "\\u001F", "\xC3\xA9", kFFFD};
    for (size_t s = 0; s < sizeof specials / sizeof specials[0]; ++s) {
        // Twenty positions cover two full words of 8 bytes and a rest of 4, so the special byte
        // also falls into the part that fills no whole word.
        for (size_t at = 0; at < 20; ++at) {
            const std::string input = std::string(at, 'a') + specials[s] + std::string(19 - at, 'b');
            std::string out;
            // The result is ignored because the row with 0xFF returns false while the other rows
            // return true.
            JsonUtils::escapeToJson(out, input);
            EXPECT_EQ(out, std::string(at, 'a') + escaped[s] + std::string(19 - at, 'b')) << s << " at " << at;
        }
    }
}

// The first repaired text of the process is logged at warn, later ones at debug only. A
// fresh process is needed to see the first one.
TEST(JsonEscapeDeathTest, FirstRepairedTextIsLoggedAtWarn) {
    // This style runs the test binary anew for the child instead of only forking, so repairs made
    // by earlier tests do not count in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed expectations in the child would not reach the parent, so the verdict travels as the
    // exit code. The second text must print nothing at WARN, and the third shows that later
    // repairs still appear at DEBUG.
    EXPECT_EXIT(
        {
            std::string first = captured(Logger::WARN, [] { JsonUtils::escapeToJson("one\xFF"); });
            std::string second = captured(Logger::WARN, [] { JsonUtils::escapeToJson("two\xFF"); });
            std::string third = captured(Logger::DEBUG, [] { JsonUtils::escapeToJson("three\xFF"); });
            const bool ok = first.find("WARN  - [JsonUtils::escapeToJson] encoding errors when escaping 'one") !=
                                std::string::npos &&
                            second.empty() && third.find("DEBUG - ") != std::string::npos;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
