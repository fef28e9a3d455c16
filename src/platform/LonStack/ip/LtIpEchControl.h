/*
 * Defines a control packet whose constructor sets type and vendor code; buildBody() must write
 * exactly the 8 bytes bodySize() promises, or build() returns 0.
 */
#pragma once
#include "platform/LonStack/ip/LtIpPktHeader.h"

// Vendor control (245): a command (1: reboot).
class LtIpEchControl : public LtIpPktHeader {
public:
    static constexpr uint8_t kReboot = 1;
    LtIpEchControl() { m_packetType = PKTTYPE_ECHCONTROL; m_vendorCode = 1; }
    uint32_t m_dateTime = 0;
    uint8_t m_command = 0;

protected:
    int bodySize() const override { return 8; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
