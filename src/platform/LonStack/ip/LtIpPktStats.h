/*
 * Defines the statistics packet with a body of fixed size: 8 bytes of leading fields plus 30 * 4 =
 * 120 bytes of counters, 128 in all, so changing kStatCount changes the wire format.
 */
#pragma once
#include "platform/LonStack/ip/LtIpPktHeader.h"

// Statistics (112): date-time, request id, segment id, form, then 30 32-bit counters
// (120 bytes).
class LtIpPktStats : public LtIpPktHeader {
public:
    static constexpr int kStatCount = 30;
    static constexpr int kStatBytes = kStatCount * 4;
    LtIpPktStats() { m_packetType = PKTTYPE_STATISTICS; }
    uint32_t m_dateTime = 0;
    uint16_t m_requestId = 0;
    uint8_t m_segmentId = 0;
    uint8_t m_form = 0;
    uint32_t m_stats[kStatCount] = {};

protected:
    int bodySize() const override { return 8 + kStatBytes; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
