#pragma once
#include <vector>

#include "platform/LonStack/ip/LtIpPktHeader.h"

// One segment (127) of a packet too large for one datagram: date-time, request id,
// segment number (consecutive), flags (bit 0: last segment, bit 1: first segment) and a
// piece of the packet.
class LtIpSegment : public LtIpPktHeader {
public:
    static constexpr uint8_t kLast = 0x01;
    static constexpr uint8_t kFirst = 0x02;
    LtIpSegment() { m_packetType = PKTTYPE_SEGMENT; }
    uint32_t m_dateTime = 0;
    uint16_t m_requestId = 0;
    uint8_t m_segmentId = 0;
    uint8_t m_flags = 0;
    std::vector<uint8_t> m_data;

    bool isLast() const { return (m_flags & kLast) != 0; }
    bool isFirst() const { return (m_flags & kFirst) != 0; }

protected:
    int bodySize() const override { return 8 + static_cast<int>(m_data.size()); }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
