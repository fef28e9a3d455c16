/*
 * Passes a terminate message to the driver's handleTerminate when the message is executed.
 */
#include "tesk/driver/ControlMessage_terminate.h"

#include "tesk/driver/Driver.h"

namespace tesk::driver {

ControlMessage_terminate::~ControlMessage_terminate() = default;

void ControlMessage_terminate::execute(Driver& driver) { driver.handleTerminate(*this); }

}  // namespace tesk::driver
