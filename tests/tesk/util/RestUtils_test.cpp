/*
 * Table-driven checks of two jobs of RestUtils: percent-decoding a URL, and reading the age and
 * value type out of a request's JSON headers. Rows pair an input with the expected results, and a
 * loop runs them, labelling a failure with the row's name or header text. Header rows start as
 * JSON text and go through the Converter first, so the readers work on a parsed value or on a null
 * pointer.
 */
#include "tesk/util/RestUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

using tesk::util::RestUtils;

namespace {

using namespace std::string_literals;

// A percent sign with at least two characters after it consumes all three, hex or not: "%4zy"
// gives byte 4 and then y, and "x%zzy" gives a zero byte between x and y. With fewer than two
// characters left it is copied. Decoding is a single pass, so "%252F" stops at "%2F".
TEST(RestUtils, DecodeUrl) {
    const struct {
        // The inputs and outputs are std::string, and the s suffix on some literals keeps text
        // after a zero byte, which a plain literal would cut off.
        const char* name;
        std::string in, out;
    } cases[] = {
        {"NoEscape", "/~/12/fb/3", "/~/12/fb/3"},
        {"Letter", "a%41b", "aAb"},
        {"EitherCase", "%e2%82%AC", "\xE2\x82\xAC"},
        {"Percent", "%25", "%"},
        {"Slash", "%2F", "/"},
        {"SlashLowerCase", "%2f", "/"},
        {"DecodedOnlyOnce", "%252F", "%2F"},
        {"PercentAlone", "%", "%"},
        {"PercentLast", "ab%", "ab%"},
        {"PercentOneBeforeEnd", "ab%4", "ab%4"},
        {"PlusKept", "a+b", "a+b"},
        {"NulByte", "a%00b", "a\0b"s},
        {"NoHexDigitGivesZeroByte", "x%zzy", "x\0y"s},
        {"OneHexDigitGivesItsValue", "%4zy", "\x04y"},
        {"ThreeCharactersConsumed", "%zz%41", "\0A"s},
    };
    for (const auto& c : cases) EXPECT_EQ(RestUtils::decodeUrl(c.in), c.out) << c.name;
}

// A result of -1 means no age was given, while a null or unreadable entry counts as 0. In
// milliseconds a negative age becomes -1, so -5 seconds gives -1 and not -5000. The largest age
// that still fits is 2147483 seconds, or 2147483000 ms.
TEST(RestUtils, HeaderReaders) {
    const struct {
        const char* headers;  // JSON text, or null for a request without headers
        int maxAge;
        int maxAgeMs;
        const char* valueType;
    } cases[] = {
        {nullptr, -1, -1, ""},
        {"[1,2]", -1, -1, ""},
        {"{}", -1, -1, ""},
        {R"({"tesk-maxage":60})", 60, 60000, ""},
        {R"({"tesk-maxage":"60"})", 60, 60000, ""},
        {R"({"tesk-maxage":" +7s"})", 7, 7000, ""},
        {R"({"tesk-maxage":"abc"})", 0, 0, ""},
        {R"({"tesk-maxage":0})", 0, 0, ""},
        {R"({"tesk-maxage":null})", 0, 0, ""},
        {R"({"tesk-maxage":1.5})", 1, 1000, ""},
        {R"({"tesk-maxage":-5})", -5, -1, ""},
        {R"({"tesk-maxage":2147483})", 2147483, 2147483000, ""},
        // Past the int range in milliseconds: clamped, never wrapped to a negative age.
        {R"({"tesk-maxage":2147484})", 2147484, INT_MAX, ""},
        {R"({"tesk-maxage":2147483647})", INT_MAX, INT_MAX, ""},
        {R"({"tesk-maxage":"99999999999"})", INT_MAX, INT_MAX, ""},
        {R"({"tesk-maxage":"-99999999999"})", INT_MIN, -1, ""},
        {R"({"tesk-valuetype":"SNVT_temp_p"})", -1, -1, "SNVT_temp_p"},
        {R"({"tesk-valuetype":5})", -1, -1, "5"},
        {R"({"tesk-valuetype":{"a":1}})", -1, -1, R"({"a":1})"},
        {R"({"tesk-maxage":"30","tesk-valuetype":""})", 30, 30000, ""},
    };
    for (const auto& c : cases) {
        tesk::json::Value headers;
        if (c.headers != nullptr) {
            // Stops the test on bad JSON in a row, since the checks below would otherwise run on a
            // value that was not filled.
            ASSERT_TRUE(tesk::json::Converter().convertToJson(c.headers, headers));
        }
        const tesk::json::Value* h = c.headers != nullptr ? &headers : nullptr;
        const char* name = c.headers != nullptr ? c.headers : "(no headers)";
        EXPECT_EQ(RestUtils::getMaxAge(h), c.maxAge) << name;
        EXPECT_EQ(RestUtils::getMaxAge_ms(h), c.maxAgeMs) << name;
        EXPECT_EQ(RestUtils::getValueType(h), c.valueType) << name;
    }
}

}  // namespace
