// Reads arbitrary JSON as a function block, a datapoint and a datapoint value document (the
// body of a datapoint request). Whatever a successful read leaves must write into a value
// that reads back; copies write the same text; after one write and read the text is stable
// (a first write may normalise, e.g. a float beyond its range is written as null).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/Dat.h"

using tesk::base::JsonParsingStack;
using tesk::json::Value;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string textOf(const tesk::base::JsonSchema& object) {
    Value v;
    object.toJson(v);
    return v.stringify(0);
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
    const std::string first = written.stringify(0);

    std::unique_ptr<tesk::base::JsonSchema> clone(object.clone());
    check(textOf(*clone) == first);
    T assigned;
    assigned = object;
    check(textOf(assigned) == first);

    T again;
    JsonParsingStack second;
    check(again.fromJson(written, second));
    Value rewritten;
    again.toJson(rewritten);
    T third;
    JsonParsingStack third_stack;
    check(third.fromJson(rewritten, third_stack));
    check(textOf(third) == rewritten.stringify(0));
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

    readAndRoundTrip<tesk::schema::fragment::DeviceFb>(source);
    readAndRoundTrip<tesk::schema::fragment::DeviceDp>(source);
    readAndRoundTrip<tesk::schema::fragment::dp::Dat>(source);
    return 0;
}
