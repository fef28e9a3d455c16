/*
 * Derives a LON channel's sub type, ids and timing from its configuration, and its router subnet
 * from the driver's devices. Nothing is cached, so each call reflects the current configuration.
 * Lookups that find nothing return -1 or an empty string, while the timing arguments are left as
 * they were.
 */
#include "ZOV_driver/DriverChannel.h"

#include <cctype>

#include "ZOV_driver/DriverDevice.h"
#include "tesk/driver/Driver.h"
#include "tesk/schema/Channel.h"

namespace tesk::lon_driver {

const std::string DriverChannel::typePrefix = "/~/type/channel/LON/";

DriverChannel::~DriverChannel() = default;

std::string DriverChannel::getSubType() const {
    const std::string& type = getType();
    if (type.compare(0, typePrefix.size(), typePrefix) != 0) return std::string();
    return type.substr(typePrefix.size());
}

int32_t DriverChannel::getChannelId() const {
    const schema::Channel* cfg = getCfg();
    return cfg != nullptr ? cfg->getMeta().getHandle() : -1;
}

int32_t DriverChannel::getSubnetId() const {
    const int32_t id = getChannelId();
    if (id < 1) return -1;
    // Channel 1 gives subnet 200, channel 200 gives 1 and channel 201 gives 0; from 202 on the
    // result is -1.
    const int32_t subnet = 201 - id;
    return subnet < -1 ? -1 : subnet;
}

int32_t DriverChannel::getLabelChannelId() const {
    const schema::Channel* cfg = getCfg();
    if (cfg == nullptr || cfg->getMeta().getLabel() == nullptr) return -1;
    const std::string& label = *cfg->getMeta().getLabel();
    const std::size_t open = label.find('[');
    if (open == std::string::npos) return -1;
    int64_t value = 0;
    std::size_t i = open + 1;
    // The 64-bit value and the limit test end the loop on the first digit that passes the int32
    // range, before anything can overflow; the check below then returns -1, as it does when no
    // digit follows the bracket.
    for (; i < label.size() && std::isdigit(static_cast<unsigned char>(label[i])) != 0 && value <= 2147483647; ++i)
        value = value * 10 + (label[i] - '0');
    if (i == open + 1 || value > 2147483647) return -1;
    return static_cast<int32_t>(value);
}

void DriverChannel::getTimeoutAndRetryCount(int32_t& timerMs, int32_t& retries) const {
    const schema::Channel* cfg = getCfg();
    if (cfg == nullptr) return;
    if (cfg->getMeta().hasTimeout()) timerMs = static_cast<int32_t>(cfg->getMeta().getTimeout());
    if (cfg->getMeta().hasRetryCount()) retries = static_cast<int32_t>(cfg->getMeta().getRetryCount());
}

int32_t DriverChannel::getRouterSubnetId() const {
    if (getDriver() == nullptr) return -1;
    for (const auto& entry : getDriver()->getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        // Compares channel objects by address; the first match in the device map's order wins.
        if (device == nullptr || device->getChannel() != this) continue;
        if (device->isLocalNi() || (device->isRouter() && device->isRouterFarSide())) return device->getSubnet();
    }
    return -1;
}

void DriverChannel::initialize() {}

}  // namespace tesk::lon_driver
