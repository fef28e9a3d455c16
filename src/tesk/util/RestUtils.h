#pragma once
#include <cstdint>
#include <string>

namespace tesk::json {
class Value;
}

namespace tesk::util {

// The request headers that qualify a datapoint request, and percent-decoding of URL text.
// Static members only; no state.
class RestUtils {
public:
    RestUtils() = delete;

    static const std::string sMaxAge;     // "tesk-maxage": maximum age in seconds
    static const std::string sValueType;  // "tesk-valuetype": wanted value type
    static constexpr int32_t invalidMaxAge = -1;

    // The header readers take a request's headers (RestRequest::getHeaders: null when the
    // request has none). A header's text is a string member's own text, else the member's
    // compact JSON text.

    // "tesk-maxage" read as a decimal integer (leading white space and sign allowed,
    // reading stops at the first non-digit, no digit gives 0); -1 without headers, when
    // they are no object or lack the member.
    static int getMaxAge(const json::Value* headers);
    // getMaxAge in milliseconds: -1 when it is negative; clamped to the int range.
    static int getMaxAge_ms(const json::Value* headers);
    // "tesk-valuetype" as text; empty without headers, when they are no object or lack it.
    [[nodiscard]] static std::string getValueType(const json::Value* headers);

    // Every "%" with at least two characters after it takes those two as a hex number and
    // becomes its byte; the three characters are consumed. Hex digits are read from the
    // left up to the first other character, so "%4z" gives 0x04 and "%zz" the byte 0x00.
    // A "%" in one of the last two places is copied; "+" is not translated.
    // The result is outside text: it may hold "/", ".." or NUL.
    [[nodiscard]] static std::string decodeUrl(const std::string& text);
};

}  // namespace tesk::util
