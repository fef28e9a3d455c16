#pragma once
#include <string>

#include "platform/LonStack/ip/LtIpPktHeader.h"

// Vendor configuration (243): performance settings, mode and optional time-zone text.
// The flags word holds bit 0 aggregation, 1 bandwidth limit, 2 escrow, 3 authentication,
// 4 TOS, 5 time zone present, and the mode value in bits 8-15.
class LtIpEchConfig : public LtIpPktHeader {
public:
    static constexpr int kTimeZoneBytes = 128;
    LtIpEchConfig() { m_packetType = PKTTYPE_ECHCONFIG; m_vendorCode = 1; }

    uint32_t m_dateTime = 0;
    bool m_aggregation = false;
    bool m_bandwidthLimit = false;
    bool m_escrow = false;
    bool m_authentication = false;
    bool m_tos = false;
    bool m_timeZonePresent = false;
    uint8_t m_mode = 0;
    uint32_t m_aggregationTime = 0;
    uint32_t m_bandwidth = 0;
    uint32_t m_escrowTime = 0;
    uint32_t m_tosBits = 0;
    std::string m_timeZone;  // at most 127 characters are sent

protected:
    int bodySize() const override { return 24 + kTimeZoneBytes; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
