// The JSON writer: Value::stringify and Value::stream.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>

#include "tesk/base/Buffer.h"
#include "tesk/json/Value.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/Redact.h"

namespace tesk::json {

using util::JsonUtils;

// Writes into one growing string, each element once, in order. The string is used as raw
// room: _len counts what was written, its size beyond that is spare.
// Hidden: calls among its members stay inside the library, direct and open to inlining.
class __attribute__((visibility("hidden"))) Writer {
public:
    // Writes into out from its first byte on; out's size is room, not text (see size()).
    Writer(std::string& out, uint16_t indent) : _s(out), _len(0), _indent(indent) {}

    void write(const Value& v, unsigned level) {
        switch (v._type) {
        case JT_Null: put("null", 4); break;
        case JT_Boolean: v._p.b ? put("true", 4) : put("false", 5); break;
        case JT_Integer: writeInteger(v._p.i); break;
        case JT_Number: writeNumber(v._p.d); break;
        case JT_String: writeString(v._p.s); break;
        case JT_Array: writeArray(v._p.a, level); break;
        case JT_Object: writeObject(*v._p.o, level); break;
        case JT_Buffer: writeBuffer(*v._p.buf); break;
        default: put("undefined", 9); break;
        }
    }

    // The written text, from the first byte given to the constructor on.
    const char* data() const { return _s.data(); }
    size_t size() const { return _len; }

private:
    char* room(size_t n) {
        if (_s.size() - _len < n) _s.resize(std::max({_s.size() * 2, _len + n, size_t(256)}));
        return &_s[_len];
    }
    void put(const char* p, size_t n) {
        std::memcpy(room(n), p, n);
        _len += n;
    }
    void put(char c) {
        *room(1) = c;
        ++_len;
    }

    void lineBreak(unsigned level) {
        const size_t blanks = static_cast<size_t>(level) * _indent;
        char* p = room(blanks + 1);
        *p = '\n';
        std::memset(p + 1, ' ', blanks);
        _len += blanks + 1;
    }

    void writeInteger(int64_t i) {
        char* p = room(24);
        _len += static_cast<size_t>(std::to_chars(p, p + 24, i).ptr - p);
    }

    // "%0.*g" with 14 digits; ".0" keeps the kind when read back; non-finite values are null.
    void writeNumber(double d) {
        if (!std::isfinite(d)) {
            put("null", 4);
            return;
        }
        char* p = room(66);
        size_t n = formatDecimal(p, d);
        if (n == 0) n = formatShort(p, d);
        if (n == 0) n = static_cast<size_t>(std::to_chars(p, p + 64, d, std::chars_format::general, 14).ptr - p);
        if (!hasPointOrExponent(p, n)) {
            p[n] = '.';
            p[n + 1] = '0';
            n += 2;
        }
        _len += n;
    }

    // The texts are a few bytes long: a plain loop beats two library scans.
    static bool hasPointOrExponent(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] == '.' || p[i] == 'e') return true;
        return false;
    }

    // Readings and settings mostly have at most four decimals: when an integer t and a scale
    // 10^k give the value back exactly (t / 10^k rounds to it), the smallest such k gives its
    // shortest digits, which the "%.14g" text shows too while they are at most 14 and the value
    // is at least 1e-4. 0 for every other value (and for zero).
    static size_t formatDecimal(char* out, double d) {
        static constexpr double kScale[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
        const double a = std::fabs(d);
        if (!(a >= 1e-4 && a < 1e14)) return 0;
        for (int k = 0; k < 5; ++k) {
            const double scaled = a * kScale[k];
            if (scaled >= 1e14) return 0;
            const double t = std::nearbyint(scaled);
            if (t / kScale[k] != a) continue;
            char digits[24];
            int count = 0;
            for (auto v = static_cast<uint64_t>(t); v != 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
            while (count <= k) digits[count++] = '0';  // at least one digit before the point
            char* o = out;
            if (d < 0) *o++ = '-';
            for (int i = count - 1; i >= k; --i) *o++ = digits[i];
            if (k > 0) {
                *o++ = '.';
                for (int i = k - 1; i >= 0; --i) *o++ = digits[i];
            }
            return static_cast<size_t>(o - out);
        }
        return 0;
    }

    // Most values (sensor readings, settings) have a shortest exact text of at most 14 digits.
    // For a normal double those digits are then also the 14-digit rounding (its ulp is far
    // below half a step of the 14th digit), so the fast shortest conversion gives the "%.14g"
    // text once laid out by its rules. 0 when the value needs more digits or is subnormal.
    static size_t formatShort(char* out, double d) {
        if (d != 0.0 && std::fabs(d) < std::numeric_limits<double>::min()) return 0;
        char sci[32];
        const char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
        const char* p = sci;
        const bool negative = *p == '-';
        if (negative) ++p;
        char digits[20];
        int count = 0;
        for (; p < end && *p != 'e'; ++p) {
            if (*p == '.') continue;
            if (count == 14) return 0;
            digits[count++] = *p;
        }
        int exponent = 0;
        if (p < end) {
            ++p;  // 'e'
            const bool negativeExponent = *p == '-';
            for (++p; p < end; ++p) exponent = exponent * 10 + (*p - '0');
            if (negativeExponent) exponent = -exponent;
        }
        char* o = out;
        if (negative) *o++ = '-';
        if (exponent < -4 || exponent >= 14) {
            *o++ = digits[0];
            if (count > 1) {
                *o++ = '.';
                std::memcpy(o, digits + 1, static_cast<size_t>(count - 1));
                o += count - 1;
            }
            *o++ = 'e';
            *o++ = exponent < 0 ? '-' : '+';
            const int e = exponent < 0 ? -exponent : exponent;
            if (e >= 100) *o++ = static_cast<char>('0' + e / 100);
            *o++ = static_cast<char>('0' + (e / 10) % 10);
            *o++ = static_cast<char>('0' + e % 10);
        } else if (exponent >= 0) {
            const int whole = exponent + 1;
            for (int i = 0; i < whole; ++i) *o++ = i < count ? digits[i] : '0';
            if (count > whole) {
                *o++ = '.';
                std::memcpy(o, digits + whole, static_cast<size_t>(count - whole));
                o += count - whole;
            }
        } else {
            *o++ = '0';
            *o++ = '.';
            for (int i = -1; i > exponent; --i) *o++ = '0';
            std::memcpy(o, digits, static_cast<size_t>(count));
            o += count;
        }
        return static_cast<size_t>(o - out);
    }

    // A repaired secret is not shown in the log line about the repair: key names the member
    // whose value this is (null for keys and elements).
    void writeString(const std::string& s, const std::string* key = nullptr) {
        const size_t start = _len;
        bool ok;
        const size_t n = s.size();
        if (n < 16 && s.capacity() >= 15) {
            // Most keys: the string's storage holds 16 bytes, so the text is tested and copied
            // as two words; bytes past its end are ignored, then overwritten.
            uint64_t w[2];
            std::memcpy(w, s.data(), 16);
            const uint64_t low = n >= 8 ? ~0ULL : (1ULL << (8 * n)) - 1;
            const uint64_t high = n <= 8 ? 0 : (1ULL << (8 * (n - 8))) - 1;
            constexpr uint64_t fill = 0x6161616161616161ULL;  // 'a', a byte that needs nothing
            if (!JsonUtils::wordNeedsEscape((w[0] & low) | (fill & ~low)) &&
                !JsonUtils::wordNeedsEscape((w[1] & high) | (fill & ~high))) {
                char* p = room(18);
                *p = '"';
                std::memcpy(p + 1, w, 16);
                p[n + 1] = '"';
                _len += n + 2;
                return;
            }
        }
        if (n <= 64 && isPlain(s.data(), n)) {
            // Most keys and values: printable ASCII without quotes or backslashes.
            char* p = room(s.size() + 2);
            *p = '"';
            std::memcpy(p + 1, s.data(), s.size());
            p[s.size() + 1] = '"';
            _len += s.size() + 2;
            return;
        }
        if (s.size() <= 4096) {
            char* p = room(JsonUtils::maxEscapedSize(s.size()) + 2);
            *p++ = '"';
            p = JsonUtils::escapeToJson(p, s.data(), s.size(), ok);
            *p++ = '"';
            _len = static_cast<size_t>(p - _s.data());
        } else {
            // Long text: append as it comes instead of reserving six times its size.
            _s.resize(_len);
            _s.push_back('"');
            ok = JsonUtils::escapeToJson(_s, s);
            _s.push_back('"');
            _len = _s.size();
        }
        if (!ok)
            JsonUtils::logEncodingErrors(key && util::Redact::isSecretKey(*key) ? util::Redact::sMask
                                                                                : _s.substr(start + 1, _len - start - 2));
    }

    // True when no byte needs escaping or checking: none below 0x20 or from 0x80, no quote, no backslash.
    static bool isPlain(const char* data, size_t n) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t x;
            std::memcpy(&x, data + i, 8);
            if (JsonUtils::wordNeedsEscape(x)) return false;
        }
        for (; i < n; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
        }
        return true;
    }

    void writeBuffer(const base::Buffer& b) {
        _s.resize(_len);
        _s.push_back('"');
        util::BinaryUtils::bufferToString(_s, b);
        _s.push_back('"');
        _len = _s.size();
    }

    void writeArray(const Value::Array& a, unsigned level) {
        put('[');
        const unsigned inner = _indent ? level + 1 : 0;
        bool first = true;
        const size_t count = a.size();
        for (size_t i = 0; i < count; ++i) {
            const Value* e = a[i];
            // Elements are nodes of their own: fetching the next one while this one is written
            // hides most of the wait for memory in documents larger than the caches.
            if (i + 1 < count) prefetch(a[i + 1]);
            if (!first) put(',');
            first = false;
            if (_indent) lineBreak(level + 1);
            if (e) write(*e, inner);
            else put("null", 4);
        }
        if (_indent && !a.empty()) lineBreak(level);
        put(']');
    }

    void writeObject(const Value::Object& o, unsigned level) {
        put('{');
        const unsigned inner = _indent ? level + 1 : 0;
        bool first = true;
        for (auto it = o.begin(), end = o.end(); it != end; ++it) {
            const auto& member = *it;
            const auto next = std::next(it);
            if (next != end) prefetch(&*next);
            if (!first) put(',');
            first = false;
            if (_indent) lineBreak(level + 1);
            writeString(member.first);
            if (_indent) put(" : ", 3);
            else put(':');
            if (member.second._type == JT_String) writeString(member.second._p.s, &member.first);
            else write(member.second, inner);
        }
        if (_indent && !o.empty()) lineBreak(level);
        put('}');
    }

    // Both cache lines of a node (arrays may hold null elements: nothing then).
    static void prefetch(const void* node) {
        if (node == nullptr) return;
        __builtin_prefetch(node);
        __builtin_prefetch(static_cast<const char*>(node) + 64);
    }

    std::string& _s;
    size_t _len;
    const uint16_t _indent;
};

namespace {

// Text is built in a buffer of the thread that is kept between calls, so writing a document
// allocates once, for the result of exactly its size. A buffer that grew past 1 MiB is
// released afterwards.
class Scratch {
public:
    // The buffer's old content stays: its size is room that the writer overwrites.
    Scratch() : _own(!tInUse), _local() {
        if (_own) tInUse = true;
    }
    ~Scratch() {
        if (!_own) return;
        if (tBuffer.capacity() > kKeep) std::string().swap(tBuffer);
        tInUse = false;
    }
    std::string& buffer() { return _own ? tBuffer : _local; }

    // The text of the first n bytes as a string of its own. A buffer that will not be kept
    // becomes the result itself, which spares copying a large text once more.
    void takeText(std::string& out, size_t n) {
        std::string& b = buffer();
        if (b.capacity() > kKeep || !_own) {
            out.swap(b);
            out.resize(n);
            b.clear();
        } else {
            out.assign(b.data(), n);
        }
    }

private:
    static constexpr size_t kKeep = 1u << 20;
    static thread_local std::string tBuffer;
    static thread_local bool tInUse;
    const bool _own;  // false when a write runs inside another one on this thread
    std::string _local;
};
thread_local std::string Scratch::tBuffer;
thread_local bool Scratch::tInUse = false;

}  // namespace

std::string Value::stringify(uint16_t indent) const {
    Scratch scratch;
    Writer w(scratch.buffer(), indent);
    w.write(*this, 0);
    std::string text;
    scratch.takeText(text, w.size());
    return text;
}

void Value::stringify(std::string& text, uint16_t indent) const {
    Scratch scratch;
    Writer w(scratch.buffer(), indent);
    w.write(*this, 0);
    scratch.takeText(text, w.size());
}

std::ostream& Value::stream(std::ostream& out, uint16_t indent) const {
    const std::string text = stringify(indent);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out;
}

}  // namespace tesk::json
