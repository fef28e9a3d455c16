/*
 * Defines the destructor of the control message base outside its class.
 */
#include "tesk/driver/ControlMessage.h"

namespace tesk::driver {

ControlMessage::~ControlMessage() = default;

}  // namespace tesk::driver
