/*
 * Reads JSON text into a tree of SimJson nodes by recursive descent and answers typed lookups on
 * that tree. SimJson::parse clears the target, refuses oversized text and hands the rest to a
 * Reader, whose methods share one cursor, one count of values and one error text. Each method
 * starts where the last one left the cursor and returns false on failure, which unwinds the whole
 * recursion. The lookups treat a missing member and one of the wrong kind alike: both give the
 * caller's fallback.
 */
#include "platform/LonStack/impl/SimJson.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace lonstack::impl {

namespace {

// Good for one text: the cursor, count and error are not reset, so each parse makes its own
// Reader.
class Reader {
public:
    explicit Reader(const std::string& text) : _s(text) {}

    // The offset in the error is where the cursor stopped, which can be one past the offending
    // character: "[1 2]" gives "comma missing at 4", though the 2 stands at offset 3.
    bool document(SimJson& out, std::string& error) {
        if (!value(out, 0)) {
            error = _error.empty() ? "bad JSON" : _error;
            error += " at " + std::to_string(_pos);
            return false;
        }
        blanks();
        if (_pos != _s.size()) {
            error = "text after the value at " + std::to_string(_pos);
            return false;
        }
        return true;
    }

private:
    // The first message wins, so a precise cause such as "bad escape" inside a member name
    // survives the caller's broader "member name missing". It returns false so that callers can
    // write return fail(...).
    bool fail(const char* what) {
        if (_error.empty()) _error = what;
        return false;
    }
    void blanks() {
        while (_pos < _s.size() && (_s[_pos] == ' ' || _s[_pos] == '\t' || _s[_pos] == '\n' || _s[_pos] == '\r')) ++_pos;
    }
    // A text that ends early compares unequal, so "nul" fails. What follows the word is left to
    // the caller: in "nullx" the x is refused as text after the value.
    bool literal(const char* word) {
        size_t n = 0;
        while (word[n] != 0) ++n;
        if (_s.compare(_pos, n, word) != 0) return fail("unknown word");
        _pos += n;
        return true;
    }
    // The outermost value has depth 0, so depths 0 to maxDepth are accepted. Containers count
    // towards maxItems as well as what they hold; both limits are checked before anything is read.
    bool value(SimJson& out, int depth) {
        if (depth > SimJson::maxDepth) return fail("nested too deep");
        if (++_count > SimJson::maxItems) return fail("too many values");
        blanks();
        if (_pos >= _s.size()) return fail("value missing");
        const char c = _s[_pos];
        if (c == 'n') {
            out.kind = SimJson::Null;
            return literal("null");
        }
        if (c == 't' || c == 'f') {
            out.kind = SimJson::Bool;
            out.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == '"') {
            out.kind = SimJson::String;
            return string(out.text);
        }
        if (c == '[') {
            out.kind = SimJson::Array;
            ++_pos;
            blanks();
            if (_pos < _s.size() && _s[_pos] == ']') {
                ++_pos;
                return true;
            }
            for (;;) {
                // The element is added first and filled in place. The reference stays valid during
                // the recursion, which grows the element's own children and not this vector.
                out.items.emplace_back();
                if (!value(out.items.back(), depth + 1)) return false;
                blanks();
                if (_pos >= _s.size()) return fail("array not closed");
                if (_s[_pos] == ']') {
                    ++_pos;
                    return true;
                }
                // After a comma another value must follow: in "[1,]" the bracket falls through to
                // number(), which refuses it.
                if (_s[_pos++] != ',') return fail("comma missing");
            }
        }
        if (c == '{') {
            out.kind = SimJson::Object;
            ++_pos;
            blanks();
            if (_pos < _s.size() && _s[_pos] == '}') {
                ++_pos;
                return true;
            }
            for (;;) {
                blanks();
                std::string key;
                // string() skips one character unchecked, so the quote has to be tested before the
                // call.
                if (_pos >= _s.size() || _s[_pos] != '"' || !string(key)) return fail("member name missing");
                blanks();
                if (_pos >= _s.size() || _s[_pos++] != ':') return fail("colon missing");
                if (!value(out.members[key], depth + 1)) return false;
                blanks();
                if (_pos >= _s.size()) return fail("object not closed");
                if (_s[_pos] == '}') {
                    ++_pos;
                    return true;
                }
                if (_s[_pos++] != ',') return fail("comma missing");
            }
        }
        // Any other first character lands here; number() refuses it when it cannot be part of a
        // number.
        return number(out);
    }
    // Expects the cursor on the opening quote and leaves it behind the closing one. Bytes from
    // 0x80 up are copied unchanged.
    bool string(std::string& out) {
        ++_pos;  // the quote
        while (_pos < _s.size()) {
            const char c = _s[_pos++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in text");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (_pos >= _s.size()) break;
            const char e = _s[_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Checked once for all four digits, so the loop can read without further tests.
                if (_pos + 4 > _s.size()) return fail("short escape");
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = _s[_pos++];
                    code <<= 4;
                    if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
                    else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
                    else return fail("bad escape");
                }
                if (code > 0x7F) return fail("escape outside ASCII");
                out += static_cast<char>(code);
                break;
            }
            default:
                return fail("bad escape");
            }
        }
        return fail("text not closed");
    }
    // Collects a run of number characters and lets strtod judge it. The character set keeps out
    // words such as "inf" and hex forms that strtod would take.
    bool number(SimJson& out) {
        const size_t start = _pos;
        while (_pos < _s.size() && (std::isdigit(static_cast<unsigned char>(_s[_pos])) || _s[_pos] == '-' ||
                                    _s[_pos] == '+' || _s[_pos] == '.' || _s[_pos] == 'e' || _s[_pos] == 'E'))
            ++_pos;
        if (_pos == start || _pos - start > 32) return fail("bad number");
        const std::string digits = _s.substr(start, _pos - start);
        char* end = nullptr;
        out.number = std::strtod(digits.c_str(), &end);
        // A rest that strtod did not use refuses "1-2"; the finite test refuses "1e999", which
        // overflows to infinity.
        if (end == nullptr || *end != 0 || !std::isfinite(out.number)) return fail("bad number");
        out.kind = SimJson::Number;
        return true;
    }

    // A reference, not a copy: the text must outlive the Reader.
    const std::string& _s;
    size_t _pos = 0;
    size_t _count = 0;
    std::string _error;
};

}  // namespace

bool SimJson::parse(const std::string& text, SimJson& out, std::string& error) {
    // Nothing of an earlier tree survives; after a failed parse out may hold the part read so far.
    out = SimJson();
    if (text.size() > maxText) {
        error = "text longer than " + std::to_string(maxText) + " bytes";
        return false;
    }
    return Reader(text).document(out, error);
}

// The pointer leads into this tree and is good only while the member stays in it.
const SimJson* SimJson::get(const std::string& key) const {
    if (kind != Object) return nullptr;
    auto it = members.find(key);
    return it != members.end() ? &it->second : nullptr;
}

// A fraction such as 3.5 gives the fallback and is not rounded. The fallback itself is not checked
// against the range, so a caller can pass one outside it to notice a bad member.
long long SimJson::integer(const std::string& key, long long min, long long max, long long fallback) const {
    const SimJson* v = get(key);
    if (v == nullptr || v->kind != Number || v->number != std::floor(v->number) || v->number < static_cast<double>(min) ||
        v->number > static_cast<double>(max))
        return fallback;
    return static_cast<long long>(v->number);
}

// A member that is present but empty is returned as it is, not replaced by the fallback.
std::string SimJson::string(const std::string& key, const std::string& fallback) const {
    const SimJson* v = get(key);
    return v != nullptr && v->kind == String ? v->text : fallback;
}

// Only true and false count; a number 1 gives the fallback.
bool SimJson::flag(const std::string& key, bool fallback) const {
    const SimJson* v = get(key);
    return v != nullptr && v->kind == Bool ? v->boolean : fallback;
}

}  // namespace lonstack::impl
