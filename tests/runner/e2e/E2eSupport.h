#pragma once
#include <mosquittopp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the end-to-end tests run: a real broker, the real runner as a child process with a test
// plug-in, and real MQTT clients. Everything listens on and talks to 127.0.0.1 only.
namespace tesk::testing::e2e {

using namespace std::chrono_literals;

// A port on 127.0.0.1 that was free a moment ago.
int32_t freePort();

// A directory below the system's temporary one, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// A child process whose standard output and error go to one file.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills a child still running.
    ~Child();

    // Starts program with arguments (argv[0] is program); false when it cannot start.
    bool start(const std::vector<std::string>& args, const std::string& logFile);
    int pid() const { return _pid; }
    bool running() const { return _pid > 0 && _exitCode == notExited; }
    void signal(int signalNumber);
    // The exit code (128 + signal for a killed child), or notExited after the timeout.
    int wait(std::chrono::milliseconds timeout);
    // What the child wrote so far.
    std::string output() const;
    // Waits until the output holds text (from offset `from` on); false after the timeout.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s, size_t from = 0) const;
    // Occurrences of text in the output.
    int countInOutput(const std::string& text) const;

    static constexpr int notExited = -1000;

private:
    int _pid = -1;
    int _exitCode = notExited;
    std::string _logFile;
};

// A mosquitto broker of its own on a free port, anonymous or with one user.
class Broker {
public:
    // An empty user allows anonymous clients.
    explicit Broker(const std::string& user = "", const std::string& password = "");
    ~Broker();
    // Starts (again) on the same port; true once it accepts connections.
    bool start();
    // Stops the broker and waits for it.
    void stop();
    // Before start: the broker keeps sessions and queued messages across a restart.
    void setPersistent(bool on);
    // Freezes the broker (SIGSTOP) and lets it go on (SIGCONT): it neither reads nor answers.
    void pause();
    void resume();
    int32_t port() const { return _port; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(_port); }

private:
    void writeConfig();

    TempDir _dir;
    int32_t _port;
    std::string _config;
    std::string _passwordFile;
    Child _process;
    int _starts = 0;
    bool _persistent = false;
};

// The runner with a plug-in (the echo plug-in unless named), its output in a file of its own
// directory.
class RunnerProcess {
public:
    explicit RunnerProcess(const std::string& lib = "echo_driver");
    // Starts bin/runner --lib <lib> --flush on plus the arguments.
    bool start(const std::vector<std::string>& args);
    Child& child() { return _child; }
    const std::string& dir() const { return _dir.path(); }
    // Waits for the line that says the client is connected, after `from` bytes of output.
    bool waitConnected(size_t from = 0) { return _child.waitForOutput("connection to MQTT established", 10s, from); }

    static std::string runnerPath();

private:
    std::string _lib;
    TempDir _dir;
    Child _child;
};

// The test's end of the bus driver's scripted bus: commands out, bus events in (one JSON object
// per line each way, see tests/runner/plugin/BusDriver.cpp).
class BusControl {
public:
    BusControl() = default;
    ~BusControl();
    BusControl(const BusControl&) = delete;
    BusControl& operator=(const BusControl&) = delete;

    // Connects to the bus's socket, trying until the runner has opened it.
    bool connect(const std::string& path, std::chrono::milliseconds timeout = 10s);
    // Sends one command line (a JSON object text).
    bool send(const std::string& command);
    // Sends a ping and waits for its pong: every command sent before has been applied and
    // every bus call the driver made before has been answered.
    bool sync(std::chrono::milliseconds timeout = 10s);
    // Waits for an event line holding text, at or after index from; its index, or -1.
    int waitFor(const std::string& text, size_t from = 0, std::chrono::milliseconds timeout = 10s);
    // Event lines holding text, at or after index from.
    int count(const std::string& text, size_t from = 0);
    size_t size();
    std::vector<std::string> events();

private:
    void readLoop();

    int _fd = -1;
    std::thread _reader;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _events;
    int _pings = 0;
};

// An MQTT client on the library's own thread that keeps every message it receives.
class Client : public mosqpp::mosquittopp {
public:
    struct Received {
        std::string topic;
        std::string payload;
    };

    // A client without clean session keeps its subscriptions and queued messages at the broker
    // while it is away.
    explicit Client(const std::string& id, bool cleanSession = true);
    ~Client() override;
    // Connects and starts the loop; true once the broker accepted the connection.
    bool connectTo(int32_t port, const std::string& user = "", const std::string& password = "");
    // Subscribes with QoS 1; true once the broker confirmed.
    bool subscribeTo(const std::string& pattern);
    bool publishTo(const std::string& topic, const std::string& payload, int qos = 1);

    // The first message (at or after index `from`) on topic whose payload holds text; false
    // after the timeout.
    bool waitFor(const std::string& topic, const std::string& text, Received* found = nullptr,
                 std::chrono::milliseconds timeout = 10s, size_t from = 0);
    // Waits until count messages arrived on topics beginning with prefix.
    bool waitForCount(const std::string& prefix, size_t count, std::chrono::milliseconds timeout = 20s);
    std::vector<Received> received();
    size_t receivedCount();

    void on_connect(int rc) override;
    void on_subscribe(int mid, int qosCount, const int* granted) override;
    void on_message(const struct mosquitto_message* message) override;

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _connectResult = -1;
    int _subscribed = 0;
    std::vector<Received> _received;
};

// The first message on any topic whose payload holds text; false after the timeout.
bool findPublished(Client& client, const std::string& text, Client::Received& found,
                   std::chrono::seconds timeout = 10s);
// The first value of "key" in JSON text, without quotes; empty when none.
std::string jsonMember(const std::string& json, const std::string& key);
// false when from could not be read or to not written.
bool copyFile(const std::string& from, const std::string& to);

}  // namespace tesk::testing::e2e
