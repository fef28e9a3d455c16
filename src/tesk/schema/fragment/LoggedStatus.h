#pragma once
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/LogStatus.h"

namespace tesk::schema::fragment {

// The logged status conditions of a device: condition name -> LogStatus, in insertion order,
// written as {"loggedStatus": {name: {...}, ...}} ({} when there are none).
class LoggedStatus : public TSchema<LoggedStatus> {
public:
    // Owns its entries.
    using LogStatusMap = base::TJsonMap<LogStatus>;

    LoggedStatus() = default;
    LoggedStatus(const LoggedStatus&) = default;
    LoggedStatus& operator=(const LoggedStatus& other) {
        assign(other);
        return *this;
    }

    LogStatusMap& getLogStatus() { return _logStatus; }
    const LogStatusMap& getLogStatus() const { return _logStatus; }

private:
    friend Schema;
    void assignMembers(const LoggedStatus& other);
    bool equalsMembers(const LoggedStatus& other) const;
    void writeMembers(json::Value& target) const;
    // The map is emptied and refilled from "loggedStatus"; null or missing leaves it empty.
    // A condition that fails its read ends the read and stays in the map.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    LogStatusMap _logStatus;
};

}  // namespace tesk::schema::fragment
