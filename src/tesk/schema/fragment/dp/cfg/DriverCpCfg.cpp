/*
 * Copies, compares, writes and reads the members that a configuration property adds to the
 * driver's part. An optional flag keeps its value in a bool of this class and its presence in a
 * bit of the inherited flag word, so writing asks the has method first and reading goes through
 * the set and clear methods, which change both together. Persistent has no presence bit and is
 * written every time.
 */
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment::dp::cfg {

using K = SchemaKeys;

// The true makes the base take str_cpType as the type text, which is what isCp() compares against.
DriverCpCfg::DriverCpCfg() : Schema(true) {}

DriverCpCfg::~DriverCpCfg() = default;

// Copies the values held in this class and touches no presence bit; a member added to the class
// needs its own line here.
void DriverCpCfg::assignMembers(const DriverCpCfg& other) {
    _persistent = other._persistent;
    _constant = other._constant;
    _deviceSpecific = other._deviceSpecific;
    _manufacturerOnly = other._manufacturerOnly;
    _disableFb = other._disableFb;
    _offlineDevice = other._offlineDevice;
    _requireReset = other._requireReset;
    _relatesTo.copyFrom(other._relatesTo);
}

bool DriverCpCfg::equalsMembers(const DriverCpCfg& other) const {
    return _persistent == other._persistent && _constant == other._constant &&
           _deviceSpecific == other._deviceSpecific && _manufacturerOnly == other._manufacturerOnly &&
           _disableFb == other._disableFb && _offlineDevice == other._offlineDevice &&
           _requireReset == other._requireReset && _relatesTo == other._relatesTo;
}

void DriverCpCfg::writeMembers(json::Value& target) const {
    target[K::str_persistent] = getPersistent();
    // A flag set to false is still present and is written as false; a cleared one is left out.
    if (hasConstant()) target[K::str_constant] = _constant;
    if (hasDeviceSpecific()) target[K::str_deviceSpecific] = _deviceSpecific;
    if (hasManufacturerOnly()) target[K::str_manufacturerOnly] = _manufacturerOnly;
    if (hasDisableFb()) target[K::str_disableFb] = _disableFb;
    if (hasOfflineDevice()) target[K::str_offlineDevice] = _offlineDevice;
    if (hasRequireReset()) target[K::str_requireReset] = _requireReset;
    MemberWriter(target).write(K::str_relatesTo, _relatesTo);
}

bool DriverCpCfg::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    const json::Value& persistent = r.member(K::str_persistent);
    // Only a JSON boolean counts: a number or a text such as "true" ends in clearPersistent(),
    // which gives true.
    if (persistent.isBoolean())
        setPersistent(persistent.asBool());
    else
        clearPersistent();

    using Set = void (DriverCpCfg::*)(bool);
    using Clear = void (DriverCpCfg::*)();
    struct FlagMember {
        const std::string& key;
        Set set;
        Clear clear;
    };
    const FlagMember flags[] = {
        {K::str_constant, &DriverCpCfg::setConstant, &DriverCpCfg::clearConstant},
        {K::str_deviceSpecific, &DriverCpCfg::setDeviceSpecific, &DriverCpCfg::clearDeviceSpecific},
        {K::str_disableFb, &DriverCpCfg::setDisableFb, &DriverCpCfg::clearDisableFb},
        {K::str_manufacturerOnly, &DriverCpCfg::setManufacturerOnly, &DriverCpCfg::clearManufacturerOnly},
        {K::str_offlineDevice, &DriverCpCfg::setOfflineDevice, &DriverCpCfg::clearOfflineDevice},
        {K::str_requireReset, &DriverCpCfg::setRequireReset, &DriverCpCfg::clearRequireReset},
    };
    // Exactly one of the two methods runs for each flag, so no earlier value survives: a constant
    // given as false becomes present and false, one given as 0 becomes absent and false.
    for (const FlagMember& f : flags) {
        const json::Value& member = r.member(f.key);
        if (member.isBoolean())
            (this->*f.set)(member.asBool());
        else
            (this->*f.clear)();
    }
    r.resetting(K::str_relatesTo, _relatesTo);
    return true;
}

}  // namespace tesk::schema::fragment::dp::cfg
