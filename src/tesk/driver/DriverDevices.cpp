// The driver's walk over its devices: the commit of changed devices, their changed flags and
// the command retry time they run with.
#include <string>
#include <vector>

#include "tesk/driver/Device.h"
#include "tesk/driver/Driver.h"

namespace tesk::driver {

void Driver::commitDevices() {
    // A device's commit may change the registry (a device built from the bus is applied at
    // once): walk a snapshot of the ids.
    std::vector<std::string> ids;
    ids.reserve(_devices.size());
    for (const auto& entry : _devices) ids.push_back(entry.first);
    for (const std::string& id : ids) {
        auto entry = _devices.find(id);
        if (entry != _devices.end() && entry->second != nullptr) entry->second->commit();
    }
}

void Driver::resetDevicesChangeFlag() {
    for (const auto& entry : _devices)
        if (entry.second != nullptr) entry.second->setCfgChanged(false);
}

void Driver::setCommandRetryTime(int32_t ms) {
    _commandRetryTime = ms;
    if (ms <= 0) return;
    for (const auto& entry : _devices)
        if (entry.second != nullptr) entry.second->startCommandRetryTimer(ms);
}

}  // namespace tesk::driver
