#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ZOV_driver/support/TMessageQueue.h"

namespace tesk::lon_ltip_config_server {

// One channel of the debug log: a TCP listener on port base + channel that serves one client
// with the lines queued for it.
class DebugLog {
public:
    enum OutputKind : int32_t { OUT_OFF = 0, OUT_TCP = 4 };
    static constexpr int32_t kDefaultPortBase = 6820;
    static constexpr size_t kQueueCapacity = 10000;

    explicit DebugLog(int32_t portBase = kDefaultPortBase);
    // Stops the thread and closes the sockets; queued lines are freed.
    virtual ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // Switches the log to TCP and starts its thread on port base + channel.
    void start(int32_t channel);
    // Queues one line; dropped while the log is off or not listening yet.
    void log(const char* text);

    // Closes an open listener and opens one on port base + channel (backlog 1).
    void open();
    // Waits for the one client when none is connected yet (the wait ends early when the log
    // is being stopped); false only when the wait failed.
    bool acceptClient();

    bool isListening() const { return _listenSocket.load() >= 0; }
    const std::string& fileName() const { return _fileName; }
    int32_t port() const { return _portBase + _channel; }
    MessageQueueStatistic queueStatistic() const { return _lines.statistic(); }

private:
    void run();

    std::atomic<int32_t> _outputKind{OUT_OFF};
    std::atomic<int> _listenSocket{-1};
    std::string _fileName;
    TMessageQueue<std::string> _lines{kQueueCapacity};
    std::thread _thread;
    int32_t _channel = 0;
    int _clientSocket = -1;
    sockaddr_in _clientAddress{};
    const int32_t _portBase;
    std::atomic<bool> _stop{false};
};

// The ten debug-log channels of the plug-in, started only when a file "UseDebugLog"
// exists in the working directory when the starter is built.
class DebugLogStarter {
public:
    static constexpr int32_t kChannels = 10;
    explicit DebugLogStarter(int32_t portBase = DebugLog::kDefaultPortBase);
    virtual ~DebugLogStarter() = default;

    // Channel n (0..9).
    DebugLog& channel(int32_t n) { return *_logs[n]; }
    // The plug-in's one starter, built on first use.
    static DebugLogStarter& global();

private:
    std::unique_ptr<DebugLog> _logs[kChannels];
};

}  // namespace tesk::lon_ltip_config_server
