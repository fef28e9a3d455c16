/*
 * Keeps a device's configuration-server status as a set of words and mirrors it into the
 * configuration of the owning driver device. Changes are made to the local set first, and
 * propagateStatus then writes the differences to the configuration. setStatus leaves that step to
 * the owner's timer when there is an owner, while the other changes propagate at once. Without an
 * owner or its configuration, the local state still changes but nothing is written.
 */
#include "ZOV_driver/CfgSrvDriverDevice.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "ZOV_driver/CfgSrvDriver.h"
#include "ZOV_driver/CsTrace.h"
#include "ZOV_driver/DriverDevice.h"
#include "ZOV_driver/NeuronId.h"
#include "ZOV_driver/Utilities.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/Device.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::lon_ltip_config_server {

using base::Logger;

// Only these words are compared and written by propagateStatus; a word missing here would stay in
// the local set.
const char* const CfgSrvDriverDevice::kStatusWords[12] = {
    "normal", "unregistered", "timeout", "out", "error", "disable", "notResponding", "incompatible",
    "cfgSrvMaintenance", "requiresExtendedMode", "requiresCompatibleMode", "unresolved"};

namespace {

constexpr int32_t kStatusTimerMs = 1000;

// A dotted IPv4 text that names a usable address (not 0, not all ones).
bool isDottedAddress(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    // Both excluded values read the same in either byte order, so no conversion is needed.
    return address.s_addr != 0 && address.s_addr != 0xFFFFFFFFu;
}

}  // namespace

CfgSrvDriverDevice::CfgSrvDriverDevice(lon_driver::DriverDevice* owner) : _owner(owner) {
    _status.set("unregistered");
}

CfgSrvDriverDevice::~CfgSrvDriverDevice() = default;

void CfgSrvDriverDevice::getUniqueId(uint8_t out[6]) const {
    // Zeroed first, so a missing configuration or an id that can't be parsed yields six zero
    // bytes.
    std::memset(out, 0, 6);
    const schema::Device* cfg = _owner != nullptr ? _owner->getCfg() : nullptr;
    if (cfg == nullptr) return;
    lon_driver::NeuronId id;
    if (id.fromString(cfg->getMeta().getUniqueId())) std::memcpy(out, id.getData(), 6);
}

int32_t CfgSrvDriverDevice::getDeviceId() const {
    if (_owner == nullptr || _owner->getCfg() == nullptr) return -1;
    return _owner->getId();
}

std::string CfgSrvDriverDevice::getName() const { return _owner != nullptr ? _owner->getLabel() : std::string(); }

void CfgSrvDriverDevice::setDisable(bool disabled) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s]Device ID: %i, Device Name: %s, %s\n", "CfgSrvDriverDevice::setDisable", getDeviceId(),
                      getName().c_str(), disabled ? "disabled" : "enabled");
    // Enabling only lowers this flag; the status words stay until a later call changes them.
    _disabled = disabled;
    if (disabled) {
        _status.clear();
        _status.set("disable");
        propagateStatus();
    }
}

void CfgSrvDriverDevice::setMaintenance() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s]Device ID: %i, Device Name: %s\n", "CfgSrvDriverDevice::setMaintenance", getDeviceId(),
                      getName().c_str());
    // Marking the engine entry disabled comes with the served channel object.
    _disabled = true;
    _status.clear();
    _status.set("cfgSrvMaintenance");
    propagateStatus();
    if (_owner != nullptr) _owner->setCfgValue("disabled", std::string("true"));
}

void CfgSrvDriverDevice::setStatus(const Status& status) {
    CS_TRACE(3, "Enter");
    // While disabled, a new status is dropped, so "disable" or "cfgSrvMaintenance" isn't
    // overwritten; the timer is started all the same.
    if (!_disabled) _status = status;
    if (_owner != nullptr)
        (void)_owner->getCfgSrvStatusTimer().start(_owner, kStatusTimerMs, false, -1);
    else
        propagateStatus();
}

void CfgSrvDriverDevice::clearStatus() {
    _status.clear();
    propagateStatus();
}

void CfgSrvDriverDevice::propagateStatus() {
    if (_owner == nullptr || _owner->getCfg() == nullptr) return;
    bool changed = false;
    for (const char* word : kStatusWords) {
        bool want = _status.has(word);
        if (util::SchemaUtil::isStatus(_owner->getCfg()->getMeta().getStatus(), word, true) == want) continue;
        // The changeable configuration is requested only once a word differs. With "timeout" set
        // locally and "normal" in the configuration, those two words are written, the other ten
        // are skipped, and the owner is notified once after the loop.
        schema::Device* cfg = _owner->getCfgChangeable();
        if (cfg == nullptr) return;
        util::SchemaUtil::setStatus(cfg->getMeta().getStatus(), word, want);
        changed = true;
    }
    if (!changed) return;
    _owner->updateMaintenanceStatus();
    _owner->propagateWholeStatusNow();
}

void CfgSrvDriverDevice::updateIpV4Address(uint32_t address) {
    CS_TRACE(3, "0x%08x != 0x%08x?", _ipAddress, address);
    if (address == 0 || address == _ipAddress) return;
    _ipAddress = address;
    // Restarting the served channel for an enabled device comes with the channel object.
    if (_owner != nullptr) {
        std::string dotted = IpToText(address, 0);
        _owner->setCfgValue("ipAddress", dotted);
        _addressValid = true;
        if (!_owner->hasCfgValue("hostName") || isDottedAddress(_owner->getCfgString("hostName")))
            _owner->setCfgValue("hostName", dotted);
    }
    _status.remove("unresolved");
    propagateStatus();
}

}  // namespace tesk::lon_ltip_config_server
