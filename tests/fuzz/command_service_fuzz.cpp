// Reads arbitrary JSON into the command state, the command, driver, web-service and service
// documents, the manifest and the about document. Whatever a successful read leaves must
// write into a value that reads back into an equal object, and copy into an equal one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/schema/About.h"
#include "tesk/schema/Command.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/Manifest.h"
#include "tesk/schema/Service.h"
#include "tesk/schema/WebService.h"
#include "tesk/schema/fragment/Cmd.h"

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
    T copy(object);
    check(copy.equals(object));
    // Manifest data without members writes as null, which reads back as no data.
    if constexpr (std::is_same_v<T, tesk::schema::Manifest>)
        if (written["manifest"].isNull()) return;
    T again;
    JsonParsingStack second;
    check(again.fromJson(written, second));
    check(again.equals(object) && object.equals(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
        return true;
    }();
    (void)quiet;
    Value source;
    tesk::json::Parser parser(&source);
    (void)parser.parse(reinterpret_cast<const char*>(data), size);

    readAndRoundTrip<tesk::schema::fragment::Cmd>(source);
    readAndRoundTrip<tesk::schema::Command>(source);
    readAndRoundTrip<tesk::schema::Driver>(source);
    readAndRoundTrip<tesk::schema::WebService>(source);
    readAndRoundTrip<tesk::schema::Service>(source);
    readAndRoundTrip<tesk::schema::Manifest>(source);
    readAndRoundTrip<tesk::schema::About>(source);
    return 0;
}
