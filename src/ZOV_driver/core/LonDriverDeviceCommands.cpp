// What the devices' service commands ask of the driver.
#include "ZOV_driver/binding/BindingInfo.h"
#include "ZOV_driver/channel/LonJsonTables.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/json/Value.h"

namespace tesk::lon_driver {

void LonDriver::getBindingsJson(DriverDevice& device, json::Value& out) {
    BindingList bindings;
    getBindings(device, bindings);
    bindingsToJson(bindings, out);
}

}  // namespace tesk::lon_driver
