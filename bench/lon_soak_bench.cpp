// Soak check of the LON value road, run by hand for as long as asked:
//   the release runner with the LON driver on MQTT-Tesk (or MQTT-Oribel, or TCP), a broker of its
//   own on 127.0.0.1, simulated devices of the LonTalk stack stand-in from a LONSTACK_SIM file
//   (20 devices with 5 NVs each: nvoA, nvoB polled every 1 s, nviA, nviB written by the platform,
//   nvoC idle), the platform writing the inputs at a total rate, each write checked on the device
//   through the stand-in's control socket (as `lonsim get` does) within 5 s, and the outputs
//   changed on the devices (as `lonsim set` does), each change checked at the platform within 5 s.
// A datapoint has at most one write (an output at most one change) in flight, so that every one
// of them is checked on its own. It reports every write that did not land and every output change
// that did not reach the platform, their latencies, and the runner's resident memory (VmRSS of
// /proc) over time: at the start, after the warm-up, at the end, and its spread after the warm-up.
//
//   build/release/bin/lon_soak_bench [--transport tesk|oribel|tcp] [--seconds N | --minutes M] [--warmup N]
//       [--rate W] [--flood] [--changes C] [--devices D] [--sample N] [--wrap "tool args"] [--keep]
//       [--logLevel L]
//
// --rate is writes per second in all (default 30), --flood sets it to 1000: as every input has
// one write in flight at most, the road then carries as many as it can, and the report gives the
// rate reached; --changes is output changes per second in all (default 10; the polls that find
// them are low-priority reads, which wait while writes are queued); --sample is the seconds
// between memory samples (10);
// --wrap starts the runner under a tool (heaptrack, valgrind --tool=massif ...), given by path or
// found on PATH (memory is then that of the runner below the tool); --keep leaves the working
// directory (runner log, SIM file) in place; --logLevel is the runner's (info).
// Exit code 0 when nothing was lost and memory stayed within 1 MB after the warm-up.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "SimControlClient.h"
#include "TcpPeerSupport.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

namespace {

using namespace tesk::testing::e2e;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// One limit serves both directions: a write not on its device, or a change not at the platform,
// after 5 s counts as lost. The settling time at the end of the run is derived from it too.
constexpr auto kDeadline = std::chrono::seconds(5);
// The runner gets this as --mqttPrefix and MqttPlatform builds its topics from it, so both ends
// must take it from here.
const char* const kPrefix = "soak";

struct Options {
    std::string transport = "tesk";
    long seconds = 600;
    long warmup = 300;
    double rate = 30.0;
    double changes = 10.0;
    int devices = 20;
    long sample = 10;
    std::vector<std::string> wrap;
    bool keep = false;
    std::string logLevel = "info";
};

// Exit code 2 is for a bad command line; a failed set-up gives 3 and a failed soak 1. Being
// noreturn, it lets the callers go on as if their argument were valid.
[[noreturn]] void usage(const char* why) {
    std::fprintf(
        stderr,
        "%s\nusage: lon_soak_bench [--transport tesk|oribel|tcp] [--seconds N | --minutes M] [--warmup N] [--rate W] "
        "[--flood] [--changes C] [--devices D] [--sample N] [--wrap \"tool args\"] [--keep] [--logLevel L]\n",
        why);
    std::exit(2);
}

// Splits on white space alone. Quotes have no meaning here, so a tool argument given in --wrap
// cannot itself hold a space.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so that the loop does not take the value for the next option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--transport")
            o.transport = next();
        else if (a == "--seconds")
            o.seconds = std::atol(next().c_str());
        else if (a == "--minutes")
            o.seconds = 60 * std::atol(next().c_str());
        else if (a == "--warmup")
            o.warmup = std::atol(next().c_str());
        else if (a == "--rate")
            o.rate = std::atof(next().c_str());
        else if (a == "--flood")
            o.rate = 1000.0;
        else if (a == "--changes")
            o.changes = std::atof(next().c_str());
        else if (a == "--devices")
            o.devices = std::atoi(next().c_str());
        else if (a == "--sample")
            o.sample = std::atol(next().c_str());
        else if (a == "--wrap")
            o.wrap = words(next());
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--logLevel")
            o.logLevel = next();
        else
            usage(("unknown option " + a).c_str());
    }
    if (o.transport != "tesk" && o.transport != "oribel" && o.transport != "tcp") usage("bad --transport");
    // atol and atof give 0 for text that is no number, which this test rejects where 0 is not
    // allowed; for --warmup and --changes 0 is a valid setting. With at most 100 devices the ids
    // run from 100 to 199 and device + 1 fits the two hex digits of nidOf.
    if (o.seconds < 1 || o.warmup < 0 || o.rate <= 0 || o.changes < 0 || o.devices < 1 || o.devices > 100 ||
        o.sample < 1)
        usage("bad number");
    return o;
}

double sinceMs(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The form in which the control socket takes and gives a two-byte value: four upper-case digits in
// two's complement, so -50 becomes FFCE. Without the mask a negative int would print as eight
// digits.
std::string hex16(int raw) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(raw) & 0xFFFFu);
    return text;
}

// SNVT_temp_p: signed 16 bits in hundredths of a degree.
std::string valueText(int raw) {
    char text[16];
    // The sign is printed apart because the whole part can be zero: -5 gives "-0.05", where -5 /
    // 100 alone would lose the minus.
    std::snprintf(text, sizeof text, "%s%d.%02d", raw < 0 ? "-" : "", std::abs(raw) / 100, std::abs(raw) % 100);
    return text;
}

// Always 12 characters, ten fixed and two from the device, so device 0 is 00D071000101. changeLoop
// cuts the id out of its command line by that length.
std::string nidOf(int device) {
    char text[24];
    std::snprintf(text, sizeof text, "00D0710001%02X", static_cast<unsigned>(device + 1) & 0xFFu);
    return text;
}

// The process named `runner` at or below pid (a tool may start it as its child); pid when none.
int runnerBelow(int pid) {
    // A breadth-first walk over a list that grows while it is read, hence the index instead of an
    // iterator, which push_back could invalidate. It stops after 64 processes.
    std::vector<int> todo{pid};
    for (size_t i = 0; i < todo.size() && i < 64; ++i) {
        std::ifstream comm("/proc/" + std::to_string(todo[i]) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "runner") return todo[i];
        // With the error code, a process that has ended meanwhile gives an empty walk instead of
        // an exception.
        std::error_code ec;
        // The kernel lists children by the thread that started them, so the lists of all the
        // threads have to be read to find every child process.
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(todo[i]) + "/task", ec)) {
            std::ifstream children(task.path().string() + "/children");
            for (int child; children >> child;) todo.push_back(child);
        }
    }
    return pid;
}

// In kB, as the kernel writes it; -1 when the process is gone or has no such line. Callers have to
// keep the -1 out of their minimum and maximum.
long rssKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Takes a copy, so that sorting leaves the caller's order alone. It picks a measured value and
// does not interpolate: of 10 values, q 0.5 takes index 5 and q 0.99 index 9. The min keeps q = 1
// inside the vector, and an empty one gives 0.
double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}


// The platform's end of the transport: requests out, the runner's publications in, each handed to
// the sink as its path below "/~" ("/100/fb/fb0/dp/nvoA/dat") and its JSON text.
class Platform {
public:
    using Sink = std::function<void(const std::string& path, const std::string& payload)>;
    // Soak owns the transport through a pointer to this base, so the destructor has to be virtual
    // for TcpPlatform to stop its thread.
    virtual ~Platform() = default;
    virtual bool connect() = 0;
    // A request on path ("/100/..."), with the method and the body's JSON text.
    virtual bool request(const std::string& path, const std::string& method, int reqId, const std::string& body) = 0;
    // To be set before connect(), since publications may arrive from then on and deliver() drops
    // them while there is no sink.
    void setSink(Sink sink) {
        std::lock_guard<std::mutex> lock(_sinkMutex);
        _sink = std::move(sink);
    }

protected:
    // Runs the sink on the calling transport thread with _sinkMutex held. Calls to the sink thus
    // never overlap, and a sink must not call setSink, which would deadlock.
    void deliver(const std::string& path, const std::string& payload) {
        std::lock_guard<std::mutex> lock(_sinkMutex);
        if (_sink) _sink(path, payload);
    }

private:
    std::mutex _sinkMutex;
    Sink _sink;
};

class MqttPlatform : public Platform {
public:
    // Requests and publications go over two separate MQTT clients, each with its own client id.
    explicit MqttPlatform(int32_t port) : _port(port), _out("soak-platform"), _in(*this) {}
    bool connect() override {
        // Stops at the first step that fails. The subscriptions are in place before the first
        // request goes out, so no answer to it can be missed.
        return _out.connectTo(_port) && _in.connectTo(_port) && _in.subscribeTo(std::string(kPrefix) + "/response/#") &&
               _in.subscribeTo(std::string(kPrefix) + "/event/#");
    }
    bool request(const std::string& path, const std::string& method, int reqId, const std::string& body) override {
        // The body goes in as it is and must already be valid JSON. Request 1001 writing 21.50
        // becomes {"method":"PUT","reqID":1001,"body":21.50}; a reqId of 0 or an empty body leaves
        // its member out.
        std::string payload = R"({"method":")" + method + "\"";
        if (reqId > 0) payload += R"(,"reqID":)" + std::to_string(reqId);
        if (!body.empty()) payload += R"(,"body":)" + body;
        payload += "}";
        return _out.publishTo(std::string(kPrefix) + "/request" + path, payload);
    }

private:
    // Hands every message on and keeps none.
    class Subscriber : public Client {
    public:
        explicit Subscriber(MqttPlatform& owner) : Client("soak-subscriber"), _owner(owner) {}
        void on_message(const struct mosquitto_message* message) override {
            const std::string topic = message->topic != nullptr ? message->topic : "";
            // An MQTT payload has no terminating zero, so its length has to be passed on.
            const std::string payload =
                message->payload != nullptr
                    ? std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen))
                    : std::string();
            // Cuts the topic down to the path that the sink expects:
            // "soak/event/100/fb/fb0/dp/nvoA/dat" becomes "/100/fb/fb0/dp/nvoA/dat". A topic of
            // neither kind is dropped.
            for (const char* kind : {"/response", "/event"}) {
                const std::string head = std::string(kPrefix) + kind;
                if (topic.compare(0, head.size(), head) == 0) {
                    _owner.deliver(topic.substr(head.size()), payload);
                    return;
                }
            }
        }

    private:
        MqttPlatform& _owner;
    };

    int32_t _port;
    Client _out;
    Subscriber _in;
};

class TcpPlatform : public Platform {
public:
    explicit TcpPlatform(int32_t port) : _port(port) {}
    ~TcpPlatform() override {
        // The reader sees the flag after its current read, which waits 200 ms at most. It has to
        // be joined before the members it uses go, and destroying a running std::thread would end
        // the program. After a failed connect there is no thread to join.
        _stop = true;
        if (_reader.joinable()) _reader.join();
    }
    bool connect() override {
        // The runner may still be starting, as set-up waits for no log line on this transport. The
        // reader starts only once there is a connection to read.
        if (!connectWhenListening(_client, _port)) return false;
        _reader = std::thread([this] { readLoop(); });
        return true;
    }
    bool request(const std::string& path, const std::string& method, int reqId, const std::string& body) override {
        // TCP has no topic, so the path travels in the frame as "url", below "/~".
        std::string payload = R"({"method":")" + method + R"(","url":"/~)" + path + "\"";
        if (reqId > 0) payload += R"(,"reqID":)" + std::to_string(reqId);
        if (!body.empty()) payload += R"(,"body":)" + body;
        payload += "}";
        // Keeps the frames of two requesting threads from mixing on the one connection.
        std::lock_guard<std::mutex> lock(_sendMutex);
        return _client.send(payload);
    }

private:
    void readLoop() {
        while (!_stop) {
            std::string frame;
            // The short timeout is what lets the loop look at _stop while the runner is silent.
            if (!_client.readFrame(frame, std::chrono::milliseconds(200))) continue;
            tesk::json::Parser parser;
            if (parser.parse(frame) != tesk::json::Parser::PS_Success || parser.getRoot() == nullptr) continue;
            const tesk::json::Value* url = parser.getRoot()->getProperty("url");
            if (url == nullptr || !url->isString()) continue;
            std::string path = url->asString();
            // Brings the path to the same form as on MQTT, so that the lookups in Soak work for
            // both transports.
            if (path.compare(0, 2, "/~") == 0) path.erase(0, 2);
            // The whole frame is handed on with the value still inside its "body"; datRaw accepts
            // that form as well as a bare one.
            deliver(path, frame);
        }
    }

    int32_t _port;
    tesk::testing::LoopbackClient _client;
    std::mutex _sendMutex;
    std::thread _reader;
    std::atomic<bool> _stop{false};
};

// The "value" of a dat publication (the body's, or the payload's own), in hundredths; false
// when there is none.
bool datRaw(const std::string& payload, int& raw) {
    tesk::json::Parser parser;
    if (parser.parse(payload) != tesk::json::Parser::PS_Success || parser.getRoot() == nullptr) return false;
    const tesk::json::Value* root = parser.getRoot();
    const tesk::json::Value* body = root->getProperty("body");
    // A payload with a "body" is judged by the body alone; one without it is taken as the body
    // itself.
    const tesk::json::Value* value = (body != nullptr ? body : root)->getProperty("value");
    if (value == nullptr || !(value->isNumber() || value->isInteger())) return false;
    // Rounded, because hundredths are mostly not exact in binary: 0.29 * 100 is a little under 29,
    // and a plain cast would give 28 and miss the expected value.
    raw = static_cast<int>(std::lround(value->asDouble() * 100.0));
    return true;
}

// One input or output of a device, and what is in flight on it.
struct Point {
    // Counts from 0; the object id on the platform is 100 + device and the node id device + 1.
    int device = 0;
    // The position in the device's list in the SIM file, which is also the "handle" that putDevice
    // configures.
    int nvIndex = 0;
    std::string name;
    // Set before a write or change is sent and cleared when it lands or times out. expected, reqId
    // and since describe the current one only while this is true.
    bool busy = false;
    int expected = 0;  // the raw value in flight
    int landed = 0;    // the last raw value seen where it had to go
    int reqId = 0;     // of the write in flight
    Clock::time_point since;
};

Point point(int device, int nvIndex, const char* name) {
    Point p;
    p.device = device;
    p.nvIndex = nvIndex;
    p.name = name;
    return p;
}

// One write or change that timed out: the seconds since the road started, and the line for the
// report.
struct Loss {
    double atS;
    std::string what;
};

// The writer and changer threads put values in flight, the checker settles writes and times out
// both kinds, and the transport's thread settles changes through received(). The main thread
// samples memory. They meet in the points and counters under _mutex, which is let go before any
// request or control question, so that a slow answer does not hold up the publications.
class Soak {
public:
    explicit Soak(Options options) : _o(std::move(options)), _random(std::random_device{}()) {}

    int run() {
        if (!setUp()) return 3;
        // Has to be set before the threads start: they read it without a lock, both to find the
        // end of the road and to date losses.
        _start = Clock::now();
        _runnerPid = runnerBelow(_runner.pid());
        _rssStart = rssKb(_runnerPid);
        std::printf(
            "== road running: %s, %d devices, %.1f writes/s, %.1f output changes/s, %ld s (warm-up %ld s); "
            "RSS at start %.1f MB\n",
            _o.transport.c_str(), _o.devices, _o.rate, _o.changes, _o.seconds, _o.warmup, _rssStart / 1024.0);
        std::fflush(stdout);
        std::thread writer([this] { writeLoop(); });
        std::thread changer([this] { changeLoop(); });
        std::thread checker([this] { checkLoop(); });
        // Runs on this thread, and its return ends the road, whether the time is up or the runner
        // has ended.
        sampleLoop();
        _stop = true;
        writer.join();
        changer.join();
        // What is still in flight gets its full time.
        const auto settle = Clock::now() + kDeadline + std::chrono::seconds(1);
        while (Clock::now() < settle && inFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The checker outlives the two senders on purpose: it alone can see the last writes land
        // or time out. That is why it has a flag of its own.
        _checking = false;
        checker.join();
        // Read before the signal, as the figure is gone from /proc once the process ends.
        const long rssEnd = rssKb(_runnerPid);
        // Under a tool the runner itself is told, and the tool ends after it.
        if (_runnerPid != _runner.pid())
            ::kill(_runnerPid, SIGINT);
        else
            _runner.signal(SIGINT);
        // Under --wrap this is the exit code of the tool, which is the process started here. The
        // minute leaves the tool time to write its results.
        const int code = _runner.wait(std::chrono::seconds(60));
        return report(rssEnd, code);
    }

private:
    // The order matters: type files and SIM file before the runner starts, the sink before
    // connect, the interface before the devices that name its channel, and a first value of every
    // output before the road. A step that does not come about ends in fail() and no thread of the
    // road is started.
    bool setUp() {
        std::printf("== working directory %s\n", _dir.path().c_str());
        for (const char* sub : {"/config", "/db", "/res/res/driver/LON/varkind/0000000000000000-0"})
            fs::create_directories(_dir.path() + sub);
        const std::string repo = std::string(TESK_BENCH_DIR) + "/..";
        for (const char* file : {"nvs.xml", "cps.xml", "enums.xml", "fps.xml"})
            fs::copy_file(repo + "/scripts/demo/types/0000000000000000-0/" + file,
                          _dir.path() + "/res/res/driver/LON/varkind/0000000000000000-0/" + file);
        writeSimFile();
        // The names and indexes must agree with writeSimFile and putDevice: 0 and 1 are the polled
        // outputs, 2 and 3 the inputs. nvoC at index 4 gets no point, so nothing is checked on it.
        for (int d = 0; d < _o.devices; ++d) {
            for (int i : {2, 3}) _inputs.push_back(point(d, i, i == 2 ? "nviA" : "nviB"));
            for (int i : {0, 1}) _outputs.push_back(point(d, i, i == 0 ? "nvoA" : "nvoB"));
        }
        // Publications find their output through this map. It holds positions in _outputs, which
        // must not be reordered afterwards, and it is complete before the sink can be called.
        for (size_t i = 0; i < _outputs.size(); ++i) _outputByPath[datPath(_outputs[i])] = i;

        std::vector<std::string> args;
        int32_t tcpPort = 0;
        if (_o.transport == "tcp") {
            // Chosen here because the runner has to listen on it and TcpPlatform has to connect to
            // it.
            tcpPort = freePort();
            args = {"--port", std::to_string(tcpPort)};
        } else {
            if (!_broker.start()) return fail("mosquitto did not start");
            args = {"--socket", _broker.url(), "--mode", _o.transport, "--mqttPrefix", kPrefix};
        }
        std::vector<std::string> all = _o.wrap;
        // A bare tool name is looked up on PATH; one with a slash is used as given.
        if (!all.empty() && all[0].find('/') == std::string::npos) all[0] = onPath(all[0]);
        // The words of --wrap stand in front, so with a tool the runner's path and options become
        // the arguments of that tool.
        all.insert(all.end(), {RunnerProcess::runnerPath(), "--lib", "ZOV_driver", "--flush", "on", "--logLevel",
                               _o.logLevel, "--confDir", _dir.path() + "/config", "--dbDir", _dir.path() + "/db",
                               "--resDir", _dir.path() + "/res/", "--option", "initialObjectsDelayMs=1000"});
        all.insert(all.end(), args.begin(), args.end());
        ::setenv("LONSTACK_SIM", (_dir.path() + "/lon-sim.json").c_str(), 1);
        ::setenv("LONSTACK_SIM_CONTROL", _control.c_str(), 1);
        // A tool that loads itself into the runner makes its own dlopen the caller, whose run path
        // does not name the build's lib folder.
        if (!_o.wrap.empty()) ::setenv("LD_LIBRARY_PATH", (std::string(TESK_BINARY_DIR) + "/lib").c_str(), 1);
        // The variables are set just before this call and cleared after it, so the child inherits
        // them and later children of the bench do not. The broker was started earlier and does not
        // see them either.
        const bool started = _runner.start(all, _dir.path() + "/runner.log");
        if (!_o.wrap.empty()) ::unsetenv("LD_LIBRARY_PATH");
        ::unsetenv("LONSTACK_SIM");
        ::unsetenv("LONSTACK_SIM_CONTROL");
        if (!started) return fail("the runner did not start");
        if (_o.transport == "tcp") {
            _platform = std::make_unique<TcpPlatform>(tcpPort);
        } else {
            // Requests published before the runner has its broker connection could be missed, so
            // the log line is awaited first. On TCP the connect itself waits for the listener.
            if (!_runner.waitForOutput("connection to MQTT established", std::chrono::seconds(30)))
                return fail("the runner did not connect");
            _platform = std::make_unique<MqttPlatform>(_broker.port());
        }
        _platform->setSink([this](const std::string& path, const std::string& payload) { received(path, payload); });
        if (!_platform->connect()) return fail("the platform did not connect");

        // The results of these requests are not looked at; if one goes wrong, a wait below runs
        // into its timeout and names what is missing.
        put("/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})");
        put("/20", R"({"meta":{"id":20,"type":"/~/type/host","hostType":"local","niface":{"/~/30":"127.0.0.1"}}})");
        put("/30", R"({"meta":{"id":30,"type":"/~/type/niface"},"inet":{"address":"127.0.0.1"}})");
        put("/31", R"({"meta":{"id":31,"type":"/~/type/iface","class":"tty","hardwarePath":"LON1","uniqueId":"U31"}})");
        put("/cmd/1/service/driverInited", R"({"processingState":"request"})");
        std::string ni;
        if (!waitSetup([](const std::string&,
                          const std::string& p) { return p.find(R"("label":"LON NI")") != std::string::npos; },
                       ni, std::chrono::seconds(60)))
            return fail("no LON NI");
        // Every device links to the channel that the runner reports here, so no device can be
        // created before this message.
        const std::string channel = jsonMember(ni, "channel");
        if (channel.empty()) return fail("the LON NI has no channel");
        for (int d = 0; d < _o.devices; ++d) putDevice(d, channel);
        // A second pass, after all devices were created. It may ask for them in order although
        // they answer in any order, because waitSetup also searches what has already arrived.
        for (int d = 0; d < _o.devices; ++d) {
            const std::string meta = "/" + std::to_string(100 + d) + "/meta";
            std::string address;
            if (!waitSetup(
                    [&](const std::string& path, const std::string& p) {
                        return path == meta && p.find(R"("subnet":)") != std::string::npos;
                    },
                    address, std::chrono::seconds(30)))
                return fail(("no address for " + meta).c_str());
            // Gives the simulated device the subnet and node id that the runner published for it,
            // so that both sides agree on the address.
            const std::string answer = _controlLine.ask("config " + nidOf(d) + " - " + jsonMember(address, "subnet") +
                                                        " " + jsonMember(address, "nodeId"));
            if (answer != "ok") return fail(("config " + nidOf(d) + ": " + answer).c_str());
        }
        // Every output is polled and reaches the platform before the road starts.
        for (Point& out : _outputs) {
            // The value itself does not matter here, only that one can be read. It shows that
            // polling works, so a change lost later is not a matter of start-up.
            std::string seen;
            const std::string dat = datPath(out);
            if (!waitSetup(
                    [&](const std::string& path, const std::string& p) {
                        int raw = 0;
                        return path == dat && datRaw(p, raw);
                    },
                    seen, std::chrono::seconds(30)))
                return fail(("no value of " + dat).c_str());
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // From here on received() treats publications as traffic of the road and no longer
            // stores them. The flag changes under the mutex because the transport's thread reads
            // it.
            _settingUp = false;
            _setup.clear();
        }
        return true;
    }

    // Returns false so that a step can end with "return fail(...)". The directory is kept even
    // without --keep, since the runner log in it tells the reason.
    bool fail(const char* why) {
        std::fprintf(stderr, "== set-up failed: %s\n", why);
        std::fprintf(stderr, "== runner log: %s/runner.log\n", _dir.path().c_str());
        _o.keep = true;
        keepDirectory();
        return false;
    }

    static std::string onPath(const std::string& name) {
        const char* path = std::getenv("PATH");
        const std::string all = path != nullptr ? path : "";
        for (size_t at = 0; at <= all.size();) {
            // The last entry has no colon after it; find then gives npos, which the min turns into
            // the end of the text. For "/usr/bin:/bin" the entries are cut at 0 to 8 and 9 to 13,
            // and the next start, 14, ends the loop.
            const size_t end = std::min(all.find(':', at), all.size());
            const std::string candidate = all.substr(at, end - at) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            at = end + 1;
        }
        return name;
    }

    void writeSimFile() {
        std::ofstream sim(_dir.path() + "/lon-sim.json");
        sim << "{\"devices\": [\n";
        for (int d = 0; d < _o.devices; ++d) {
            sim << (d > 0 ? ",\n" : "") << R"(  {"interface": "lo", "uniqueId": ")" << nidOf(d)
                << R"(", "programId": "9FFFFF0500040401", "addresses": 15, "nmVersion": 2, "nvs": [)";
            // Five values of two bytes, all starting at zero. Their order here is the index used
            // by "set" and "get" and by the handles in putDevice, so a change here has to be made
            // there too.
            for (int i = 0; i < 5; ++i)
                sim << (i > 0 ? ", " : "") << R"({"length": 2, "output": )" << (i == 2 || i == 3 ? "false" : "true")
                    << R"(, "value": "0000"})";
            sim << "]}";
        }
        sim << "\n]}\n";
    }

    void putDevice(int d, const std::string& channel) {
        const std::string id = std::to_string(100 + d);
        const std::string type = R"("valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p")";
        // Builds one datapoint's configuration. A pollRate is written only for nvoA and nvoB, the
        // outputs that changeLoop changes.
        auto dp = [&](const char* name, const char* direction, int handle, bool polled) {
            return std::string("\"") + name + R"(":{"cfg":{"type":"/~/type/dpCfg",)" + type + R"(,"direction":")" +
                   direction + R"(","handle":)" + std::to_string(handle) + (polled ? R"(,"pollRate":1.0)" : "") + "}}";
        };
        // The unique id comes from nidOf as in the SIM file, which ties the platform's object to
        // the simulated device. The node id is d + 1, so it starts at 1.
        put("/" + id, R"({"meta":{"id":)" + id + R"(,"type":"/~/type/dev/LON","label":"soak)" + id +
                          R"(","uniqueId":")" + nidOf(d) + R"(","link":{"channel":")" + channel +
                          R"("},"address":{"domain":{"0":{"subnet":200,"nodeId":)" + std::to_string(d + 1) +
                          R"(}}}},"fb":{"fb0":{"dp":{)" + dp("nvoA", "out", 0, true) + "," +
                          dp("nvoB", "out", 1, true) + "," + dp("nviA", "in", 2, false) + "," +
                          dp("nviB", "in", 3, false) + "," + dp("nvoC", "out", 4, false) + "}}}}");
    }

    void put(const std::string& path, const std::string& body) { (void)_platform->request(path, "PUT", 0, body); }

    // Used for requests and as the key of _outputByPath, so it must match exactly what the
    // transports deliver. Device 3 with nvoA gives "/103/fb/fb0/dp/nvoA/dat".
    static std::string datPath(const Point& p) {
        return "/" + std::to_string(100 + p.device) + "/fb/fb0/dp/" + p.name + "/dat";
    }

    // Gives the payload of the first stored publication that matches, or false after the timeout.
    // The match runs with _mutex held and must not lock it again.
    bool waitSetup(const std::function<bool(const std::string&, const std::string&)>& match, std::string& payload,
                   std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        // Starts at 0 in each call, so that messages from before the call count; within the call
        // each is looked at once.
        size_t seen = 0;
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                for (; seen < _setup.size(); ++seen)
                    if (match(_setup[seen].first, _setup[seen].second)) {
                        payload = _setup[seen].second;
                        return true;
                    }
            }
            // Slept outside the lock, otherwise received() could not add the message being waited
            // for.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Everything the runner publishes.
    void received(const std::string& path, const std::string& payload) {
        // Called on the transport's thread with the sink's mutex already held, so the lock order
        // is _sinkMutex, then _mutex. Taking them the other way round elsewhere could deadlock.
        std::lock_guard<std::mutex> lock(_mutex);
        ++_publications;
        if (_settingUp) {
            _setup.emplace_back(path, payload);
            return;
        }
        // The path of a write request coming back, as opposed to the datapoint's own "/dat". All
        // are counted but only the first ten are kept, so a long run with many of them does not
        // grow the bench.
        if (path.size() > 10 && path.compare(path.size() - 10, 10, "/dat/value") == 0) {
            ++_answers;
            if (_answerSamples.size() < 10) _answerSamples.push_back(path + " " + payload);
            return;
        }
        auto it = _outputByPath.find(path);
        // Publications for anything but nvoA and nvoB end here, such as those of the inputs, which
        // are checked on the device instead.
        if (it == _outputByPath.end()) return;
        int raw = 0;
        if (!datRaw(payload, raw)) return;
        Point& out = _outputs[it->second];
        // Taken from every value, also one that nobody waits for, so that a loss can name what the
        // platform saw last and the next change differs from it.
        out.landed = raw;
        // A poll may still bring the old value after the change was made; that leaves the change
        // in flight until the expected value or the deadline comes.
        if (out.busy && raw == out.expected) {
            out.busy = false;
            ++_changesSeen;
            _changeMs.push_back(sinceMs(out.since));
        }
    }

    // Waits until the next tick of a loop that runs `perSecond` times a second; false once the
    // road is over.
    bool pace(Clock::time_point& next, double perSecond) {
        // Counted from the last tick and not from now, so a late loop catches up and the average
        // rate holds. At 30 a second the ticks are 33.3 ms apart; after a delay of 100 ms about
        // three follow without a wait.
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / perSecond));
        const auto end = _start + std::chrono::seconds(_o.seconds);
        // Keeps a slow rate from sleeping past the end: at 0.01 a second the next tick would be
        // 100 s away.
        if (next > end) next = end;
        std::this_thread::sleep_until(next);
        return !_stop && Clock::now() < end;
    }

    // A raw value in -50.00 .. 150.00 that differs from `from`.
    int newRaw(int from) {
        // A value equal to the old one would look landed before anything was sent. The range fits
        // a signed 16-bit value. Call it with _mutex held, as both sending loops share _random and
        // a generator is not thread-safe.
        std::uniform_int_distribution<int> pick(-5000, 15000);
        int raw = pick(_random);
        while (raw == from) raw = pick(_random);
        return raw;
    }

    void writeLoop() {
        Clock::time_point next = Clock::now();
        // Above 0, so that every write carries its reqID; the first one is 1001. A loss line names
        // it, which lets the write be found in the runner log.
        int reqId = 1000;
        while (pace(next, _o.rate)) {
            std::string path;
            std::string body;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                std::vector<size_t> idle;
                // The list of free inputs is built anew for each tick and one is drawn from it
                // evenly, so no input is favoured.
                for (size_t i = 0; i < _inputs.size(); ++i)
                    if (!_inputs[i].busy) idle.push_back(i);
                // The tick is given up and counted, not made up for later. Under --flood this
                // count shows how often every input was still waiting.
                if (idle.empty()) {
                    ++_writesSkipped;
                    continue;
                }
                Point& in = _inputs[idle[std::uniform_int_distribution<size_t>(0, idle.size() - 1)(_random)]];
                in.expected = newRaw(in.landed);
                // Marked before the request leaves, so the checker cannot miss a write that lands
                // at once. The latency then includes the time to send it.
                in.busy = true;
                in.since = Clock::now();
                in.reqId = ++reqId;
                ++_writes;
                path = datPath(in) + "/value";
                // A bare number is a complete JSON body: 2150 goes out as 21.50.
                body = valueText(in.expected);
            }
            (void)_platform->request(path, "PUT", reqId, body);
        }
    }

    void changeLoop() {
        // With a rate of 0 pace() would have to wait 1 / 0 seconds.
        if (_o.changes <= 0) return;
        Clock::time_point next = Clock::now();
        while (pace(next, _o.changes)) {
            std::string line;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                std::vector<size_t> idle;
                for (size_t i = 0; i < _outputs.size(); ++i)
                    if (!_outputs[i].busy) idle.push_back(i);
                // A tick without a free output is passed over and, unlike a skipped write, not
                // counted.
                if (idle.empty()) continue;
                Point& out = _outputs[idle[std::uniform_int_distribution<size_t>(0, idle.size() - 1)(_random)]];
                out.expected = newRaw(out.landed);
                // Set before the device is told, because a poll may bring the new value to the
                // platform before the control socket has answered.
                out.busy = true;
                out.since = Clock::now();
                ++_changes;
                line = "set " + nidOf(out.device) + " " + std::to_string(out.nvIndex) + " " + hex16(out.expected);
            }
            const auto sentAt = Clock::now();
            const std::string answer = _controlLine.ask(line);
            std::lock_guard<std::mutex> lock(_mutex);
            // The change stays in flight even when the answer is not "ok". If the value does not
            // arrive, it is also counted as lost after the deadline.
            if (answer != "ok") ++_controlErrors;
            // Cuts the device id out of the command: "set " takes 4 characters and the id 12.
            // setsNear looks the times up by the same id.
            std::deque<Clock::time_point>& sets = _setsOn[line.substr(4, 12)];
            sets.push_back(sentAt);
            // Sixteen times per device are enough to describe what happened around a lost write
            // and keep the memory of a long run bounded.
            if (sets.size() > 16) sets.pop_front();
        }
    }

    // Looks at every write in flight on its device, and times out what took too long.
    void checkLoop() {
        while (_checking) {
            // A list of positions taken under the lock, so that the questions to the devices can
            // be asked without it. Only this loop frees an input, so the listed ones stay in
            // flight until their turn.
            std::vector<size_t> asked;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                for (size_t i = 0; i < _inputs.size(); ++i)
                    if (_inputs[i].busy) asked.push_back(i);
                // Outputs are only timed out here; their arrival is noticed in received().
                for (Point& out : _outputs)
                    if (out.busy && Clock::now() - out.since > kDeadline) {
                        out.busy = false;
                        _lostChanges.push_back(Loss{std::chrono::duration<double>(Clock::now() - _start).count(),
                                                    datPath(out) + " = " + valueText(out.expected) +
                                                        " never reached the platform (it last saw " +
                                                        valueText(out.landed) + ")"});
                    }
            }
            for (size_t i : asked) {
                std::string line;
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    line = "get " + nidOf(_inputs[i].device) + " " + std::to_string(_inputs[i].nvIndex);
                }
                // The control socket is asked without the lock. The write's latency is measured
                // when this answer is in, so it includes the wait for the checker to come round to
                // the input.
                const std::string held = _controlLine.ask(line);
                std::lock_guard<std::mutex> lock(_mutex);
                Point& in = _inputs[i];
                if (!in.busy) continue;
                // The texts are compared as they are, which needs the same four upper-case digits
                // on both sides. The old value cannot match by chance, since newRaw chose a
                // different one.
                if (held == hex16(in.expected)) {
                    in.busy = false;
                    in.landed = in.expected;
                    ++_writesLanded;
                    _writeMs.push_back(sinceMs(in.since));
                } else if (Clock::now() - in.since > kDeadline) {
                    in.busy = false;
                    // Only an answer of four characters is read as a value; anything else, such as
                    // an error text, counts as 0 and still appears word for word in the loss line.
                    const long value = held.size() == 4 ? std::strtol(held.c_str(), nullptr, 16) : 0;
                    // The 16 bits get their sign back by way of int16_t: FFCE is read as 65486 and
                    // becomes -50.
                    const int now = static_cast<int16_t>(static_cast<uint16_t>(value));
                    _lostWrites.push_back(Loss{std::chrono::duration<double>(Clock::now() - _start).count(),
                                               datPath(in) + "/value = " + valueText(in.expected) + " (reqID " +
                                                   std::to_string(in.reqId) + ") never landed: the device holds " +
                                                   held + " (" + valueText(now) + "), the write before was " +
                                                   valueText(in.landed) + setsNear(nidOf(in.device), in.since)});
                    // The value the device really holds, not the one that was lost, so the next
                    // write is again a visible change.
                    in.landed = now;
                    std::printf("== lost write at %.1f s: %s\n", _lostWrites.back().atS,
                                _lostWrites.back().what.c_str());
                    std::fflush(stdout);
                }
            }
            // The pause lets the other threads get at the lock and the control socket between two
            // rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(asked.empty() ? 2 : 1));
        }
    }

    // The output changes made on the device around a write (mutex held), as offsets from it.
    std::string setsNear(const std::string& nid, Clock::time_point at) {
        std::string out;
        for (const Clock::time_point& t : _setsOn[nid]) {
            const double ms = std::chrono::duration<double, std::milli>(t - at).count();
            // The window runs from 1 s before the write to 1 s past its 5 s deadline. A negative
            // offset is a change made before the write, so -12.5 ms means shortly before it.
            if (ms < -1000 || ms > 6000) continue;
            char text[32];
            std::snprintf(text, sizeof text, "%s%+.1f ms", out.empty() ? "" : ", ", ms);
            out += text;
        }
        return out.empty() ? "; no output change on the device near it" : "; output changes on the device at " + out;
    }

    // Used after the senders have stopped: at 0 the settling time can end early.
    size_t inFlight() {
        std::lock_guard<std::mutex> lock(_mutex);
        size_t n = 0;
        for (const Point& p : _inputs) n += p.busy ? 1 : 0;
        for (const Point& p : _outputs) n += p.busy ? 1 : 0;
        return n;
    }

    void sampleLoop() {
        const auto end = _start + std::chrono::seconds(_o.seconds);
        auto next = _start;
        // 60 s before the start, so that the first sample is printed at once; after that a line
        // follows about once a minute.
        long lastPrinted = -60;
        while (Clock::now() < end && _runner.running()) {
            next += std::chrono::seconds(_o.sample);
            // The last step is cut short to end with the road: 25 s with a sample every 10 s gives
            // samples at about 10, 20 and 25 s.
            std::this_thread::sleep_until(std::min(next, end));
            // A wait of zero only asks whether the process has ended. It comes before the memory
            // is read, so a runner that has stopped adds no sample of -1.
            if (_runner.wait(std::chrono::milliseconds(0)) != Child::notExited) break;
            const long kb = rssKb(_runnerPid);
            const double atS = std::chrono::duration<double>(Clock::now() - _start).count();
            _samples.emplace_back(atS, kb);
            // The first sample at or after the end of the warm-up, taken once. It stays -1 when
            // the road is shorter than the warm-up.
            if (atS >= static_cast<double>(_o.warmup) && _rssWarm < 0) _rssWarm = kb;
            if (static_cast<long>(atS) - lastPrinted >= 60 || Clock::now() >= end) {
                lastPrinted = static_cast<long>(atS);
                // Needed for the counters alone; _samples and the memory figures belong to the
                // main thread.
                std::lock_guard<std::mutex> lock(_mutex);
                std::printf("t=%5.0fs rss=%6.1f MB writes=%ld landed=%ld lost=%zu changes=%ld seen=%ld lost=%zu\n", atS,
                            kb / 1024.0, _writes, _writesLanded, _lostWrites.size(), _changes, _changesSeen,
                            _lostChanges.size());
                std::fflush(stdout);
            }
        }
        if (!_runner.running() || _runner.wait(std::chrono::milliseconds(0)) != Child::notExited)
            std::fprintf(stderr, "== the runner ended early\n");
    }

    int report(long rssEnd, int exitCode) {
        std::lock_guard<std::mutex> lock(_mutex);
        const double elapsed = std::chrono::duration<double>(Clock::now() - _start).count();
        // -1 stands for "no sample yet". Samples from the warm-up and readings that failed are
        // left out of the spread.
        long warmMin = -1;
        long warmMax = -1;
        for (const auto& s : _samples) {
            if (s.first < static_cast<double>(_o.warmup) || s.second < 0) continue;
            warmMin = warmMin < 0 ? s.second : std::min(warmMin, s.second);
            warmMax = std::max(warmMax, s.second);
        }
        std::printf("\n== soak report: transport %s, %ld s road (warm-up %ld s), %d devices\n", _o.transport.c_str(),
                    _o.seconds, _o.warmup, _o.devices);
        // The rate is taken over the seconds asked for and not over elapsed, which also holds the
        // settling time and the end of the runner. Writes neither landed nor lost are the ones in
        // flight: 1000 made, 990 landed and 4 lost leave 6.
        std::printf(
            "writes: made %ld (%.1f/s), landed %ld, lost %zu, in flight at the end %ld, not made (every "
            "input busy) %ld; latency to the device p50 %.2f ms p99 %.2f ms\n",
            _writes, static_cast<double>(_writes) / static_cast<double>(_o.seconds), _writesLanded, _lostWrites.size(),
            _writes - _writesLanded - static_cast<long>(_lostWrites.size()), _writesSkipped, percentile(_writeMs, 0.5),
            percentile(_writeMs, 0.99));
        for (const Loss& l : _lostWrites) std::printf("  lost write at %.1f s: %s\n", l.atS, l.what.c_str());
        std::printf("output changes: made %ld, seen %ld, lost %zu; latency to the platform p50 %.1f ms p99 %.1f ms\n",
                    _changes, _changesSeen, _lostChanges.size(), percentile(_changeMs, 0.5),
                    percentile(_changeMs, 0.99));
        for (const Loss& l : _lostChanges) std::printf("  lost change at %.1f s: %s\n", l.atS, l.what.c_str());
        if (_controlErrors > 0) std::printf("control errors: %ld\n", _controlErrors);
        std::printf("answers on /dat/value (failures): %ld\n", _answers);
        for (const std::string& a : _answerSamples) std::printf("  %s\n", a.c_str());
        std::printf("publications received: %ld\n", _publications);
        std::printf(
            "RSS: start %.1f MB, after warm-up %.1f MB, end %.1f MB; after warm-up min %.1f max %.1f, "
            "max-min %.2f MB\n",
            _rssStart / 1024.0, _rssWarm / 1024.0, rssEnd / 1024.0, warmMin / 1024.0, warmMax / 1024.0,
            (warmMax - warmMin) / 1024.0);
        std::printf("runner exit code after SIGINT: %d (%.0f s in all)\n", exitCode, elapsed);
        keepDirectory();
        // The samples are in kB, so 1024 is the 1 MB allowed. Without a sample after the warm-up,
        // as with --seconds 100 and the default warm-up of 300, memory has no say in the result.
        const bool flat = warmMin < 0 || warmMax - warmMin <= 1024;
        return _lostWrites.empty() && _lostChanges.empty() && flat && exitCode == 0 ? 0 : 1;
    }

    // Moves the directory to a name that _dir does not know, so the files no longer lie under the
    // path it manages. If the rename fails, the old path is printed.
    void keepDirectory() {
        if (!_o.keep) return;
        const std::string kept = _dir.path() + ".kept";
        std::error_code ec;
        fs::rename(_dir.path(), kept, ec);
        std::printf("== kept in %s\n", ec ? _dir.path().c_str() : kept.c_str());
    }

    Options _o;
    // This and the next two members must stay in this order: _control is made from the path of
    // _dir, and _controlLine from _control, and members are initialised as they are declared.
    TempDir _dir;
    std::string _control = _dir.path() + "/lonsim.sock";
    tesk::bench::SimControlClient _controlLine{_control};
    Broker _broker;
    Child _runner;
    std::unique_ptr<Platform> _platform;
    std::mt19937 _random;
    Clock::time_point _start;
    // Ends the writer and the changer. sampleLoop may return before the time is up when the runner
    // ends, so the clock in pace() alone would not do.
    std::atomic<bool> _stop{false};
    std::atomic<bool> _checking{true};

    // Guards the points, the counters and the lists of losses and latencies below, and _random
    // once the threads run. _samples and the members after _setsOn are used by the main thread
    // alone.
    std::mutex _mutex;
    bool _settingUp = true;
    // Path and payload of every publication during set-up, in the order of arrival; emptied when
    // the road starts.
    std::vector<std::pair<std::string, std::string>> _setup;
    std::vector<Point> _inputs;
    std::vector<Point> _outputs;
    std::map<std::string, size_t> _outputByPath;
    long _writes = 0;
    long _writesLanded = 0;
    long _writesSkipped = 0;
    long _changes = 0;
    long _changesSeen = 0;
    long _controlErrors = 0;
    long _answers = 0;
    long _publications = 0;
    std::vector<std::string> _answerSamples;
    std::vector<Loss> _lostWrites;
    std::vector<Loss> _lostChanges;
    std::vector<double> _writeMs;
    std::vector<double> _changeMs;
    std::vector<std::pair<double, long>> _samples;
    // The last output changes made on each device, by its unique id, kept to show whether one fell
    // close to a lost write.
    std::map<std::string, std::deque<Clock::time_point>> _setsOn;
    // The process whose memory is measured and which gets the SIGINT under a tool. It differs from
    // _runner.pid() when the runner is a child of that tool.
    int _runnerPid = -1;
    long _rssStart = -1;
    long _rssWarm = -1;
};

}  // namespace

// With SIGPIPE ignored, writing to a connection the other side has closed gives an error instead
// of ending the bench before its report. The options are checked before Soak exists, so a wrong
// one leaves no directory behind.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    Soak soak(parseOptions(argc, argv));
    return soak.run();
}
