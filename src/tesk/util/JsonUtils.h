#pragma once
#include <cstddef>
#include <string>

namespace tesk::util {

// Static operations on JSON text and trees.
class JsonUtils {
public:
    JsonUtils() = delete;

    // Appends the JSON string escape of the UTF-8 input to out (without the quotes): quote,
    // backslash and control characters escaped, two- and three-byte characters raw, characters
    // beyond U+FFFF as surrogate-pair escapes. Each byte that is no part of a valid UTF-8
    // sequence is written as U+FFFD and the rest of the input follows; the result is then
    // false. No log.
    static bool escapeToJson(std::string& out, const std::string& input);
    static bool escapeToJson(std::string& out, const char* data, std::size_t size);
    // The same into raw memory: out must have room for maxEscapedSize(size) bytes; returns the
    // end of what was written, ok tells whether the input was valid.
    static char* escapeToJson(char* out, const char* data, std::size_t size, bool& ok);
    static constexpr std::size_t maxEscapedSize(std::size_t size) { return 6 * size; }
    // The escaped form of the input; invalid UTF-8 is repaired as above and logged.
    static std::string escapeToJson(const std::string& input);

    // Logs a text that escapeToJson had to repair (pass the repaired, escaped text): the first
    // one of the process at warn level, every later one at debug level.
    static void logEncodingErrors(const std::string& repaired);
};

}  // namespace tesk::util
