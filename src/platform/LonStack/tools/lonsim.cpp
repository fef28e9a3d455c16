// lonsim: sends one line to the control socket of the LON stack stand-in's simulation and prints
// the answer. The socket is the one LONSTACK_SIM_CONTROL names, or the path after --socket.
//   lonsim set 00D071000101 0 09C4
//   lonsim get 00D071000101 1
// Exit code 0 for an answer, 1 for an "error" answer, 2 when the socket cannot be reached.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string path;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--socket") == 0) {
        path = argv[2];
        first = 3;
    } else if (const char* fromEnvironment = std::getenv("LONSTACK_SIM_CONTROL")) {
        path = fromEnvironment;
    }
    if (path.empty() || first >= argc) {
        std::fprintf(stderr,
                     "usage: lonsim [--socket PATH] set|propagate|get|config|dump <nid> ...\n"
                     "(the socket defaults to LONSTACK_SIM_CONTROL)\n");
        return 2;
    }
    std::string line;
    for (int i = first; i < argc; ++i) {
        if (!line.empty()) line += ' ';
        line += argv[i];
    }
    line += '\n';
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "lonsim: socket path too long\n");
        return 2;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "lonsim: cannot reach %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return 2;
    }
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    (void)::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0 && answer.size() < 65536) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    std::fputs(answer.c_str(), stdout);
    if (answer.empty()) return 2;
    return answer.compare(0, 5, "error") == 0 ? 1 : 0;
}
