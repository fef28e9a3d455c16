/*
 * Joins a device and its network interface in one object that logs its creation and destruction.
 */
#include "tesk/driver/NetworkInterfaceDevice.h"

#include "tesk/base/Logger.h"

namespace tesk::driver {

using base::Logger;

// Device is the first base, so it is built before the interface uses it and destroyed after it.
NetworkInterfaceDevice::NetworkInterfaceDevice() : Device(), NetworkInterface(static_cast<Device&>(*this)) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[NetworkInterfaceDevice::CTOR]\n");
}

NetworkInterfaceDevice::~NetworkInterfaceDevice() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[NetworkInterfaceDevice::DTOR]\n");
}

bool NetworkInterfaceDevice::canTryGoOnline() const { return !getIfaceHardwarePath().empty(); }

}  // namespace tesk::driver
