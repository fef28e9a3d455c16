/*
 * Copies, compares, writes and reads the two time texts of a status condition as plain strings,
 * without parsing them as times.
 */
#include "tesk/schema/fragment/LogStatus.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment {

using K = SchemaKeys;

void LogStatus::assignMembers(const LogStatus& other) {
    _toFault = other._toFault;
    _toNormal = other._toNormal;
}

// Compares the texts themselves: "10:00Z" and "10:00:00Z" name the same time but are unequal here.
bool LogStatus::equalsMembers(const LogStatus& other) const {
    return _toFault == other._toFault && _toNormal == other._toNormal;
}

void LogStatus::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_toFault, _toFault);
    w.write(K::str_toNormal, _toNormal);
}

// The order matters on failure: when toFault fails, toNormal is not looked at and keeps its old
// text.
bool LogStatus::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    return r.strict(K::str_toFault, _toFault) && r.strict(K::str_toNormal, _toNormal);
}

}  // namespace tesk::schema::fragment
