/*
 * Defines the virtual destructor, through which a derived app message can be deleted.
 */
#include "tesk/driver/AppMessage.h"

namespace tesk::driver {

AppMessage::~AppMessage() = default;

}  // namespace tesk::driver
