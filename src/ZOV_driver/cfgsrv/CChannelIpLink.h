#pragma once
#include <cstdint>

#include "platform/LonStack/ip/CIpLink.h"

namespace tesk::lon_ltip_config_server {

class CServerSocket;

// The link of a listener's segmentors: sends every segment from the listener's own UDP
// socket, so that all of a channel's traffic leaves from the server's port, and shows each
// one in the protocol viewer. A member of the listener; owns nothing.
class CChannelIpLink : public CIpLink {
public:
    ~CChannelIpLink() override;
    // The listener thread sets it before the segmentors are used; without one nothing is sent.
    void setSocket(CServerSocket* socket) { m_pSocket = socket; }
    int getLinkAttribute() override;
    void setLinkAttribute(int value) override;
    // LTSTS_ERROR (12) on a socket error, the packet staying with the caller; else LTSTS_OK
    // with the packet released, also when there is no socket to send on.
    LtSts sendPacketTo(LtPktInfo* packet, uint32_t ipAddress, uint16_t port, const uint8_t* data,
                       int length) override;

private:
    CServerSocket* m_pSocket = nullptr;
};

}  // namespace tesk::lon_ltip_config_server
