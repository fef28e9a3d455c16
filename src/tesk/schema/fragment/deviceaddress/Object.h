#pragma once
#include "tesk/json/Value.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/fragment/DeviceAddress.h"

namespace tesk::schema::fragment::deviceaddress {

// A device address that is a JSON object whose members belong to the bus driver that fills
// it (domains, subnet, node and the like).
class Object : public TSchema<Object, DeviceAddress> {
public:
    using Map = base::TJsonMap<json::Value>;

    Object() = default;
    Object(const Object&) = default;
    ~Object() override;
    Object& operator=(const Object& other) {
        assign(other);
        return *this;
    }

    Map& getValue() { return _value; }
    const Map& getValue() const { return _value; }

private:
    friend Schema;
    void assignMembers(const Object& other) { _value.copyFrom(other._value); }
    bool equalsMembers(const Object& other) const { return _value.equals(other._value); }
    void writeMembers(json::Value& target) const { _value.toJson(target); }
    // Null fails with "must not be null"; otherwise the map's own read.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack) {
        return !isNullRefused(source, stack) && _value.fromJson(source, stack);
    }

    Map _value;
};

}  // namespace tesk::schema::fragment::deviceaddress
