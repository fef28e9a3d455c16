#pragma once
#include "ZOV_driver/cfgsrv/CLtipNode.h"

namespace tesk::lon_ltip_config_server {

class CLtipChannel;
class CLtipNATDevice;

// The configuration server's own entry in a channel; owned by the channel.
class CLtipConfigServer : public CLtipNode {
public:
    // owner: the NAT device the server sits behind, or null.
    CLtipConfigServer(CLtipChannel* channel, CLtipNATDevice* owner) : m_pChannel(channel), m_pNatDev(owner) {}
    // The record is the node kind alone.
    void Serialize(CArchive& ar) override;

    CLtipChannel* m_pChannel;
    CLtipNATDevice* m_pNatDev;
};

}  // namespace tesk::lon_ltip_config_server
