#pragma once
#include "tesk/driver/Network.h"

namespace tesk::lon_driver {

// The LON driver's network document ("/~/type/network/LON"): the LON domain and the
// management service of the driver's devices. The network's own handling of its settings and
// service commands is added in place of the hook.
class DriverNetwork : public driver::Network {
public:
    DriverNetwork() = default;
    ~DriverNetwork() override;

    // Hook of the network's derived settings.
    virtual void initialize();
};

}  // namespace tesk::lon_driver
