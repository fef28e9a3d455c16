#pragma once
#include "platform/LonStack/ip/LtIpRequest.h"

// The vendor form of request channel routing: the request plus the port of the router asked
// about (and a zero word).
class LtIpReqEchChnRouting : public LtIpReqChnRouting {
public:
    LtIpReqEchChnRouting() { m_vendorCode = 1; }
    uint16_t m_port = 0;

protected:
    int bodySize() const override { return kBodySize + 4; }
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
