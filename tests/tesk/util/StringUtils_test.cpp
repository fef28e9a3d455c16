/*
 * Pins down the exact results of StringUtils: reading numbers and booleans from text, writing them
 * back, and testing or editing strings. Readers come in two forms. The one-argument form takes
 * what it can from the front of the text, while the form with an output argument also stores that
 * value but returns true only if the text is spelled the way the writers would spell it. Tables of
 * inputs and results drive most tests, and many of the rows sit on either side of a limit.
 */
#include "tesk/util/StringUtils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using tesk::util::StringUtils;

// Reading skips ASCII white space, takes an optional sign and stops at the first character that is
// no digit, so "0x10" gives 0. Without digits the result is 0. Values out of range are clamped to
// the nearest limit of the signed type.
TEST(StringUtilsRead, PlainIntegerReadersClampAndStop) {
    const struct Case {
        const char* name;
        std::string text;
        int i32;
        int64_t i64;
        // The unsigned readers negate modulo the type's range if the magnitude fits: "-2147483649"
        // gives 4294967296 - 2147483649 = 2147483647. If the magnitude does not fit, the result is
        // the maximum, as for "-4294967296" in 32 bits.
        unsigned int u32;
        uint64_t u64;
    } cases[] = {
        {"plain", "42", 42, 42, 42, 42},
        {"leading white space and trailing junk", " \t\n\v\f\r42abc", 42, 42, 42, 42},
        {"plus sign", "+7", 7, 7, 7, 7},
        {"stops at a blank", "12 34", 12, 12, 12, 12},
        {"no digits", "abc", 0, 0, 0, 0},
        {"empty", "", 0, 0, 0, 0},
        {"sign alone", "-", 0, 0, 0, 0},
        {"hex is not read", "0x10", 0, 0, 0, 0},
        {"a high byte is no white space", "\xA0" "7", 0, 0, 0, 0},
        {"minus one", "-1", -1, -1, 4294967295u, UINT64_MAX},
        {"just above int32", "2147483648", INT32_MAX, 2147483648LL, 2147483648u, 2147483648ull},
        {"just below int32", "-2147483649", INT32_MIN, -2147483649LL, 2147483647u, 18446744071562067967ull},
        {"just above uint32", "4294967296", INT32_MAX, 4294967296LL, UINT32_MAX, 4294967296ull},
        {"negated beyond uint32", "-4294967296", INT32_MIN, -4294967296LL, UINT32_MAX, 18446744069414584320ull},
        {"just above int64", "9223372036854775808", INT32_MAX, INT64_MAX, UINT32_MAX, 9223372036854775808ull},
        {"beyond everything", "99999999999999999999", INT32_MAX, INT64_MAX, UINT32_MAX, UINT64_MAX},
        {"far below everything", "-99999999999999999999", INT32_MIN, INT64_MIN, UINT32_MAX, UINT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringUtils::toInt32(c.text), c.i32) << c.name;
        EXPECT_EQ(StringUtils::toInt64(c.text), c.i64) << c.name;
        EXPECT_EQ(StringUtils::toUInt32(c.text), c.u32) << c.name;
        EXPECT_EQ(StringUtils::toUInt64(c.text), c.u64) << c.name;
    }
}

// The value is stored even when the reader returns false: "007" stores 7 but is refused, because 7
// is written as "7". Leading blanks, a plus sign, "-0", trailing characters and clamped values are
// refused for the same reason.
TEST(StringUtilsRead, StrictIntegerReadersAcceptOnlyCanonicalText) {
    const struct Case {
        std::string text;
        int out;
        bool ok;
    } i32[] = {
        {"7", 7, true},           {"007", 7, false},        {" 7", 7, false},
        {"+7", 7, false},         {"-0", 0, false},         {"", 0, false},
        {"7x", 7, false},         {"-7", -7, true},         {"2147483647", INT32_MAX, true},
        {"-2147483648", INT32_MIN, true}, {"2147483648", INT32_MAX, false}, {"-2147483649", INT32_MIN, false},
    };
    for (const Case& c : i32) {
        // No row expects -99, so a reader that returned without storing anything would be noticed.
        int out = -99;
        EXPECT_EQ(StringUtils::toInt32(c.text, out), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(out, c.out) << "'" << c.text << "'";
    }

    // "-1" is stored as 4294967295, which is written differently from the input, so it is refused.
    const struct {
        std::string text;
        unsigned int out;
        bool ok;
    } u32[] = {
        {"0", 0, true}, {"4294967295", UINT32_MAX, true}, {"-1", UINT32_MAX, false}, {"4294967296", UINT32_MAX, false},
    };
    for (const auto& c : u32) {
        unsigned int out = 99;
        EXPECT_EQ(StringUtils::toUInt32(c.text, out), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(out, c.out) << "'" << c.text << "'";
    }

    // Both ends of the 64-bit range are accepted; one above the maximum is clamped to it and
    // refused.
    const struct {
        std::string text;
        int64_t out;
        bool ok;
    } i64[] = {
        {"-9223372036854775808", INT64_MIN, true},
        {"9223372036854775807", INT64_MAX, true},
        {"9223372036854775808", INT64_MAX, false},
        {"4294967296", 4294967296LL, true},
    };
    for (const auto& c : i64) {
        int64_t out = 99;
        EXPECT_EQ(StringUtils::toInt64(c.text, out), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(out, c.out) << "'" << c.text << "'";
    }
}

// Numbers get at most 14 significant digits, and ".0" is added if there is neither a point nor an
// exponent. The exponent form starts at 1e14 and below 0.0001. In 123456789012345 the fifteenth
// digit is dropped; it is an exact tie, which goes to the even digit 4. NaN is written without a
// sign, infinity with one.
TEST(StringUtilsWrite, DoubleTextHasFourteenDigitsAndAPoint) {
    const struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {1.5, "1.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-2.0, "-2.0"},
        {1e20, "1e+20"},
        {1e14, "1e+14"},
        {99999999999999.0, "99999999999999.0"},
        {123456789012345.0, "1.2345678901234e+14"},
        {1.0 / 3.0, "0.33333333333333"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {DBL_MAX, "1.7976931348623e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.9406564584125e-324"},
        {std::nan(""), "NaN"},
        {-std::nan(""), "NaN"},
        {HUGE_VAL, "+Inf"},
        {-HUGE_VAL, "-Inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringUtils::toString(c.value), c.text);
        std::string target = "previous content";
        // The two-argument form returns its target by reference and replaces the old content
        // rather than appending to it.
        EXPECT_EQ(&StringUtils::toString(target, c.value), &target);
        EXPECT_EQ(target, c.text);
    }
}

// As with integers, a value can be read and still be refused: "1" gives 1.0, but its written form
// is "1.0". "0.333333333333333" has 15 digits, one more than the writer puts out. "nan" and "inf"
// are read too, but only "NaN", "+Inf" and "-Inf" match the written form.
TEST(StringUtilsRead, DoubleReaders) {
    const struct Case {
        std::string text;
        double out;  // NaN: the reading must be NaN
        bool ok;
    } cases[] = {
        {"1.5", 1.5, true},
        {"1", 1.0, false},
        {"1.50", 1.5, false},
        {"1e+20", 1e20, true},
        {"1E+20", 1e20, false},
        {"1e20", 1e20, false},
        {" 1.5", 1.5, false},
        {"0.33333333333333", 0.33333333333333, true},
        {"0.333333333333333", 0.333333333333333, false},
        {"NaN", std::nan(""), true},
        {"nan", std::nan(""), false},
        {"+Inf", HUGE_VAL, true},
        {"-Inf", -HUGE_VAL, true},
        {"inf", HUGE_VAL, false},
        {"abc", 0.0, false},
        {"", 0.0, false},
        {"-0.0", -0.0, true},
        {"2.5xyz", 2.5, false},
    };
    for (const Case& c : cases) {
        double out = -99;
        EXPECT_EQ(StringUtils::toDouble(c.text, out), c.ok) << "'" << c.text << "'";
        // NaN is unequal to itself, so an equality check could not pass for these rows.
        if (std::isnan(c.out)) {
            EXPECT_TRUE(std::isnan(out)) << "'" << c.text << "'";
            EXPECT_TRUE(std::isnan(StringUtils::toDouble(c.text))) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(out, c.out) << "'" << c.text << "'";
            // 0.0 and -0.0 compare equal, so the sign of "-0.0" needs its own check.
            EXPECT_EQ(std::signbit(out), std::signbit(c.out)) << "'" << c.text << "'";
        }
    }
}

TEST(StringUtilsWrite, IntegerBoolAndPointerText) {
    EXPECT_EQ(StringUtils::toString(INT32_MIN), "-2147483648");
    EXPECT_EQ(StringUtils::toString(UINT32_MAX), "4294967295");
    EXPECT_EQ(StringUtils::toString(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(StringUtils::toString(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(StringUtils::toString(true), "true");
    EXPECT_EQ(StringUtils::toString(false), "false");
    // The cast selects the pointer form, which writes hex digits after "0x".
    EXPECT_EQ(StringUtils::toString(reinterpret_cast<const void*>(uintptr_t{0x1234})), "0x1234");

    std::string target = "a much longer previous content";
    EXPECT_EQ(StringUtils::toString(target, 5), "5");
    std::string source = "text";
    // A string passed in comes back as the same object, not as a copy.
    EXPECT_EQ(&StringUtils::toString(source), &source);
    StringUtils::toString(target, source);
    EXPECT_EQ(target, "text");
    // Source and target are the same string here. Clearing the target before copying would lose
    // the text.
    StringUtils::toString(target, target);
    EXPECT_EQ(target, "text");
}

// Only the exact lower-case words "true" and "false" pass the strict reader, and any text but
// "true" reads as false. isPositive and isNegative ignore case but need the whole text to match.
// They are not opposites: "01", " yes" and the empty text are neither.
TEST(StringUtilsWords, BooleansAndYesNoWords) {
    const struct Case {
        std::string text;
        bool plain, strictOk, positive, negative;
    } cases[] = {
        {"true", true, true, true, false},   {"false", false, true, false, true},
        {"TRUE", false, false, true, false}, {"True", false, false, true, false},
        {"YES", false, false, true, false},  {"on", false, false, true, false},
        {"Off", false, false, false, true},  {"no", false, false, false, true},
        {"1", false, false, true, false},    {"0", false, false, false, true},
        {"01", false, false, false, false},  {"00", false, false, false, false},
        {" yes", false, false, false, false}, {"", false, false, false, false},
        {"yess", false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringUtils::toBool(c.text), c.plain) << "'" << c.text << "'";
        // Starts as the opposite of the expected value, so a reader that does not store its result
        // fails in every row.
        bool out = !c.plain;
        EXPECT_EQ(StringUtils::toBool(c.text, out), c.strictOk) << "'" << c.text << "'";
        EXPECT_EQ(out, c.plain) << "'" << c.text << "'";
        EXPECT_EQ(StringUtils::isPositive(c.text), c.positive) << "'" << c.text << "'";
        EXPECT_EQ(StringUtils::isNegative(c.text), c.negative) << "'" << c.text << "'";
    }

    // The sign of the number that is read decides, not the minus character: "-0" is zero, and
    // "x-1" does not begin with a number. -5000000000 lies below the 32-bit range and still counts
    // as negative.
    EXPECT_TRUE(StringUtils::isNegNumber("-1"));
    EXPECT_TRUE(StringUtils::isNegNumber(" -5000000000"));
    EXPECT_FALSE(StringUtils::isNegNumber("-0"));
    EXPECT_FALSE(StringUtils::isNegNumber("x-1"));
}

// The position must lie inside the text even for an empty prefix: in "abc" the empty prefix
// matches at 2 but not at 3, and it never matches in an empty text. A position far beyond the end
// simply gives false.
TEST(StringUtilsWords, StartsWith) {
    const struct Case {
        std::string text, prefix;
        unsigned int pos;
        bool want;
    } cases[] = {
        {"abc", "bc", 1, true},  {"abc", "bcd", 1, false}, {"abc", "", 3, false}, {"abc", "", 2, true},
        {"abc", "abc", 0, true}, {"abc", "b", 0, false},   {"", "", 0, false},    {"abc", "c", 7, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringUtils::startsWith(c.text, c.prefix, c.pos), c.want)
            << "'" << c.text << "' '" << c.prefix << "' " << c.pos;
}

// Counts the unbroken run of escape characters directly before pos, going back no further than
// start; an odd count means escaped. The first text is a, two backslashes and n: from start 0 both
// count and cancel out, while from start 2 only the second is seen, so n is escaped.
TEST(StringUtilsWords, IsEscapedCountsEscapesBeforePos) {
    const struct Case {
        const char* name;
        std::string text;
        unsigned int pos, start;
        bool want;
    } cases[] = {
        {"two escapes cancel", "a\\\\n", 3, 0, false},
        {"one escape", "a\\n", 2, 0, true},
        {"pos at start", "a\\n", 2, 2, false},
        {"start limits the look-back", "a\\\\n", 3, 2, true},
        {"three escapes", "\\\\\\n", 3, 0, true},
        {"no escape", "abn", 2, 0, false},
        {"escape not directly before", "\\an", 2, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(StringUtils::isEscaped(c.text, c.pos, c.start, '\\'), c.want) << c.name;
}

// Trimming removes ASCII white space at both ends and keeps inner blanks and the byte 0xA0.
TEST(StringUtilsEdit, TrimAndReplace) {
    const struct {
        std::string text, want;
    } trims[] = {
        {" \tx y \n", "x y"}, {"", ""}, {" \t\r\n\v\f", ""}, {"x", "x"}, {"\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const auto& c : trims) EXPECT_EQ(StringUtils::trim(c.text), c.want) << "'" << c.text << "'";

    // The search goes on behind the inserted text, so new matches are not replaced again: "aaa"
    // with a to aa gives six letters and ends, and "aaaa" with aa to a gives "aa", not "a". An
    // empty search text changes nothing.
    const struct Case {
        std::string text, from, to, want;
    } replaces[] = {
        {"aaa", "a", "aa", "aaaaaa"},      {"a/b/c", "/", "%2F", "a%2Fb%2Fc"}, {"%2F%25", "%25", "%", "%2F%"},
        {"abc", "", "x", "abc"},           {"", "a", "b", ""},                 {"abab", "ab", "", ""},
        {"xaay", "a", "", "xy"},           {"aaaa", "aa", "a", "aa"},
    };
    for (const Case& c : replaces) {
        std::string text = c.text;
        EXPECT_EQ(&StringUtils::replace(text, c.from, c.to), &text);
        EXPECT_EQ(text, c.want) << "'" << c.text << "' '" << c.from << "' -> '" << c.to << "'";
    }
}

// Index suffixes are cut from the end: digits, brackets and underscores. Digits alone do not
// count, so "nvo12" stays. With stopAtUnderscore the cut ends at the first underscore met from the
// right: "a[1]_2" becomes "a[1]" with it and "a" without it. A name that would become empty, such
// as "[1]" or "_1", is left as it is.
TEST(StringUtilsEdit, SimplifyRemovesIndexSuffixes) {
    const struct Case {
        std::string name;
        bool stopAtUnderscore;
        std::string want;
    } cases[] = {
        {"nvoTemp[3]", false, "nvoTemp"},
        {"nvoTemp[3]", true, "nvoTemp"},
        {"nvoTemp_2", false, "nvoTemp"},
        {"nvoTemp_2", true, "nvoTemp"},
        {"nvo12", false, "nvo12"},
        {"nvo12", true, "nvo12"},
        {"a[1]_2", false, "a"},
        {"a[1]_2", true, "a[1]"},
        {"[1]", false, "[1]"},
        {"_1", true, "_1"},
        {"nvo_a_1", false, "nvo_a"},
        {"nvo__3", true, "nvo_"},
        {"nvo__3", false, "nvo"},
        {"nvoX_", false, "nvoX"},
        {"nvoX", false, "nvoX"},
        {"", false, ""},
        {"123", false, "123"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        StringUtils::simplify(name, c.stopAtUnderscore);
        EXPECT_EQ(name, c.want) << "'" << c.name << "' stopAtUnderscore=" << c.stopAtUnderscore;
    }
}

// Three bytes become four characters, and a shorter last group is padded with "=". The bytes from
// 0x80 up must be taken as unsigned, or sign extension would spoil the bits. FB FF BF splits into
// 62, 63, 62, 63, the last two characters of the alphabet. The explicit length 4 keeps the zero
// bytes, at which a plain literal would end.
TEST(StringUtilsEdit, Base64) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"foobar", "Zm9vYmFy"},
        {"fooba", "Zm9vYmE="},
        {"\xFF", "/w=="},
        {"\xFB\xFF\xBF", "+/+/"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::encodeBase64(c.in), c.out) << c.out;
}
