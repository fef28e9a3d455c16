#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"

namespace tesk::lon_driver {

// Kind 8: a server the driver's IP-852 nodes follow has changed. The served configuration-
// server channel posts one when its address or port changes, the SNTP check when the time
// servers change; the driver hands it to every local device on its IP-852 channel. A server
// is an IPv4 address (host order), a second word that is 0 for IPv4, and a port; address and
// word 0 mean no server.
class ServerChangeMessage : public LonDriverMessage {
public:
    enum Change : int32_t { SC_ConfigServer = 1, SC_SntpServers = 2 };
    struct Server {
        uint32_t address = 0;
        uint32_t word = 0;
        int32_t port = 0;
    };

    // The configuration server's new address and port.
    explicit ServerChangeMessage(const Server& configServer)
        : LonDriverMessage(K_ServerChange), change(SC_ConfigServer), configServer(configServer) {}
    // The two new SNTP servers.
    ServerChangeMessage(const Server& first, const Server& second)
        : LonDriverMessage(K_ServerChange), change(SC_SntpServers), sntp1(first), sntp2(second) {}

    Change change;
    Server configServer;
    Server sntp1;
    Server sntp2;
};

}  // namespace tesk::lon_driver
