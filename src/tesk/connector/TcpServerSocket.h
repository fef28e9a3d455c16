#pragma once
#include <atomic>
#include <cstdint>

#include "tesk/connector/Socket.h"

namespace tesk::connector {

// The TCP mode's socket: listens on a port of the loopback address (the peer is the local
// main process) and serves one peer at a time; reconnect waits for the next one.
class TcpServerSocket : public Socket {
public:
    TcpServerSocket();
    // Closes the listening socket, then the connection.
    ~TcpServerSocket() override;

    // Listens on the port of 127.0.0.1 (0: a free port the system picks, see getPort). The
    // address may be reused at once, so a restart does not fail on a port in TIME_WAIT. False
    // (with the reason on standard error) when the socket cannot be made, bound or listened on,
    // or when the port is outside 0 to 65535. Called once, before any reconnect.
    [[nodiscard]] bool open(int32_t port);

    // The port listened on; 0 before a successful open.
    int32_t getPort() const { return _port; }

    // Waits for the next peer and takes its connection (closing the one before). False, with
    // "reconnect" and the reason on standard error, when accept fails or after shutdown.
    [[nodiscard]] bool reconnect() override;

    // Also wakes a thread waiting in reconnect.
    void shutdown() override;

private:
    std::atomic<int32_t> _listenDescriptor{-1};
    int32_t _port = 0;
};

}  // namespace tesk::connector
