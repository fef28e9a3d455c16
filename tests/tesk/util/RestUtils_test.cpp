#include "tesk/util/RestUtils.h"

#include <gtest/gtest.h>

#include <string>

using tesk::util::RestUtils;

namespace {

using namespace std::string_literals;

TEST(RestUtils, DecodeUrl) {
    const struct {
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

}  // namespace
