// The platform road of the LON driver while devices of its network never answer (switched off,
// unplugged, a wrong Neuron ID). The world: a mosquitto broker of its own on 127.0.0.1, the
// runner with the LON driver on MQTT-Tesk, one live device of the stack stand-in's simulated
// network on "lo" whose nvoTemp is polled every 0.5 s. After a settle time the measuring time
// begins with k device documents whose Neuron IDs are on no simulated segment, their nvoTemp
// polled every 0.5 s as well and their "commission" done, made while the road runs (as after a
// power cut with part of the building still off). During the measuring time:
//   - every second a request that the driver answers (its service command "ping"), timed until
//     its answer;
//   - every second, at a point of the second that varies, a new value of the live device
//     (through the stand-in's control socket), timed until the platform receives it;
//   - the live device's state command "queryStatus", asked again 5 s after each end, the first
//     right after the mute documents, timed until it is done;
//   - in the middle, a scan of the NI's channel (the framework leaves the channel's polls out
//     while it runs: the values set then count apart, as those set after its end);
//   - a probe that asks the driver again 2 ms after each answer (the live device's service
//     command "getAddressTable"): its longest round trip beyond its median is the longest time
//     the driver thread spent on one thing.
// Reported per k (0, 5, 20): request round trip p50/p99/max, live value set -> published
// p50/p99 and values never published (outside the scan), the longest gap between two
// publications of the live value (outside the scan), the live queryStatus's first, median and
// longest time, the scan's time and how many values set after it were published, the driver's
// longest stall, and how long the runner takes to end after SIGINT.
// Beside it, in this process: a LON driver on the stand-in's network with the host NI, one live
// device and k mute device documents, whose location, status, online and command checks fire for
// every device every 0.5 s as their timers would, the outcomes handed in as the driver loop does;
// the longest time one of those driver-thread messages took.
// Run by hand (about 15 minutes with the defaults):
//   build/release/bin/lon_mute_bench
//   MUTE_BENCH_SETTLE_S=10 MUTE_BENCH_SECONDS=60 build/release/bin/lon_mute_bench --benchmark_filter='MuteDevices/mute:20'
// MUTE_BENCH_SCAN=0 leaves the scan out; MUTE_BENCH_LOG=debug (or another level) and
// MUTE_BENCH_LOG_COPY=<file> keep the runner's output.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "LonWorld.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/DeviceServiceTask.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"

namespace {

using namespace tesk::testing::e2e;
using Clock = std::chrono::steady_clock;

const char* const kPrefix = LonWorld::prefix;
const char* const kLiveId = LonWorld::nid;

int envSeconds(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

bool valueOf(const std::string& payload, double& value) {
    const size_t at = payload.find("\"value\":");
    if (at == std::string::npos) return false;
    char* end = nullptr;
    value = std::strtod(payload.c_str() + at + 8, &end);
    return end != payload.c_str() + at + 8;
}

// The platform's client: every publication it receives, with its arrival time.
class Platform : public Client {
public:
    struct Arrival {
        std::string topic;
        std::string payload;
        Clock::time_point at;
    };

    Platform() : Client("mute-bench-platform") {}

    void on_message(const struct mosquitto_message* message) override {
        Arrival a{message->topic, std::string(static_cast<const char*>(message->payload),
                                              static_cast<size_t>(message->payloadlen)),
                  Clock::now()};
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _byTopic[a.topic].push_back(a.at);
            _arrivals.push_back(std::move(a));
        }
        _changed.notify_all();
        Client::on_message(message);
    }

    // The arrival of the index-th message (from 0) on the topic; false after the timeout. A
    // command is answered on its own topic, the answers in the order of the requests.
    bool waitAnswer(const std::string& topic, size_t index, std::chrono::milliseconds timeout, Clock::time_point& at) {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_changed.wait_for(lock, timeout, [&] { return _byTopic[topic].size() > index; })) return false;
        at = _byTopic[topic][index];
        return true;
    }
    bool answerOf(const std::string& topic, size_t index, Clock::time_point& at) {
        std::lock_guard<std::mutex> lock(_mutex);
        const std::vector<Clock::time_point>& answers = _byTopic[topic];
        if (answers.size() <= index) return false;
        at = answers[index];
        return true;
    }
    std::vector<Arrival> arrivals() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _arrivals;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<std::string, std::vector<Clock::time_point>> _byTopic;
    std::vector<Arrival> _arrivals;
};

// One line to the stand-in's control socket; its answer without the line end.
std::string simControl(const std::string& path, const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return "error socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string text = line + "\n";
        if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            char c = 0;
            while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
        }
    } else {
        answer = "error connect";
    }
    ::close(fd);
    return answer;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A device document of the live device's kind on the channel; the nvoTemp poll optional.
std::string deviceDocument(int id, const std::string& label, const std::string& uniqueId, const std::string& channel,
                           int node, bool polled) {
    return R"({"method":"PUT","body":{"meta":{"id":)" + std::to_string(id) +
           R"(,"type":"/~/type/dev/LON","label":")" + label + R"(","uniqueId":")" + uniqueId +
           R"(","link":{"channel":")" + channel + R"("},"address":{"domain":{"0":{"subnet":200,"nodeId":)" +
           std::to_string(node) +
           R"(}}}},"fb":{"fb0":{"dp":{"nvoTemp":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p","direction":"out","handle":0)" +
           (polled ? R"(,"pollRate":0.5)" : "") +
           R"(}},"nviSetpoint":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p","direction":"in","handle":1}}}}}}})";
}

struct Figures {
    double requestP50 = -1, requestP99 = -1, requestMax = -1;
    int unanswered = 0;
    double liveP50 = -1, liveP99 = -1, liveMax = -1;
    int neverPublished = 0;
    int sets = 0;
    double longestGapMs = -1;
    double queryFirstMs = -1, queryP50Ms = -1, queryMaxMs = -1;
    int queries = 0;
    int queriesNotDone = 0;
    bool scanned = false;
    double scanMs = -1;  // -1: it did not end
    int setsAfterScan = 0;
    int publishedAfterScan = 0;
    double stallMs = -1;
    double probeP50 = -1;
    double exitMs = -1;
    int exitCode = -1;
};

bool runWorld(int mute, Figures& out, std::string& error) {
    const int settle = envSeconds("MUTE_BENCH_SETTLE_S", 30);
    const int seconds = envSeconds("MUTE_BENCH_SECONDS", 180);
    const int grace = envSeconds("MUTE_BENCH_GRACE_S", 30);
    const bool scan = std::getenv("MUTE_BENCH_SCAN") == nullptr || std::string(std::getenv("MUTE_BENCH_SCAN")) != "0";

    Broker broker;
    if (!broker.start()) return (error = "mosquitto did not start"), false;
    LonWorld world;
    if (!world.ready()) return (error = "type files missing"), false;
    Child runner;
    if (!world.startRunner(runner, broker, "tesk", {},
                           std::getenv("MUTE_BENCH_LOG") != nullptr ? std::getenv("MUTE_BENCH_LOG") : "info"))
        return (error = "runner did not start"), false;
    if (!runner.waitForOutput("connection to MQTT established", 20s)) return (error = "runner not connected"), false;

    Platform platform;
    // Failures are answered on the event topics.
    if (!platform.connectTo(broker.port()) || !platform.subscribeTo(std::string(kPrefix) + "/response/#") ||
        !platform.subscribeTo(std::string(kPrefix) + "/event/#"))
        return (error = "platform client did not connect"), false;
    const std::string request = std::string(kPrefix) + "/request";
    const std::string response = std::string(kPrefix) + "/response";
    auto put = [&](const std::string& path, const std::string& payload) { return platform.publishTo(request + path, payload); };
    if (!world.setUpDevice(platform, "0.5", error)) return false;
    std::string channel;
    std::string niId;
    for (const Client::Received& r : platform.received())
        if (channel.empty() && r.payload.find(R"("label":"LON NI")") != std::string::npos) {
            channel = jsonMember(r.payload, "channel");
            niId = jsonMember(r.payload, "id");
        }
    if (channel.empty()) return (error = "no channel of the LON NI"), false;
    const std::string control = world.controlPath();
    const char* const command = R"({"method":"PUT","body":{"processingState":"request"}})";
    if (scan) put("/" + niId + "/fb/scanner", LonWorld::scannerBlock());
    std::this_thread::sleep_for(std::chrono::seconds(settle));

    const std::string liveTopic = response + "/100/fb/fb0/dp/nvoTemp/dat";
    const auto windowStart = Clock::now();
    const auto windowEnd = windowStart + std::chrono::seconds(seconds);
    std::atomic<bool> stop{false};
    for (int i = 0; i < mute; ++i) {
        char id[24];
        std::snprintf(id, sizeof id, "00D0710EEE%02X", static_cast<unsigned>(i & 0xFF));
        const std::string rid = std::to_string(200 + i);
        put("/" + rid, deviceDocument(200 + i, "mute" + std::to_string(i), id, channel, 10 + i, true));
        put("/cmd/" + rid + "/state/commission",
            R"({"method":"PUT","body":{"processingState":"done","arg":{"desired":"commission"}}})");
    }

    // The live device's state command, one at a time; the first done after a request ends it.
    const std::string queryTopic = response + "/cmd/100/state/queryStatus";
    std::vector<double> queries;
    int queriesNotDone = 0;
    std::thread querier([&] {
        while (!stop.load() && Clock::now() < windowEnd) {
            size_t from = 0;
            for (const Platform::Arrival& a : platform.arrivals())
                if (a.topic == queryTopic) ++from;
            const auto sent = Clock::now();
            put("/cmd/100/state/queryStatus", command);
            Clock::time_point done{};
            while (!stop.load() && done == Clock::time_point{} && Clock::now() - sent < 120s) {
                std::this_thread::sleep_for(10ms);
                size_t index = 0;
                for (const Platform::Arrival& a : platform.arrivals())
                    if (a.topic == queryTopic && index++ >= from &&
                        a.payload.find(R"("processingState":"done")") != std::string::npos) {
                        done = a.at;
                        break;
                    }
            }
            if (done == Clock::time_point{}) {
                if (!stop.load()) ++queriesNotDone;
                continue;
            }
            queries.push_back(msBetween(sent, done));
            for (int i = 0; i < 500 && !stop.load(); ++i) std::this_thread::sleep_for(10ms);
        }
    });

    // The probe: one service command of the live device at a time, 2 ms after the last answer.
    const std::string probeTopic = response + "/cmd/100/service/getAddressTable";
    const std::string requestTopic = response + "/cmd/1/service/ping";
    std::vector<double> probes;
    std::thread prober([&] {
        for (size_t index = 0; !stop.load(); ++index) {
            const auto sent = Clock::now();
            put("/cmd/100/service/getAddressTable", command);
            Clock::time_point at;
            bool answered = false;
            while (!stop.load() && !(answered = platform.waitAnswer(probeTopic, index, 1s, at))) {
            }
            if (answered) probes.push_back(msBetween(sent, at));
            std::this_thread::sleep_for(2ms);
        }
    });

    std::vector<Clock::time_point> requests;
    struct Set {
        double value;
        Clock::time_point at;
    };
    std::vector<Set> sets;
    std::mt19937 phase(4711);
    Clock::time_point scanAt{};
    for (int second = 0; Clock::now() < windowEnd; ++second) {
        const auto tick = windowStart + std::chrono::seconds(second);
        std::this_thread::sleep_until(tick);
        if (scan && scanAt == Clock::time_point{} && second >= seconds / 2) {
            scanAt = Clock::now();
            put("/" + niId + "/fb/scanner/dp/scan/dat/value", R"({"method":"PUT","body":true})");
        }
        requests.push_back(Clock::now());
        put("/cmd/1/service/ping", command);
        // Between two requests, at a varying phase of the 0.5 s poll: a new value of the device,
        // each kept at least 0.6 s, so that a poll that keeps to its period sees every one.
        std::this_thread::sleep_until(tick + std::chrono::milliseconds(300 + phase() % 400));
        const int raw = 1000 + second;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(raw & 0xFFFF));
        sets.push_back({raw / 100.0, Clock::now()});
        (void)simControl(control, std::string("set ") + kLiveId + " 0 " + hex);
    }
    // What is still on its way may come in the grace time.
    for (int i = 0; i < grace * 10; ++i) {
        Clock::time_point at;
        if (platform.answerOf(requestTopic, requests.size() - 1, at)) break;
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(2s);
    stop.store(true);

    const auto sigintAt = Clock::now();
    runner.signal(SIGINT);
    out.exitCode = runner.wait(120s);
    out.exitMs = msBetween(sigintAt, Clock::now());
    prober.join();
    querier.join();

    // MUTE_BENCH_LOG_COPY: where the runner's output is kept.
    if (const char* copy = std::getenv("MUTE_BENCH_LOG_COPY")) {
        std::error_code ignored;
        (void)std::filesystem::copy_file(world.dir() + "/runner1.log", copy,
                                         std::filesystem::copy_options::overwrite_existing, ignored);
    }
    std::vector<double> roundTrips;
    for (size_t i = 0; i < requests.size(); ++i) {
        Clock::time_point at;
        if (platform.answerOf(requestTopic, i, at))
            roundTrips.push_back(msBetween(requests[i], at));
        else
            ++out.unanswered;
    }
    out.requestP50 = percentile(roundTrips, 0.50);
    out.requestP99 = percentile(roundTrips, 0.99);
    out.requestMax = roundTrips.empty() ? -1 : *std::max_element(roundTrips.begin(), roundTrips.end());
    out.queries = static_cast<int>(queries.size());
    out.queriesNotDone = queriesNotDone;
    out.queryFirstMs = queries.empty() ? -1 : queries.front();
    out.queryP50Ms = percentile(queries, 0.50);
    out.queryMaxMs = queries.empty() ? -1 : *std::max_element(queries.begin(), queries.end());

    // The scan runs from its start until the scanner says it no longer executes; the values set
    // from a poll period before it until a second after it count apart.
    std::vector<Platform::Arrival> arrivals = platform.arrivals();
    Clock::time_point scanEnd = scanAt;
    out.scanned = scanAt != Clock::time_point{};
    if (out.scanned) {
        const std::string executing = response + "/" + niId + "/fb/scanner/dp/executing/dat";
        for (const Platform::Arrival& a : arrivals)
            if (a.topic == executing && a.at > scanAt && a.payload.find(R"("value":false)") != std::string::npos) {
                scanEnd = a.at;
                out.scanMs = msBetween(scanAt, a.at);
                break;
            }
        if (out.scanMs < 0) scanEnd = windowEnd;
    }
    const auto scanFrom = scanAt - 500ms;
    const auto scanTo = scanEnd + 1s;
    auto inScan = [&](Clock::time_point t) { return scanAt != Clock::time_point{} && t >= scanFrom && t < scanTo; };

    // The live datapoint's publications.
    std::vector<Platform::Arrival> live;
    for (Platform::Arrival& a : arrivals)
        if (a.topic == liveTopic) live.push_back(std::move(a));
    std::vector<double> latencies;
    for (const Set& s : sets) {
        bool seen = false;
        for (const Platform::Arrival& a : live) {
            double value = 0;
            if (a.at < s.at || !valueOf(a.payload, value) || std::fabs(value - s.value) > 0.001) continue;
            if (!inScan(s.at)) latencies.push_back(msBetween(s.at, a.at));
            seen = true;
            break;
        }
        if (inScan(s.at)) continue;
        ++out.sets;
        if (!seen) ++out.neverPublished;
        if (scanAt != Clock::time_point{} && s.at >= scanTo) {
            ++out.setsAfterScan;
            if (seen) ++out.publishedAfterScan;
        }
    }
    out.liveP50 = percentile(latencies, 0.50);
    out.liveP99 = percentile(latencies, 0.99);
    out.liveMax = latencies.empty() ? -1 : *std::max_element(latencies.begin(), latencies.end());
    Clock::time_point previous = windowStart;
    double gap = 0;
    auto gapTo = [&](Clock::time_point at) {
        // A gap that reaches into the scan is the scan's.
        if (!(scanAt != Clock::time_point{} && previous < scanTo && at > scanFrom)) gap = std::max(gap, msBetween(previous, at));
        previous = at;
    };
    for (const Platform::Arrival& a : live)
        if (a.at >= windowStart && a.at <= windowEnd) gapTo(a.at);
    gapTo(windowEnd);
    out.longestGapMs = gap;
    out.probeP50 = percentile(probes, 0.50);
    if (!probes.empty()) out.stallMs = *std::max_element(probes.begin(), probes.end()) - out.probeP50;
    return true;
}

void BM_MuteDevices(benchmark::State& state) {
    const int mute = static_cast<int>(state.range(0));
    Figures f;
    std::string error;
    for (auto _ : state) {
        if (!runWorld(mute, f, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["req_p50_ms"] = f.requestP50;
    state.counters["req_p99_ms"] = f.requestP99;
    state.counters["req_max_ms"] = f.requestMax;
    state.counters["unanswered"] = f.unanswered;
    state.counters["live_p50_ms"] = f.liveP50;
    state.counters["live_p99_ms"] = f.liveP99;
    state.counters["live_max_ms"] = f.liveMax;
    state.counters["never_published"] = f.neverPublished;
    state.counters["longest_gap_ms"] = f.longestGapMs;
    state.counters["query_first_ms"] = f.queryFirstMs;
    state.counters["query_p50_ms"] = f.queryP50Ms;
    state.counters["query_max_ms"] = f.queryMaxMs;
    state.counters["scan_ms"] = f.scanMs;
    state.counters["published_after_scan"] = f.publishedAfterScan;
    state.counters["stall_ms"] = f.stallMs;
    state.counters["sigint_exit_ms"] = f.exitMs;
    char scanText[96];
    if (!f.scanned)
        std::snprintf(scanText, sizeof scanText, "no scan");
    else if (f.scanMs < 0)
        std::snprintf(scanText, sizeof scanText, "scan did not end");
    else
        std::snprintf(scanText, sizeof scanText, "scan %.1f s, after it %d of %d published", f.scanMs / 1000.0,
                      f.publishedAfterScan, f.setsAfterScan);
    std::printf("| %d | req %.0f / %.0f / %.0f ms (%d unanswered) | live %.0f / %.0f / %.0f ms | never %d of %d | gap "
                "%.2f s | queryStatus first %.1f s, p50 %.1f s, max %.1f s of %d (%d not done) | %s | stall %.1f ms (probe p50 "
                "%.2f ms) | SIGINT -> exit %d in %.0f ms |\n",
                mute, f.requestP50, f.requestP99, f.requestMax, f.unanswered, f.liveP50, f.liveP99, f.liveMax,
                f.neverPublished, f.sets, f.longestGapMs / 1000.0, f.queryFirstMs / 1000.0, f.queryP50Ms / 1000.0,
                f.queryMaxMs / 1000.0,
                f.queries, f.queriesNotDone, scanText, f.stallMs, f.probeP50, f.exitCode, f.exitMs);
    std::fflush(stdout);
}

// ---- in this process: the driver thread's messages -----------------------------------------

}  // namespace

namespace tesk::lon_driver {

// The driver loop's handling of one queue record, as the driver's own tests reach it.
class LonDriverTestAccess {
public:
    static void processRecord(LonDriver& d, base::StaticMessage& r) { d.driver::Driver::process(r); }
    static void setManagementService(LonDriver& d, bool on) {
        d._managementServiceEnabled = on;
        d._managementServiceSet = true;
    }
};

}  // namespace tesk::lon_driver

namespace {

using tesk::lon_driver::DriverDevice;
using tesk::lon_driver::LonDriver;

struct DriverThreadWorld {
    explicit DriverThreadWorld(int mute) : driver(new LonDriver()) {
        static const uint8_t domainId[1] = {0x42};
        static const uint8_t niProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
        static const uint8_t programId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
        driver->getLowLevelTask()->stop();
        tesk::lon_driver::LonDriverTestAccess::setManagementService(*driver, true);
        LtSimNetwork::reset();
        lon = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        ni = std::make_unique<tesk::lon_driver::HostNI>(1, lon.get(), niProgramId);
        (void)ni->updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(domainId, 1), nullptr, 1, 126));
        (void)ni->goConfigured();
        LtSimDevice live{LtUniqueId(tesk::lon_driver::NeuronId(std::string(kLiveId)).getData()), LtProgramId(programId)};
        live.nodeState = LT_STATE_CONFIGURED;
        live.domains[0] = LtDomainConfiguration(0, LtDomain(domainId, 1), nullptr, 4, 1);
        (void)LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, live);
        std::string id;
        (void)driver->createDriverChannel(id, "FT-10", 1, "", "", "");
        devices.push_back(add("/~/" + id, kLiveId, 1));
        for (int i = 0; i < mute; ++i) {
            char nid[24];
            std::snprintf(nid, sizeof nid, "00D0710EEE%02X", static_cast<unsigned>(i & 0xFF));
            devices.push_back(add("/~/" + id, nid, 10 + i));
        }
    }
    ~DriverThreadWorld() {
        driver.reset();
        ni.reset();
        lon.reset();
        LtSimNetwork::reset();
    }
    DriverDevice* add(const std::string& channel, const std::string& uniqueId, int node) {
        const std::string meta = R"({"meta":{"type":"/~/type/dev/LON","uniqueId":")" + uniqueId +
                                 R"(","link":{"channel":")" + channel + R"("},"address":{"domain":{"0":{"subnet":4,"nodeId":)" +
                                 std::to_string(node) + "}}}}}";
        tesk::json::Value value;
        (void)tesk::json::Converter().convertToJson(meta, value);
        auto* cfg = new tesk::schema::Device();
        tesk::base::JsonParsingStack stack;
        (void)cfg->fromJson(value, stack);
        auto* device = dynamic_cast<DriverDevice*>(driver->createDevice(cfg));
        device->setCfg(cfg, true);
        device->setDriver(driver.get());
        (void)driver->addDevice(device);
        device->loadFromCfg();
        device->getStartDelayTimer().stop();
        return device;
    }

    std::unique_ptr<LonDriver> driver;
    std::unique_ptr<LtLtLogicalChannel> lon;
    std::unique_ptr<tesk::lon_driver::HostNI> ni;
    std::vector<DriverDevice*> devices;
};

void BM_DriverThreadMessages(benchmark::State& state) {
    const int mute = static_cast<int>(state.range(0));
    const int seconds = envSeconds("MUTE_BENCH_THREAD_SECONDS", 20);
    tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
    double longest = 0;
    int64_t messages = 0;
    int64_t outcomes = 0;
    for (auto _ : state) {
        DriverThreadWorld w(mute);
        auto timed = [&](const std::function<void()>& message) {
            const auto start = Clock::now();
            message();
            longest = std::max(longest, msBetween(start, Clock::now()));
            ++messages;
        };
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        auto nextRound = Clock::now();
        while (Clock::now() < end) {
            if (Clock::now() >= nextRound) {
                nextRound += 500ms;
                // What the devices' timers hand the driver thread.
                for (DriverDevice* d : w.devices) {
                    timed([d] { d->onTimer(d->getLocationTimer()); });
                    timed([d] { d->onTimer(d->getStatusTimer()); });
                    timed([d] {
                        d->setOnline(false);
                        d->getStatusTimer().stop();
                        d->tryGoOnline();
                    });
                    timed([d] {
                        tesk::driver::CmdTableWrapper commands(&d->getCommandTable());
                        commands["reset"].setRequest();
                        d->onCommandTimer(commands);
                    });
                }
            }
            std::unique_ptr<tesk::base::StaticMessage> record(
                w.driver->getMessageQueue()->receive(5, tesk::base::MessageQueue::low));
            if (!record) continue;
            if (dynamic_cast<tesk::lon_driver::LonExchangeMessage*>(record->getDynamicMessage()) != nullptr) ++outcomes;
            timed([&] { tesk::lon_driver::LonDriverTestAccess::processRecord(*w.driver, *record); });
        }
    }
    state.counters["longest_message_ms"] = longest;
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["outcomes"] = static_cast<double>(outcomes);
    std::printf("| %d mute devices, in this process | the driver thread's longest message %.2f ms of %lld (%lld "
                "outcomes applied) |\n",
                mute, longest, static_cast<long long>(messages), static_cast<long long>(outcomes));
    std::fflush(stdout);
}

BENCHMARK(BM_DriverThreadMessages)->ArgName("mute")->Arg(0)->Arg(1)->Arg(5)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_MuteDevices)
    ->ArgName("mute")
    ->Arg(0)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
