// A site-sized LON network on the platform road: what the runner's LON driver costs per device
// document as the network grows. The world of one row: a mosquitto broker of its own on 127.0.0.1,
// the runner with the LON driver on MQTT-Tesk, the platform's first documents, then N device
// documents on the "LON NI" channel (an output and an input each, nothing polled). World "live":
// the first min(N, 5 000) of them have a simulated device behind them (from a LONSTACK_SIM
// description, each given its document's subnet/node through the control socket, as commissioning
// would); world "mute": only the first has one, the others never answer.
// Reported per row, the runner's CPU from /proc/<pid>/stat:
//   - creation: the CPU from the first document until the driver answers a "ping" sent after the
//     last one, per document (target: under 1 ms, flat within 2x from 100 to 20 000);
//   - settle: the CPU of the settle time after it (the devices' delayed starts);
//   - idle: the CPU share of one core over a quiet window after the settle time (target: under 2 %
//     at 5 000, under 5 % at 20 000);
//   - ping: the round trip of the driver's service command "ping" p50/p99, one at a time, one
//     not answered within 10 s counted as 10 s;
//   - write: a platform write to the first device's nviSetpoint until the simulated device holds
//     it (the control socket polled) p50/p99 (targets at 5 000: p50 within 1.5x of N = 100, p99
//     under 10 ms); one that did not land within 5 s counted as 5 s.
// A row whose documents are not all made within SITE_BENCH_CREATE_LIMIT_S is reported as skipped
// with the count made by then. Beside it, in this process: the stand-in reading a description
// of 5 000 and 32 385 devices, and its cost for one packet to a subnet/node on a segment of 1 to
// 20 000 devices.
// Run by hand (about half an hour with the defaults, longer while creation is slow):
//   build/release/bin/lon_site_bench
//   SITE_BENCH_N=100,1000 SITE_BENCH_SETTLE_S=10 SITE_BENCH_IDLE_S=10 build/release/bin/lon_site_bench
// SITE_BENCH_N (100,1000,5000,20000), SITE_BENCH_WORLDS (live,mute), SITE_BENCH_SETTLE_S (30),
// SITE_BENCH_IDLE_S (30), SITE_BENCH_SAMPLES (pings and writes, 200 each),
// SITE_BENCH_CREATE_LIMIT_S (600), SITE_BENCH_LOG (the runner's level, info),
// SITE_BENCH_LOG_COPY=<file> keeps the runner's output of the last row.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "LonWorld.h"
#include "SimControlClient.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/impl/Network.h"
#include "platform/LonStack/impl/SimControl.h"

namespace {

using namespace tesk::testing::e2e;
using Clock = std::chrono::steady_clock;

constexpr int kMaxLive = 5000;
constexpr int kFirstId = 1000;
constexpr auto kWriteDeadline = std::chrono::seconds(5);
constexpr auto kPingDeadline = std::chrono::seconds(10);

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

std::string envText(const char* name, const char* fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != 0 ? text : fallback;
}

std::vector<std::string> listOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// Devices with a simulated device behind them have Neuron IDs of one range, the others of another.
std::string nidOf(int index, bool simulated) {
    char text[16];
    std::snprintf(text, sizeof text, "00D07%c0%05X", simulated ? '1' : '2', static_cast<unsigned>(index + 1));
    return text;
}
int subnetOf(int index) { return 1 + index / 127; }
int nodeOf(int index) { return 1 + index % 127; }

std::string description(int simulated) {
    std::string text = R"({"devices":[)";
    for (int i = 0; i < simulated; ++i)
        text += std::string(i == 0 ? "" : ",") + R"({"interface":"lo","uniqueId":")" + nidOf(i, true) +
                R"(","programId":"9FFFFF0500040401","nvs":[{"length":2,"output":true,"value":"0000"},{"length":2}],)"
                R"("nmVersion":2})";
    return text + "]}";
}

std::string deviceDocument(int index, bool simulated, const std::string& channel) {
    const char* const valueType = "/~/type/value/LON/0000000000000000-0/SNVT_temp_p";
    return R"({"method":"PUT","body":{"meta":{"id":)" + std::to_string(kFirstId + index) +
           R"(,"type":"/~/type/dev/LON","label":"site)" + std::to_string(index) + R"(","uniqueId":")" +
           nidOf(index, simulated) + R"(","link":{"channel":")" + channel +
           R"("},"address":{"domain":{"0":{"subnet":)" + std::to_string(subnetOf(index)) + R"(,"nodeId":)" +
           std::to_string(nodeOf(index)) + R"(}}}},"fb":{"fb0":{"dp":{"nvoTemp":{"cfg":{"type":"/~/type/dpCfg","valueType":")" +
           valueType + R"(","direction":"out","handle":0}},"nviSetpoint":{"cfg":{"type":"/~/type/dpCfg","valueType":")" +
           valueType + R"(","direction":"in","handle":1}}}}}}})";
}

// The runner's CPU time (user and system) in seconds; negative when it cannot be read.
double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) user = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 15) system = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}


// The platform's client. During the setup it keeps every message (for the "LON NI" document);
// then only the arrival times of the ping's answers and which device documents were published,
// as 20 000 documents publish far more than is worth keeping.
class Platform : public Client {
public:
    Platform() : Client("site-bench-platform") {}

    void keepEverything(bool on) { _keep = on; }

    void on_message(const struct mosquitto_message* message) override {
        if (_keep) {
            Client::on_message(message);
            return;
        }
        const std::string topic = message->topic != nullptr ? message->topic : "";
        const auto at = Clock::now();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (topic == _pingTopic) _pings.push_back(at);
            const std::string head = std::string(LonWorld::prefix) + "/response/";
            if (topic.compare(0, head.size(), head) == 0 && topic.size() > head.size() + 5 &&
                topic.compare(topic.size() - 5, 5, "/meta") == 0)
                _published.insert(topic.substr(head.size(), topic.size() - head.size() - 5));
        }
        _changed.notify_all();
    }

    // The arrival of the index-th answer (from 0) of the ping; false after the timeout.
    bool waitPing(size_t index, std::chrono::milliseconds timeout, Clock::time_point& at) {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_changed.wait_for(lock, timeout, [&] { return _pings.size() > index; })) return false;
        at = _pings[index];
        return true;
    }
    size_t publishedDocuments() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _published.size();
    }

    const std::string _pingTopic = std::string(LonWorld::prefix) + "/response/cmd/1/service/ping";

private:
    std::atomic<bool> _keep{true};
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Clock::time_point> _pings;
    std::set<std::string> _published;
};

struct Figures {
    int documents = 0;
    int simulated = 0;
    bool skipped = false;
    size_t made = 0;  // documents published by the time a skipped row gave up
    double createS = -1;
    double createCpuMsPerDocument = -1;
    double settleCpuS = -1;
    double idlePercent = -1;
    double pingP50 = -1, pingP99 = -1;
    int pingsUnanswered = 0;
    double writeP50 = -1, writeP99 = -1;
    int writesLost = 0;
    int exitCode = -1;
};

bool runRow(bool live, int documents, Figures& f, std::string& error) {
    const int settle = envInt("SITE_BENCH_SETTLE_S", 30);
    const int idle = envInt("SITE_BENCH_IDLE_S", 30);
    const int samples = envInt("SITE_BENCH_SAMPLES", 200);
    const int createLimit = envInt("SITE_BENCH_CREATE_LIMIT_S", 600);
    f.documents = documents;
    f.simulated = live ? std::min(documents, kMaxLive) : 1;

    Broker broker;
    if (!broker.start()) return (error = "mosquitto did not start"), false;
    LonWorld world;
    if (!world.ready()) return (error = "type files missing"), false;
    const std::string site = world.dir() + "/site.json";
    std::ofstream(site) << description(f.simulated);
    world.setDescription(site);
    Child runner;
    if (!world.startRunner(runner, broker, "tesk", {}, envText("SITE_BENCH_LOG", "info")))
        return (error = "runner did not start"), false;
    if (!runner.waitForOutput("connection to MQTT established", 20s)) return (error = "runner not connected"), false;

    Platform platform;
    const std::string request = std::string(LonWorld::prefix) + "/request";
    if (!platform.connectTo(broker.port()) || !platform.subscribeTo(std::string(LonWorld::prefix) + "/response/#") ||
        !platform.subscribeTo(std::string(LonWorld::prefix) + "/event/#"))
        return (error = "platform client did not connect"), false;
    if (!publishLonDriver(platform)) return (error = "the platform's documents were not published"), false;
    Client::Received ni;
    if (!findPublished(platform, R"("label":"LON NI")", ni, 60s)) return (error = "no LON NI"), false;
    const std::string channel = jsonMember(ni.payload, "channel");
    platform.keepEverything(false);

    // The simulated devices take their documents' addresses.
    tesk::bench::SimControlClient control(world.controlPath());
    const auto readyBy = Clock::now() + 30s;
    while (control.ask("get " + nidOf(0, true) + " 0").empty() && Clock::now() < readyBy) std::this_thread::sleep_for(50ms);
    for (int i = 0; i < f.simulated; ++i) {
        const std::string answer = control.ask("config " + nidOf(i, true) + " - " + std::to_string(subnetOf(i)) + " " +
                                               std::to_string(nodeOf(i)));
        if (answer != "ok") return (error = "config of " + nidOf(i, true) + ": " + answer), false;
    }

    const char* const command = R"({"method":"PUT","body":{"processingState":"request"}})";
    size_t pings = 0;
    const double cpuBefore = cpuSeconds(runner.pid());
    const auto createStart = Clock::now();
    for (int i = 0; i < documents; ++i)
        if (!platform.publishTo(request + "/" + std::to_string(kFirstId + i), deviceDocument(i, i < f.simulated, channel)))
            return (error = "a device document was not published"), false;
    // Requests are taken in order: its answer comes once every document before it is made.
    (void)platform.publishTo(request + "/cmd/1/service/ping", command);
    Clock::time_point created;
    if (!platform.waitPing(pings++, std::chrono::seconds(createLimit), created)) {
        f.skipped = true;
        f.made = platform.publishedDocuments();
        runner.signal(SIGKILL);
        (void)runner.wait(30s);
        return true;
    }
    f.createS = msBetween(createStart, created) / 1000.0;
    const double cpuCreated = cpuSeconds(runner.pid());
    f.createCpuMsPerDocument = (cpuCreated - cpuBefore) * 1000.0 / documents;

    std::this_thread::sleep_for(std::chrono::seconds(settle));
    const double cpuSettled = cpuSeconds(runner.pid());
    f.settleCpuS = cpuSettled - cpuCreated;
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle));
    f.idlePercent = 100.0 * (cpuSeconds(runner.pid()) - cpuSettled) / (msBetween(idleStart, Clock::now()) / 1000.0);

    std::vector<double> roundTrips;
    for (int k = 0; k < samples; ++k) {
        const auto sent = Clock::now();
        (void)platform.publishTo(request + "/cmd/1/service/ping", command);
        Clock::time_point at;
        // One unanswered counts as its wait: the p99 then says "at least".
        const bool answered = platform.waitPing(pings, kPingDeadline, at);
        roundTrips.push_back(msBetween(sent, answered ? at : sent + kPingDeadline));
        if (!answered) ++f.pingsUnanswered;
        // A late answer still counts for its own ping, not for the next one.
        ++pings;
        std::this_thread::sleep_for(20ms);
    }
    f.pingP50 = percentile(roundTrips, 0.50);
    f.pingP99 = percentile(roundTrips, 0.99);

    std::vector<double> writes;
    const std::string target = request + "/" + std::to_string(kFirstId) + "/fb/fb0/dp/nviSetpoint/dat/value";
    for (int k = 0; k < samples; ++k) {
        // SNVT_temp_p: hundredths of a degree; each write another value.
        const int raw = 1000 + k % 20000;
        char hex[12];
        char value[16];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(raw) & 0xFFFFu);
        std::snprintf(value, sizeof value, "%d.%02d", raw / 100, raw % 100);
        const auto sent = Clock::now();
        (void)platform.publishTo(target, std::string(R"({"method":"PUT","reqID":)") + std::to_string(k + 1) +
                                             R"(,"body":)" + value + "}");
        bool landed = false;
        while (!landed && Clock::now() - sent < kWriteDeadline) {
            landed = control.ask("get " + nidOf(0, true) + " 1") == hex;
            if (!landed) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        writes.push_back(msBetween(sent, Clock::now()));
        if (!landed) ++f.writesLost;
        std::this_thread::sleep_for(20ms);
    }
    f.writeP50 = percentile(writes, 0.50);
    f.writeP99 = percentile(writes, 0.99);

    runner.signal(SIGINT);
    f.exitCode = runner.wait(60s);
    if (const char* copy = std::getenv("SITE_BENCH_LOG_COPY")) {
        std::error_code ignored;
        (void)std::filesystem::copy_file(world.dir() + "/runner1.log", copy,
                                         std::filesystem::copy_options::overwrite_existing, ignored);
    }
    return true;
}

// The rows of N = 100 per world, for the ratios of the others.
std::map<bool, Figures>& baselines() {
    static std::map<bool, Figures> rows;
    return rows;
}

std::string ratio(double value, double base) {
    if (value < 0 || base <= 0) return "";
    char text[24];
    std::snprintf(text, sizeof text, " (%.2fx)", value / base);
    return text;
}

void BM_Site(benchmark::State& state, bool live) {
    const int documents = static_cast<int>(state.range(0));
    Figures f;
    std::string error;
    for (auto _ : state) {
        if (!runRow(live, documents, f, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    const char* world = live ? "live" : "mute";
    if (f.skipped) {
        std::printf("| %s | %d | %d | skipped: %zu of %d documents made within %d s | | | | | |\n", world, documents,
                    f.simulated, f.made, documents, envInt("SITE_BENCH_CREATE_LIMIT_S", 600));
        std::fflush(stdout);
        state.counters["skipped"] = 1;
        return;
    }
    if (documents == 100) baselines()[live] = f;
    const auto base = baselines().find(live);
    const Figures* b = base != baselines().end() ? &base->second : nullptr;
    state.counters["create_cpu_ms_per_doc"] = f.createCpuMsPerDocument;
    state.counters["idle_cpu_percent"] = f.idlePercent;
    state.counters["ping_p50_ms"] = f.pingP50;
    state.counters["ping_p99_ms"] = f.pingP99;
    state.counters["write_p50_ms"] = f.writeP50;
    state.counters["write_p99_ms"] = f.writeP99;
    state.counters["writes_lost"] = f.writesLost;
    std::printf("| %s | %d | %d | %.3f ms (%.1f s) | %.1f s | %.1f %% | %.2f%s / %.2f%s ms (%d unanswered) | %.2f%s / "
                "%.2f%s ms (%d lost) | %d |\n",
                world, documents, f.simulated, f.createCpuMsPerDocument, f.createS, f.settleCpuS, f.idlePercent,
                f.pingP50, b != nullptr ? ratio(f.pingP50, b->pingP50).c_str() : "", f.pingP99,
                b != nullptr ? ratio(f.pingP99, b->pingP99).c_str() : "", f.pingsUnanswered, f.writeP50,
                b != nullptr ? ratio(f.writeP50, b->writeP50).c_str() : "", f.writeP99,
                b != nullptr ? ratio(f.writeP99, b->writeP99).c_str() : "", f.writesLost, f.exitCode);
    std::fflush(stdout);
}

// ---- in this process: the stand-in reads a site's description -------------------------------

void BM_ReadDescription(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    char name[] = "/tmp/lon-site-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    ::close(fd);
    std::ofstream(name) << description(devices);
    lonstack::impl::Network& network = lonstack::impl::Network::instance();
    ::setenv("LONSTACK_SIM", name, 1);
    double heapPerDevice = -1;
    for (auto _ : state) {
        state.PauseTiming();
        LtSimNetwork::reset();
        (void)LtSimNetwork::addInterface("lo");
        const size_t before = ::mallinfo2().uordblks;
        state.ResumeTiming();
        lonstack::impl::configureFromEnvironment(network);
        state.PauseTiming();
        if (heapPerDevice < 0)
            heapPerDevice = static_cast<double>(::mallinfo2().uordblks - before) / static_cast<double>(devices);
        state.ResumeTiming();
    }
    ::unsetenv("LONSTACK_SIM");
    (void)std::remove(name);
    LtSimNetwork::reset();
    state.counters["heap_per_device_B"] = heapPerDevice;
}

// What the stand-in's thread pays for one packet to a subnet/node on a segment of N devices: a
// device's NV update through its binding, which the segment's other devices are offered.
void BM_SegmentPacket(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    LtSimNetwork::reset();
    static const uint8_t domain[1] = {0x42};
    LtUniqueId sender;
    for (int i = 0; i < devices; ++i) {
        const auto v = static_cast<unsigned>(i + 1);
        const uint8_t id[6] = {0x00, 0xD0, 0x71, static_cast<uint8_t>((v >> 16) & 0x0F), static_cast<uint8_t>(v >> 8),
                               static_cast<uint8_t>(v)};
        LtSimDevice d(LtUniqueId(id), LtProgramId(), 1, 2);
        d.nodeState = LT_STATE_CONFIGURED;
        d.domains[0] = LtDomainConfiguration(0, LtDomain(domain, 1), nullptr, subnetOf(i), nodeOf(i));
        if (i == 0) {
            sender = d.uniqueId;
            d.nvConfigs[0].setOutput(true);
            d.nvConfigs[0].setSelector(100);
            d.nvConfigs[0].setAddressTableIndex(0);
            d.addresses[0].setAddressType(LT_AT_SUBNET_NODE);
            d.addresses[0].setSubnet(subnetOf(devices / 2));
            d.addresses[0].setNode(nodeOf(devices / 2));
        }
        (void)LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, d);
    }
    constexpr int batch = 1000;
    for (auto _ : state) {
        for (int k = 0; k < batch; ++k) (void)LtSimNetwork::propagateNv(sender, 0, {0x01, static_cast<uint8_t>(k)});
        LtSimNetwork::drain();
    }
    state.counters["per_packet"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * batch,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    LtSimNetwork::reset();
}

}  // namespace

BENCHMARK(BM_ReadDescription)->Arg(kMaxLive)->Arg(32385)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentPacket)->Arg(1)->Arg(1000)->Arg(kMaxLive)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (const std::string& world : listOf(envText("SITE_BENCH_WORLDS", "live,mute"))) {
        if (world != "live" && world != "mute") {
            std::fprintf(stderr, "SITE_BENCH_WORLDS: unknown world %s (live, mute)\n", world.c_str());
            return 2;
        }
        auto* bench = benchmark::RegisterBenchmark(("BM_Site/" + world).c_str(), BM_Site, world == "live");
        bench->ArgName("documents")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
        for (const std::string& n : listOf(envText("SITE_BENCH_N", "100,1000,5000,20000")))
            if (std::atoi(n.c_str()) > 0) bench->Arg(std::atoi(n.c_str()));
    }
    std::printf("| world | documents | simulated | creation CPU per document (wall) | settle CPU | idle CPU | ping "
                "p50 / p99 (vs 100) | write -> device p50 / p99 (vs 100) | exit |\n|---|---|---|---|---|---|---|---|---|\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
