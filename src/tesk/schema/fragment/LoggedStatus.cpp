/*
 * Connects the map of conditions with its one JSON member; copying, comparing and writing are
 * handed to the map, and only the read adds a rule of its own, for null.
 */
#include "tesk/schema/fragment/LoggedStatus.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment {

using K = SchemaKeys;

void LoggedStatus::assignMembers(const LoggedStatus& other) { _logStatus = other._logStatus; }

bool LoggedStatus::equalsMembers(const LoggedStatus& other) const { return _logStatus.equals(other._logStatus); }

void LoggedStatus::writeMembers(json::Value& target) const { MemberWriter(target).write(K::str_loggedStatus, _logStatus); }

bool LoggedStatus::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    return r.custom(K::str_loggedStatus, [&](const json::Value& member) {
        // Null clears the map here instead of going to fromJson, so conditions from an earlier
        // read do not survive; a missing member takes this path too.
        if (member.isNull()) {
            _logStatus.clear();
            return true;
        }
        return _logStatus.fromJson(member, stack);
    });
}

}  // namespace tesk::schema::fragment
