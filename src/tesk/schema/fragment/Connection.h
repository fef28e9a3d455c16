#pragma once
#include <string>

#include "tesk/json/Value.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// How a bus driver realises a complex forward: a free JSON object with a "type" member, in
// which the driver keeps its own details; members other than "type" and "error" are carried
// untouched. Reading stores the value as it is, whatever its kind.
class Connection : public TSchema<Connection> {
public:
    static const std::string sType;          // "type"
    static const std::string sError;         // "error"
    static const std::string sType_default;  // "/~/type/connection"

    // {"type": "/~/type/connection"}.
    Connection();
    Connection(const Connection&) = default;
    ~Connection() override;
    Connection& operator=(const Connection& other) {
        assign(other);
        return *this;
    }

    json::Value& operator()() { return _value; }
    const json::Value& operator()() const { return _value; }

    // The "type" text, or the empty text when there is no string member of that name.
    const std::string& getType() const;
    // Makes the value an object when it is none.
    void setType(const std::string& type) { _value[sType] = type; }
    bool hasError() const;
    // The "error" text, or null when there is no string member of that name.
    const std::string* getError() const;
    void setError(const std::string& error) { _value[sError] = error; }
    void clearError() { _value.removeProperty(sError); }

private:
    friend Schema;
    void assignMembers(const Connection& other) { _value = other._value; }
    bool equalsMembers(const Connection& other) const { return _value == other._value; }
    // "type" first (the empty text unless a string is stored), "error" second when the value
    // has one (the empty text unless a string), then every other member in its order.
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack&) {
        _value = source;
        return true;
    }

    json::Value _value;
};

}  // namespace tesk::schema::fragment
