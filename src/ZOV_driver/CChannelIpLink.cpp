/*
 * Turns a host-order IPv4 address and port into a socket address and sends one segment there.
 */
#include "ZOV_driver/CChannelIpLink.h"

#include <arpa/inet.h>

#include "ZOV_driver/CAsyncSocket.h"
#include "ZOV_driver/CsTrace.h"
#include "ZOV_driver/LtIpProtocolViewer.h"
#include "ZOV_driver/Utilities.h"

namespace tesk::lon_ltip_config_server {

bool CChannelIpLink::sendSegment(const uint8_t* data, int length, uint32_t ipAddress, uint16_t port) {
    CS_TRACE(0, "Enter");
    if (!m_pSocket) return true;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ipAddress);
    to.sin_port = htons(port);
    const bool ok = m_pSocket->SendTo(data, length, reinterpret_cast<sockaddr*>(&to), sizeof to) != -1;
    if (!ok) CSReportError("UDP: Socket write error: %d", static_cast<int>(m_pSocket->GetLastError()));
    // Also reached after a failed send, so the viewer shows each segment handed to a socket; the
    // early return without a socket skips it.
    ProtocolViewer::global().ShowPacket(1, &to, length, data);
    return ok;
}

}  // namespace tesk::lon_ltip_config_server
