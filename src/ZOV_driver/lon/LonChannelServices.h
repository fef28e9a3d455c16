#pragma once
#include <cstdint>
#include <string>

namespace tesk::lon_driver {

class DriverDevice;

// What a LON device asks of its LON channel. The LON channel class implements this beside
// tesk::driver::Channel; a device on a channel that does not implement it has no LON channel.
// Driver thread only.
class LonChannelServices {
public:
    virtual ~LonChannelServices();

    // The channel's "iface" link text, else its "niface" link text; empty when neither.
    [[nodiscard]] virtual std::string getIfaceOrNiface() const = 0;
    // The interface text of the channel (empty when none), whether it uses IP and whether it
    // is an IzoT channel.
    virtual void getInterface(std::string& text, bool& useIp, bool& izot) const = 0;
    // The channel's LonTalk transaction timing; the arguments keep their values where the
    // channel sets none.
    virtual void getTimeoutAndRetryCount(int32_t& timerMs, int32_t& retries) const = 0;
    // Subnet of the channel's first network interface or router device; -1 when none.
    [[nodiscard]] virtual int32_t getRouterSubnetId() const = 0;
    // 201 minus the channel id; -1 without channel id.
    [[nodiscard]] virtual int32_t getSubnetId() const = 0;
    // Another device of the channel than device is the local NI or a router's far side.
    [[nodiscard]] virtual bool hasOtherNiOrRouter(const DriverDevice& device) const = 0;
};

}  // namespace tesk::lon_driver
