#pragma once
#include <cstdint>

#include "tesk/schema/TJsonArray.h"
#include "tesk/schema/fragment/DeviceAddress.h"

namespace tesk::schema::fragment::deviceaddress {

// A device address that is an array of integers.
class Extended : public TSchema<Extended, DeviceAddress> {
public:
    using Array = base::TJsonArray<int64_t>;

    Extended() = default;
    Extended(const Extended&) = default;
    ~Extended() override;
    Extended& operator=(const Extended& other) {
        assign(other);
        return *this;
    }

    Array& getValue() { return _value; }
    const Array& getValue() const { return _value; }

private:
    friend Schema;
    void assignMembers(const Extended& other) { _value.copyFrom(other._value); }
    bool equalsMembers(const Extended& other) const { return _value.equals(other._value); }
    void writeMembers(json::Value& target) const { _value.toJson(target); }
    // Null fails with "must not be null"; otherwise the array's own read.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack) {
        return !isNullRefused(source, stack) && _value.fromJson(source, stack);
    }

    Array _value;
};

}  // namespace tesk::schema::fragment::deviceaddress
