// Feeds arbitrary bytes to the socket framing, cut into receives of varying size (the first
// input byte seeds the cuts). The framing must never crash; the objects it gives must not
// depend on where the receives end; each object is a brace-balanced piece of the stream, in
// stream order, and matches a plain byte-by-byte reading of the framing rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tesk/connector/Socket.h"

using tesk::connector::Socket;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class FeedSocket : public Socket {
public:
    // Frames the stream in receives of the sizes that next() gives (1 to bufferSize); an object
    // still open at the end is the last element, prefixed with "partial:".
    template <class NextSize>
    std::vector<std::string> frame(const std::string& stream, NextSize next) {
        std::vector<std::string> objects;
        std::string result;
        ParseState state;
        for (size_t at = 0; at < stream.size();) {
            at += static_cast<size_t>(receiveFrom(stream.data() + at, std::min(next(), stream.size() - at)));
            while (processBuf(result, state)) {
                objects.push_back(result);
                result.clear();
                state = ParseState();
            }
        }
        if (!result.empty()) objects.push_back("partial:" + result);
        return objects;
    }
};

// The framing rules, one byte at a time, without buffers.
std::vector<std::string> reference(const std::string& stream) {
    std::vector<std::string> objects;
    std::string current;
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : stream) {
        if (depth == 0) {
            if (c == '{') {
                depth = 1;
                current = "{";
            }
            continue;
        }
        current.push_back(c);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            objects.push_back(current);
            current.clear();
        }
    }
    if (depth > 0) objects.push_back("partial:" + current);
    return objects;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint32_t seed = data[0] * 2654435761u + 1;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    FeedSocket whole;
    const std::vector<std::string> byBuffer = whole.frame(stream, [] { return size_t{Socket::bufferSize}; });
    FeedSocket cut;
    const std::vector<std::string> byCuts = cut.frame(stream, [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Mostly small receives, now and then a full buffer.
        return (seed >> 16) % 8 == 0 ? size_t{Socket::bufferSize} : size_t{1 + (seed >> 16) % 17};
    });
    check(byBuffer == byCuts);
    check(byBuffer == reference(stream));

    size_t searchFrom = 0;
    for (const std::string& object : byBuffer) {
        const bool partial = object.rfind("partial:", 0) == 0;
        const std::string text = partial ? object.substr(8) : object;
        check(!text.empty() && text.front() == '{');
        check(partial || text.back() == '}');
        const size_t at = stream.find(text, searchFrom);
        check(at != std::string::npos);
        searchFrom = at + text.size();
    }
    return 0;
}
