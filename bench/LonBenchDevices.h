#pragma once
#include <string>

#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"

namespace tesk::bench {

// A device of the driver made from a document's meta JSON ({"meta":{...}}) as the driver makes
// one (a LonNI for a local network-interface type); the driver owns it.
inline lon_driver::DriverDevice* addLonDevice(lon_driver::LonDriver& driver, const std::string& json) {
    auto* cfg = new schema::Device();
    base::JsonParsingStack stack;
    json::Value value;
    (void)json::Converter().convertToJson(json, value);
    (void)cfg->fromJson(value, stack);
    auto* device = dynamic_cast<lon_driver::DriverDevice*>(driver.createDevice(cfg));
    device->setCfg(cfg, true);
    device->setDriver(&driver);
    (void)driver.addDevice(device);
    device->loadFromCfg();
    return device;
}

// The local network interface on the channel (a document id), online and registered with the
// driver as the runner's "LON NI" registers itself: the devices of the channel are reached
// through it, so the look-ups that walk a device's path from it are paid as in the runner.
inline lon_driver::DriverDevice* addLocalNi(lon_driver::LonDriver& driver, const std::string& channelId) {
    lon_driver::DriverDevice* ni = addLonDevice(
        driver, R"({"meta":{"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","interface":"x","link":{"channel":"/~/)" +
                    channelId + R"("},"address":{"domain":{"0":{"subnet":255,"nodeId":126}}}}})");
    driver.setLocalNI(ni);
    ni->setOnline(true);
    return ni;
}

}  // namespace tesk::bench
