#pragma once
#include <string>

#include "tesk/connector/Socket.h"

namespace tesk::connector {

// The socket mode's socket: a client of the Unix-domain stream socket at a path, where the
// main process listens. It keeps the base's reconnect (false): once the main process closes,
// the driver ends.
class UnixClientSocket : public Socket {
public:
    UnixClientSocket();
    ~UnixClientSocket() override;

    // Connects to the Unix-domain stream socket at the path. False (with the reason on standard
    // error) for an empty path, a path too long for a socket address, or a failed connect.
    [[nodiscard]] bool open(const std::string& path);
};

}  // namespace tesk::connector
