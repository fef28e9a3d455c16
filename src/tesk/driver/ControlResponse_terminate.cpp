/*
 * Defines the destructor of the terminate answer outside its class.
 */
#include "tesk/driver/ControlResponse_terminate.h"

namespace tesk::driver {

ControlResponse_terminate::~ControlResponse_terminate() = default;

}  // namespace tesk::driver
