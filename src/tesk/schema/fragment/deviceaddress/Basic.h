#pragma once
#include <cstdint>

#include "tesk/schema/fragment/DeviceAddress.h"

namespace tesk::schema::fragment::deviceaddress {

// A device address that is one integer. Only signed 32-bit values are kept: a read of a
// larger number fails rather than storing a value that would be written back cut short.
class Basic : public TSchema<Basic, DeviceAddress> {
public:
    Basic() = default;
    Basic(const Basic&) = default;
    ~Basic() override;
    Basic& operator=(const Basic& other) {
        assign(other);
        return *this;
    }

    // The low 32 bits of the value, signed.
    int32_t getValue() const { return static_cast<int32_t>(static_cast<uint32_t>(_value)); }
    void setValue(int32_t value) { _value = value; }

private:
    friend Schema;
    void assignMembers(const Basic& other) { _value = other._value; }
    bool equalsMembers(const Basic& other) const { return _value == other._value; }
    void writeMembers(json::Value& target) const;
    // Null fails with "must not be null"; a number outside the signed 32-bit range fails with
    // "out of range (-2147483648..2147483647)" and leaves the value; any other kind is taken
    // by its integer reading.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    int64_t _value = 0;
};

}  // namespace tesk::schema::fragment::deviceaddress
