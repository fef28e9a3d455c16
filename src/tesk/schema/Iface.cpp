/*
 * Copies, compares, writes and reads the meta block of a hardware interface. Class and hardware
 * type cross as text through EnumText codecs, and AnyKind widens what a codec takes when reading.
 * Two texts go through the stricter textOrNothing, and the USB block is built by a handler of its
 * own. Reading is one chain of conditions, so its order decides what has been stored when a member
 * fails.
 */
#include "tesk/schema/Iface.h"

#include "tesk/base/EmptyString.h"
#include "tesk/schema/AnyKind.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/HardwareTypeUtil.h"
#include "tesk/schema/MemberCodec.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema {

using K = SchemaKeys;

namespace {

const std::string str_class = "class";
const std::string str_devPath = "devPath";
const std::string str_hardwarePath = "hardwarePath";
const std::string str_vendorId = "vendorId";
const std::string str_speed = "speed";
const std::string str_serial = "serial";
const std::string str_driverType = "driverType";
const std::string str_usb = "usb";

const std::string classTexts[] = {"tty", "net"};

using ClassText = EnumText<Iface::Meta::Class, &Iface::Meta::toClass, &Iface::Meta::toString>;
using HardwareTypeText = EnumText<HardwareType, &HardwareTypeUtil::toHardwareType, &HardwareTypeUtil::toString>;
using AnyText = AnyKind<MemberCodec<std::string>>;
using AnyInt32 = AnyKind<MemberCodec<int32_t>>;

// A text sets the member, null or missing keeps it, any other kind fails without a message.
bool textOrNothing(MemberReader& r, const std::string& key, Owned<std::string>& member) {
    const json::Value& v = r.member(key);
    if (v.isNull()) return true;
    // The false ends the chain in readMembers, so this member stays as it was and the members
    // after it are not read.
    if (!v.isString()) return false;
    member.set(v.asString());
    return true;
}

}  // namespace

Iface::Meta::Class Iface::Meta::toClass(const std::string& text) {
    return text == classTexts[1] ? CLASS_Net : CLASS_Tty;
}

const std::string& Iface::Meta::toString(Class ifaceClass) {
    switch (ifaceClass) {
    case CLASS_Tty: return classTexts[0];
    case CLASS_Net: return classTexts[1];
    }
    return base::emptyString;
}

// The copy constructor is defaulted and does not pass through here. A new member left out of this
// list would be copied on construction but not by this method; it also needs its line in the
// comparing, writing and reading methods below.
void Iface::Meta::assignMembers(const Meta& other) {
    _class = other._class;
    _devPath.copyFrom(other._devPath);
    _hardwarePath.copyFrom(other._hardwarePath);
    _hardwareType.copyFrom(other._hardwareType);
    _hardwareSubType.copyFrom(other._hardwareSubType);
    _vendorId.copyFrom(other._vendorId);
    _speed.copyFrom(other._speed);
    _serial.copyFrom(other._serial);
    _uniqueId.copyFrom(other._uniqueId);
    _programId.copyFrom(other._programId);
    _driverType.copyFrom(other._driverType);
    _usb.copyFrom(other._usb);
}

bool Iface::Meta::equalsMembers(const Meta& other) const {
    return _class == other._class && _devPath == other._devPath && _hardwarePath == other._hardwarePath &&
           _hardwareType.equalsByPresence(other._hardwareType) && _hardwareSubType == other._hardwareSubType &&
           _vendorId == other._vendorId && _speed == other._speed && _serial == other._serial &&
           _uniqueId == other._uniqueId && _programId == other._programId && _driverType == other._driverType &&
           _usb == other._usb;
}

void Iface::Meta::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write<ClassText>(str_class, _class);
    w.write(str_devPath, _devPath);
    w.write(str_hardwarePath, _hardwarePath);
    w.write<HardwareTypeText>(K::str_hardwareType, _hardwareType);
    w.write(K::str_hardwareSubType, _hardwareSubType);
    w.write(str_vendorId, _vendorId);
    w.write(str_speed, _speed);
    w.write(str_serial, _serial);
    w.write(K::str_uniqueId, _uniqueId);
    w.write(K::str_programId, _programId);
    w.write(str_driverType, _driverType);
    w.write(str_usb, _usb);
}

bool Iface::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    const auto usb = [&](const json::Value& v) {
        // Anything but an object counts as success and leaves the present USB block in place.
        if (!v.isObject()) return true;
        // An object starts from a fresh block, so values of the old one do not linger where the
        // JSON has no member for them. The replacement comes before parsing, so the old block is
        // gone even if fromJson fails.
        _usb.reset(new fragment::IfaceUSB());
        return _usb.get()->fromJson(v, r.stack());
    };
    // Evaluation runs left to right and nothing is rolled back. With a number under "programId",
    // for example, the paths and the serial are already taken over, while "driverType" and "usb"
    // are never looked at.
    return r.keeping<AnyKind<ClassText>>(str_class, _class) && r.keeping<AnyText>(str_devPath, _devPath) &&
           r.keeping<AnyText>(str_hardwarePath, _hardwarePath) &&
           r.keeping<AnyKind<HardwareTypeText>>(K::str_hardwareType, _hardwareType) &&
           r.keeping<AnyText>(K::str_hardwareSubType, _hardwareSubType) &&
           r.keeping<AnyInt32>(str_vendorId, _vendorId) && r.keeping(str_speed, _speed) &&
           r.keeping<AnyText>(str_serial, _serial) && r.keeping<AnyText>(K::str_uniqueId, _uniqueId) &&
           textOrNothing(r, K::str_programId, _programId) && textOrNothing(r, str_driverType, _driverType) &&
           r.custom(str_usb, usb);
}

}  // namespace tesk::schema
