#pragma once
#include "tesk/driver/Device.h"
#include "tesk/driver/NetworkInterface.h"

namespace tesk::driver {

// A device that is its own network interface (the driver's default factory makes one for a
// device document whose type ends with "/NI/local.json"). Driver thread only.
class NetworkInterfaceDevice : public Device, public NetworkInterface {
public:
    NetworkInterfaceDevice();
    ~NetworkInterfaceDevice() override;

    // Only while its channel's interface document names a hardware path.
    [[nodiscard]] bool canTryGoOnline() const override;
    // Called on the interface itself, getScanner means the interface's own table.
    using NetworkInterface::getScanner;
};

}  // namespace tesk::driver
