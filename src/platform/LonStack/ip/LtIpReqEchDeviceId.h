#pragma once
#include "platform/LonStack/ip/LtIpRequest.h"

// Vendor device-id request (251): the request plus the sender's own port.
class LtIpReqEchDeviceId : public LtIpRequest {
public:
    LtIpReqEchDeviceId() { m_packetType = PKTTYPE_REQECHDEVID; m_vendorCode = 1; }
    uint16_t m_port = 0;

protected:
    int bodySize() const override { return kBodySize + 4; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
