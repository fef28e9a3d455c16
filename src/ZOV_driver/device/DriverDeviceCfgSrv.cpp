// The LON device's side of the configuration server: when it is a configuration-server object
// with a companion, and whether the served channel's scanner lists it.
#include <arpa/inet.h>

#include <memory>

#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Channel.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"

namespace tesk::lon_driver {

using base::Logger;
using lon_ltip_config_server::CfgSrvDriverChannel;
using lon_ltip_config_server::CfgSrvDriverDevice;
using lon_ltip_config_server::LonIpScanner;

namespace {

// Decides whether a device carries a companion CfgSrvDriverDevice and passes lifecycle events on
// to it. checkConfigServerObject creates or drops _cfgSrvDevice, while the update and delete
// methods forward to it and do nothing without one. The scanner that serves the device's channel
// is looked up afresh on each use; a missing channel or a scanner of another kind gives null,
// which callers take as not served.
LonIpScanner* ipScannerOf(const DriverDevice& device) {
    driver::Channel* channel = device.getChannel();
    return channel != nullptr ? dynamic_cast<LonIpScanner*>(channel->getScanner(LonIpScanner::type)) : nullptr;
}

}  // namespace

// Configuration-server objects are left out, so the base class adds only other devices to the
// scanner's list.
void DriverDevice::addToScannerExisting() {
    if (isConfigServerObject()) return;
    driver::Device::addToScannerExisting();
}

bool DriverDevice::isInCfgSrvChannel() const {
    LonIpScanner* scanner = ipScannerOf(*this);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::%s]Scanner: %p\n", "isInCfgSrvChannel", static_cast<void*>(scanner));
    // The driver cast is purely a type test; its result is not used further.
    if (scanner == nullptr || dynamic_cast<LonDriver*>(getDriver()) == nullptr) return false;
    const json::Value* existing = scanner->getExisting();
    if (existing == nullptr) return false;
    const int32_t id = getCfg() != nullptr ? getId() : -1;
    const bool found = lon_ltip_config_server::CfgSrvDriver::scannerListsDevice(*existing, id);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug(found ? "[DriverDevice::%s]DevId: %d found in existing DP\n"
                            : "[DriverDevice::%s]DevId: %d NOT found in existing DP\n",
                      "isInCfgSrvChannel", static_cast<int>(id));
    return found;
}

void DriverDevice::checkConfigServerObject() {
    // A device that already counts as an object skips the tests below.
    bool object = isConfigServerObject();
    if (!object && getChannel() != nullptr) {
        const bool disabled = getCfgString("disabled") == "true";
        // A "disabled" key of "true" rules out only this test; the comparison with the served
        // channel still runs after it.
        object = !disabled && (!getCfgString("ipAddress").empty() || isRouterLtIp());
        if (!object) {
            LonIpScanner* scanner = ipScannerOf(*this);
            CfgSrvDriverChannel* channel = scanner != nullptr ? scanner->getChannel() : nullptr;
            if (channel != nullptr && channel->isEnabled()) {
                const std::string ip = getCfgString("configServerIP");
                // Converted to host order for the comparison with the channel's address; an empty
                // key counts as 0.
                const uint32_t address = ip.empty() ? 0 : ntohl(inet_addr(ip.c_str()));
                const int32_t port = hasCfgValue("configServerPort") ? getCfgInt("configServerPort") : 0;
                object = address == channel->getChannelAddress() && port == channel->getChannelPort();
            }
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::checkConfigServerObject for Device: %s Device is %s ConfigServerObject\n",
                      getLogName().c_str(), object ? "a" : "NO");
    if (!object) {
        _cfgSrvDevice.reset();
        return;
    }
    // An existing companion is kept, so repeated calls do not run onCreate on it again.
    if (_cfgSrvDevice) return;
    _cfgSrvDevice = std::make_shared<CfgSrvDriverDevice>(this);
    _cfgSrvDevice->onCreate();
}

void DriverDevice::updateConfigServerObject() {
    if (_cfgSrvDevice) _cfgSrvDevice->onUpdate();
}

void DriverDevice::deleteConfigServerObject() {
    if (!_cfgSrvDevice) return;
    // Its delete handling runs while it is still the device's companion.
    _cfgSrvDevice->onDelete();
    _cfgSrvDevice.reset();
}

}  // namespace tesk::lon_driver
