#include "tesk/connector/TcpServerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Winsock's socket, bind, listen and accept map to their POSIX forms; descriptors are made
// close-on-exec so that no child process inherits the connection.

namespace tesk::connector {

TcpServerSocket::TcpServerSocket() = default;

TcpServerSocket::~TcpServerSocket() {
    const int32_t fd = _listenDescriptor.exchange(-1);
    if (fd != -1) (void)::close(fd);
}

bool TcpServerSocket::open(int32_t port) {
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "bind: port %d out of range\n", static_cast<int>(port));
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return false;
    }
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) std::perror("setsockopt");

    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // Only the local main process may talk to the driver.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        (void)::close(fd);
        return false;
    }
    if (::listen(fd, 1) != 0) {
        std::perror("listen");
        (void)::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) _port = ntohs(address.sin_port);
    const int32_t old = _listenDescriptor.exchange(fd);
    if (old != -1) (void)::close(old);
    return true;
}

bool TcpServerSocket::reconnect() {
    closeDescriptor();
    // A shutdown is the task being stopped, no failure worth a line.
    if (isShutdown()) return false;
    const int32_t listenFd = _listenDescriptor.load();
    if (listenFd == -1) {
        errno = EBADF;
        std::perror("reconnect");
        return false;
    }
    int fd;
    do {
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) {
        if (!isShutdown()) std::perror("reconnect");
        return false;
    }
    return setDescriptor(fd);
}

void TcpServerSocket::shutdown() {
    Socket::shutdown();
    // A listening socket that is shut down makes a waiting accept fail at once.
    const int32_t fd = _listenDescriptor.load();
    if (fd != -1) (void)::shutdown(fd, SHUT_RDWR);
}

}  // namespace tesk::connector
