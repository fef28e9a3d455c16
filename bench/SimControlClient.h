#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace tesk::bench {

// One line at a time to the stand-in's control socket, over one connection that is made again
// when the stand-in has closed it (it drops a client that is quiet for 5 s). Any thread.
class SimControlClient {
public:
    explicit SimControlClient(std::string path) : _path(std::move(path)) {}
    ~SimControlClient() { close(); }

    // The answer without its line end; "error ..." texts as the stand-in gives them, "" when the
    // socket cannot be reached.
    std::string ask(const std::string& line) {
        std::lock_guard<std::mutex> lock(_mutex);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (_fd < 0 && !open()) return "";
            std::string answer;
            if (exchange(line, answer)) return answer;
            close();
        }
        return "";
    }

private:
    bool open() {
        sockaddr_un address{};
        if (_path.size() >= sizeof address.sun_path) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, _path.c_str(), _path.size());
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd >= 0 && ::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        close();
        return false;
    }
    void close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
        _pending.clear();
    }
    bool exchange(const std::string& line, std::string& answer) {
        const std::string out = line + "\n";
        if (::send(_fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return false;
        for (;;) {
            const size_t end = _pending.find('\n');
            if (end != std::string::npos) {
                answer = _pending.substr(0, end);
                _pending.erase(0, end + 1);
                return true;
            }
            pollfd entry{_fd, POLLIN, 0};
            if (::poll(&entry, 1, 5000) != 1) return false;
            char buffer[512];
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            _pending.append(buffer, static_cast<size_t>(n));
        }
    }

    std::string _path;
    std::mutex _mutex;
    int _fd = -1;
    std::string _pending;
};

}  // namespace tesk::bench
