/*
 * Defines DriverNetwork's default destructor and an initialize() that does nothing.
 */
#include "ZOV_driver/DriverNetwork.h"

namespace tesk::lon_driver {

DriverNetwork::~DriverNetwork() = default;
void DriverNetwork::initialize() {}

}  // namespace tesk::lon_driver
