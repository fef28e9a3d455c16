// Reads arbitrary JSON as a device, channel and network document and as the fragments they
// hold (credentials, port control, serial line, TCP/IP setup, USB interface). Whatever a
// successful read leaves must write into a value that reads back; copies write the same
// text (a serial line's assign keeps its own type text); after one write and read the text
// is stable (a first write may normalise, e.g. a basic address keeps only its low 32 bits).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/fragment/Credentials.h"
#include "tesk/schema/fragment/IfaceUSB.h"
#include "tesk/schema/fragment/PortControl.h"
#include "tesk/schema/fragment/TcpIpSetup.h"
#include "tesk/schema/fragment/portControl/Serial.h"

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
    check(clone->equals(object));
    T assigned;
    assigned = object;
    // A serial line's assign leaves its own type text.
    if constexpr (std::is_same_v<T, tesk::schema::fragment::portControl::Serial>)
        check(assigned.equals(object));
    else
        check(textOf(assigned) == first);

    T again;
    JsonParsingStack second;
    check(again.fromJson(written, second));
    Value rewritten;
    again.toJson(rewritten);
    T third;
    JsonParsingStack thirdStack;
    check(third.fromJson(rewritten, thirdStack));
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

    readAndRoundTrip<tesk::schema::Device>(source);
    readAndRoundTrip<tesk::schema::Channel>(source);
    readAndRoundTrip<tesk::schema::Network>(source);
    readAndRoundTrip<tesk::schema::fragment::Credentials>(source);
    readAndRoundTrip<tesk::schema::fragment::PortControl>(source);
    readAndRoundTrip<tesk::schema::fragment::portControl::Serial>(source);
    readAndRoundTrip<tesk::schema::fragment::TcpIpSetup>(source);
    readAndRoundTrip<tesk::schema::fragment::IfaceUSB>(source);
    return 0;
}
