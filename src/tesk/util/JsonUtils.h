#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tesk/base/Uri.h"
#include "tesk/driver/DocumentType.h"
#include "tesk/json/Value.h"

namespace tesk::base {
class JsonSchema;
}

namespace tesk::util {

// Static operations on JSON text and trees: escaping, path walks, documents, files.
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
    // True when one of the 8 bytes needs escaping or checking: below 0x20, from 0x80, a quote
    // or a backslash.
    static constexpr bool wordNeedsEscape(uint64_t x) {
        constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        const uint64_t q = x ^ (ones * '"');
        const uint64_t b = x ^ (ones * '\\');
        return ((((x - ones * 0x20) & ~x) | ((q - ones) & ~q) | ((b - ones) & ~b) | x) & highs) != 0;
    }
    // The escaped form of the input; invalid UTF-8 is repaired as above and logged.
    static std::string escapeToJson(const std::string& input);

    // Logs a text that escapeToJson had to repair (pass the repaired, escaped text): the first
    // one of the process at warn level, every later one at debug level.
    static void logEncodingErrors(const std::string& repaired);

    // ---- trees, paths, documents and files ----------------------------------------------

    typedef std::vector<std::string> PathList;
    // Gets the segments from the root to a leaf and the leaf, which it may change; false
    // stops the walk.
    typedef std::function<bool(const PathList& path, json::Value& leaf)> TraverseCallback;

    // Both null, or both set and the first equals the second.
    static bool equals(const base::JsonSchema* a, const base::JsonSchema* b);

    // Decodes the JSON string escapes of text, taken as the inside of a JSON string, by the
    // JSON reader's own string rules. Decoding ends at the first unescaped double quote or
    // NUL byte; a lone backslash at the end is dropped. Never throws.
    [[nodiscard]] static std::string unescapeFromJson(const std::string& text);

    // The value at the path: segments name members, or indexes of arrays (non-negative
    // 32-bit decimal). Null when the walk finds nothing; with create, missing members and
    // elements are added as null (turning a non-object into an object, with its warning).
    // An empty path gives the root. The tree keeps ownership.
    // With create, an array index above maxCreatedIndex gives null instead of growing the array.
    static json::Value* getChild(json::Value& root, const base::Uri& path, bool create);
    static constexpr uint32_t maxCreatedIndex = 65535;
    static json::Value* getChildAtPath(json::Value& root, const base::Uri& path);
    static const json::Value* getChildAtPath(const json::Value& root, const base::Uri& path);
    // The string at the path; tesk::base::emptyString when there is none.
    static const std::string& getStringAtPath(const json::Value& root, const base::Uri& path);

    // The document's JSON text with indent 3; a standard exception thrown by its toJson is
    // reported on standard error and the text of what was written is returned.
    [[nodiscard]] static std::string toString(const base::JsonSchema& document);
    // "null", "boolean", "integer", "number", "string", "array", "object"; "unknown" for
    // anything else (JT_Buffer included).
    [[nodiscard]] static std::string toString(json::JsonType type);

    // The absolute path of first-member names: {"a":{"b":{"c":1}}} gives /a/b/c.
    [[nodiscard]] static base::Uri objectToPath(const json::Value& value);

    // Reads and parses the file into value; false when it cannot be opened (value left as
    // it was) or does not parse (value keeps what was read). Never throws.
    [[nodiscard]] static bool readJsonFromFile(json::Value& value, const std::string& path);
    // Converter::convertToJson.
    [[nodiscard]] static bool stringToJsonValue(const std::string& text, json::Value& value);

    // Depth first, hands every leaf (a value that is no array or object; an empty array
    // entry becomes a null leaf) to callback with its path; empty arrays and objects visit
    // nothing. Without a path list the call uses its own. False when a callback returned
    // false, which ends the walk.
    static bool traverse(json::Value& value, const TraverseCallback& callback, PathList* path = nullptr);

    // ---- the document factory -----------------------------------------------------------
    // Every object returned is new and owned by the caller; null means nothing could be made.

    // The kind of the object's class (Device, Channel, ... About); DT_invalid for null and
    // for every other class.
    [[nodiscard]] static driver::DocumentType getDocumentType(const base::JsonSchema* object);

    // The document of the class that the type text names, read from value; it is kept only
    // when its own meta type names the same kind. A type without a class of its own gives a
    // GenericJson holding a copy of value.
    [[nodiscard]] static base::JsonSchema* createSchemaDoc(const std::string& type, const json::Value& value);
    // The object that the request path addresses, read from value: a whole document (of the
    // class its meta type names), a datapoint value (dp::Dat), a datapoint (DeviceDp), a
    // function block (DeviceFb) or a command state (Cmd). Null for a null value, for any
    // other path, and when the read fails.
    [[nodiscard]] static base::JsonSchema* createSchemaObj(const base::Uri& path, const json::Value& value);
    // A new T read from value under a fresh parsing stack; null when the read fails or
    // throws, which is logged as a warning when log is set.
    template <class T>
    [[nodiscard]] static T* createSchemaObject(const json::Value& value, bool log) {
        return static_cast<T*>(readSchemaObject(&newObject<T>, value, log));
    }

    // Removes the member or array element at the path: the last element of an array is
    // removed, an inner one becomes null (the array keeps its length). False for an empty
    // path and for a path that leads to nothing.
    static bool deleteChild(json::Value& root, const base::Uri& path);

private:
    template <class T>
    static base::JsonSchema* newObject() {
        return new T();
    }
    // Makes an object with create and reads it from value; the object, or null after a
    // failed or throwing read (the object is then deleted).
    static base::JsonSchema* readSchemaObject(base::JsonSchema* (*create)(), const json::Value& value, bool log);
};

}  // namespace tesk::util
