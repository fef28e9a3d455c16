#pragma once
#include "platform/LonStack/ip/LtIpPktHeader.h"

// Vendor device id (250): the address, NAT address and port a device is known by.
class LtIpEchDeviceId : public LtIpPktHeader {
public:
    LtIpEchDeviceId() { m_packetType = PKTTYPE_ECHDEVID; m_vendorCode = 1; }
    uint32_t m_dateTime = 0;
    uint32_t m_ipAddress = 0;
    uint32_t m_natAddress = 0;
    uint16_t m_port = 0;

protected:
    int bodySize() const override { return 16; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
