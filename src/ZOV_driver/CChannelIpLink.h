#pragma once
#include <cstdint>

#include "platform/LonStack/ip/LtIpSegmentor.h"

namespace tesk::lon_ltip_config_server {

class CAsyncSocket;

// The link of a listener's segmentors: sends every segment from the listener's own UDP
// socket and shows it in the protocol viewer.
class CChannelIpLink : public LtIpSegmentSink {
public:
    // The socket is not owned; without one nothing is sent (and the send counts as done).
    void setSocket(CAsyncSocket* socket) { m_pSocket = socket; }
    bool sendSegment(const uint8_t* data, int length, uint32_t ipAddress, uint16_t port) override;

private:
    CAsyncSocket* m_pSocket = nullptr;
};

}  // namespace tesk::lon_ltip_config_server
