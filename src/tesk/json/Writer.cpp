// The JSON writer: Value::stringify and Value::stream.
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

#include "tesk/base/Buffer.h"
#include "tesk/json/Value.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/JsonUtils.h"

namespace tesk::json {

// Writes into one growing string; each element is emitted once, in order.
class Writer {
public:
    Writer(std::string& out, uint16_t indent) : _out(out), _indent(indent) {}

    void write(const Value& v, unsigned level) {
        switch (v._type) {
        case JT_Null: _out.append("null", 4); break;
        case JT_Boolean: v._p.b ? _out.append("true", 4) : _out.append("false", 5); break;
        case JT_Integer: writeInteger(v._p.i); break;
        case JT_Number: writeNumber(v._p.d); break;
        case JT_String: writeString(v._p.s); break;
        case JT_Array: writeArray(v._p.a, level); break;
        case JT_Object: writeObject(*v._p.o, level); break;
        case JT_Buffer: writeBuffer(*v._p.buf); break;
        default: _out.append("undefined", 9); break;
        }
    }

private:
    void lineBreak(unsigned level) {
        _out.push_back('\n');
        _out.append(static_cast<size_t>(level) * _indent, ' ');
    }

    void writeInteger(int64_t i) {
        char buf[32];
        auto res = std::to_chars(buf, buf + sizeof buf, i);
        _out.append(buf, static_cast<size_t>(res.ptr - buf));
    }

    // "%0.*g" with 14 digits; ".0" keeps the kind when read back; non-finite values are null.
    void writeNumber(double d) {
        if (!std::isfinite(d)) {
            _out.append("null", 4);
            return;
        }
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 14);
        const size_t n = static_cast<size_t>(res.ptr - buf);
        _out.append(buf, n);
        if (!std::memchr(buf, '.', n) && !std::memchr(buf, 'e', n)) _out.append(".0", 2);
    }

    void writeString(const std::string& s) {
        const size_t start = _out.size();
        _out.push_back('"');
        if (!util::JsonUtils::escapeToJson(_out, s)) util::JsonUtils::logEncodingErrors(_out.substr(start + 1));
        _out.push_back('"');
    }

    void writeBuffer(const base::Buffer& b) {
        _out.push_back('"');
        util::BinaryUtils::bufferToString(_out, b);
        _out.push_back('"');
    }

    void writeArray(const Value::Array& a, unsigned level) {
        _out.push_back('[');
        const unsigned inner = _indent ? level + 1 : 0;
        bool first = true;
        for (const Value* e : a) {
            if (!first) _out.push_back(',');
            first = false;
            if (_indent) lineBreak(level + 1);
            if (e) write(*e, inner);
            else _out.append("null", 4);
        }
        if (_indent && !a.empty()) lineBreak(level);
        _out.push_back(']');
    }

    void writeObject(const Value::Object& o, unsigned level) {
        _out.push_back('{');
        const unsigned inner = _indent ? level + 1 : 0;
        bool first = true;
        for (const auto& member : o) {
            if (!first) _out.push_back(',');
            first = false;
            if (_indent) lineBreak(level + 1);
            writeString(member.first);
            if (_indent) _out.append(" : ", 3);
            else _out.push_back(':');
            write(member.second, inner);
        }
        if (_indent && !o.empty()) lineBreak(level);
        _out.push_back('}');
    }

    std::string& _out;
    const uint16_t _indent;
};

std::string Value::stringify(uint16_t indent) const {
    std::string text;
    Writer(text, indent).write(*this, 0);
    return text;
}

void Value::stringify(std::string& text, uint16_t indent) const {
    text.clear();
    Writer(text, indent).write(*this, 0);
}

std::ostream& Value::stream(std::ostream& out, uint16_t indent) const {
    const std::string text = stringify(indent);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out;
}

}  // namespace tesk::json
