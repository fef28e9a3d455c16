/*
 * Carries trace lines from calling threads to one TCP client per channel. The trace function
 * formats the text, the channel's log call stamps it and queues a heap copy, and the channel's own
 * thread sends and frees it. That thread opens the listener first and waits for a client before it
 * takes lines, so early lines normally stay queued until someone connects. Callers and thread
 * share only the queue and the atomics; the client socket belongs to the thread until the
 * destructor has joined it.
 */
#include "ZOV_driver/cfgsrv/DebugLog.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "ZOV_driver/support/CsTrace.h"

namespace tesk::lon_ltip_config_server {

namespace {
// Poll step of the log thread; bounds how long a stop takes.
constexpr int kPollMs = 100;

void closeSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
}  // namespace

DebugLog::DebugLog(int32_t portBase) : _portBase(portBase) {}

DebugLog::~DebugLog() {
    // The thread uses both sockets, so it is stopped and joined before they are closed; the other
    // order could leave it polling or sending on a reused descriptor.
    _stop = true;
    if (_thread.joinable()) _thread.join();
    int listen = _listenSocket.exchange(-1);
    closeSocket(listen);
    closeSocket(_clientSocket);
}

void DebugLog::start(int32_t channel) {
    if (_thread.joinable()) return;
    // Output kind and channel are set before the thread exists, because its first step, open(),
    // reads both. Channel 3 on the default base listens on 6820 + 3 = 6823.
    _outputKind = OUT_TCP;
    char name[64];
    snprintf(name, sizeof name, "/var/log/tesk/debug/PID%06dLtip%d", static_cast<int>(getpid()),
             static_cast<int>(channel));
    _fileName = name;
    _channel = channel;
    _thread = std::thread([this] { run(); });
}

void DebugLog::log(const char* text) {
    if (_outputKind.load() == OUT_OFF || !text) return;
    if (_listenSocket.load() < 0) return;
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    // The 256 extra bytes leave room for the prefix of times and ids in front of the text.
    std::vector<char> line(strlen(text) + 256);
    // Nanoseconds are cut to microseconds: 5 s and 1234567 ns print as "     5.001234".
    snprintf(line.data(), line.size(), "%6i.%06i (%s) <%d:%d>%s", static_cast<int>(mono.tv_sec),
             static_cast<int>(mono.tv_nsec / 1000), "0000-00-00T00:00:00Z", static_cast<int>(getpid()),
             static_cast<int>(syscall(SYS_gettid)), text);
    auto* copy = new std::string(line.data());
    // A refused push leaves the copy with the caller, which has to free it.
    if (!_lines.push(copy)) delete copy;
}

void DebugLog::open() {
    int old = _listenSocket.exchange(-1);
    closeSocket(old);
    if (_outputKind.load() != OUT_TCP) return;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port()));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return;
    }
    printf("listen on port %i\n", static_cast<int>(port()));
    fflush(stdout);
    // Published only once bind and listen have succeeded, since log() and run() take a
    // non-negative value as listening. After a failure it stays -1 and log() drops its lines.
    _listenSocket = fd;
}

bool DebugLog::acceptClient() {
    // True also covers the cases with nothing to wait for, so run() pauses only after a real
    // failure.
    if (_outputKind.load() != OUT_TCP || _clientSocket >= 0) return true;
    const int listen = _listenSocket.load();
    if (listen < 0) return true;
    while (!_stop.load()) {
        pollfd p{listen, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return false;
        // A timeout and an interrupted poll both lead back to the stop check.
        if (ready <= 0) continue;
        socklen_t length = sizeof _clientAddress;
        const int client = ::accept(listen, reinterpret_cast<sockaddr*>(&_clientAddress), &length);
        if (client < 0) return false;
        _clientSocket = client;
        printf("accept connection at port %d\n", static_cast<int>(port()));
        fflush(stdout);
        char greeting[96];
        const int n = snprintf(greeting, sizeof greeting, "Debug log at port %d (PID: %d)\r\n",
                               static_cast<int>(port()), static_cast<int>(getpid()));
        (void)::send(_clientSocket, greeting, static_cast<size_t>(n), MSG_NOSIGNAL);
        return true;
    }
    return true;
}

void DebugLog::run() {
    open();
    while (!_stop.load()) {
        if (!acceptClient()) usleep(10 * 1000);
        if (_stop.load()) break;
        std::string* line = nullptr;
        if (_lines.pop(line, 0) != 0) {
            usleep(10 * 1000);
            continue;
        }
        if (_listenSocket.load() < 0) {
            delete line;
            usleep(10 * 1000);
            continue;
        }
        // The line's own newline goes first, so "abc\n" is sent as "abc\r\n" without a blank line
        // after it.
        if (!line->empty() && line->back() == '\n') line->pop_back();
        if (_clientSocket >= 0) {
            line->append("\r\n");
            // A client that went away loses the line; the log carries on.
            (void)::send(_clientSocket, line->data(), line->size(), MSG_NOSIGNAL);
        }
        delete line;
    }
}

DebugLogStarter::DebugLogStarter(int32_t portBase) {
    // All logs are built even when the file is missing, so channel(n) can be dereferenced; those
    // not started stay off and drop their lines.
    for (auto& log : _logs) log = std::make_unique<DebugLog>(portBase);
    // Only an existing file switches the log on; it is closed again at once.
    std::ifstream flag("UseDebugLog");
    if (!flag.is_open()) return;
    flag.close();
    for (int32_t n = 0; n < kChannels; ++n) _logs[n]->start(n);
}

DebugLogStarter& DebugLogStarter::global() {
    // Never destroyed: objects torn down at exit may still write trace lines.
    static DebugLogStarter* starter = new DebugLogStarter();
    return *starter;
}

// The starter looks for its file when the plug-in is loaded, not at the first line.
static DebugLogStarter& s_loadTimeStarter = DebugLogStarter::global();

void trace(int32_t channel, const char* format, ...) {
    if (!format || channel < 0 || channel >= DebugLogStarter::kChannels) return;
    // Expanded arguments get 2048 bytes beyond the format's length; vsnprintf cuts longer text. A
    // 4-character format gives 2052 bytes, room for 2051 characters and the terminator.
    std::vector<char> text(strlen(format) + 2048);
    va_list args;
    va_start(args, format);
    vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    DebugLogStarter::global().channel(channel).log(text.data());
}

}  // namespace tesk::lon_ltip_config_server
