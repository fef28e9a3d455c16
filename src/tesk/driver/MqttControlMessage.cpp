/*
 * Defines the virtual destructor out of line; the message carries only data.
 */
#include "tesk/driver/MqttControlMessage.h"

namespace tesk::driver {

MqttControlMessage::~MqttControlMessage() = default;

}  // namespace tesk::driver
