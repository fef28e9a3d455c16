#pragma once
#include <vector>

#include "platform/LonStack/ip/LtIpPktHeader.h"

// Channel routing (8): the router's addresses, kind and the Neuron IDs, subnet/node and
// domain bytes it routes.
class LtIpChanRouting : public LtIpPktHeader {
public:
    static constexpr int kFixedSize = 28;
    LtIpChanRouting() { m_packetType = PKTTYPE_CHNROUTING; }

    uint32_t m_dateTime = 0;
    uint16_t m_multicastPort = 0;
    uint16_t m_unicastPort = 0;
    uint32_t m_multicastAddress = 0;
    uint32_t m_unicastAddress = 0;
    uint8_t m_ipFlags = 0;
    uint8_t m_routerType = 0;
    uint8_t m_lonTalkFlags = 0;
    uint8_t m_nodeType = 0;
    std::vector<uint8_t> m_neuronIds;
    std::vector<uint8_t> m_subnetNodes;
    std::vector<uint8_t> m_domains;

protected:
    int bodySize() const override;
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
