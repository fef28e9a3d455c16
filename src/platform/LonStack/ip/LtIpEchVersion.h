#pragma once
#include <string>

#include "platform/LonStack/ip/LtIpPktHeader.h"

// Vendor version (246): product name (16-byte text field) and version numbers.
class LtIpEchVersion : public LtIpPktHeader {
public:
    static constexpr int kProductBytes = 16;
    LtIpEchVersion() { m_packetType = PKTTYPE_ECHVERSION; m_vendorCode = 1; }
    uint32_t m_dateTime = 0;
    std::string m_productName;  // at most 15 characters are sent
    uint16_t m_major = 0;
    uint16_t m_minor = 0;
    uint16_t m_build = 0;
    uint16_t m_versionSupported = 0;

protected:
    int bodySize() const override { return 4 + kProductBytes + 8; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
