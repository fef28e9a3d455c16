/*
 * Escapes text for JSON and decodes it, finds and edits nodes of JSON trees by path, reads JSON
 * files, and turns JSON values into typed schema objects. The escapeToJson overloads share one
 * template that writes to a sink, and the path lookups share one walk for const and mutable trees.
 * Schema objects are chosen by the shape of a path or by a type text, and a created object belongs
 * to the caller. The one piece of changing state kept between calls is an atomic flag that sets
 * the log level for encoding errors.
 */
#include "tesk/util/JsonUtils.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <type_traits>

#include "tesk/base/EmptyString.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/JsonSchema.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/TypeUtil.h"
#include "tesk/json/Converter.h"
#include "tesk/json/GenericJson.h"
#include "tesk/json/Parser.h"
#include "tesk/schema/About.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Command.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/Service.h"
#include "tesk/schema/WebService.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/util/Redact.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::util {

using base::Logger;

namespace {

// Byte classes of the escaper: what a byte needs when it starts a character.
enum : unsigned char { kCopy = 0, kEscape = 1, kLead2 = 2, kLead3 = 3, kLead4 = 4, kInvalid = 5 };

// Filled at compile time. Bytes 0x80 to 0xC1 and 0xF5 to 0xFF are invalid as a first byte: they
// are continuation bytes, leads of overlong two-byte forms, or leads of code points above
// U+10FFFF.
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

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }


// Shared by all threads and never reset: set by the first encoding error logged in the process.
std::atomic<bool> g_encodingErrorSeen{false};

// Where escaped text goes: an appended string, or raw memory with room enough.
struct StringSink {
    std::string& s;
    void put(const char* p, std::size_t n) { s.append(p, n); }
};
// Checks no bounds: the caller must provide 6 bytes of room per input byte. After the run p points
// just behind the last byte written, and no terminating zero is added.
struct RawSink {
    char* p;
    void put(const char* q, std::size_t n) {
        std::memcpy(p, q, n);
        p += n;
    }
};

// Writes one UTF-16 unit as an escape with exactly four hex digits, so 0x1F gives the digits 001F.
// Characters above U+FFFF need two calls.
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
        // Skips plain text eight bytes at a time; memcpy keeps the read valid at any alignment.
        // Skipped bytes are not looked at again, so wordNeedsEscape has to report each byte whose
        // class is not kCopy. Once it does, the code below handles one character and the word test
        // is tried again behind it.
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (JsonUtils::wordNeedsEscape(w)) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        const unsigned char k = kTable.cls[c];
        if (k == kCopy) {
            ++p;
            continue;
        }
        // A complete sequence stays in the run and is copied unchanged. The length test comes
        // first, so no byte behind the end is read.
        if (k == kLead2 && end - p >= 2 && isCont(p[1])) {
            p += 2;
            continue;
        }
        // After 0xE0 a second byte below 0xA0 would be an overlong form of a shorter sequence, so
        // it is treated as invalid.
        if (k == kLead3 && end - p >= 3 && isCont(p[1]) && isCont(p[2]) && (c != 0xE0 || p[1] >= 0xA0)) {
            p += 3;
            continue;
        }
        // The pending run must go out before the replacement for the current character, or the
        // output would be out of order. The run restarts behind that character at the end of the
        // loop.
        out.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (k == kEscape) {
            switch (c) {
            case '"': out.put("\\\"", 2); break;
            case '\\': out.put("\\\\", 2); break;
            case 0x08: out.put("\\b", 2); break;
            case 0x0C: out.put("\\f", 2); break;
            case 0x0A: out.put("\\n", 2); break;
            case 0x0D: out.put("\\r", 2); break;
            // The remaining control characters below 0x20 have no short form here.
            default: putUnit(out, c); break;
            }
            ++p;
        } else if (k == kLead4 && end - p >= 4 && isCont(p[1]) && isCont(p[2]) && isCont(p[3]) &&
                   (c != 0xF0 || p[1] >= 0x90) && (c != 0xF4 || p[1] < 0x90)) {
            // The bytes F0 9F 98 80 give U+1F600. Less 0x10000 that is 0xF600, whose upper ten
            // bits make 0xD83D and whose lower ten make 0xDE00. Four input bytes thus become 12
            // output bytes, within the limit of six for one.
            const unsigned cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            putUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
            putUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            p += 4;
        } else {
            // Text from devices is often Latin-1: repair byte by byte and keep the rest.
            out.put("\xEF\xBF\xBD", 3);
            ok = false;
            // Only the first byte is consumed, so the ones behind it are classified afresh: E9
            // followed by "t" gives U+FFFD and keeps the "t".
            ++p;
        }
        run = p;
    }
    // Writes what is left since the last replacement, which is the whole text when nothing needed
    // escaping.
    out.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    return ok;
}

}  // namespace

// Appends to out and returns false when something had to be repaired. Nothing is logged here, so
// the caller decides whether to pass the result to logEncodingErrors.
bool JsonUtils::escapeToJson(std::string& out, const std::string& input) {
    StringSink sink{out};
    return escape(sink, input.data(), input.size());
}

bool JsonUtils::escapeToJson(std::string& out, const char* data, std::size_t size) {
    StringSink sink{out};
    return escape(sink, data, size);
}

// Returns the end of the written text, so the caller gets the length by subtracting out.
char* JsonUtils::escapeToJson(char* out, const char* data, std::size_t size, bool& ok) {
    RawSink sink{out};
    ok = escape(sink, data, size);
    return sink.p;
}

std::string JsonUtils::escapeToJson(const std::string& input) {
    std::string out;
    out.reserve(input.size() + 2);
    // The log gets the escaped and repaired text, not the raw input.
    if (!escapeToJson(out, input)) logEncodingErrors(out);
    return out;
}

void JsonUtils::logEncodingErrors(const std::string& repaired) {
    // exchange returns the old value, so of several threads with an error at the same time exactly
    // one sees false and logs at WARN; later errors go to DEBUG. Relaxed order is enough because
    // the flag guards no other data.
    const bool first = !g_encodingErrorSeen.exchange(true, std::memory_order_relaxed);
    const Logger::Level level = first ? Logger::WARN : Logger::DEBUG;
    if (Logger::isEnabled(level))
        Logger::log(level, "[JsonUtils::escapeToJson] encoding errors when escaping '%s'\n", repaired.c_str());
}

// ---- trees, paths, documents and files --------------------------------------------------

bool JsonUtils::equals(const base::JsonSchema* a, const base::JsonSchema* b) {
    // Two null pointers are equal, and a null never equals an object.
    if (a == nullptr || b == nullptr) return a == b;
    return a->equals(*b);
}

// Leaves the decoding to the JSON parser: the text is put between quotes and read as a string
// value. Any failure gives an empty text.
std::string JsonUtils::unescapeFromJson(const std::string& text) {
    // The text is cut where the reader would end the string, so nothing after an
    // unescaped quote can add to or change the result.
    size_t end = 0;
    bool escape = false;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '\0' || (c == '"' && !escape)) break;
        // True only behind a backslash that is not itself escaped. After two backslashes it is
        // false again, so a quote that follows them ends the text.
        escape = !escape && c == '\\';
    }
    // A lone backslash at the end would escape the closing quote added below, so it is dropped.
    if (escape) --end;
    try {
        std::string quoted;
        quoted.reserve(end + 2);
        quoted += '"';
        quoted.append(text, 0, end);
        quoted += '"';
        json::Value value;
        json::Parser parser(&value);
        (void)parser.parse(quoted);
        // The parser's own result is ignored; what counts is whether a string value came out.
        return value.isString() ? value.asString() : std::string();
    } catch (const std::exception&) {
        return std::string();
    }
}

namespace {

// One walk for the const and the mutable tree; only the mutable one creates.
template <class V>
V* walk(V& root, const base::Uri& path, bool create) {
    // An empty path yields the root itself. A segment is an index only where the current node
    // already is an array; below any other node even "0" names a member.
    V* current = &root;
    for (const std::string& segment : path.getParts()) {
        if (current->isArray()) {
            int index = 0;
            // Under an array a segment that is no number, or a negative one, ends the walk, also
            // when create is set.
            if (!StringUtils::toInt32(segment, index) || index < 0) return nullptr;
            const json::Value::Array& array = current->getArray();
            const uint32_t ix = static_cast<uint32_t>(index);
            if (ix < array.size()) {
                current = array[ix];
                // The array holds pointers, and an empty slot counts as not found; create does not
                // fill it.
                if (current == nullptr) return nullptr;
            } else if constexpr (!std::is_const_v<V>) {
                // Indexes come from request paths: a huge one must not allocate a huge array.
                if (!create || ix > JsonUtils::maxCreatedIndex) return nullptr;
                current = &(*current)[ix];
            } else {
                return nullptr;
            }
        } else {
            V* member = current->getProperty(segment);
            if (member != nullptr) {
                current = member;
            } else if constexpr (!std::is_const_v<V>) {
                // Compiled for the mutable tree only, since the const one has no way to add a
                // member. There a missing member gives null whatever create says.
                if (!create) return nullptr;
                current = &(*current)[segment];
            } else {
                return nullptr;
            }
        }
    }
    return current;
}

}  // namespace

json::Value* JsonUtils::getChild(json::Value& root, const base::Uri& path, bool create) {
    return walk(root, path, create);
}

json::Value* JsonUtils::getChildAtPath(json::Value& root, const base::Uri& path) { return walk(root, path, false); }

const json::Value* JsonUtils::getChildAtPath(const json::Value& root, const base::Uri& path) {
    return walk(root, path, false);
}

// The reference leads into the tree or to the shared base::emptyString, so it must not be kept
// beyond a change to the tree.
const std::string& JsonUtils::getStringAtPath(const json::Value& root, const base::Uri& path) {
    const json::Value* value = walk(root, path, false);
    return (value != nullptr && value->isString()) ? value->asString() : base::emptyString;
}

std::string JsonUtils::toString(const base::JsonSchema& document) {
    json::Value value;
    try {
        document.toJson(value);
    } catch (const std::exception& e) {
        // An exception does not end the conversion: what toJson had written into value up to then
        // is still turned into text.
        std::cerr << "[JsonUtils::toString] exception caught :  " << e.what() << std::endl;
    }
    std::string text;
    json::Converter().convertToString(value, text);
    return text;
}

std::string JsonUtils::toString(json::JsonType type) {
    switch (type) {
        case json::JT_Null: return "null";
        case json::JT_Boolean: return "boolean";
        case json::JT_Integer: return "integer";
        case json::JT_Number: return "number";
        case json::JT_String: return "string";
        case json::JT_Array: return "array";
        case json::JT_Object: return "object";
        default: return "unknown";
    }
}

// Follows the first member of each object, in map order, down to a value that is no object or an
// empty one. Further members are ignored: {"a":{"b":1}} gives the segments a and b. A null value
// gives an empty path.
base::Uri JsonUtils::objectToPath(const json::Value& value) {
    base::Uri path{std::string()};
    if (value.isNull()) return path;
    const json::Value* current = &value;
    while (current->isObject() && current->getSize() > 0) {
        auto first = current->getPropertyMap().begin();
        path.getParts().push_back(first->first);
        current = &first->second;
    }
    return path;
}

bool JsonUtils::readJsonFromFile(json::Value& value, const std::string& path) {
    std::ifstream in(path);
    if (!in.is_open()) {
        // A file that cannot be opened is reported at DEBUG only, a parsing error below at WARN.
        // The caller gets false for both.
        if (base::Logger::isEnabled(base::Logger::DEBUG))
            base::Logger::debug("[JsonUtils::readJsonFromFile] not found: '%s'\n", path.c_str());
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (!json::Converter().convertToJson(text, value)) {
        if (base::Logger::isEnabled(base::Logger::WARN))
            base::Logger::warning("[JsonUtils::readJsonFromFile] file '%s': JSON parsing error\n", path.c_str());
        return false;
    }
    return true;
}

bool JsonUtils::stringToJsonValue(const std::string& text, json::Value& value) {
    return json::Converter().convertToJson(text, value);
}

// Walks depth first and calls back for leaves only, so an empty array or object causes no call.
// {"a":[5,6]} calls with the path a, 0 for 5 and then a, 1 for 6. A false from the callback stops
// the whole walk and becomes the result. A path passed in serves as prefix and, on a normal
// return, is as long as before, because each level removes the one segment it added.
bool JsonUtils::traverse(json::Value& value, const TraverseCallback& callback, PathList* path) {
    PathList own;
    PathList& segments = path != nullptr ? *path : own;
    if (value.isArray()) {
        // One slot per level, overwritten for each child. Deeper levels append behind it and
        // remove theirs again before the next child.
        segments.emplace_back();
        bool ok = true;
        // The size is read once, so the callback must not shrink an array that is being walked.
        const uint32_t size = value.getSize();
        for (uint32_t i = 0; i < size && ok; ++i) {
            segments.back() = std::to_string(i);
            ok = traverse(value[i], callback, &segments);
        }
        segments.pop_back();
        return ok;
    }
    if (value.isObject()) {
        segments.emplace_back();
        bool ok = true;
        // The iterator stays in use across the callback, which may change the value it is given
        // but must not remove that member from its object.
        for (auto it = value.getPropertyMap().begin(); it != value.getPropertyMap().end() && ok; ++it) {
            segments.back() = it->first;
            ok = traverse(it->second, callback, &segments);
        }
        segments.pop_back();
        return ok;
    }
    return callback(segments, value);
}

// ---- the document factory -----------------------------------------------------------------

namespace {

using driver::TypeUtil;

// A dynamic_cast also accepts classes derived from T, and a null object gives false.
template <class T>
bool isA(const base::JsonSchema* object) {
    return dynamic_cast<const T*>(object) != nullptr;
}

// The type text is "/~/type/" and the word, then its end or "/" not followed by another "/".
bool isTypeOf(const std::string& word, const std::string& type) {
    static const std::string prefix = "/~/type/";
    const std::size_t end = prefix.size() + word.size();
    if (type.size() < end || type.compare(0, prefix.size(), prefix) != 0 ||
        type.compare(prefix.size(), word.size(), word) != 0)
        return false;
    // For the word "abc", "/~/type/abc", "/~/type/abc/" and "/~/type/abc/x" match, while
    // "/~/type/abcd" and "/~/type/abc//x" do not.
    if (type.size() == end) return true;
    return type[end] == '/' && (type.size() == end + 1 || type[end + 1] != '/');
}

// A document of class T read from value, kept only when its own meta type names word.
template <class T>
base::JsonSchema* createDocument(const std::string& word, const std::string& type, const json::Value& value) {
    // Held by a unique_ptr so that a document whose meta type does not match is deleted on the way
    // out; release hands a matching one to the caller.
    std::unique_ptr<T> document(JsonUtils::createSchemaObject<T>(value, true));
    if (!document) return nullptr;
    const std::string& metaType = document->getMeta().getType();
    if (isTypeOf(word, metaType)) return document.release();
    // A request body dropped here would otherwise vanish without a trace.
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[JsonUtils::createSchemaDoc] meta type '%s' does not match type '%s', document dropped: %s\n",
                      metaType.c_str(), type.c_str(), Redact::toString(value).c_str());
    return nullptr;
}

}  // namespace

// Goes by the C++ class of the object and not by its meta type text. The first test that fits
// wins, and an object of none of these classes gives DT_invalid, as null does.
driver::DocumentType JsonUtils::getDocumentType(const base::JsonSchema* object) {
    if (object == nullptr) return driver::DT_invalid;
    if (isA<schema::Device>(object)) return driver::DT_Device;
    if (isA<schema::Channel>(object)) return driver::DT_Channel;
    if (isA<schema::Network>(object)) return driver::DT_Network;
    if (isA<schema::WebService>(object)) return driver::DT_WebService;
    if (isA<schema::Driver>(object)) return driver::DT_Driver;
    if (isA<schema::Host>(object)) return driver::DT_Host;
    if (isA<schema::Iface>(object)) return driver::DT_Iface;
    if (isA<schema::Niface>(object)) return driver::DT_Niface;
    if (isA<schema::Service>(object)) return driver::DT_Service;
    if (isA<schema::Command>(object)) return driver::DT_Command;
    if (isA<schema::About>(object)) return driver::DT_About;
    return driver::DT_invalid;
}

// Makes an empty object with create and lets it read the value. The object passes to the caller
// only when fromJson succeeds; otherwise it is deleted and null is returned. Exceptions do not
// leave this method.
base::JsonSchema* JsonUtils::readSchemaObject(base::JsonSchema* (*create)(), const json::Value& value, bool log) {
    // Declared outside the try block because its error text is still needed after a failure.
    base::JsonParsingStack stack;
    try {
        std::unique_ptr<base::JsonSchema> object(create());
        if (object->fromJson(value, stack)) return object.release();
    } catch (const std::exception& e) {
        if (log) Logger::warning("[createSchemaObject][exception] %s\n", e.what());
    } catch (...) {
        if (log) Logger::warning("[createSchemaObject][exception] (unknown)\n");
    }
    // Reached after a plain parsing failure and also after an exception, so an exception leaves
    // two log lines.
    if (log) Logger::warning("[createSchemaObject][parsing-error] %s\n", stack.getErrorString().c_str());
    return nullptr;
}

// The type text selects the schema class, and createDocument then checks it against the meta type
// of the document it has read. Null means an empty type, a value that could not be read or a meta
// type that does not match.
base::JsonSchema* JsonUtils::createSchemaDoc(const std::string& type, const json::Value& value) {
    if (type.empty()) {
        Logger::warning("[JsonUtils::createSchemaDoc] missing type\n");
        return nullptr;
    }
    switch (TypeUtil::typeToDocumentType(type)) {
    case driver::DT_Driver: return createDocument<schema::Driver>(TypeUtil::str_driver, type, value);
    case driver::DT_Network: return createDocument<schema::Network>(TypeUtil::str_network, type, value);
    case driver::DT_Channel: return createDocument<schema::Channel>(TypeUtil::str_channel, type, value);
    case driver::DT_Device: return createDocument<schema::Device>(TypeUtil::str_dev, type, value);
    case driver::DT_Iface: return createDocument<schema::Iface>(TypeUtil::str_iface, type, value);
    case driver::DT_Niface: return createDocument<schema::Niface>(TypeUtil::str_niface, type, value);
    case driver::DT_Host: return createDocument<schema::Host>(TypeUtil::str_host, type, value);
    case driver::DT_Service: return createDocument<schema::Service>(TypeUtil::str_service, type, value);
    case driver::DT_Command: return createDocument<schema::Command>(TypeUtil::str_command, type, value);
    case driver::DT_WebService: return createDocument<schema::WebService>(TypeUtil::str_ws, type, value);
    default: break;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[JsonUtils::createSchemaDoc] unkonwn type '%s', using generic object\n", type.c_str());
    // The generic object takes the value without a meta type check, so a result that is not null
    // does not prove that the type was known.
    return new json::GenericJson(value);
}

// The shape of the path decides what the value is read as: a whole document, whose class then
// follows from its own meta type, or one of the fragments inside a document. A null value gives no
// object.
base::JsonSchema* JsonUtils::createSchemaObj(const base::Uri& path, const json::Value& value) {
    if (value.isNull()) return nullptr;
    const std::size_t segments = path.getParts().size();
    const bool command = UriUtils::isCommand(path);
    // A whole document has two path segments, a command three. Two segments that form a command
    // path are therefore no document and go on to the fragment tests.
    if ((segments == 2 && !command) || (segments == 3 && command))
        return createSchemaDoc(TypeUtil::getMetaType(value), value);
    // The kind and the exact number of segments must both fit, 7 here and 6 for the next test;
    // paths of other lengths go on to the tests below.
    if (UriUtils::isDpDat(path) && segments == 7) return createSchemaObject<schema::fragment::dp::Dat>(value, true);
    if (UriUtils::isDp(path) && segments == 6) return createSchemaObject<schema::fragment::DeviceDp>(value, true);
    if (UriUtils::isWholeFb(path)) return createSchemaObject<schema::fragment::DeviceFb>(value, true);
    if (UriUtils::isWholeCmd(path)) return createSchemaObject<schema::fragment::Cmd>(value, true);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[JsonUtils::createSchemaObj] cannot create schema object from uri '%s'\n",
                      path.toString().c_str());
    return nullptr;
}

// Steps down like walk but never creates, and it stops at the parent of the target because removal
// needs the container. False means that the path does not lead to anything that could be removed.
bool JsonUtils::deleteChild(json::Value& root, const base::Uri& path) {
    const base::Uri::Parts& parts = path.getParts();
    // The root has no parent to be removed from, so an empty path is refused.
    if (parts.empty()) return false;
    json::Value* node = &root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::string& segment = parts[i];
        if (node->isArray()) {
            json::Value::Array& array = node->getArray();
            int index = 0;
            if (!StringUtils::toInt32(segment, index) || index < 0 || static_cast<std::size_t>(index) >= array.size())
                return false;
            const std::size_t ix = static_cast<std::size_t>(index);
            if (last) {
                // Only the last element is really cut off. One further in is replaced by a default
                // value so that those behind it keep their indexes: for [1,2,3], deleting index 2
                // leaves [1,2], while deleting index 1 keeps three elements with 3 still at index
                // 2. A slot that is already empty counts as deleted.
                if (ix + 1 == array.size())
                    node->resize(static_cast<uint32_t>(ix));
                else if (array[ix] != nullptr)
                    *array[ix] = json::Value();
                return true;
            }
            node = array[ix];
        } else {
            if (last) return node->removeProperty(segment);
            node = node->getProperty(segment);
        }
        // Catches both an empty array slot and a missing member before the next step would use the
        // pointer.
        if (node == nullptr) return false;
    }
    // Not reached, since the step for the last segment returns in either branch; the compiler
    // still wants a value here.
    return false;
}

}  // namespace tesk::util
