#pragma once
#include <cstdint>
#include <string>

#include "tesk/driver/Channel.h"

namespace tesk::lon_driver {

// The LON driver's channel document: one LON channel (a transceiver segment behind an
// interface, or an IP channel), typed "/~/type/channel/LON/" + sub type, its channel id the
// configuration's handle. This holds what the driver core reads of a channel; the channel's
// own life cycle, timing rules and scan are added in place of the hooks.
class DriverChannel : public driver::Channel {
public:
    static const std::string typePrefix;  // "/~/type/channel/LON/"

    DriverChannel() = default;
    ~DriverChannel() override;

    // The type less the prefix; empty when the type does not begin with it.
    std::string getSubType() const;
    bool isIp70() const { return getSubType() == "IP-70"; }
    bool isIp852() const { return getSubType() == "IP-852"; }
    // The handle; -1 without configuration.
    int32_t getChannelId() const;
    // 201 - channel id (not below -1); -1 for a channel id below 1.
    int32_t getSubnetId() const;
    // The channel number in the label's brackets ("FT-10[3]" -> 3); -1 when none.
    int32_t getLabelChannelId() const;
    // The channel's transaction timing; the arguments keep their values where it sets none.
    void getTimeoutAndRetryCount(int32_t& timerMs, int32_t& retries) const;

    // The subnet of the first device on this channel that is the local NI or a router's far
    // side; -1 when none or without driver.
    int32_t getRouterSubnetId() const;

    // Hook of the channel's derived settings (timing and members from its transceiver type).
    virtual void initialize();
};

}  // namespace tesk::lon_driver
