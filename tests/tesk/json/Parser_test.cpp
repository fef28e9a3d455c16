/*
 * Pins down what Parser accepts, what it leaves in the root after a failure and how it reports
 * errors. Tables of cases feed one text through parseText and parseStream into a fresh root and
 * compare state, compact text and kind. Other tests keep a parser or a root over several calls to
 * check merging, ownership, the bounds on nesting and value count, and how far a stream is
 * consumed. Error positions and the nesting message are read from the debug log through logOf.
 */
#include "tesk/json/Parser.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"

using tesk::base::Logger;
using tesk::json::Parser;
using tesk::json::Value;
using tesk::testing::logOf;
using namespace tesk::json;

namespace {

// The root may hold a partial tree when state is not PS_Success; the tests rely on that to see
// where a parse stopped.
struct Result {
    Parser::State state;
    Value root;
};

Result parseText(const std::string& text) {
    Result r{Parser::PS_Error, Value()};
    // The parser works directly on r.root through this pointer, so r is declared first and
    // outlives p.
    Parser p(&r.root);
    r.state = p.parse(text);
    return r;
}

Result parseStream(const std::string& text) {
    Result r{Parser::PS_Error, Value()};
    std::istringstream in(text);
    Parser p(&r.root);
    r.state = p.parse(in);
    return r;
}

// nested(2, "[", "]", "1") gives [[1]]. depth counts repetitions, not JSON levels: an opening such
// as [{"k": adds two levels each time.
std::string nested(int depth, const std::string& open, const std::string& close, const std::string& inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

}  // namespace

// The lenient grammar, read once from a string and once from a stream: both must agree.
TEST(ParserGrammar, LenientCases) {
    struct Case {
        const char* name;
        // A std::string because some cases contain NUL bytes; those give their length explicitly,
        // or the text would end at the NUL.
        std::string text;
        Parser::State state;
        // An infinite number also prints as null, so the text alone is not enough: 1e999 gives
        // "null" with JT_Number, a failed literal gives "null" with JT_Null.
        const char* root;  // compact text of the root afterwards
        JsonType type;
    };
    const auto S = Parser::PS_Success;
    // In these cases PS_Incomplete means that the text ended inside a quoted string or name, or
    // that a raw NUL byte was met. An array or object that is merely left open gives PS_Error.
    const auto I = Parser::PS_Incomplete;
    const auto E = Parser::PS_Error;
    // An error does not undo what was built. The element being read is already in the tree as
    // null, so [1,,2] leaves [1,null] and {"a":} leaves {"a":null}; a NUL after the colon stops
    // before the member is added and leaves {}. Numbers are lenient on one side only: a lone minus
    // is 0, but a leading plus or a leading point is an error.
    const Case cases[] = {
        {"empty text", "", E, "null", JT_Null},
        {"only whitespace", " \t\r\n ", E, "null", JT_Null},
        {"byte-order mark", "\xEF\xBB\xBF{}", E, "null", JT_Null},
        {"text after the value", "123abc", S, "123", JT_Integer},
        {"text after an object", "{} x", S, "{}", JT_Object},
        {"control characters are whitespace", "\x01\x08 7", S, "7", JT_Integer},
        {"missing comma in array", "[1 2]", S, "[1,2]", JT_Array},
        {"missing comma between members", R"({"a":1 "b":2})", S, R"({"a":1,"b":2})", JT_Object},
        {"trailing comma in array", "[1,2,]", S, "[1,2]", JT_Array},
        {"trailing comma in object", R"({"a":1,})", S, R"({"a":1})", JT_Object},
        {"leading comma", "[,1]", E, "[null]", JT_Array},
        {"double comma", "[1,,2]", E, "[1,null]", JT_Array},
        {"empty containers", " [ ] ", S, "[]", JT_Array},
        {"integer", "1", S, "1", JT_Integer},
        {"negative integer", "-7", S, "-7", JT_Integer},
        {"leading zeros", "00", S, "0", JT_Integer},
        {"leading zeros 007", "007", S, "7", JT_Integer},
        {"minus sign alone", "-", S, "0", JT_Integer},
        {"point without digits", "1.", S, "1.0", JT_Number},
        {"number 1.0", "1.0", S, "1.0", JT_Number},
        {"exponent", "1e5", S, "100000.0", JT_Number},
        {"upper-case exponent with sign", "25E-1", S, "2.5", JT_Number},
        {"negative zero", "-0.0", S, "-0.0", JT_Number},
        {"minus point digits", "-.5", S, "-0.5", JT_Number},
        {"exponent without digits", "1e", E, "null", JT_Null},
        {"exponent sign without digits", "1e+", E, "null", JT_Null},
        {"exponent then letter", "1ex", E, "null", JT_Null},
        {"leading plus", "+1", E, "null", JT_Null},
        {"leading point", ".5", E, "null", JT_Null},
        {"huge exponent is infinite", "1e999", S, "null", JT_Number},
        {"400 digits with a point are infinite", "1" + std::string(400, '0') + ".5", S, "null", JT_Number},
        {"400 digits without a point clamp", "1" + std::string(400, '0'), S, "9223372036854775807", JT_Integer},
        {"tiny exponent is zero", "1e-999", S, "0.0", JT_Number},
        {"tiny negative is -0.0", "-0.00001e-999", S, "-0.0", JT_Number},
        {"smallest subnormal", "4.9e-324", S, "4.9406564584125e-324", JT_Number},
        {"minus point is 0.0", "-.", S, "0.0", JT_Number},
        {"minus exponent is 0.0", "-e5", S, "0.0", JT_Number},
        {"true", "true", S, "true", JT_Boolean},
        {"false", " false ", S, "false", JT_Boolean},
        {"null", "null", S, "null", JT_Null},
        {"cut literal", "tru", E, "null", JT_Null},
        {"wrong literal", "nul1", E, "null", JT_Null},
        {"unknown escape gives the character", R"("a\qb")", S, R"("aqb")", JT_String},
        {"escapes", R"("\"\\\/\b\f\n\r\t")", S, R"("\"\\/\b\f\n\r\u0009")", JT_String},
        {"raw tab and line feed kept", "\"a\tb\nc\"", S, R"("a\u0009b\nc")", JT_String},
        {"unclosed string", "\"abc", I, "null", JT_Null},
        {"unclosed after backslash", "\"abc\\", I, "null", JT_Null},
        {"NUL inside a string", std::string("\"a\0b\"", 5), I, "null", JT_Null},
        {"NUL inside a number", std::string("12\0", 3), I, "null", JT_Null},
        {"NUL as the value", std::string("\0", 1), I, "null", JT_Null},
        {"NUL after colon", std::string("{\"a\":\0", 6), I, "{}", JT_Object},
        {"unclosed array", "[1", E, "[1,null]", JT_Array},
        {"unclosed object", "{", E, "{}", JT_Object},
        {"unclosed member name", "{\"a", I, "{}", JT_Object},
        {"member without colon", R"({"a" 1})", E, "{}", JT_Object},
        {"member without value", R"({"a":})", E, R"({"a":null})", JT_Object},
        {"unquoted member name", "{a:1}", E, "{}", JT_Object},
        {"no rollback", R"({"a":1,"b":tru})", E, R"({"a":1,"b":null})", JT_Object},
        {"duplicate keys: first place, last value", R"({"a":1,"a":2,"b":3})", S, R"({"a":2,"b":3})", JT_Object},
        {"duplicate key moves nothing", R"({"b":1,"a":2,"b":{"x":3}})", S, R"({"b":{"x":3},"a":2})", JT_Object},
        {"escaped member name", R"({"a\u0062":1,"ab":2})", S, R"({"ab":2})", JT_Object},
    };
    for (const Case& c : cases) {
        // Both readers run on the same expectations; the suffix in where tells which of them
        // differs.
        for (bool stream : {false, true}) {
            Result r = stream ? parseStream(c.text) : parseText(c.text);
            const std::string where = std::string(c.name) + (stream ? " (stream)" : " (string)");
            EXPECT_EQ(r.state, c.state) << where;
            EXPECT_EQ(r.root.stringify(), c.root) << where;
            EXPECT_EQ(r.root.getType(), c.type) << where;
        }
    }
}

// A text without point or exponent stays an integer whatever its length. 9223372036854775808 is
// one above the int64 maximum and is stored as 9223372036854775807, still with PS_Success, so a
// caller cannot tell from the state that the value was clamped.
TEST(ParserGrammar, IntegersOutsideInt64Clamp) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* text;
        int64_t expected;
    };
    // The sign of -0 is lost because int64 has no negative zero; as a decimal, -0.0 keeps it.
    const Case cases[] = {
        {"9223372036854775807", max},
        {"9223372036854775808", max},
        {"18446744073709551616", max},
        {"99999999999999999999999999999", max},
        {"-9223372036854775808", min},
        {"-9223372036854775809", min},
        {"-99999999999999999999999999999", min},
        {"-0", 0},
    };
    for (const Case& c : cases) {
        Result r = parseText(c.text);
        EXPECT_EQ(r.state, Parser::PS_Success) << c.text;
        EXPECT_TRUE(r.root.isInteger()) << c.text;
        EXPECT_EQ(r.root.asInt64(), c.expected) << c.text;
    }
}

// Decimals are read through a shortcut where their digits allow it; every text must still give
// the double the full reading gives, bit for bit, on both sides of the shortcut's limits.
TEST(ParserGrammar, DecimalsReadAsTheFullReadingDoes) {
    // A double holds every integer up to 2^53 = 9007199254740992 exactly, and 10^22 is the largest
    // power of ten it holds exactly. The texts with 22 and 23 fraction digits lie on the two sides
    // of that second limit.
    const char* const texts[] = {
        "0.1", "-0.0", "0.0", "20.25", "-273.17", "327.66", "1.7976931348623157", "0.30000000000000004",
        "9007199254740992.5",    // 2^53 and a fraction: past the exact limit
        "9007199254740993.0",    // 2^53 + 1
        "900719925474099.3",     // just inside
        "0.1234567890123456789012",   // 22 fraction digits
        "0.12345678901234567890123",  // 23
        "1.0000000000000000000000001", "123456789012345678901234567890.5", "00.5", "-00.25",
        "2.5e3", "1.5E-2", "-7.0e+1",
    };
    for (const char* text : texts) {
        double expected = 0;
        const std::string t(text);
        // from_chars gives the correctly rounded double and serves as the reference. It does not
        // accept a leading plus, so no text in the table may start with one.
        ASSERT_EQ(std::from_chars(t.data(), t.data() + t.size(), expected).ec, std::errc()) << text;
        // The string ends right after the last digit, while the stream has a blank there, so both
        // ways for a number to end are covered.
        for (const Result& r : {parseText(t), parseStream(t + " ")}) {
            EXPECT_EQ(r.state, Parser::PS_Success) << text;
            ASSERT_TRUE(r.root.isNumber()) << text;
            const double got = r.root.asDouble();
            // The bytes are compared because == takes -0.0 and 0.0 as equal and would hide a lost
            // sign.
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << " gave " << got;
        }
    }
}

TEST(ParserGrammar, UnicodeEscapes) {
    struct Case {
        const char* name;
        const char* text;
        Parser::State state;
        // A std::string so that the expected text a, NUL, b can carry its length of 3.
        std::string bytes;
    };
    const Case cases[] = {
        {"surrogate pair", R"("\ud83d\ude00")", Parser::PS_Success, "\xF0\x9F\x98\x80"},
        {"upper-case hex", R"("\uD83D\uDE00!")", Parser::PS_Success, "\xF0\x9F\x98\x80!"},
        {"two bytes", R"("\u00e9")", Parser::PS_Success, "\xC3\xA9"},
        {"three bytes", R"("\u20AC")", Parser::PS_Success, "\xE2\x82\xAC"},
        {"unit 0000 is a NUL byte", R"("a\u0000b")", Parser::PS_Success, std::string("a\0b", 3)},
        {"lone low surrogate dropped", R"("\udc00")", Parser::PS_Success, ""},
        {"high surrogate with a BMP unit: both dropped", R"("x\ud83d\u0041y")", Parser::PS_Success, "xy"},
        {"high, high, low: all dropped", R"("\ud83d\ud83d\ude00")", Parser::PS_Success, ""},
        {"high, high, high, low: last pair kept", R"("\ud83d\ud83d\ud83d\ude00")", Parser::PS_Success,
         "\xF0\x9F\x98\x80"},
        {"high surrogate then text", R"("\ud83dx")", Parser::PS_Error, ""},
        {"high surrogate then other escape", R"("\ud83d\n")", Parser::PS_Error, ""},
        {"short escape", R"("ab\u12")", Parser::PS_Error, "ab"},
        {"non-hex digit", R"("\u12G4")", Parser::PS_Error, ""},
    };
    for (const Case& c : cases) {
        Result r = parseText(c.text);
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_TRUE(r.root.isString()) << c.name;
        EXPECT_EQ(r.root.asString(), c.bytes) << c.name;
    }
}

// An object text adds to the object already there, an array text overwrites leading elements,
// null leaves the target, anything else replaces it.
TEST(ParserRoot, ParseMergesIntoExistingRoot) {
    struct Case {
        const char* name;
        const char* before;
        const char* text;
        const char* after;
    };
    // Elements and members differ on a second parse. An array element is merged with the old one
    // at its index, so [{"x":1}] and [{"y":2}] give [{"x":1,"y":2}]. A member's value is replaced
    // as a whole, so {"a":{"x":1}} and {"a":{"y":2}} give {"a":{"y":2}}.
    const Case cases[] = {
        {"object members added", R"({"a":1})", R"({"b":2})", R"({"a":1,"b":2})"},
        {"existing member replaced in place", R"({"a":1,"b":2})", R"({"a":{"x":1}})", R"({"a":{"x":1},"b":2})"},
        {"member values are not merged", R"({"a":{"x":1}})", R"({"a":{"y":2}})", R"({"a":{"y":2}})"},
        {"null leaves the root", "5", "null", "5"},
        {"array elements overwritten, rest kept", "[1,2,3]", "[9]", "[9,2,3]"},
        {"array elements merged", R"([{"x":1}])", R"([{"y":2}])", R"([{"x":1,"y":2}])"},
        {"null element keeps the old one", "[1,2]", "[null,7]", "[1,7]"},
        {"number replaces string", R"("abc")", "5", "5"},
        {"array replaces object", R"({"a":1})", "[1]", "[1]"},
        {"empty object keeps members", R"({"a":1})", "{}", R"({"a":1})"},
    };
    for (const Case& c : cases) {
        Result r = parseText(c.before);
        ASSERT_EQ(r.state, Parser::PS_Success) << c.name;
        // A second parser on the same root: the merge depends on what the root holds, not on the
        // parser that filled it.
        Parser p(&r.root);
        EXPECT_EQ(p.parse(std::string(c.text)), Parser::PS_Success) << c.name;
        EXPECT_EQ(r.root.stringify(), c.after) << c.name;
    }
}

TEST(ParserRoot, OwnershipOfTheRoot) {
    // Without a root from the caller, the parser makes one at the first parse and owns it until
    // releaseRoot() hands it over. From then on the caller must delete it, and the next parse
    // makes a new one.
    Parser p;
    EXPECT_EQ(p.getRoot(), nullptr);
    ASSERT_EQ(p.parse(std::string(R"({"a":1})")), Parser::PS_Success);
    Value* first = p.getRoot();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(p.parse(std::string(R"({"b":2})")), Parser::PS_Success);  // same root again
    EXPECT_EQ(p.getRoot(), first);
    EXPECT_EQ(first->stringify(), R"({"a":1,"b":2})");

    Value* mine = p.releaseRoot();
    EXPECT_EQ(p.getRoot(), nullptr);
    ASSERT_EQ(p.parse(std::string("[1]")), Parser::PS_Success);
    // mine is still allocated at this point, so the new root cannot have got the same address by
    // chance.
    EXPECT_NE(p.getRoot(), mine);
    EXPECT_EQ(p.getRoot()->stringify(), "[1]");
    EXPECT_EQ(mine->stringify(), R"({"a":1,"b":2})");
    delete mine;  // the parser deletes only its own second root (ASan checks both)
}

TEST(ParserErrors, DebugLineReportsWhitespaceLineAndColumn) {
    struct Case {
        const char* name;
        const char* text;
        const char* position;
    };
    const Case cases[] = {
        {"no line break", "  x", "error line -1, column 1"},
        {"line feed then two blanks", "\n  x", "error line 0, column 2"},
        {"CR LF counts once", "[\r\n\r\n x", "error line 1, column 1"},
        {"lone CR is a column", "\r\r x", "error line -1, column 2"},
        {"tokens are not counted", "[1234567, \n  1 x", "error line 0, column 3"},
    };
    for (const Case& c : cases) {
        for (bool stream : {false, true}) {
            std::string log = logOf(Logger::DEBUG, [&] {
                EXPECT_EQ((stream ? parseStream(c.text) : parseText(c.text)).state, Parser::PS_Error) << c.name;
            });
            EXPECT_NE(log.find(std::string("[ParserImpl::parse] ") + c.position), std::string::npos)
                << c.name << (stream ? " (stream) " : " (string) ") << log;
        }
    }
    std::string log = logOf(Logger::DEBUG, [] { (void)parseText("\"abc"); });
    EXPECT_EQ(log.find("error line"), std::string::npos) << "state 1 logs no position";
}

TEST(ParserErrors, NestingIsBounded) {
    struct Case {
        const char* name;
        std::string text;
        Parser::State state;
    };
    const int limit = Parser::maxDepth;
    // The limit counts containers that hold something: limit arrays around an empty one pass,
    // although limit + 1 brackets are open at once. The bare run of a million brackets needs no
    // closing ones, because the parse stops at the bound. A recursive parser without a bound could
    // run out of stack on it.
    const Case cases[] = {
        {"arrays at the limit", nested(limit, "[", "]", "1"), Parser::PS_Success},
        {"arrays past the limit", nested(limit + 1, "[", "]", "1"), Parser::PS_Error},
        {"objects at the limit", nested(limit, "{\"a\":", "}", "1"), Parser::PS_Success},
        {"objects past the limit", nested(limit + 1, "{\"a\":", "}", "1"), Parser::PS_Error},
        {"empty innermost array is no level", nested(limit, "[", "]", "[]"), Parser::PS_Success},
        {"a million open brackets", std::string(1000000, '['), Parser::PS_Error},
        {"a million mixed openings", nested(500000, "[{\"k\":", "}]", "0"), Parser::PS_Error},
    };
    for (const Case& c : cases) {
        for (bool stream : {false, true}) {
            std::string log = logOf(Logger::DEBUG, [&] {
                Result r = stream ? parseStream(c.text) : parseText(c.text);
                EXPECT_EQ(r.state, c.state) << c.name;
            });
            // The depths in the table follow Parser::maxDepth but this text has 512 written out,
            // so changing the bound means changing this line as well.
            const bool limited = log.find("nesting deeper than 512 levels") != std::string::npos;
            // Works in both directions: each failing case must fail because of the depth, and a
            // passing one must not log the message.
            EXPECT_EQ(limited, c.state == Parser::PS_Error) << c.name;
        }
    }
    Result deep = parseText(nested(limit, "[", "]", "1"));
    const Value* v = &deep.root;
    // Goes down through all the arrays to the number, which shows that a tree at the limit is
    // complete and not cut off.
    for (int i = 0; i < limit; ++i) v = &(*v)[0u];
    EXPECT_EQ(v->asInt32(), 1);
}

// Scalars, arrays and objects count alike, the root included; a parse stops at the first value
// beyond the bound, so that the tree never holds more than the bound.
TEST(ParserErrors, ValueCountIsBounded) {
    struct Case {
        const char* name;
        std::string text;
        // The largest number of values accepted; 0 means no bound.
        size_t bound;
        bool accepted;
    };
    std::string million = "[0";
    // The first 0 is already in the text, so the loop starts at 1. The result has a million
    // elements and, with the array itself, 1000001 values.
    for (int i = 1; i < 1000000; ++i) million += ",0";
    million += "]";
    // [1,2,3] counts as four values, the array and its three elements. {"a":[1],"b":{}} is also
    // four: the root, the inner array, the 1 and the empty object; member names do not count.
    // [[],[],{}] is four as well and so exceeds a bound of 3.
    const Case cases[] = {
        {"array at the bound", "[1,2,3]", 4, true},
        {"array one over", "[1,2,3,4]", 4, false},
        {"members and nested containers at the bound", R"({"a":[1],"b":{}})", 4, true},
        {"members and nested containers one over", R"({"a":[1],"b":{},"c":null})", 4, false},
        {"a lone scalar", "7", 1, true},
        {"empty containers count", "[[],[],{}]", 3, false},
        {"no bound", million, 0, true},
        {"a million values against ten", million, 10, false},
    };
    for (const Case& c : cases) {
        for (bool stream : {false, true}) {
            Value root;
            Parser parser(&root);
            parser.setMaxValues(c.bound);
            std::istringstream in(c.text);
            const Parser::State state = stream ? parser.parse(in) : parser.parse(c.text);
            EXPECT_EQ(state, c.accepted ? Parser::PS_Success : Parser::PS_Error) << c.name << " stream " << stream;
            EXPECT_EQ(parser.exceededMaxValues(), !c.accepted) << c.name << " stream " << stream;
            if (!c.accepted) {
                // getSize() sees only the root's direct entries, but that is enough here: a parser
                // that read on after the tenth of a million values would leave far more than the
                // bound.
                EXPECT_LE(root.getSize(), c.bound) << c.name << ": read on past the bound";
            }
        }
    }

    // A text that fails for another reason is no text over the bound, and a parse within it
    // clears the mark of the one before.
    Parser parser;
    // [1,2] is three values and goes over the bound of 2. The two texts after it have two values
    // each, the array and its element, so they fail only for their own reasons. The count starts
    // anew with each call, or they would exceed the bound too.
    parser.setMaxValues(2);
    EXPECT_EQ(parser.parse("[1,2]"), Parser::PS_Error);
    EXPECT_TRUE(parser.exceededMaxValues());
    EXPECT_EQ(parser.parse("[\"ab"), Parser::PS_Incomplete);
    EXPECT_FALSE(parser.exceededMaxValues());
    EXPECT_EQ(parser.parse("[tru]"), Parser::PS_Error);
    EXPECT_FALSE(parser.exceededMaxValues());
}

TEST(ParserStream, ReadsOnlyOneCharacterPastTheValue) {
    // A number has no closing mark, so the reader must take the character after it to see that it
    // has ended.
    std::istringstream in("123 456 {\"a\":1}x");
    Value v;
    Parser p(&v);
    EXPECT_EQ(p.parse(in), Parser::PS_Success);
    EXPECT_EQ(v.asInt32(), 123);
    EXPECT_EQ(in.peek(), '4');  // the blank after 123 was the lookahead
    EXPECT_TRUE(in.good());

    Value w;
    Parser q(&w);
    EXPECT_EQ(q.parse(in), Parser::PS_Success);
    EXPECT_EQ(w.asInt32(), 456);
    // The lookahead is taken after a closing brace too. Whatever follows a value directly loses
    // its first character, so values that are read one by one from a stream need a separator
    // between them.
    EXPECT_EQ(q.parse(in), Parser::PS_Success);  // an object text replaces the integer
    EXPECT_EQ(w.stringify(), "{\"a\":1}");
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());  // the x went as lookahead

    std::istringstream bad("1");
    // The buffer still holds a 1, but a stream that has already failed delivers nothing, and that
    // counts as incomplete rather than as an error.
    bad.setstate(std::ios::failbit);
    Value b;
    Parser r(&b);
    EXPECT_EQ(r.parse(bad), Parser::PS_Incomplete);
}

TEST(ParserStream, LongStringsAndNumbersMatchTheStringReader) {
    std::string big = "{\"text\":\"";
    // Every 97th piece, from i = 0 on, is a pair of escapes instead of plain letters, which makes
    // 207 interruptions in a string of about 160000 characters. The escapes fall at many different
    // offsets, so a reader that lost its place between chunks would show up in the comparison.
    for (int i = 0; i < 20000; ++i) big += (i % 97 == 0) ? "\\n\\u00e9" : "abcdefgh";
    big += "\",\"list\":[";
    // Produces numbers with both a fraction and an exponent, such as 7919.5e-3 for i = 1. Each
    // ends with a comma, so the closing 1 completes the list and makes 2001 elements.
    for (int i = 0; i < 2000; ++i) big += std::to_string(i * 7919) + ".5e-3,";
    big += "1]}";
    Result a = parseText(big);
    Result b = parseStream(big);
    EXPECT_EQ(a.state, Parser::PS_Success);
    EXPECT_EQ(b.state, Parser::PS_Success);
    // Compares the whole trees, including the kind of each number, and not only the two states.
    EXPECT_EQ(a.root, b.root);
    EXPECT_EQ(a.root["list"].getSize(), 2001u);
}
