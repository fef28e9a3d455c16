/*
 * Copies, compares, writes and reads a device document: the meta block with its nineteen fields,
 * and the function-block map beside it. Speed, hardware type and byte order cross into JSON as
 * text through EnumText pairs, and the speed and byte order tables sit here. The rules for absent
 * data differ by field: assignment can keep old credentials, and reading can keep the two dynamic
 * limits. A new meta field has to be added to assign, compare, write and read alike.
 */
#include "tesk/schema/Device.h"

#include <cstddef>

#include "tesk/base/EmptyString.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/HardwareTypeUtil.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema {

using K = SchemaKeys;

// The const getFb returns a reference and cannot create a map, so it needs an object that lives
// beyond the call. All devices without a map share this one.
const Device::FbMap Device::emptyFb;

namespace {

// Entry 0 belongs to ENDIAN_Big and entry 1 to ENDIAN_Little; both conversions rely on that order.
const std::string endianTexts[] = {"big", "little"};

// One row for each speed serves both directions. An enumerator added without a row would be
// written as the fallback text and could not be read back.
const struct {
    Device::Meta::E_InterfaceSpeed speed;
    std::string text;
} speedTexts[] = {
    {Device::Meta::IS_Default, "default"}, {Device::Meta::IS_300, "300"},     {Device::Meta::IS_600, "600"},
    {Device::Meta::IS_1200, "1200"},       {Device::Meta::IS_2400, "2400"},   {Device::Meta::IS_4800, "4800"},
    {Device::Meta::IS_9600, "9600"},       {Device::Meta::IS_19200, "19200"}, {Device::Meta::IS_38400, "38400"},
};

using EndianText = EnumText<Device::Meta::E_Endian, &Device::Meta::toEndian, &Device::Meta::toString>;
using SpeedText = EnumText<Device::Meta::E_InterfaceSpeed, &Device::Meta::toInterfaceSpeed, &Device::Meta::toString>;
using HardwareText = EnumText<HardwareType, &HardwareTypeUtil::toHardwareType, &HardwareTypeUtil::toString>;

}  // namespace

// ---- Device::Meta -------------------------------------------------------------------------

Device::Meta::Meta() : _enabled(true), _interfaceSpeed(IS_Default), _hardwareType(HT_Unknown) {}

void Device::Meta::clear() {
    TMeta::clear();
    // assignMembers leaves credentials in place when its source has none, so they are removed here
    // explicitly.
    _credentials.clear();
}

Device::Meta::E_Endian Device::Meta::toEndian(const std::string& text) {
    // Only the exact text "big" is tested, so "Big" gives ENDIAN_Little. A missing member never
    // gets here: readMembers then sets ENDIAN_Big.
    return text == endianTexts[0] ? ENDIAN_Big : ENDIAN_Little;
}

const std::string& Device::Meta::toString(E_Endian endian) {
    switch (endian) {
    case ENDIAN_Big: return endianTexts[0];
    case ENDIAN_Little: return endianTexts[1];
    }
    return base::emptyString;
}

Device::Meta::E_InterfaceSpeed Device::Meta::toInterfaceSpeed(const std::string& text) {
    // Texts are compared whole and not parsed as numbers: "9600" finds IS_9600, while "09600" and
    // "57600" match no row and end as IS_Default.
    for (const auto& entry : speedTexts)
        if (entry.text == text) return entry.speed;
    return IS_Default;
}

const std::string& Device::Meta::toString(E_InterfaceSpeed speed) {
    for (const auto& entry : speedTexts)
        if (entry.speed == speed) return entry.text;
    // Reached by a value without a row, such as 57600 cast to the enum. A shared string is
    // returned because the result is a reference.
    return base::emptyString;
}

void Device::Meta::assignMembers(const Meta& other) {
    _enabled.copyFrom(other._enabled);
    _handle = other._handle;
    _interface.copyFrom(other._interface);
    _interfaceSpeed.copyFrom(other._interfaceSpeed);
    _hardwareType.copyFrom(other._hardwareType);
    _hardwareSubType.copyFrom(other._hardwareSubType);
    _hardwareId.copyFrom(other._hardwareId);
    _programId = other._programId;
    _uniqueId = other._uniqueId;
    _replacementId.copyFrom(other._replacementId);
    _serialNumber.copyFrom(other._serialNumber);
    _modelName.copyFrom(other._modelName);
    _location.copyFrom(other._location);
    _endian = other._endian;
    _address.reset(Owned<fragment::DeviceAddress>::copyOf(other._address.get()));
    // Unlike the address and the TCP/IP setup, credentials are replaced only when the other block
    // has some. A block with credentials that is assigned one without them keeps its own, so the
    // two can compare unequal afterwards.
    if (other._credentials.has()) _credentials.reset(Owned<fragment::Credentials>::copyOf(other._credentials.get()));
    _tcpIp.reset(Owned<fragment::TcpIpSetup>::copyOf(other._tcpIp.get()));
    _maxDynamicFb.copyFrom(other._maxDynamicFb);
    _maxDynamicDp.copyFrom(other._maxDynamicDp);
}

bool Device::Meta::equalsMembers(const Meta& other) const {
    return _enabled == other._enabled && _handle == other._handle && _interface == other._interface &&
           _interfaceSpeed == other._interfaceSpeed && _hardwareType == other._hardwareType &&
           _hardwareSubType == other._hardwareSubType && _hardwareId == other._hardwareId &&
           _programId == other._programId && _uniqueId == other._uniqueId &&
           _replacementId == other._replacementId && _serialNumber == other._serialNumber &&
           _modelName == other._modelName && _location == other._location && _endian == other._endian &&
           _address == other._address && _credentials == other._credentials && _tcpIp == other._tcpIp &&
           _maxDynamicFb == other._maxDynamicFb && _maxDynamicDp == other._maxDynamicDp;
}

void Device::Meta::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_enabled, _enabled);
    // Handle, program id, unique id and endian are plain fields without an absent state; the
    // writer gets them even when they hold their defaults.
    w.write(K::str_handle, _handle);
    w.write(K::str_interface, _interface);
    w.write<SpeedText>(K::str_interfaceSpeed, _interfaceSpeed);
    w.write<HardwareText>(K::str_hardwareType, _hardwareType);
    w.write(K::str_hardwareSubType, _hardwareSubType);
    w.write(K::str_hardwareId, _hardwareId);
    w.write(K::str_programId, _programId);
    w.write(K::str_uniqueId, _uniqueId);
    w.write(K::str_replacementId, _replacementId);
    w.write(K::str_serialNumber, _serialNumber);
    w.write(K::str_modelName, _modelName);
    w.write(K::str_location, _location);
    w.write<EndianText>(K::str_endian, _endian);
    w.write(K::str_address, _address);
    w.write(K::str_credentials, _credentials);
    w.write(K::str_tcpIp, _tcpIp);
    w.write(K::str_maxDynamicFb, _maxDynamicFb);
    w.write(K::str_maxDynamicDp, _maxDynamicDp);
}

// Most members fall back when missing: the handle to -1, the endian to ENDIAN_Big, the speed to
// absent. The two dynamic limits are kept instead, so a block with maxDynamicFb 10 still has 10
// after reading JSON without it. The chain stops at the first false: if the address is rejected,
// the members read before it are already new, while credentials, TCP/IP setup and limits keep
// their earlier values.
bool Device::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    const auto address = [&](const json::Value& v) {
        // The holder itself is passed, not the fragment in it, so this also works when the block
        // has no address yet. A false result ends the chain below.
        return fragment::DeviceAddress::readVariant(v, _address, r.stack());
    };
    // serialNumber is read before uniqueId; only the written order puts uniqueId first.
    return r.resetting(K::str_enabled, _enabled) && r.resetting(K::str_handle, _handle, -1) &&
           r.resetting(K::str_interface, _interface) &&
           r.resetting<SpeedText>(K::str_interfaceSpeed, _interfaceSpeed) &&
           r.resetting<HardwareText>(K::str_hardwareType, _hardwareType) &&
           r.resetting(K::str_hardwareSubType, _hardwareSubType) && r.resetting(K::str_hardwareId, _hardwareId) &&
           r.resetting(K::str_programId, _programId, base::emptyString) &&
           r.resetting(K::str_serialNumber, _serialNumber) &&
           r.resetting(K::str_uniqueId, _uniqueId, base::emptyString) &&
           r.resetting(K::str_replacementId, _replacementId) && r.resetting(K::str_modelName, _modelName) &&
           r.resetting(K::str_location, _location) && r.resetting<EndianText>(K::str_endian, _endian, ENDIAN_Big) &&
           r.custom(K::str_address, address) && r.nestedFresh(K::str_credentials, _credentials) &&
           r.nestedFresh(K::str_tcpIp, _tcpIp) && r.keeping(K::str_maxDynamicFb, _maxDynamicFb) &&
           r.keeping(K::str_maxDynamicDp, _maxDynamicDp);
}

// ---- Device -------------------------------------------------------------------------------

void Device::assignMembers(const Device& other) { _fb.copyFrom(other._fb); }

bool Device::equalsMembers(const Device& other) const { return _fb == other._fb; }

// The non-const getFb creates the map, so merely calling it on a device without one changes what
// is handed to the writer here.
void Device::writeMembers(json::Value& target) const { MemberWriter(target).write(K::str_fb, _fb); }

bool Device::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    // Delete differs from the way Command reads its states: a device read again from JSON without
    // "fb" loses its earlier map, and the const getFb then gives emptyFb.
    return MemberReader(source, stack).nested(K::str_fb, _fb, MemberReader::OnNull::Delete);
}

}  // namespace tesk::schema
