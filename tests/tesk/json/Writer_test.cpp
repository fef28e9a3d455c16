/*
 * Pins the exact JSON text that Value::stringify writes and checks that parsing this text gives
 * the same content back. Scalars, layouts and escapes are compared with literal expected strings
 * held in case tables, while a large set of doubles is compared with what snprintf gives. The
 * round-trip tests write a Value, read the text through the parse helper and write it again, so
 * writer and parser have to agree. The last test goes through Converter and also looks at the
 * captured log and at what remains in the target after a failed parse.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "tesk/base/Buffer.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

using tesk::base::Buffer;
using tesk::base::Logger;
using tesk::testing::logOf;
using namespace tesk::json;

namespace {

// The parser fills v through the pointer. A failed parse is recorded without stopping the test, so
// the caller then goes on with whatever the parser left in v.
Value parse(const std::string& text) {
    Value v;
    Parser p(&v);
    EXPECT_EQ(p.parse(text), Parser::PS_Success) << text;
    return v;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(WriterScalars, Texts) {
    struct Case {
        const char* name;
        Value value;
        const char* text;
    };
    const std::vector<unsigned char> bytes{0x01, 0xAB};
    // Numbers keep at most 14 significant digits, and ".0" is added only when neither point nor
    // exponent shows that the value is no integer. 99999999999999.0 has decimal exponent 13 and
    // stays plain; 1e14 has exponent 14, which reaches the precision, so it changes to "1e+14". A
    // buffer becomes a string of two-digit upper-case hex bytes separated by spaces.
    const Case cases[] = {
        {"integer 3", Value(3), "3"},
        {"number 3.0 keeps its point", Value(3.0), "3.0"},
        {"0.1", Value(0.1), "0.1"},
        {"2.0", Value(2.0), "2.0"},
        {"1e20", Value(1e20), "1e+20"},
        {"1e-7", Value(1e-7), "1e-07"},
        {"1e14 as a number", Value(1e14), "1e+14"},
        {"fourteen nines", Value(99999999999999.0), "99999999999999.0"},
        {"-0.0", Value(-0.0), "-0.0"},
        {"1/3 with 14 digits", Value(1.0 / 3.0), "0.33333333333333"},
        {"0.0001 stays plain", Value(0.0001), "0.0001"},
        {"largest double", Value(std::numeric_limits<double>::max()), "1.7976931348623e+308"},
        {"NaN", Value(kNaN), "null"},
        {"+infinity", Value(kInf), "null"},
        {"-infinity", Value(-kInf), "null"},
        {"int64 min", Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {"true", Value(true), "true"},
        {"null", Value(), "null"},
        {"buffer", Value(Buffer(bytes.data(), 2)), "\"01 AB\""},
        {"empty buffer", Value(Buffer()), "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.stringify(), c.text) << c.name;
}

// Every finite number is written as the C library's "%.14g" (plus ".0" without point or
// exponent), over the values that take each path of the writer.
TEST(WriterScalars, NumbersMatchPrintfWith14Digits) {
    // snprintf follows the process locale. Under a decimal comma, 0.5 would give "0,5", no point
    // would be found and ".0" would be added wrongly, so this needs a locale that writes a point.
    auto expected = [](double d) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.14g", d);
        std::string s(buf);
        if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) s += ".0";
        return s;
    };
    // Many of these sit on a boundary: 9.9999e-5 is just below 1e-4, where %g changes to an
    // exponent, and 99999999999999.5 needs 15 digits, so rounding carries it up to "1e+14". The
    // smallest ones are subnormal.
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 20.25, -273.17, 327.66, 1e-4, 9.9999e-5,
                                  1e-5, 12345678901234.0, 99999999999999.0, 123456789012345.0, 1e14,
                                  99999999999999.5, 999999999999995.0, 1e15, 1e21, 1e100, 1e-100, 1e308,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(), 2.5e-310, 1.0 / 3.0, 2.0 / 3.0,
                                  0.1 + 0.2, 1e23, 5e-324 * 3, 9007199254740993.0};
    for (int e = -310; e <= 308; ++e) values.push_back(std::pow(10.0, e));
    // The fixed seed makes a failure repeatable. It must not be zero, because shifts and xors of
    // zero stay zero and the generator would yield nothing else.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = next();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Random bits can form NaN or infinity. The writer turns those into null, which printf's
        // text would never match, so they are left out. The decimal values need no such check:
        // 1234567 from the first draw and 2 from the second give 234567 / 100 = 2345.67.
        if (std::isfinite(d)) values.push_back(d);
        // Decimal-looking values, as devices report them.
        values.push_back(static_cast<double>(static_cast<int64_t>(next() % 2000000) - 1000000) /
                         std::pow(10.0, static_cast<double>(next() % 12)));
    }
    int mismatches = 0;
    for (double d : values) {
        const std::string got = Value(d).stringify();
        // The increment runs only after a mismatch, so the final count covers every one of them
        // while at most ten are printed.
        if (got != expected(d) && ++mismatches <= 10) ADD_FAILURE() << got << " != " << expected(d);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(WriterScalars, IntegerAndNumberKindsSurviveTheRoundTrip) {
    Value v;
    v["i"] = 3;
    v["n"] = 3.0;
    v["big"] = 1e20;
    v["neg"] = -0.0;
    const std::string text = v.stringify();
    // Members come out in the order they were added, not sorted by name.
    EXPECT_EQ(text, R"({"i":3,"n":3.0,"big":1e+20,"neg":-0.0})");
    Value back = parse(text);
    // The text alone carries the kind: "3" reads back as an integer, "3.0" as a number because of
    // its point, and "1e+20" as a number because of its exponent.
    EXPECT_TRUE(back["i"].isInteger());
    EXPECT_TRUE(back["n"].isNumber());
    EXPECT_TRUE(back["big"].isNumber());
    // -0.0 == 0.0 is true, so only the sign bit shows whether the minus survived.
    EXPECT_TRUE(std::signbit(back["neg"].asDouble()));
    EXPECT_EQ(back, v);
    EXPECT_EQ(back.stringify(), text);
}

TEST(WriterScalars, NumberTextIgnoresTheProcessLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // setlocale returns storage that a later call may overwrite, so the name is copied before the
    // locale changes.
    const std::string saved = old ? old : "C";
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
    const std::string text = parse("[1.5,2e-3]").stringify();
    // Restored before the check, so later tests, above all the comparison with printf, run with
    // the locale they expect.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, "[1.5,0.002]");
}

TEST(WriterContainers, CompactAndIndentedLayout) {
    Value v;
    v["a"] = 1;
    // Indexing creates "b" as a null member, and the first append turns it into an array.
    v["b"].append(Value(true));
    v["b"].append(Value());
    v["c"] = Value(JT_Object);
    EXPECT_EQ(v.stringify(0), R"({"a":1,"b":[true,null],"c":{}})");
    EXPECT_EQ(v.stringify(3),
              "{\n"
              "   \"a\" : 1,\n"
              "   \"b\" : [\n"
              "      true,\n"
              "      null\n"
              "   ],\n"
              "   \"c\" : {}\n"
              "}");
    std::string converted;
    EXPECT_TRUE(Converter().convertToString(v, converted));
    EXPECT_EQ(converted, v.stringify(3));
    std::ostringstream out;
    v.stream(out, 2);
    EXPECT_EQ(out.str(), v.stringify(2));
}

TEST(WriterContainers, EdgeLayouts) {
    struct Case {
        const char* name;
        Value value;
        unsigned indent;
        const char* text;
    };
    Value emptyEntries(JT_Array);
    // Writing entry 2 of an empty array makes it three long; the untouched entries 0 and 1 are
    // written as null.
    emptyEntries[2u] = true;
    Value nonFinite;
    nonFinite["n"] = kNaN;
    nonFinite["l"].append(Value(-kInf));
    Value quotedName;
    quotedName["say \"hi\"\n"] = 1;
    // Empty containers stay on one line at any depth. At indent 1, "x" lies two levels deep and so
    // gets two spaces.
    const Case cases[] = {
        {"empty object indented", Value(JT_Object), 3, "{}"},
        {"empty array indented", Value(JT_Array), 3, "[]"},
        {"empty entries are null", emptyEntries, 0, "[null,null,true]"},
        {"non-finite numbers inside containers", nonFinite, 0, R"({"n":null,"l":[null]})"},
        {"member names escaped like strings", quotedName, 0, R"({"say \"hi\"\n":1})"},
        {"nested empties at indent 1", parse(R"([[],{"x":[]}])"), 1, "[\n [],\n {\n  \"x\" : []\n }\n]"},
        {"scalar root at indent 3", Value(5), 3, "5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.stringify(static_cast<uint16_t>(c.indent)), c.text) << c.name;
    }
}

TEST(WriterStrings, EscapingInStrings) {
    struct Case {
        const char* name;
        std::string input;
        std::string text;
    };
    // U+1F600 minus 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten bits
    // 0x200 give DE00. The NUL case passes a length because a plain literal would end at the NUL.
    // "ab\xFF" is split from "cd" because the hex escape would otherwise take in c and d.
    const Case cases[] = {
        {"quote, backslash, slash, tab, line feed", "\"\\/\t\n", R"("\"\\/\u0009\n")"},
        {"two- and three-byte characters raw", "\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
        {"U+1F600 as a surrogate pair", "\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
        {"NUL byte", std::string("a\0b", 3), R"("a\u0000b")"},
        {"invalid byte repaired, rest kept", "ab\xFF" "cd", "\"ab\xEF\xBF\xBD" "cd\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Value(c.input).stringify(), c.text) << c.name;
        Value back = parse(c.text);
        // Compared with the written text, not the input, since a repaired byte cannot come back as
        // 0xFF.
        EXPECT_EQ(back.stringify(), c.text) << c.name << ": the written text reads back to itself";
    }
}

// Plain text is copied in whole words: a byte that needs work must be found wherever it sits,
// in a word or in the bytes after the last one, as key and as value.
TEST(WriterStrings, EveryPositionOfAByteThatNeedsWorkIsSeen) {
    struct Special {
        char byte;
        const char* written;
    };
    // 0x1F is the last control character that gets escaped, while 0x7F is copied raw. The
    // replacements differ in length, so the text after them shifts too.
    const Special specials[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"},
                                {'\x1F', "\\u001F"}, {'\x7F', "\x7F"}, {'\xFF', "\xEF\xBF\xBD"}};
    // With words of eight bytes, length 70 is eight whole words and six bytes left over.
    for (size_t length = 1; length <= 70; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (const Special& special : specials) {
                std::string text(length, 'a');
                text[at] = special.byte;
                const std::string expected =
                    "\"" + std::string(at, 'a') + special.written + std::string(length - at - 1, 'a') + "\"";
                // A fatal check, because one broken path could otherwise report thousands of the
                // 17395 combinations.
                ASSERT_EQ(Value(text).stringify(), expected) << "length " << length << " at " << at;
                Value object(JT_Object);
                object[text] = text;
                ASSERT_EQ(object.stringify(), "{" + expected + ":" + expected + "}") << "length " << length;
            }
        }
    }
}

TEST(Converter, ConvertToJson) {
    Value v(5);
    EXPECT_TRUE(Converter().convertToJson(R"({"a":[1,2]})", v));
    EXPECT_EQ(v.stringify(), R"({"a":[1,2]})");  // cleared first: nothing of 5 merged

    Value w = parse(R"({"old":1})");
    std::string log = logOf(Logger::WARN, [&] {
        EXPECT_FALSE(Converter().convertToJson(R"({"a":1,"password":"hunter2","b":tru})", w));
    });
    // Outside text that does not parse may hold a secret: the line names only its length.
    EXPECT_NE(log.find("[Converter::convertToJsonValue] cannot parse string: (unreadable text of 36 bytes)"),
              std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    // A failed parse still changes the target: "old" is gone, the members read before the error
    // remain, and "b" is null. The secret is kept out of the log, not out of the value.
    EXPECT_EQ(w.stringify(), R"({"a":1,"password":"hunter2","b":null})");

    Value x;
    EXPECT_FALSE(Converter().convertToJson("\"open", x));
    EXPECT_FALSE(Converter().convertToJson("", x));
    EXPECT_TRUE(x.isNull());
}
