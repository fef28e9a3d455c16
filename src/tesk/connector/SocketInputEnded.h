#pragma once
#include <cstdint>

#include "tesk/driver/ControlMessage.h"

namespace tesk::connector {

class Socket;

// Sent by the in task to the driver when the peer of a connection has ended its input. The
// driver executes it after every request read before it, then sends a SocketOutputEnd for the
// same connection outward, behind the answers to those requests.
class SocketInputEnded : public driver::ControlMessage {
public:
    // The socket is not owned.
    SocketInputEnded(Socket* socket, uint64_t connection) : _socket(socket), _connection(connection) {}
    ~SocketInputEnded() override;

    // Hands a SocketOutputEnd to the driver's router; without router nothing is sent, and the
    // in task stops waiting for it after its bound.
    void execute(driver::Driver& driver) override;

private:
    Socket* _socket;
    uint64_t _connection;
};

}  // namespace tesk::connector
