/*
 * Defines the response packet, whose request and segment ids stand beside a result code; m_code is
 * a plain byte, so parsing also accepts values that Code does not list.
 */
#pragma once
#include "platform/LonStack/ip/LtIpPktHeader.h"

// Response packet (7): date-time, response code, request id, segment id.
class LtIpResponse : public LtIpPktHeader {
public:
    enum Code : uint8_t { OK = 0, FIXED = 1, INCOMPATIBLE = 2, CANT_COMPLY = 3, REFUSED = 4, NOT_SUPPORTED = 5 };
    LtIpResponse() { m_packetType = PKTTYPE_RESPONSE; }
    uint32_t m_dateTime = 0;
    uint8_t m_code = 0;
    uint16_t m_requestId = 0;
    uint8_t m_segmentId = 0;

protected:
    int bodySize() const override { return 8; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
