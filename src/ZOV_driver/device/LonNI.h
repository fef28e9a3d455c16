#pragma once
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/driver/NetworkInterface.h"

namespace tesk::lon_driver {

// The driver's own network interface towards the LON world (a device document whose type
// ends with "/NI/local.json"): a LON device that is also the framework's network interface,
// so that the channel scan's blocks hang below it in its scanner table. When its document is
// created the device code records it as the driver's local NI. Driver thread only.
class LonNI : public DriverDevice, public driver::NetworkInterface {
public:
    LonNI();
    // Leaves the driver's local NI record before the interface part goes.
    ~LonNI() override;
    LonNI(const LonNI&) = delete;
    LonNI& operator=(const LonNI&) = delete;

    // A LON device's service commands, as DriverDevice answers them.
    void onServiceCommand(driver::Command& command) override;

    // Called on the interface itself, getScanner means the interface's own table.
    using NetworkInterface::getScanner;
};

}  // namespace tesk::lon_driver
