#pragma once
#include "ZOV_driver/cfgsrv/CLtipNode.h"
#include "ZOV_driver/cfgsrv/LtipDeviceList.h"

namespace tesk::lon_ltip_config_server {

class CLtipChannel;
class CLtipDev;

// A NAT device behind which routers sit; owned by the channel's NAT list. Its device list
// does not own the routers (the channel's does).
class CLtipNATDevice : public CLtipNode {
public:
    explicit CLtipNATDevice(CLtipChannel* channel) : m_pChannel(channel) {}
    // Removes the router here and from the channel's device list, marks the channel changed
    // and, with the flag, deletes it. 1 when the router was behind this device.
    int RemoveDev(CLtipDev* dev, bool deleteIt);
    // The router whose seen source port is port and has not expired.
    CLtipDev* FindDevBySeenPort(uint16_t port) const;
    // Routers that are enabled and have an address.
    int CountEnabled() const;
    void Serialize(CArchive& ar) override;

    LtipDeviceList m_devices;
    CLtipChannel* m_pChannel;
};

}  // namespace tesk::lon_ltip_config_server
