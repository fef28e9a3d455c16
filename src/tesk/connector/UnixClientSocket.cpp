#include "tesk/connector/UnixClientSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Where the platform offers Unix-domain stream sockets (here: Linux), the socket mode
// connects to one; the original platform had none and failed at once.

namespace tesk::connector {

UnixClientSocket::UnixClientSocket() = default;

UnixClientSocket::~UnixClientSocket() = default;

bool UnixClientSocket::open(const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        std::fprintf(stderr, "connect: unusable socket path (%zu bytes)\n", path.size());
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        (void)::close(fd);
        return false;
    }
    return setDescriptor(fd);
}

}  // namespace tesk::connector
