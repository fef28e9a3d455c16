/*
 * Defines the defaulted destructor out of line, in this one place.
 */
#include "ZOV_driver/LonChannelServices.h"

namespace tesk::lon_driver {

LonChannelServices::~LonChannelServices() = default;

}  // namespace tesk::lon_driver
