#pragma once
#include <cstdint>
#include <mutex>

#include "platform/LonStack/LtLinkBase.h"
#include "platform/LonStack/ip/LtPktInfo.h"

// Status of a link's send.
enum LtSts : int {
    LTSTS_OK = 1,
    LTSTS_ERROR = 12,
};

// The IP link of an IP-852 channel: sends the channel's datagrams over UDP. Derived links
// send through a socket of their own by overriding sendPacketTo.
class CIpLink : public LtLinkBase {
public:
    CIpLink() = default;
    ~CIpLink() override;
    CIpLink(const CIpLink&) = delete;
    CIpLink& operator=(const CIpLink&) = delete;

    // Sends data[0..length) to the host-order address and port. LTSTS_OK: the link released
    // the packet (its caller's reference); any other status: the packet stays with the caller.
    virtual LtSts sendPacketTo(LtPktInfo* packet, uint32_t ipAddress, uint16_t port, const uint8_t* data,
                               int length);

private:
    std::mutex _mutex;
    int _socket = -1;  // opened on the first send
};
