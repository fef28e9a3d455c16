/*
 * Carries a driver's host, mode and required hardware between their members and JSON. Writing goes
 * through a MemberWriter and reading through a MemberReader that is handed the parsing stack. Both
 * enumerations travel as text: ModeCodec leads the mode through toMode and toString, while the
 * hardware type goes through HardwareTypeUtil. Unrecognised text lands on a default instead of
 * failing the read.
 */
#include "tesk/schema/Driver.h"

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/HardwareTypeUtil.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema {

using base::Logger;
using K = SchemaKeys;

namespace {

const std::string str_host("host");
const std::string str_requiredHardware("requiredHardware");
const std::string str_master("master");
const std::string str_slave("slave");
const std::string str_masterSlave("masterSlave");

// Every non-null kind is taken: a member that is no text reads as the empty text (with the
// value's warning) and so as masterSlave.
struct ModeCodec {
    static bool accepts(const json::Value& v) { return !v.isNull(); }
    static Driver::E_Mode read(const json::Value& v) { return Driver::toMode(v.asString()); }
    static void write(json::Value& target, Driver::E_Mode mode) { target = Driver::toString(mode); }
};

}  // namespace

// ---- Driver::Meta -------------------------------------------------------------------------

void Driver::Meta::writeMembers(json::Value& target) const { MemberWriter(target).write(str_host, _host); }

bool Driver::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    // The host is the only member this block adds, so the result of this one strict read is the
    // result of the whole method.
    return MemberReader(source, stack).strict(str_host, _host);
}

// ---- Driver -------------------------------------------------------------------------------

Driver::E_Mode Driver::toMode(const std::string& text) {
    // The comparison is exact and case-sensitive: "slave" gives 2, but "Slave" matches neither
    // line and ends up as 3.
    if (text == str_master) return MODE_Master;
    if (text == str_slave) return MODE_Slave;
    return MODE_MasterSlave;
}

const std::string& Driver::toString(E_Mode mode) {
    switch (mode) {
    case MODE_Master: return str_master;
    case MODE_Slave: return str_slave;
    case MODE_MasterSlave: return str_masterSlave;
    }
    // Reached by a number that is no enumerator, such as the 0 a cleared mode holds.
    return base::emptyString;
}

Driver::Driver() : _mode(MODE_MasterSlave), _requiredHardware(HT_Unknown) {}

void Driver::assignMembers(const Driver& other) {
    _mode.copyFrom(other._mode);
    _requiredHardware = other._requiredHardware;
}

bool Driver::equalsMembers(const Driver& other) const {
    return _mode == other._mode && _requiredHardware == other._requiredHardware;
}

void Driver::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write<ModeCodec>(K::str_mode, _mode);
    w.write(str_requiredHardware, HardwareTypeUtil::toString(_requiredHardware));
}

bool Driver::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    r.resetting<ModeCodec>(K::str_mode, _mode);
    const json::Value& hardware = r.member(str_requiredHardware);
    if (hardware.isNull()) {
        // The level test governs only the message; the reset to HT_Unknown runs at every log
        // level, so a value from before this read does not survive a missing member.
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("Driver::fromJson - Missing required field %s\n", str_requiredHardware.c_str());
        _requiredHardware = HT_Unknown;
    } else {
        // Unknown text also gives HT_Unknown, but without the warning above: "RS-485" becomes
        // HT_RS485, "rs-485" becomes HT_Unknown.
        _requiredHardware = HardwareTypeUtil::toHardwareType(hardware.asString());
    }
    return true;
}

}  // namespace tesk::schema
