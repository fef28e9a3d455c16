/*
 * Keeps the message base's destructor out of line; deletion is virtual.
 */
#include "ZOV_driver/lon/LonDriverMessage.h"

namespace tesk::lon_driver {

LonDriverMessage::~LonDriverMessage() = default;

}  // namespace tesk::lon_driver
