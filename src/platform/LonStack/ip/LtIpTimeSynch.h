/*
 * Holds a packet body of four 32-bit times; the type starts as a request, so a response must
 * change m_packetType.
 */
#pragma once
#include "platform/LonStack/ip/LtIpPktHeader.h"

// Time synchronisation request (241) and response (242).
class LtIpTimeSynch : public LtIpPktHeader {
public:
    LtIpTimeSynch() { m_packetType = PKTTYPE_TIMESYNCHREQ; }
    uint32_t m_dateTime = 0;
    uint32_t m_dateTimeResponse = 0;
    uint32_t m_timestampRequest = 0;
    uint32_t m_timestampResponse = 0;

protected:
    // Four fields of 4 bytes, matching buildBody.
    int bodySize() const override { return 16; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
