/*
 * Sends each datagram over one IPv4 UDP socket that the first send opens, later sends reuse and
 * the destructor closes; the mutex covers opening, sending and counting.
 */
#include "platform/LonStack/ip/CIpLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

CIpLink::~CIpLink() {
    if (_socket >= 0) ::close(_socket);
}

LtSts CIpLink::sendPacketTo(LtPktInfo* packet, uint32_t ipAddress, uint16_t port, const uint8_t* data, int length) {
    if (!data || length <= 0) return LTSTS_ERROR;
    std::lock_guard<std::mutex> guard(_mutex);
    if (_socket < 0) _socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (_socket < 0) return LTSTS_ERROR;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ipAddress);
    to.sin_port = htons(port);
    // Only a failed sendto counts as a transmission error; bad arguments or a failed socket call
    // return before any counter changes.
    if (::sendto(_socket, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        countTransmissionError();
        return LTSTS_ERROR;
    }
    countTransmitted();
    if (packet) packet->release();
    return LTSTS_OK;
}
