/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "ZOV_driver/lon/LonChannelServices.h"

namespace tesk::lon_driver {

LonChannelServices::~LonChannelServices() = default;

}  // namespace tesk::lon_driver
