#pragma once
#include <string>

#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// When one logged status condition last went to fault and back to normal, as ISO time texts:
// {"toFault": "...", "toNormal": "..."}. Both are always written, empty when never set.
class LogStatus : public TSchema<LogStatus> {
public:
    LogStatus() = default;
    LogStatus(const LogStatus&) = default;
    LogStatus& operator=(const LogStatus& other) {
        assign(other);
        return *this;
    }

    const std::string& getToFault() const { return _toFault; }
    void setToFault(const std::string& time) { _toFault = time; }
    const std::string& getToNormal() const { return _toNormal; }
    void setToNormal(const std::string& time) { _toNormal = time; }

private:
    friend Schema;
    void assignMembers(const LogStatus& other);
    bool equalsMembers(const LogStatus& other) const;
    void writeMembers(json::Value& target) const;
    // A text replaces a time, null or missing keeps it; any other kind fails without a
    // message (a time read before it keeps its new value).
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    std::string _toFault;
    std::string _toNormal;
};

}  // namespace tesk::schema::fragment
