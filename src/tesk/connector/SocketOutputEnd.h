#pragma once
#include <cstdint>

#include "tesk/base/Message.h"

namespace tesk::connector {

class Socket;

// Reaches the socket's out task behind the answers to what a peer sent before it ended its
// input; the out task then lets the in task close that connection.
class SocketOutputEnd : public base::Message {
public:
    // The socket is not owned.
    SocketOutputEnd(Socket* socket, uint64_t connection) : _socket(socket), _connection(connection) {}
    ~SocketOutputEnd() override;

    Socket* getSocket() const { return _socket; }
    uint64_t getConnection() const { return _connection; }

private:
    Socket* _socket;
    uint64_t _connection;
};

}  // namespace tesk::connector
