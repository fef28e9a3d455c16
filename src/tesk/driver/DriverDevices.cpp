// The driver's walk over its devices: the commit of changed devices, their changed flags and
// the command retry time they run with.
#include <set>
#include <string>
#include <vector>

#include "tesk/driver/Device.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

void Driver::commitDevices() {
    // Only a changed device has anything to send: the walk takes their ids in registry order.
    // A device's commit may change the registry (a device built from the bus is applied at
    // once), so each id is looked up again when its turn comes.
    std::set<std::string>& due = _impl->beginCommitWalk();
    for (Device* device : _impl->getChangedDevices()) {
        const std::string& id = util::UriUtils::getDocumentId(device->getUri());
        if (getDevice(id) == device) due.insert(id);
    }
    std::string position;
    for (auto next = due.begin(); next != due.end(); next = due.upper_bound(position)) {
        position = *next;
        _impl->setCommitWalkPosition(position);
        auto entry = _devices.find(position);
        if (entry == _devices.end() || entry->second == nullptr) continue;
        _impl->countCommittedDevice();
        entry->second->commit();
    }
    _impl->endCommitWalk();
}

void Driver::resetDevicesChangeFlag() {
    const std::vector<Device*> changed(_impl->getChangedDevices().begin(), _impl->getChangedDevices().end());
    for (Device* device : changed)
        if (getDevice(util::UriUtils::getDocumentId(device->getUri())) == device) device->setCfgChanged(false);
}

void Driver::setCommandRetryTime(int32_t ms) {
    _commandRetryTime = ms;
    if (ms <= 0) return;
    for (const auto& entry : _devices)
        if (entry.second != nullptr) entry.second->startCommandRetryTimer(ms);
}

}  // namespace tesk::driver
