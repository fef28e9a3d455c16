#include "tesk/util/JsonUtils.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "tesk/base/Logger.h"

namespace tesk::util {

using base::Logger;

namespace {

// Byte classes of the escaper: what a byte needs when it starts a character.
enum : unsigned char { kCopy = 0, kEscape = 1, kLead2 = 2, kLead3 = 3, kLead4 = 4, kInvalid = 5 };

struct ClassTable {
    unsigned char cls[256];
    constexpr ClassTable() : cls() {
        for (int c = 0; c < 256; ++c) {
            unsigned char k = kCopy;
            if (c < 0x20 || c == '"' || c == '\\') k = kEscape;
            else if (c < 0x80) k = kCopy;
            else if (c >= 0xC2 && c <= 0xDF) k = kLead2;
            else if (c >= 0xE0 && c <= 0xEF) k = kLead3;
            else if (c >= 0xF0 && c <= 0xF4) k = kLead4;
            else k = kInvalid;
            cls[c] = k;
        }
    }
};
constexpr ClassTable kTable;

constexpr char kHex[] = "0123456789ABCDEF";

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// True when one of the 8 bytes is below 0x20, a quote, a backslash or 0x80 and above.
inline bool wordNeedsWork(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const uint64_t q = x ^ (ones * '"');
    const uint64_t b = x ^ (ones * '\\');
    const uint64_t below = (x - ones * 0x20) & ~x;
    const uint64_t quote = (q - ones) & ~q;
    const uint64_t slash = (b - ones) & ~b;
    return ((below | quote | slash | x) & highs) != 0;
}

std::atomic<bool> g_encodingErrorSeen{false};

// Where escaped text goes: an appended string, or raw memory with room enough.
struct StringSink {
    std::string& s;
    void put(const char* p, std::size_t n) { s.append(p, n); }
};
struct RawSink {
    char* p;
    void put(const char* q, std::size_t n) {
        std::memcpy(p, q, n);
        p += n;
    }
};

template <class Sink>
void putUnit(Sink& out, unsigned unit) {
    const char e[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
    out.put(e, 6);
}

// Runs of bytes that need nothing are copied in one piece; at most 6 output bytes per input byte.
template <class Sink>
bool escape(Sink& out, const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    const unsigned char* run = p;  // start of bytes copied as they are
    bool ok = true;
    while (p < end) {
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (wordNeedsWork(w)) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        const unsigned char k = kTable.cls[c];
        if (k == kCopy) {
            ++p;
            continue;
        }
        if (k == kLead2 && end - p >= 2 && isCont(p[1])) {
            p += 2;
            continue;
        }
        if (k == kLead3 && end - p >= 3 && isCont(p[1]) && isCont(p[2]) && (c != 0xE0 || p[1] >= 0xA0)) {
            p += 3;
            continue;
        }
        out.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (k == kEscape) {
            switch (c) {
            case '"': out.put("\\\"", 2); break;
            case '\\': out.put("\\\\", 2); break;
            case 0x08: out.put("\\b", 2); break;
            case 0x0C: out.put("\\f", 2); break;
            case 0x0A: out.put("\\n", 2); break;
            case 0x0D: out.put("\\r", 2); break;
            default: putUnit(out, c); break;
            }
            ++p;
        } else if (k == kLead4 && end - p >= 4 && isCont(p[1]) && isCont(p[2]) && isCont(p[3]) &&
                   (c != 0xF0 || p[1] >= 0x90) && (c != 0xF4 || p[1] < 0x90)) {
            const unsigned cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            putUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
            putUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            p += 4;
        } else {
            // Text from devices is often Latin-1: repair byte by byte and keep the rest.
            out.put("\xEF\xBF\xBD", 3);
            ok = false;
            ++p;
        }
        run = p;
    }
    out.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    return ok;
}

}  // namespace

bool JsonUtils::escapeToJson(std::string& out, const std::string& input) {
    StringSink sink{out};
    return escape(sink, input.data(), input.size());
}

bool JsonUtils::escapeToJson(std::string& out, const char* data, std::size_t size) {
    StringSink sink{out};
    return escape(sink, data, size);
}

char* JsonUtils::escapeToJson(char* out, const char* data, std::size_t size, bool& ok) {
    RawSink sink{out};
    ok = escape(sink, data, size);
    return sink.p;
}

std::string JsonUtils::escapeToJson(const std::string& input) {
    std::string out;
    out.reserve(input.size() + 2);
    if (!escapeToJson(out, input)) logEncodingErrors(out);
    return out;
}

void JsonUtils::logEncodingErrors(const std::string& repaired) {
    const bool first = !g_encodingErrorSeen.exchange(true, std::memory_order_relaxed);
    const Logger::Level level = first ? Logger::WARN : Logger::DEBUG;
    if (Logger::isEnabled(level))
        Logger::log(level, "[JsonUtils::escapeToJson] encoding errors when escaping '%s'\n", repaired.c_str());
}

}  // namespace tesk::util
