/*
 * Wraps a POSIX socket and, for datagrams, moves reception to a separate thread. Socket() creates
 * the descriptor and Bind() starts the thread, which polls and queues what arrives; ReceiveFrom()
 * then takes from that queue, not from the socket. Close() tells the thread to end and waits for
 * it, up to a limit, before closing the descriptor. The two sides share the queue and a few
 * atomics. CServerSocket adds a counter under its own lock.
 */
#include "ZOV_driver/support/CAsyncSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ZOV_driver/support/CsTrace.h"
#include "tesk/base/Logger.h"

namespace tesk::lon_ltip_config_server {

using tesk::base::Logger;

// Virtual dispatch in a destructor would reach this class's Close() anyway; the qualified name
// makes plain that no subclass override runs here.
CAsyncSocket::~CAsyncSocket() { CAsyncSocket::Close(); }

bool CAsyncSocket::Socket(int type, long eventMask, int protocol, int family) {
    (void)eventMask;
    // Kept for Bind(), which starts a receive thread only for datagram sockets.
    _datagram = (type == SOCK_DGRAM);
    const int fd = ::socket(family, type, protocol);
    _socket = fd;
    CS_TRACE(0, "Socket: %i", fd);
    return fd >= 0;
}

bool CAsyncSocket::Bind(uint32_t port, const char* address) {
    const char* text = (address && *address) ? address : "0.0.0.0";
    CS_TRACE(0, "Enter (nSocketPort: %i, lpszSocketAddress: %s", static_cast<int>(port), text);
    const int fd = _socket.load();
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Only dotted IPv4 text parses; a host name ends here with EINVAL.
    if (inet_pton(AF_INET, text, &addr.sin_addr) != 1) {
        _lastError = EINVAL;
        return false;
    }
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    _lastError = ok ? 0 : errno;
    if (ok && _datagram) {
        // Assigning to a std::thread that is still joinable terminates the program, so an earlier
        // thread is dealt with first.
        stopReceiveThread();
        // Both flags are raised before the thread exists: its loop tests _run on entry, and
        // stopReceiveThread() reads _threadRunning to choose between join and detach.
        _run = true;
        _threadRunning = true;
        _thread = std::thread([this] { UdpReceiveThread(); });
    } else if (!ok && _lastError == EADDRINUSE) {
        Logger::error("Address %s:%d already in use\n", text, static_cast<int>(port));
    } else if (!ok && _lastError == EADDRNOTAVAIL) {
        Logger::error("Interface for address %s:%d not available\n", text, static_cast<int>(port));
    }
    return ok;
}

int CAsyncSocket::SendTo(const void* buffer, int length, const sockaddr* destination, int addressLength,
                         int flags) {
    const int fd = _socket.load();
    if (fd < 0 || length < 0) {
        _lastError = EBADF;
        return -1;
    }
    // MSG_NOSIGNAL makes a send on a broken stream connection fail with EPIPE instead of raising
    // SIGPIPE.
    const ssize_t sent = ::sendto(fd, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL, destination,
                                  static_cast<socklen_t>(addressLength));
    _lastError = sent < 0 ? errno : 0;
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int CAsyncSocket::ReceiveFrom(void* buffer, int bufferSize, sockaddr_in* sender, int* addressLength,
                              int32_t timeoutMs, int flags) {
    (void)flags;
    UdpPacket* packet = nullptr;
    if (_queue.pop(packet, timeoutMs) != 0 || !packet) return 0;
    int result = 0;
    // A datagram is copied whole or not at all: 600 bytes offered to a 512-byte buffer give 0. The
    // popped packet belongs to this method, so it is deleted in both cases.
    if (packet->length <= bufferSize) {
        memcpy(buffer, packet->data, static_cast<size_t>(packet->length));
        if (sender) *sender = packet->sender;
        if (addressLength) *addressLength = packet->addressLength;
        result = packet->length;
    }
    delete packet;
    return result;
}

bool CAsyncSocket::GetSockOpt(int option, void* value, socklen_t* length, int level) {
    return ::getsockopt(_socket.load(), level, option, value, length) == 0;
}

bool CAsyncSocket::SetSockOpt(int option, const void* value, socklen_t length, int level) {
    return ::setsockopt(_socket.load(), level, option, value, length) == 0;
}

bool CAsyncSocket::GetSockName(uint32_t& address, uint16_t& port) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (::getsockname(_socket.load(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return false;
    address = ntohl(addr.sin_addr.s_addr);
    port = ntohs(addr.sin_port);
    return true;
}

int32_t CAsyncSocket::GetLastError() {
    if (_lastError == EADDRINUSE)
        CS_TRACE(0, "m_iLastErrorNumber: 98 (EADDRINUSE: Address already in use)");
    else
        CS_TRACE(0, "m_iLastErrorNumber: %i (%s)", static_cast<int>(_lastError), strerror(_lastError));
    return _lastError;
}

void CAsyncSocket::Close() {
    CS_TRACE(0, "Socket: %i", _socket.load());
    // Wakes the receive thread's readability wait, so it ends at once instead of within 2 s.
    if (_thread.joinable() && _socket.load() >= 0) ::shutdown(_socket.load(), SHUT_RDWR);
    stopReceiveThread();
    // The exchange leaves -1 behind, so a second Close(), such as the destructor's, does not close
    // a descriptor number that may since have been reused.
    const int fd = _socket.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void CAsyncSocket::stopReceiveThread() {
    if (!_thread.joinable()) return;
    _run = false;
    // 500 rounds of 10 ms make up the 5 s; the flag is polled because std::thread has no join with
    // a time limit.
    for (int i = 0; i < 500 && _threadRunning.load(); ++i) usleep(10 * 1000);
    if (_threadRunning.load())
        _thread.detach();  // a thread that does not end within 5 s is left to itself
    else
        _thread.join();
}

void CAsyncSocket::UdpReceiveThread() {
    const int fd = _socket.load();
    while (_run.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 2 s limit brings the loop back to its _run test even when no datagram arrives.
        const int ready = ::poll(&p, 1, 2000);
        if (ready < 0) {
            usleep(10 * 1000);
            continue;
        }
        if (ready == 0 || !(p.revents & POLLIN)) continue;
        auto* packet = new UdpPacket;
        socklen_t length = sizeof packet->sender;
        const ssize_t n = ::recvfrom(fd, packet->data, sizeof packet->data, 0,
                                     reinterpret_cast<sockaddr*>(&packet->sender), &length);
        if (n > 0) {
            packet->length = static_cast<int32_t>(n);
            packet->addressLength = static_cast<int32_t>(length);
            // A successful push hands the packet to the queue; a refused one still belongs to this
            // thread and must be freed.
            if (!_queue.push(packet)) delete packet;
            const int32_t depth = static_cast<int32_t>(_queue.size());
            if (depth > _peakDepth.load()) _peakDepth = depth;
        } else if (n < 0) {
            delete packet;
            CS_TRACE(0, "recvfrom error");
            usleep(10 * 1000);
        } else {
            // n is 0 for an empty datagram or once receiving has been shut down; nothing is
            // queued, and the loop tests _run again.
            delete packet;
        }
    }
    // Must stay the last step, since stopReceiveThread() takes it as the sign that join() will not
    // block for long.
    _threadRunning = false;
}

void CServerSocket::addPending(int32_t n) {
    _pendingLock.Lock();
    _pending += n;
    _pendingLock.Unlock();
}

int32_t CServerSocket::takePending(int32_t n) {
    _pendingLock.Lock();
    // With 5 pending, n = 2 takes 2, while n = 0 or n = 9 takes all 5.
    const int32_t taken = (n >= 1 && _pending > n) ? n : _pending;
    _pending -= taken;
    _pendingLock.Unlock();
    return taken;
}

int32_t CServerSocket::pending() {
    _pendingLock.Lock();
    // A snapshot that may be outdated once the lock is released; takePending() reads and subtracts
    // under one lock.
    const int32_t n = _pending;
    _pendingLock.Unlock();
    return n;
}

}  // namespace tesk::lon_ltip_config_server
