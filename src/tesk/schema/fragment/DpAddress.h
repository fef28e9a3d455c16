#pragma once
#include <cstdint>

#include "tesk/json/Value.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// The bus address of a datapoint: a JSON value that is only ever null (the default), an
// integer or an object. Its meaning belongs to the bus side. A read never fails: a value of
// another kind is logged and ignored.
class DpAddress : public TSchema<DpAddress> {
public:
    DpAddress() = default;
    DpAddress(const DpAddress&) = default;
    ~DpAddress() override;
    DpAddress& operator=(const DpAddress& other) {
        assign(other);
        return *this;
    }
    // Copies an object, null or integer; any other kind leaves the address unchanged and
    // logs a warning.
    DpAddress& operator=(const json::Value& value);
    DpAddress& operator=(int64_t value);

    bool isInteger() const { return _value.isInteger(); }
    bool isObject() const { return _value.isObject(); }
    // The integer, or -1 when the address holds none.
    int64_t getInteger() const { return _value.isInteger() ? _value.asInt64() : -1; }
    const json::Value& getObject() const { return _value; }
    json::Value& getObject() { return _value; }

private:
    friend Schema;
    void assignMembers(const DpAddress& other) { _value = other._value; }
    bool equalsMembers(const DpAddress& other) const { return _value == other._value; }
    void writeMembers(json::Value& target) const { target = _value; }
    bool readMembers(const json::Value& source, base::JsonParsingStack&) {
        *this = source;
        return true;
    }

    json::Value _value;
};

}  // namespace tesk::schema::fragment
