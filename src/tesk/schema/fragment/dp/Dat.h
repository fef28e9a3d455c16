#pragma once
#include <cstdint>
#include <string>

#include "tesk/json/Value.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment::dp {

// The value document of a datapoint ("dat"): the value with its status flags, time stamps and
// the status number of the bus side. What the driver stores when the bus reports a value and
// sends outward as the datapoint's "/dat".
class Dat : public TSchema<Dat> {
public:
    using StatusMap = base::TJsonMap<bool>;

    // Empty status, lastUpdate "", value null, everything else absent.
    Dat() = default;
    Dat(const Dat&) = default;
    ~Dat() override;
    Dat& operator=(const Dat& other) {
        assign(other);
        return *this;
    }

    // Flag name -> true; a cleared flag is no member.
    StatusMap& getStatus() { return _status; }
    const StatusMap& getStatus() const { return _status; }
    bool hasStatus() const { return !_status.empty(); }

    // Optional texts: get gives the text or null (this document keeps it).
    bool hasValueType() const { return _valueType.has(); }
    const std::string* getValueType() const { return _valueType.get(); }
    void setValueType(const std::string& text) { _valueType.set(text); }
    void clearValueType() { _valueType.clear(); }

    bool hasLogtime() const { return _logtime.has(); }
    const std::string* getLogtime() const { return _logtime.get(); }
    void setLogtime(const std::string& text) { _logtime.set(text); }
    void clearLogtime() { _logtime.clear(); }

    bool hasException() const { return _exception.has(); }
    // The exception or null; this document keeps it.
    const json::Value* getException() const { return _exception.get(); }
    json::Value* getException() { return _exception.get(); }
    // Stores a copy.
    void setException(const json::Value& exception) { _exception.set(exception); }
    void clearException() { _exception.clear(); }

    // True when the text is not empty.
    bool hasLastUpdate() const { return !_lastUpdate.empty(); }
    const std::string& getLastUpdate() const { return _lastUpdate; }
    void setLastUpdate(const std::string& lastUpdate) { _lastUpdate = lastUpdate; }

    json::Value& getValue() { return _value; }
    const json::Value& getValue() const { return _value; }
    // Stores a copy.
    void setValue(const json::Value& value) { _value = value; }
    // Takes over the content of value and deletes it (this document takes ownership); null
    // makes the value null.
    void setValue(json::Value* value);

    bool hasRawStatus() const { return _rawStatus.has(); }
    int32_t getRawStatus() const { return _rawStatus.get(); }
    void setRawStatus(int32_t rawStatus) { _rawStatus.set(rawStatus); }
    void clearRawStatus() { _rawStatus.clear(); }

private:
    friend Schema;
    void assignMembers(const Dat& other);
    bool equalsMembers(const Dat& other) const;
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    StatusMap _status;
    Owned<std::string> _valueType;
    Owned<std::string> _logtime;
    Owned<json::Value> _exception;
    std::string _lastUpdate;
    json::Value _value;
    Optional<int32_t> _rawStatus;
};

}  // namespace tesk::schema::fragment::dp
