/*
 * Defines the destructors of the bus reports and the ownership of a received value, which the
 * message takes over and may pass on once.
 */
#include "tesk/driver/BusCallbackMessage.h"

#include "tesk/driver/BusCallbackMessage_continueCalls.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/BusCallbackMessage_writeAcknowledge.h"
#include "tesk/json/Value.h"

namespace tesk::driver {

BusCallbackMessage::~BusCallbackMessage() = default;
BusCallbackMessage_continueCalls::~BusCallbackMessage_continueCalls() = default;
BusCallbackMessage_writeAcknowledge::~BusCallbackMessage_writeAcknowledge() = default;

// The type text is copied because the caller's string may be gone when the message is processed;
// null stays null, distinct from an empty text.
BusCallbackMessage_valueReceived::BusCallbackMessage_valueReceived(int64_t rid, bool success, bool invalid,
                                                                   json::Value* value, const std::string* valueType)
    : BusCallbackMessage(rid), _success(success), _invalid(invalid), _value(value),
      _valueType(valueType != nullptr ? new std::string(*valueType) : nullptr) {}

// The unique_ptr needs the complete json::Value here to delete it.
BusCallbackMessage_valueReceived::~BusCallbackMessage_valueReceived() = default;

json::Value* BusCallbackMessage_valueReceived::releaseValue() { return _value.release(); }

}  // namespace tesk::driver
