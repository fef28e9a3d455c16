/*
 * Holds the out-of-line destructor of the otherwise header-only driver interface.
 */
#include "ZOV_driver/lon/LonDriverServices.h"

namespace tesk::lon_driver {

LonDriverServices::~LonDriverServices() = default;

}  // namespace tesk::lon_driver
