#pragma once
#include "platform/LonStack/ip/LtIpPktHeader.h"

// A request packet (types 96, 99, 100, 102, 104, 244, 247, 249, 251): date-time, reason,
// request id, segment id, since-date-time, IPv4 address.
class LtIpRequest : public LtIpPktHeader {
public:
    static constexpr int kBodySize = 16;
    uint32_t m_dateTime = 0;
    uint8_t m_reason = 0;
    uint16_t m_requestId = 0;
    uint8_t m_segmentId = 0;
    uint32_t m_since = 0;
    uint32_t m_ipAddress = 0;

protected:
    int bodySize() const override { return kBodySize; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};

// Request channel routing (104).
class LtIpReqChnRouting : public LtIpRequest {
public:
    LtIpReqChnRouting() { m_packetType = PKTTYPE_REQCHNROUTING; }
};
