/*
 * Converts between text and numbers, booleans and pointers, and supplies small helpers that test,
 * trim, rewrite and Base64-encode strings. The plain readers do the parsing; the strict readers
 * and assignValue build on them, and the strict ones write the value back through toString and
 * compare. A change to the format toString writes therefore also changes which texts strict
 * reading accepts. The one piece of shared state is a locale object that the number parsers use,
 * created on first use.
 */
#include "tesk/util/StringUtils.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace tesk::util {

namespace {

// The C locale, whatever the process has set: number text never depends on it.
locale_t cLocale() {
    // Created once, thread-safely, as a function-local static and kept for the life of the
    // process, so callers must not free it.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The length test comes first and keeps a[i] in range. Only ASCII letters fold; other bytes must
// match exactly.
bool equalsIgnoreCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// strtoul of a 32-bit platform: the magnitude saturates at the 32-bit limit before the
// sign negates it.
unsigned int parseUInt32Like32Bit(const std::string& text) {
    const char* p = text.c_str();
    while (StringUtils::isSpace(*p)) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    // After the sign, strtoull_l would still skip spaces or take a second sign, so "+-5" has to
    // stop here with 0.
    if (*p < '0' || *p > '9') return 0;
    // strtoull_l leaves errno alone on success, so an old ERANGE would otherwise turn a good value
    // into the limit.
    errno = 0;
    unsigned long long mag = strtoull_l(p, nullptr, 10, cLocale());
    // The sign plays no part in saturation: "-4294967296" gives 4294967295, just as "4294967296"
    // does.
    if (errno == ERANGE || mag > UINT32_MAX) return UINT32_MAX;
    unsigned int v = static_cast<unsigned int>(mag);
    // "-1" has magnitude 1 and becomes 0 - 1 = 4294967295, since unsigned subtraction wraps.
    return neg ? static_cast<unsigned int>(0u - v) : v;
}

template <typename T>
std::string& formatInto(std::string& target, const char* fmt, T value) {
    // The longest 64-bit decimal takes 20 characters. A new format must fit in 31, because
    // snprintf returns the untruncated length and assign would then read past buf.
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, fmt, value);
    target.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return target;
}

}  // namespace

// Parses in 64 bits and then clamps, so "3000000000" gives 2147483647. Text with no leading number
// gives 0, and whatever follows the digits is ignored.
int StringUtils::toInt32(const std::string& text) {
    long long v = strtoll_l(text.c_str(), nullptr, 10, cLocale());
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

int64_t StringUtils::toInt64(const std::string& text) {
    return static_cast<int64_t>(strtoll_l(text.c_str(), nullptr, 10, cLocale()));
}

unsigned int StringUtils::toUInt32(const std::string& text) { return parseUInt32Like32Bit(text); }

// A minus sign negates modulo 2^64, so "-1" gives 18446744073709551615, the same value that a too
// large number saturates to.
uint64_t StringUtils::toUInt64(const std::string& text) {
    return static_cast<uint64_t>(strtoull_l(text.c_str(), nullptr, 10, cLocale()));
}

double StringUtils::toDouble(const std::string& text) { return strtod_l(text.c_str(), nullptr, cLocale()); }

bool StringUtils::toBool(const std::string& text) { return text == "true"; }

// The comparison with the written form rejects "05", "+5", " 5" and "5x", and also overflow:
// "2147483648" is read as 2147483647, which differs from the text.
bool StringUtils::toInt32(const std::string& text, int& out) {
    out = toInt32(text);
    return toString(out) == text;
}

bool StringUtils::toInt64(const std::string& text, int64_t& out) {
    out = toInt64(text);
    return toString(out) == text;
}

bool StringUtils::toUInt32(const std::string& text, unsigned int& out) {
    out = toUInt32(text);
    return toString(out) == text;
}

// Needs the spelling toString uses: "1.0" passes, while "1" and "1.50" fail because they are
// written back as "1.0" and "1.5".
bool StringUtils::toDouble(const std::string& text, double& out) {
    out = toDouble(text);
    return toString(out) == text;
}

bool StringUtils::toBool(const std::string& text, bool& out) {
    out = toBool(text);
    return toString(out) == text;
}

bool StringUtils::assignValue(const std::string& text, int& out) { out = toInt32(text); return true; }
bool StringUtils::assignValue(const std::string& text, unsigned int& out) { out = toUInt32(text); return true; }
bool StringUtils::assignValue(const std::string& text, int64_t& out) { out = toInt64(text); return true; }
bool StringUtils::assignValue(const std::string& text, double& out) { out = toDouble(text); return true; }
bool StringUtils::assignValue(const std::string& text, bool& out) { out = toBool(text); return true; }
bool StringUtils::assignValue(const std::string& text, std::string& out) {
    if (&out != &text) out = text;
    return true;
}

std::string& StringUtils::toString(std::string& target, int value) { return formatInto(target, "%d", value); }
std::string& StringUtils::toString(std::string& target, unsigned int value) { return formatInto(target, "%u", value); }
std::string& StringUtils::toString(std::string& target, int64_t value) {
    return formatInto(target, "%" PRId64, value);
}
std::string& StringUtils::toString(std::string& target, uint64_t value) {
    return formatInto(target, "%" PRIu64, value);
}
// A string literal passed as the value selects this overload, as the pointer conversion ranks
// above building a std::string, and gives an address instead of the text.
std::string& StringUtils::toString(std::string& target, const void* value) { return formatInto(target, "%p", value); }
std::string& StringUtils::toString(std::string& target, bool value) {
    target = value ? "true" : "false";
    return target;
}

std::string& StringUtils::toString(std::string& target, double value) {
    if (std::isnan(value)) return target = "NaN";
    if (std::isinf(value)) return target = value > 0 ? "+Inf" : "-Inf";
    // to_chars with a precision is printf's "%.14g" in the C locale.
    char buf[64];
    // Fourteen digits plus sign, point and exponent stay far below 64 characters, so the result
    // code needs no check. Digits beyond the fourteenth are lost: 0.1 + 0.2 is written as "0.3".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 14);
    size_t n = static_cast<size_t>(res.ptr - buf);
    target.assign(buf, n);
    // Keeps whole values recognizable as floating point: 5 becomes "5.0", while 1e20 is already
    // "1e+20" and stays.
    if (std::memchr(buf, '.', n) == nullptr && std::memchr(buf, 'e', n) == nullptr) target += ".0";
    return target;
}

std::string& StringUtils::toString(std::string& target, const std::string& value) {
    if (&target != &value) target = value;
    return target;
}

std::string StringUtils::toString(int value) { std::string s; return toString(s, value); }
std::string StringUtils::toString(unsigned int value) { std::string s; return toString(s, value); }
std::string StringUtils::toString(int64_t value) { std::string s; return toString(s, value); }
std::string StringUtils::toString(uint64_t value) { std::string s; return toString(s, value); }
std::string StringUtils::toString(const void* value) { std::string s; return toString(s, value); }
std::string StringUtils::toString(bool value) { return value ? "true" : "false"; }
std::string StringUtils::toString(double value) { std::string s; return toString(s, value); }

bool StringUtils::startsWith(const std::string& text, const std::string& prefix, unsigned int pos) {
    // An empty prefix at the very end is refused too. The test also keeps compare from throwing
    // for a position beyond the text.
    if (pos >= text.size()) return false;
    if (static_cast<size_t>(pos) + prefix.size() > text.size()) return false;
    return text.compare(pos, prefix.size(), prefix) == 0;
}

// Not the complement of isNegative: a text such as "maybe" is neither, so a caller has to test
// both. Surrounding spaces are not trimmed.
bool StringUtils::isPositive(const std::string& text) {
    return text == "1" || equalsIgnoreCase(text, "on") || equalsIgnoreCase(text, "true") ||
           equalsIgnoreCase(text, "yes");
}

bool StringUtils::isNegative(const std::string& text) {
    return text == "0" || equalsIgnoreCase(text, "off") || equalsIgnoreCase(text, "false") ||
           equalsIgnoreCase(text, "no");
}

// Looks at the leading integer only: "-5x" is negative, but "-0" and "-0.5" both read as 0 and are
// not.
bool StringUtils::isNegNumber(const std::string& text) { return toInt64(text) < 0; }

bool StringUtils::isEscaped(const std::string& text, unsigned int pos, unsigned int start, char esc) {
    if (pos <= start) return false;
    unsigned int count = 0;
    // Walks back from pos to start inclusive. With a backslash as esc, one before pos escapes it,
    // while two form an escaped backslash and leave pos unescaped.
    for (size_t i = pos; i > start; --i) {
        size_t at = i - 1;
        if (at >= text.size() || text[at] != esc) break;
        ++count;
    }
    return (count & 1u) != 0;
}

std::string StringUtils::trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::string& StringUtils::replace(std::string& text, const std::string& from, const std::string& to) {
    // find would match an empty from at every position, and the loop would not end.
    if (from.empty() || text.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping over the inserted text lets "a" be replaced by "aa" without looping forever.
        // Both arguments are read again on each pass, so neither may be text itself.
        pos += to.size();
    }
    return text;
}

// Scans back over digits, brackets and underscores, then cuts that run off. "a_1_2" becomes "a_1"
// with stopAtUnderscore, since the scan ends at the last underscore, and "a" without it.
void StringUtils::simplify(std::string& name, bool stopAtUnderscore) {
    size_t start = name.size();  // the run is [start, size)
    bool marked = false;
    while (start > 0) {
        char c = name[start - 1];
        bool digit = c >= '0' && c <= '9';
        if (!digit && c != '[' && c != ']' && c != '_') break;
        --start;
        if (!digit) marked = true;
        if (stopAtUnderscore && c == '_') break;
    }
    // Plain trailing digits belong to the name, so "temp2" stays, and a name made up wholly of
    // suffix characters is not cut down to nothing.
    if (start == name.size() || start == 0 || !marked) return;
    name.erase(start);
}

std::string StringUtils::encodeBase64(const std::string& data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Read as unsigned, since a negative char would sign-extend and overwrite the higher bits of
    // v.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = data.size() - i;
    // One or two bytes remain and are padded to a full group of four: "M" (0x4D) gives indexes 19
    // and 16, hence "TQ==".
    if (rest) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace tesk::util
