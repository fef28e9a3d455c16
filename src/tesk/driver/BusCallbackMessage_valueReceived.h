#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "tesk/driver/BusCallbackMessage.h"

namespace tesk::json {
class Value;
}

namespace tesk::driver {

// A value read from the bus (or computed by an app) for a datapoint. Owns the value until it
// is released, and a copy of the value type.
class BusCallbackMessage_valueReceived : public BusCallbackMessage {
public:
    // rid: the datapoint's. Takes over value (may be null); copies the value type when one is
    // given.
    BusCallbackMessage_valueReceived(int64_t rid, bool success, bool invalid, json::Value* value,
                                     const std::string* valueType = nullptr);
    ~BusCallbackMessage_valueReceived() override;

    bool getSuccess() const { return _success; }
    bool getInvalid() const { return _invalid; }
    // Null when none was given.
    const json::Value* getValue() const { return _value.get(); }
    // Hands the value to the caller; the message is left without.
    [[nodiscard]] json::Value* releaseValue();
    // Null when none was given.
    const std::string* getValueType() const { return _valueType.get(); }

private:
    bool _success;
    bool _invalid;
    std::unique_ptr<json::Value> _value;
    std::unique_ptr<std::string> _valueType;
};

}  // namespace tesk::driver
