#pragma once
#include "platform/LonStack/ip/LtIpPktHeader.h"

// Vendor mode (248): mode value, standard-mode byte and the NAT address the router sits behind.
class LtIpEchMode : public LtIpPktHeader {
public:
    LtIpEchMode() { m_packetType = PKTTYPE_ECHMODE; m_vendorCode = 1; }
    uint32_t m_dateTime = 0;
    uint8_t m_mode = 0;
    uint8_t m_standardMode = 0;
    uint32_t m_natAddress = 0;

protected:
    int bodySize() const override { return 12; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
