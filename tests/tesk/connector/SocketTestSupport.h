#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tesk/connector/Socket.h"

// Peers of the socket tests: a loopback TCP client, a Unix-domain listener, and a socket that
// is fed bytes instead of receiving them. Every address is on this machine.
namespace tesk::testing {

// A socket whose receive buffer is filled from memory; frames like read, chunk by chunk.
class FeedSocket : public connector::Socket {
public:
    // The objects framed from the chunks in order (each at most bufferSize bytes); an object
    // still open at the end is given as "partial:" and what was collected.
    std::vector<std::string> frame(const std::vector<std::string>& chunks) {
        std::vector<std::string> objects;
        std::string result;
        ParseState state;
        for (const std::string& chunk : chunks) {
            (void)receiveFrom(chunk.data(), chunk.size());
            while (processBuf(result, state)) {
                objects.push_back(result);
                result.clear();
                state = ParseState();
            }
        }
        if (!result.empty()) objects.push_back("partial:" + result);
        return objects;
    }

    // The text cut into chunks of the size (the last may be shorter).
    static std::vector<std::string> chunks(const std::string& text, size_t size) {
        std::vector<std::string> parts;
        for (size_t at = 0; at < text.size(); at += size) parts.push_back(text.substr(at, size));
        return parts;
    }
};

// A blocking TCP client of 127.0.0.1.
class LoopbackClient {
public:
    LoopbackClient() = default;
    explicit LoopbackClient(int port) { (void)connect(port); }
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connect(int port) {
        close();
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0) return false;
        sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        close();
        return false;
    }
    bool isOpen() const { return _fd >= 0; }
    int descriptor() const { return _fd; }

    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The bytes up to and without the next NUL; false when none came within the timeout or
    // the connection ended first (what arrived stays for the next call).
    bool readFrame(std::string& frame, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t nul = _pending.find('\0');
            if (nul != std::string::npos) {
                frame = _pending.substr(0, nul);
                _pending.erase(0, nul + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitReadable(static_cast<int>(left.count()))) return false;
            char buffer[4096];
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            _pending.append(buffer, static_cast<size_t>(n));
        }
    }
    // Bytes received but not yet taken as a frame.
    const std::string& pending() const { return _pending; }

    bool waitReadable(int timeoutMs) {
        pollfd entry{_fd, POLLIN, 0};
        return ::poll(&entry, 1, timeoutMs) == 1;
    }

    void close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
        _pending.clear();
    }

private:
    int _fd = -1;
    std::string _pending;
};

// A Unix-domain stream listener at a fresh path in a temporary folder.
class UnixListener {
public:
    UnixListener() {
        char folder[] = "/tmp/tesk_unix_XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        _folder = folder;
        _path = _folder + "/main.sock";
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, _path.c_str(), _path.size());
        if (::bind(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(_fd, 4) != 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~UnixListener() {
        if (_peer >= 0) ::close(_peer);
        if (_fd >= 0) ::close(_fd);
        if (!_path.empty()) ::unlink(_path.c_str());
        if (!_folder.empty()) ::rmdir(_folder.c_str());
    }
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    bool isOpen() const { return _fd >= 0; }
    const std::string& path() const { return _path; }
    const std::string& folder() const { return _folder; }

    // Takes the next connection, waiting up to the timeout; the peer's descriptor, -1 on failure.
    int accept(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        pollfd entry{_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return -1;
        _peer = ::accept(_fd, nullptr, nullptr);
        return _peer;
    }
    bool send(const std::string& bytes) {
        return ::send(_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The bytes up to and without the next NUL from the peer; false when none came in time.
    bool readFrame(std::string& frame, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (_pending.find('\0') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd entry{_peer, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
            char buffer[4096];
            const ssize_t n = ::recv(_peer, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            _pending.append(buffer, static_cast<size_t>(n));
        }
        const size_t nul = _pending.find('\0');
        frame = _pending.substr(0, nul);
        _pending.erase(0, nul + 1);
        return true;
    }
    void closePeer() {
        if (_peer >= 0) ::close(_peer);
        _peer = -1;
    }

private:
    std::string _folder;
    std::string _path;
    int _fd = -1;
    int _peer = -1;
    std::string _pending;
};

}  // namespace tesk::testing
