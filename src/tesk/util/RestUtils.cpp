#include "tesk/util/RestUtils.h"

namespace tesk::util {

const std::string RestUtils::sMaxAge("tesk-maxage");
const std::string RestUtils::sValueType("tesk-valuetype");

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string RestUtils::decodeUrl(const std::string& text) {
    size_t pos = text.find('%');
    if (pos == std::string::npos) return text;
    std::string out(text, 0, pos);
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = pos; i < n;) {
        if (text[i] == '%' && i + 2 < n) {
            int value = 0;
            int hi = hexDigit(text[i + 1]);
            if (hi >= 0) {
                value = hi;
                int lo = hexDigit(text[i + 2]);
                if (lo >= 0) value = value * 16 + lo;
            }
            out += static_cast<char>(value);
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace tesk::util
