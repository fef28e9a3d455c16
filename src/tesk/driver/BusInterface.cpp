/*
 * Answers reads and writes on the spot by calling the datapoint itself, not through BusCallbacks,
 * so the outcome is reported before the call returns true. Conversions return false, and as
 * checkJsonValue relies on jsonToRaw, overriding that one also makes the value check work.
 */
#include "tesk/driver/BusInterface.h"

#include "tesk/base/Buffer.h"
#include "tesk/driver/Dp.h"
#include "tesk/json/Value.h"

namespace tesk::driver {

BusInterface::~BusInterface() = default;

void BusInterface::init() {}

bool BusInterface::writeDp(Dp& dp, const json::Value&) {
    dp.busWriteAcknowledge(true);
    return true;
}

bool BusInterface::readDp(Dp& dp) {
    dp.busValueReceived(true, nullptr, false, nullptr);
    return true;
}

bool BusInterface::rawToJson(json::Value&, const base::Buffer&, const std::string&, const Dp&, json::Value*) {
    return false;
}

bool BusInterface::jsonToRaw(base::Buffer&, const json::Value&, const std::string&, const Dp&) { return false; }

bool BusInterface::checkJsonValue(const json::Value& value, const std::string& valueType, const Dp& dp) {
    base::Buffer scratch;
    return jsonToRaw(scratch, value, valueType, dp);
}

bool BusInterface::willCall_continueCalls() { return false; }

}  // namespace tesk::driver
