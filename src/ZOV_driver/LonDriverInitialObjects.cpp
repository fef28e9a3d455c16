// The LON objects the driver makes itself: network, IP channel, interface channels, the local
// network interface and the router pairs of the interfaces.
#include "ZOV_driver/LonDriver.h"
#include "tesk/base/Logger.h"

namespace tesk::lon_driver {

using base::Logger;

void LonDriver::checkInitialObjects() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonDriver::checkInitialObjects]Enter\n");
}

}  // namespace tesk::lon_driver
