/*
 * Sends segments over UDP through a socket that belongs to the listener. A packet handed in is
 * released after a successful send or when there was nothing to send, and left to the caller after
 * a socket error.
 */
#include "ZOV_driver/cfgsrv/CChannelIpLink.h"

#include <arpa/inet.h>

#include "ZOV_driver/support/CAsyncSocket.h"
#include "ZOV_driver/support/CsTrace.h"
#include "ZOV_driver/cfgsrv/LtIpProtocolViewer.h"
#include "ZOV_driver/cfgsrv/Utilities.h"

namespace tesk::lon_ltip_config_server {

CChannelIpLink::~CChannelIpLink() = default;

int CChannelIpLink::getLinkAttribute() { return 15; }

void CChannelIpLink::setLinkAttribute(int /*value*/) {}

LtSts CChannelIpLink::sendPacketTo(LtPktInfo* packet, uint32_t ipAddress, uint16_t port, const uint8_t* data,
                                   int length) {
    CS_TRACE(0, "Enter");
    if (m_pSocket && data && length > 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // Address and port arrive in host byte order and are converted here.
        to.sin_addr.s_addr = htonl(ipAddress);
        to.sin_port = htons(port);
        const bool failed = m_pSocket->SendTo(data, length, reinterpret_cast<sockaddr*>(&to), sizeof to, 0) == -1;
        if (failed) CSReportError("UDP: Socket write error: %d", static_cast<int>(m_pSocket->GetLastError()));
        // Shown after the attempt whatever its result, so the viewer lists failed datagrams too.
        ProtocolViewer::global().ShowPacket(1, &to, length, data);
        if (failed) return LTSTS_ERROR;
    }
    if (packet) packet->release();
    return LTSTS_OK;
}

}  // namespace tesk::lon_ltip_config_server
