/*
 * Defines the defaulted destructor out of line, in this one place.
 */
#include "ZOV_driver/LonDriverMessage.h"

namespace tesk::lon_driver {

LonDriverMessage::~LonDriverMessage() = default;

}  // namespace tesk::lon_driver
