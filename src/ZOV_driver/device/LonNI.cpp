#include "ZOV_driver/device/LonNI.h"

#include "ZOV_driver/lon/LonDriverServices.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"

namespace tesk::lon_driver {

using base::Logger;

LonNI::LonNI() : DriverDevice(), NetworkInterface(static_cast<driver::Device&>(*this)) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonNI::LonNI] CTOR\n");
}

LonNI::~LonNI() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonNI::~LonNI] DTOR\n");
    // The interface part's end asks the channels for their interface, which they find through
    // the driver's record: it must not name a device that is half gone.
    if (LonDriverServices* lon = getLonDriver(); lon != nullptr && lon->getLocalNI() == this) lon->setLocalNI(nullptr);
}

void LonNI::onServiceCommand(driver::Command& command) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonNI::onServiceCommand]Enter (%s)\n", command.getName().c_str());
    DriverDevice::onServiceCommand(command);
}

}  // namespace tesk::lon_driver
