#pragma once
#include <string>
#include <vector>

#include "platform/LonStack/ip/LtIpPktHeader.h"

// Device registration (3) and device configure (113): the device's configuration as it
// reports it or as the server configures it.
class LtIpDevRegister : public LtIpPktHeader {
public:
    static constexpr int kFixedSize = 48;
    LtIpDevRegister() { m_packetType = PKTTYPE_DEVREGISTER; }

    uint32_t m_dateTime = 0;  // configuration date-time
    uint8_t m_ipFlags = 0;
    uint8_t m_routerType = 0;
    uint8_t m_lonTalkFlags = 0;
    uint8_t m_nodeType = 0;
    uint8_t m_mbz = 0;
    uint16_t m_channelTimeout = 0;
    uint16_t m_ipUnicastPort = 0;
    uint32_t m_ipUnicastAddress = 0;
    uint32_t m_chanMembersDateTime = 0;
    uint32_t m_sendListDateTime = 0;
    uint32_t m_cfgServerAddress = 0;
    uint32_t m_timeServer1 = 0;
    uint32_t m_timeServer2 = 0;
    uint16_t m_cfgServerPort = 0;
    uint16_t m_timeServerPort1 = 0;
    uint16_t m_timeServerPort2 = 0;
    std::vector<uint8_t> m_mcAddresses;  // 8 bytes per multicast address
    std::vector<uint8_t> m_neuronIds;
    std::vector<uint8_t> m_name;  // as on the wire, a terminating zero included when sent so

protected:
    int bodySize() const override;
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
