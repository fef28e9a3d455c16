#include "tesk/json/Parser.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"

namespace tesk::json {

using base::Logger;

namespace {

// The end-of-input mark: what the first read past the end gives. It matches no rule but
// those that name the end of input; every read after it gives NUL.
constexpr int kEnd = -1;

bool traceOn() { return Logger::isEnabled(Logger::TRACE); }
bool debugOn() { return Logger::isEnabled(Logger::DEBUG); }

// Log lines show a faulty byte; control bytes and the end mark must not reach the log raw.
int shown(int c) { return (c >= 0x20 && c < 0x7F) ? c : '?'; }
unsigned hexOf(int c) { return static_cast<unsigned>(c) & 0xFFu; }

bool isDigit(int c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The high bit of each of the 8 bytes that is a quote, a backslash or NUL; the lowest set bit
// is exact (false marks only follow a true one), so it locates the first such byte.
inline uint64_t wordStops(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const uint64_t q = x ^ (ones * '"');
    const uint64_t b = x ^ (ones * '\\');
    return (((x - ones) & ~x) | ((q - ones) & ~q) | ((b - ones) & ~b)) & highs;
}

#if defined(__SSE2__)
// Offset of the first quote, backslash or NUL among the 16 bytes at p; 16 when there is none.
inline unsigned blockStop(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                     _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    return mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16u;
}
#endif

void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

// Four hex digits at p (inside [p, e)) into unit; false when they are not there.
bool readUnit(const char*& p, const char* e, unsigned& unit) {
    if (e - p < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hexValue(static_cast<unsigned char>(p[i]));
        if (h < 0) return false;
        unit = (unit << 4) | static_cast<unsigned>(h);
    }
    p += 4;
    return true;
}

bool isHigh(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A \u escape group (p is behind "\u"): units are taken while the last one is a high
// surrogate, and converted from UTF-16 as they come, dropping what does not convert: a lone
// low surrogate, and a high surrogate together with the unit after it when that is no low one.
bool decodeUnicode(const char*& p, const char* e, std::string& out) {
    unsigned high = 0;  // a high surrogate waiting for its partner
    for (;;) {
        unsigned u;
        if (!readUnit(p, e, u)) return false;
        if (high) {
            if (isLow(u)) appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
            high = 0;
        } else if (isHigh(u)) {
            high = u;
        } else if (!isLow(u)) {
            appendUtf8(out, u);
        }
        if (!isHigh(u)) return true;
        if (e - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
        p += 2;
    }
}

// Decodes the escapes of a raw string text into out; 2 on a bad \u escape (out then holds
// what was decoded before it).
int decodeEscapes(const char* p, const char* e, std::string& out) {
    out.clear();
    while (p < e) {
        const char* bs = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(e - p)));
        if (!bs) {
            out.append(p, e);
            break;
        }
        out.append(p, bs);
        p = bs + 1;
        if (p >= e) break;  // the raw scan never leaves a lone backslash at the end
        const char x = *p++;
        switch (x) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
            if (!decodeUnicode(p, e, out)) return Parser::PS_Error;
            break;
        default: out.push_back(x); break;  // quote, slash, backslash, and any other character
        }
    }
    return Parser::PS_Success;
}

// The number text as a double. from_chars reads no locale. A text beyond the double range gives
// infinity when it is large and zero when it is tiny (with its sign), as the C library's
// reading does; a text without digits, such as "-." or "-e5", gives 0.0.
double toDouble(const char* b, const char* e) {
    double d = 0.0;
    const auto res = std::from_chars(b, e, d);
    if (res.ec == std::errc()) return d;
    if (res.ec != std::errc::result_out_of_range) return 0.0;
    const bool negative = b < e && *b == '-';
    const char* p = b + (negative ? 1 : 0);
    long order = 0;  // decimal place of the first significant digit
    bool significant = false;
    for (; p < e && isDigit(*p); ++p) {
        if (*p != '0') significant = true;
        if (significant) ++order;
    }
    if (p < e && *p == '.') {
        for (++p; p < e && isDigit(*p); ++p) {
            if (significant) continue;
            if (*p == '0') --order;
            else significant = true;
        }
    }
    long exponent = 0;
    bool negativeExponent = false;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < e && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
        for (; p < e && isDigit(*p); ++p)
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
    }
    order += negativeExponent ? -exponent : exponent;
    const double r = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -r : r;
}

// Input over a contiguous block of bytes.
struct BufferSource {
    static constexpr bool contiguous = true;
    const unsigned char* p;
    const unsigned char* end;
    bool ended;
    int next() {
        if (p < end) return *p++;
        if (!ended) {
            ended = true;
            return kEnd;
        }
        return 0;
    }
    // Where the current character stands (end once the input is exhausted).
    const char* here() const { return reinterpret_cast<const char*>(ended ? end : p - 1); }
};

// Input from a stream's buffer, one byte at a time; the stream's state is left alone.
struct StreamSource {
    static constexpr bool contiguous = false;
    std::streambuf* sb;
    bool ended;
    int next() {
        if (ended) return 0;
        const int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            ended = true;
            return kEnd;
        }
        return static_cast<unsigned char>(c);
    }
};

}  // namespace

// Scratch texts kept between parses, so a reused parser does not reallocate them.
class ParserImpl {
public:
    template <class Src>
    int run(Src& src, Value& root);

    // Values the running parse may still read, and whether it ran out of them.
    std::size_t valuesLeft = 0;
    bool exceeded = false;

    std::string text;     // raw string or number text (stream input)
    std::string decoded;  // a string after escape decoding

    // What the setters do, without their kind switch for the fresh (null) values the reader
    // mostly fills.
    static void setString(Value& v, const char* b, const char* e) {
        if (v._type == JT_String) {
            v._p.s.assign(b, e);
            return;
        }
        if (v._type != JT_Null) v._destroy();
        new (&v._p.s) std::string(b, e);
        v._type = JT_String;
    }
    template <class T>
    static void setScalar(Value& v, JsonType type, T value) {
        if (v._type != type && v._type != JT_Null) v._destroy();
        v._type = type;
        if constexpr (std::is_same_v<T, bool>) v._p.b = value;
        else if constexpr (std::is_same_v<T, int64_t>) v._p.i = value;
        else v._p.d = value;
    }
};

namespace {

template <class Src>
class Reader {
public:
    Reader(Src& src, ParserImpl& impl) : _src(src), _impl(impl), _valuesLeft(impl.valuesLeft) {}

    int run(Value& root) {
        next();
        const int r = parseJson(root);
        if (r == Parser::PS_Error && debugOn())
            Logger::debug("[ParserImpl::parse] error line %ld, column %ld\n", _line, _col);
        return r;
    }

private:
    void next() { _c = _src.next(); }

    static bool isWs(int c) { return c == ' ' || (c >= 0x01 && c <= 0x0D); }
    // Only a character that can begin a value counts against the bound: a text that ends or
    // goes wrong there keeps its own result.
    static bool beginsValue(int c) {
        return c == '"' || c == '[' || c == '{' || c == '-' || isDigit(c) || c == 't' || c == 'f' || c == 'n';
    }

    // Skips 0x01..0x0D and blanks; only here are lines and columns counted.
    void skipWs() {
        if (isWs(_c)) skipWsRun();
    }

    void skipWsRun() {
        if constexpr (Src::contiguous) {
            // Indented text is mostly blanks: walk them in registers.
            const unsigned char* p = _src.p;
            const unsigned char* const end = _src.end;
            int c = _c;
            long line = _line, col = _col;
            for (;;) {
                if (c == '\n') {
                    ++line;
                    col = 0;
                } else if (c == '\r') {
                    if (p < end && *p == '\n') {
                        ++p;
                        ++line;
                        col = 0;
                    } else {
                        ++col;
                    }
                } else if (c == ' ') {
                    // Indentation: count the run of blanks a word at a time.
                    const unsigned char* q = p;
                    for (;;) {
                        if (end - q >= 8) {
                            uint64_t w;
                            std::memcpy(&w, q, 8);
                            w ^= 0x2020202020202020ULL;
                            if (w == 0) {
                                q += 8;
                                continue;
                            }
                            q += __builtin_ctzll(w) / 8;  // little-endian: the first byte is the lowest
                            break;
                        }
                        while (q < end && *q == ' ') ++q;
                        break;
                    }
                    col += 1 + (q - p);
                    p = q;
                } else if (isWs(c)) {
                    ++col;
                } else {
                    break;
                }
                if (p < end) {
                    c = *p++;
                } else {
                    _src.p = p;
                    c = _src.next();
                    p = _src.p;
                }
            }
            _src.p = p;
            _c = c;
            _line = line;
            _col = col;
        } else {
            while (isWs(_c)) {
                if (_c == '\n') {
                    ++_line;
                    _col = 0;
                    next();
                } else if (_c == '\r') {
                    next();
                    if (_c == '\n') {
                        ++_line;
                        _col = 0;
                        next();
                    } else {
                        ++_col;
                    }
                } else {
                    ++_col;
                    next();
                }
            }
        }
    }

    int parseJson(Value& cur) {
        skipWs();
        if (beginsValue(_c)) {
            if (_valuesLeft == 0) return tooManyValues();
            --_valuesLeft;
        }
        switch (_c) {
        case 0: return Parser::PS_Incomplete;
        case '"': return parseStringValue(cur);
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            return parseNumber(cur);
        case '[': return parseArray(cur);
        case '{': return parseObject(cur);
        case 't':
            if (!literal("rue")) return fail("[ParserImpl::parseTrue]\n");
            ParserImpl::setScalar(cur, JT_Boolean, true);
            return Parser::PS_Success;
        case 'f':
            if (!literal("alse")) return fail("[ParserImpl::parseFalse]\n");
            ParserImpl::setScalar(cur, JT_Boolean, false);
            return Parser::PS_Success;
        case 'n':
            if (!literal("ull")) return fail("[ParserImpl::parseNull]\n");
            return Parser::PS_Success;  // null leaves the target as it is
        default:
            if (debugOn()) Logger::debug("[ParserImpl::parseJson] '%c' (0x%02x)\n", shown(_c), hexOf(_c));
            return Parser::PS_Error;
        }
    }

    int tooManyValues() {
        _impl.exceeded = true;
        if (debugOn()) Logger::debug("[ParserImpl::parseJson] more values than the bound\n");
        return Parser::PS_Error;
    }

    int fail(const char* line) {
        if (debugOn()) Logger::debug("%s", line);
        return Parser::PS_Error;
    }

    // The rest of a literal after its first letter; on success the character after it is read.
    bool literal(const char* rest) {
        for (const char* p = rest; *p; ++p) {
            next();
            if (_c != static_cast<unsigned char>(*p)) return false;
        }
        next();
        return true;
    }

    // --- numbers ---

    void take() {
        if constexpr (!Src::contiguous) _impl.text.push_back(static_cast<char>(_c));
        next();
    }

    int parseNumber(Value& cur) {
        const char* start = nullptr;
        if constexpr (Src::contiguous) start = _src.here();
        else _impl.text.clear();

        bool negative = false;
        bool integral = true;
        uint64_t magnitude = 0;
        bool overflow = false;
        bool intDigits = false;
        if (_c == '-') {
            negative = true;
            take();
        }
        while (isDigit(_c)) {
            intDigits = true;
            const unsigned d = static_cast<unsigned>(_c - '0');
            // 1844674407370955161 * 10 + 5 is the largest 64-bit unsigned value.
            constexpr uint64_t tenth = std::numeric_limits<uint64_t>::max() / 10;
            if (magnitude < tenth || (magnitude == tenth && d <= 5)) magnitude = magnitude * 10 + d;
            else overflow = true;
            take();
        }
        // A plain decimal whose digits fit 53 bits is that integer over a power of ten up to
        // 1e22, both exact in a double: one division rounds it as the full reading would.
        constexpr uint64_t exactLimit = uint64_t{1} << 53;
        uint64_t mantissa = magnitude;
        int fractionDigits = 0;
        bool exact = intDigits && !overflow && magnitude <= exactLimit;
        if (_c == '.') {
            integral = false;
            take();
            exact = exact && isDigit(_c);
            while (isDigit(_c)) {
                if (exact) {
                    mantissa = mantissa * 10 + static_cast<unsigned>(_c - '0');
                    exact = mantissa <= exactLimit && ++fractionDigits <= 22;
                }
                take();
            }
        }
        if (_c == 'e' || _c == 'E') {
            exact = false;
            integral = false;
            take();
            if (_c == '+' || _c == '-') take();
            if (_c == 0) return Parser::PS_Incomplete;
            if (!isDigit(_c)) return Parser::PS_Error;
            while (isDigit(_c)) take();
        }
        if (_c == 0) return Parser::PS_Incomplete;

        if (integral) {
            // Outside the signed 64-bit range the text gives the nearest limit.
            constexpr uint64_t maxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
            int64_t v;
            if (negative) v = (overflow || magnitude > maxPos + 1) ? std::numeric_limits<int64_t>::min()
                                                                   : static_cast<int64_t>(0 - magnitude);
            else v = (overflow || magnitude > maxPos) ? std::numeric_limits<int64_t>::max()
                                                      : static_cast<int64_t>(magnitude);
            ParserImpl::setScalar(cur, JT_Integer, v);
        } else if (exact) {
            static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
            const double d = static_cast<double>(mantissa) / kTens[fractionDigits];
            ParserImpl::setScalar(cur, JT_Number, negative ? -d : d);
        } else {
            const char* b;
            const char* e;
            if constexpr (Src::contiguous) {
                b = start;
                e = _src.here();
            } else {
                b = _impl.text.data();
                e = b + _impl.text.size();
            }
            ParserImpl::setScalar(cur, JT_Number, toDouble(b, e));
        }
        return Parser::PS_Success;
    }

    // --- strings ---

    // Scans a string's raw text up to its closing quote (the current character is the opening
    // quote). On success [b, e) holds the raw text, escaped tells whether it holds a
    // backslash, and the closing quote is the current character's predecessor: the next
    // read gives the character after it.
    int scanString(const char*& b, const char*& e, bool& escaped) {
        escaped = false;
        if constexpr (Src::contiguous) {
            const unsigned char* p = _src.p;
            const unsigned char* const end = _src.end;
            for (;;) {
#if defined(__SSE2__)
                while (end - p >= 16) {
                    const unsigned k = blockStop(p);
                    p += k;
                    if (k < 16) break;
                }
#endif
                while (end - p >= 8) {
                    uint64_t w;
                    std::memcpy(&w, p, 8);
                    if (const uint64_t stops = wordStops(w)) {
                        p += __builtin_ctzll(stops) / 8;  // little-endian: the first byte is the lowest
                        break;
                    }
                    p += 8;
                }
                if (p >= end) return Parser::PS_Incomplete;
                const unsigned char x = *p;
                if (x == '"') break;
                if (x == 0) return Parser::PS_Incomplete;
                if (x == '\\') {
                    escaped = true;
                    if (end - p < 2 || p[1] == 0) return Parser::PS_Incomplete;
                    p += 2;
                    continue;
                }
                ++p;
            }
            b = reinterpret_cast<const char*>(_src.p);
            e = reinterpret_cast<const char*>(p);
            _src.p = p + 1;
        } else {
            std::string& t = _impl.text;
            t.clear();
            for (;;) {
                next();
                if (_c == kEnd || _c == 0) return Parser::PS_Incomplete;
                if (_c == '"') break;
                t.push_back(static_cast<char>(_c));
                if (_c == '\\') {
                    escaped = true;
                    next();
                    if (_c == kEnd || _c == 0) return Parser::PS_Incomplete;
                    t.push_back(static_cast<char>(_c));
                }
            }
            b = t.data();
            e = b + t.size();
        }
        return Parser::PS_Success;
    }

    int parseStringValue(Value& cur) {
        const char* b;
        const char* e;
        bool escaped;
        if (scanString(b, e, escaped) != Parser::PS_Success) return Parser::PS_Incomplete;
        int r = Parser::PS_Success;
        if (!escaped) {
            ParserImpl::setString(cur, b, e);
        } else {
            r = decodeEscapes(b, e, _impl.decoded);
            const std::string& d = _impl.decoded;  // also a partly decoded text
            ParserImpl::setString(cur, d.data(), d.data() + d.size());
        }
        next();
        return r;
    }

    // --- containers ---

    bool enter() {
        if (++_depth <= Parser::maxDepth) return true;
        if (debugOn()) Logger::debug("[ParserImpl::parseJson] nesting deeper than %d levels\n", Parser::maxDepth);
        return false;
    }

    int parseArray(Value& cur) {
        if (traceOn()) Logger::trace("[ParserImpl::parseArray]\n");
        next();
        if (_c == 0) return Parser::PS_Incomplete;
        cur.switchType(JT_Array);
        skipWs();
        if (_c == ']') {
            next();
            return Parser::PS_Success;
        }
        if (!enter()) return Parser::PS_Error;
        if (traceOn()) Logger::trace("[ParserImpl::parseArrayItems]\n");
        Value::Array& items = cur.getArray();
        for (uint32_t index = 0;; ++index) {
            skipWs();
            if (traceOn()) Logger::trace("[Value::operator []] ix=%ld\n", static_cast<long>(index));
            if (index >= items.size()) {
                // Room for three costs the smallest heap block as one does: short arrays grow once.
                if (items.capacity() == 0) items.reserve(3);
                items.push_back(nullptr);  // index grows by one a turn: it is the size
            }
            if (!items[index]) items[index] = new Value();
            const int r = parseJson(*items[index]);
            skipWs();
            if (r != Parser::PS_Success) return r;
            if (_c == ',') {
                next();
                skipWs();
            } else if (_c != ']' && debugOn()) {
                Logger::debug("[ParserImpl::parseArrayItems] '%c' 0x%02x\n", shown(_c), hexOf(_c));
            }
            if (_c == ']') break;
        }
        next();
        --_depth;
        return Parser::PS_Success;
    }

    int parseObject(Value& cur) {
        if (traceOn()) Logger::trace("[ParserImpl::parseObject]\n");
        next();
        if (_c == 0) return Parser::PS_Incomplete;
        cur.switchType(JT_Object);
        skipWs();
        if (_c == '}') {
            next();
            return Parser::PS_Success;
        }
        if (!enter()) return Parser::PS_Error;
        if (traceOn()) Logger::trace("[ParserImpl::parseObjectMembers]\n");
        Value::Object& members = cur.getPropertyMap();
        for (;;) {
            const int r = parseObjectMember(members);
            skipWs();
            if (r != Parser::PS_Success) return r;
            if (_c == ',') {
                next();
                skipWs();
            } else if (_c != '}' && debugOn()) {
                Logger::debug("[ParserImpl::parseObjectMembers] '%c' 0x%02x\n", shown(_c), hexOf(_c));
            }
            if (_c == '}') break;
        }
        next();
        --_depth;
        return Parser::PS_Success;
    }

    int parseObjectMember(Value::Object& members) {
        if (traceOn()) Logger::trace("[ParserImpl::parseObjectMember]\n");
        if (_c != '"') {
            if (debugOn())
                Logger::debug("[ParserImpl::parseString] expected '\"' for member name begin, got '%c' instead\n",
                              shown(_c));
            return Parser::PS_Error;
        }
        const char* b;
        const char* e;
        bool escaped;
        if (scanString(b, e, escaped) != Parser::PS_Success) return Parser::PS_Incomplete;
        std::string_view name(b, static_cast<size_t>(e - b));
        if (escaped) {
            const int r = decodeEscapes(b, e, _impl.decoded);
            next();
            if (r != Parser::PS_Success) return r;
            name = _impl.decoded;
        } else {
            next();
        }
        // A stream's name text stays untouched until the member is looked up below.
        skipWs();
        if (_c != ':') return Parser::PS_Error;
        next();
        if (_c == 0) return Parser::PS_Incomplete;
        skipWs();
        if (traceOn()) Logger::trace("[Value::operator []] '%.*s'\n", static_cast<int>(name.size()), name.data());
        auto [entry, added] = members.tryEmplace(name);
        Value& member = entry->second;
        if (!added) member.clear();  // a repeated name: the last value counts, in the first place
        return parseJson(member);
    }

    Src& _src;
    ParserImpl& _impl;
    int _c = 0;
    long _line = -1;
    long _col = -1;
    int _depth = 0;
    std::size_t _valuesLeft;
};

}  // namespace

template <class Src>
int ParserImpl::run(Src& src, Value& root) {
    exceeded = false;
    return Reader<Src>(src, *this).run(root);
}

Parser::Parser(Value* root) : _impl(new ParserImpl()), _root(root), _ownsRoot(false) {}

Parser::~Parser() {
    delete _impl;
    if (_ownsRoot) delete _root;
}

Parser::State Parser::parse(const char* data, std::size_t size) {
    if (!_root) {
        _root = new Value();
        _ownsRoot = true;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    BufferSource src{p, p ? p + size : p, false};
    _impl->valuesLeft = _maxValues != 0 ? _maxValues : SIZE_MAX;
    const State state = static_cast<State>(_impl->run(src, *_root));
    _exceeded = _impl->exceeded;
    return state;
}

Parser::State Parser::parse(const std::string& text) { return parse(text.data(), text.size()); }

Parser::State Parser::parse(std::istream& in) {
    if (!_root) {
        _root = new Value();
        _ownsRoot = true;
    }
    StreamSource src{in.rdbuf(), !in.good() || in.rdbuf() == nullptr};
    _impl->valuesLeft = _maxValues != 0 ? _maxValues : SIZE_MAX;
    const State state = static_cast<State>(_impl->run(src, *_root));
    _exceeded = _impl->exceeded;
    return state;
}

Value* Parser::releaseRoot() {
    Value* root = _root;
    _root = nullptr;
    _ownsRoot = true;
    return root;
}

}  // namespace tesk::json
