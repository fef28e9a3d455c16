// Reads arbitrary JSON into the document envelope, a tag container and the containers of
// texts, flags and integers, and runs the tag-path operations with a path from the input
// (first line: the tag path, the rest: the JSON text). Whatever a successful read leaves
// must write into a value that reads back into an equal object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Object.h"
#include "tesk/schema/TJsonArray.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/fragment/tagContent/Tag.h"
#include "tesk/util/SchemaUtil.h"

using tesk::base::JsonParsingStack;
using tesk::json::Value;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

template <class T>
void readAndRoundTrip(const Value& source) {
    T object;
    JsonParsingStack stack;
    if (!object.fromJson(source, stack)) {
        (void)stack.getErrorString();
        return;
    }
    check(stack.getEntries().empty());
    Value written;
    object.toJson(written);
    T again;
    JsonParsingStack second;
    check(again.fromJson(written, second));
    check(again.equals(object) && object.equals(again));
    T copy(object);
    check(copy.equals(object));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
        return true;
    }();
    (void)quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string tagPath = input.substr(0, newline == std::string::npos ? 0 : newline);
    const std::string text = newline == std::string::npos ? input : input.substr(newline + 1);

    Value source;
    tesk::json::Parser parser(&source);
    (void)parser.parse(text.data(), text.size());

    readAndRoundTrip<tesk::schema::Object>(source);
    readAndRoundTrip<tesk::schema::fragment::tagContent::Tag>(source);
    readAndRoundTrip<tesk::base::TJsonMap<std::string>>(source);
    readAndRoundTrip<tesk::base::TJsonMap<bool>>(source);
    readAndRoundTrip<tesk::base::TJsonArray<int64_t>>(source);

    using tesk::util::SchemaUtil;
    tesk::schema::fragment::tagContent::Tag tag;
    JsonParsingStack stack;
    check(tag.fromJson(source, stack));
    try {
        (void)SchemaUtil::hasDeepTag(tag, tagPath);
        (void)SchemaUtil::getDeepTagContent(tag, tagPath);
        SchemaUtil::setDeepTag(tag, tagPath);
        check(tagPath.find_first_not_of('/') == std::string::npos || SchemaUtil::hasDeepTag(tag, tagPath));
        SchemaUtil::removeDeepTag(tag, tagPath);
    } catch (const std::invalid_argument&) {
    }
    SchemaUtil::reduceEmptyTags(tag);
    return 0;
}
