#pragma once
#include <string>

namespace tesk::base {
class Buffer;
}
namespace tesk::json {
class Value;
}

namespace tesk::driver {

class Dp;

// What a plug-in implements to read and write datapoints on its bus; the driver creates one
// (createBusInterface) and owns it. Every operation is called on the driver thread and must
// return quickly: the bus work belongs to the plug-in's own threads, which report the outcome
// through BusCallbacks. This base answers every call at once: reads succeed without a value,
// writes are acknowledged, conversions and value checks fail.
class BusInterface {
public:
    BusInterface() = default;
    BusInterface(const BusInterface&) = delete;
    BusInterface& operator=(const BusInterface&) = delete;
    virtual ~BusInterface();

    // Called once by the driver right after creation, before the strategy exists.
    virtual void init();
    // Starts writing value to the bus object behind dp. True: taken over (report the outcome
    // with BusCallbacks::writeAcknowledge); false: cannot take it now, ask again later.
    [[nodiscard]] virtual bool writeDp(Dp& dp, const json::Value& value);
    // Starts reading; report with BusCallbacks::valueReceived or typedValueReceived. Same
    // meaning of the result as writeDp.
    [[nodiscard]] virtual bool readDp(Dp& dp);
    // Raw bus bytes of valueType -> JSON into out. extra (may be null): a second result that,
    // when the conversion leaves it not null, becomes the exception of the datapoint's value.
    [[nodiscard]] virtual bool rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType,
                                         const Dp& dp, json::Value* extra);
    // JSON of valueType -> raw bus bytes into out.
    [[nodiscard]] virtual bool jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType,
                                         const Dp& dp);
    // Whether value is acceptable for dp; this base tries jsonToRaw into a scratch buffer.
    [[nodiscard]] virtual bool checkJsonValue(const json::Value& value, const std::string& valueType, const Dp& dp);
    // True when the implementation calls BusCallbacks::continueCalls after it refused a call;
    // then the strategy waits for that instead of a timer.
    [[nodiscard]] virtual bool willCall_continueCalls();
};

}  // namespace tesk::driver
