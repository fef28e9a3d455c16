/*
 * Reads two datapoint headers from a request's JSON header object and percent-decodes URL text.
 * The header readers share headerText, whose result keeps a missing header apart from an empty
 * one; each caller then picks its own value for missing.
 */
#include "tesk/util/RestUtils.h"

#include <climits>

#include "tesk/json/Value.h"
#include "tesk/util/StringUtils.h"

namespace tesk::util {

const std::string RestUtils::sMaxAge("tesk-maxage");
const std::string RestUtils::sValueType("tesk-valuetype");

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Not 0, which is a valid digit value.
    return -1;
}

// False when there is no such header; else its text.
bool headerText(const json::Value* headers, const std::string& name, std::string& text) {
    if (headers == nullptr || !headers->isObject()) return false;
    const json::Value* member = headers->findProperty(name);
    if (member == nullptr) return false;
    // A number is accepted like a string: 30 and "30" both give the text 30.
    text = member->isString() ? member->asString() : member->stringify(0);
    return true;
}

}  // namespace

int RestUtils::getMaxAge(const json::Value* headers) {
    std::string text;
    if (!headerText(headers, sMaxAge, text)) return invalidMaxAge;
    return StringUtils::toInt32(text);
}

int RestUtils::getMaxAge_ms(const json::Value* headers) {
    const int seconds = getMaxAge(headers);
    // Covers a missing header as well as a negative age from the peer, such as -5.
    if (seconds < 0) return invalidMaxAge;
    // A peer's seconds times 1000 can pass the int range: clamp rather than overflow.
    const int64_t ms = static_cast<int64_t>(seconds) * 1000;
    // 3000000 seconds are 3000000000 ms, above the int limit of 2147483647, and give INT_MAX.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::string RestUtils::getValueType(const json::Value* headers) {
    std::string text;
    return headerText(headers, sValueType, text) ? text : std::string();
}

std::string RestUtils::decodeUrl(const std::string& text) {
    size_t pos = text.find('%');
    if (pos == std::string::npos) return text;
    std::string out(text, 0, pos);
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = pos; i < n;) {
        // The bound keeps both digit reads inside the text: in "%41", n is 3 and 0 + 2 < 3 just
        // holds.
        if (text[i] == '%' && i + 2 < n) {
            int value = 0;
            int hi = hexDigit(text[i + 1]);
            if (hi >= 0) {
                value = hi;
                int lo = hexDigit(text[i + 2]);
                // "%2F" gives 2 * 16 + 15 = 47, the character "/".
                if (lo >= 0) value = value * 16 + lo;
            }
            out += static_cast<char>(value);
            // The decoded byte is not scanned again, so "%2541" becomes "%41" and not "A".
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace tesk::util
