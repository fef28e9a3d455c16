// Round trip of a request through the runner (client -> broker -> runner with the echo plug-in ->
// broker -> client) beside the raw broker round trips in the same run: one hop (publisher ->
// broker -> subscriber, as mosquitto_pub to mosquitto_sub) and two hops through a plain echo
// client, which is the runner's path without the runner. The request is the platform's most
// frequent one, a datapoint value PUT. Also:
//   BM_RunnerOverEcho  the echo's round trip and those of a runner in each MQTT variant taken in
//                      turns, so that all see the same load of a shared machine: tesk_added_p50_us
//                      and oribel_added_p50_us are each runner's own share (MQTT-Oribel: every
//                      answer passes the database task and its files), *_cpu_us its CPU time per
//                      round trip
//   BM_Clients         1, 10 or 100 platform clients at once, each sending its next request as soon
//                      as its answer is in: the echo client, then the runner in both loops
//   BM_RunnerPublications  the runner's outgoing publications per second, in each variant
//   BM_ShutdownUnconfirmed  SIGINT to exit of the runner with the bus plug-in while 30 of its
//                      publications are out and the broker, frozen, confirms none, in each variant
// Everything on 127.0.0.1 with a broker of its own; run by hand:
//   build/release/bin/runner_bench
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>

#include "BusDriverSupport.h"
#include "E2eSupport.h"

namespace {

using namespace tesk::testing::e2e;
using Clock = std::chrono::steady_clock;

Broker& broker() {
    static Broker instance;
    static const bool started = instance.start();
    if (!started) std::abort();
    return instance;
}

// Republishes every message of bench/echo/in on bench/echo/out: the runner's two hops without it.
class EchoClient : public Client {
public:
    EchoClient() : Client("bench-echo") {}
    void on_message(const struct mosquitto_message* message) override {
        publish(nullptr, "bench/echo/out", message->payloadlen, message->payload, 1, false);
    }
};

double percentile(std::vector<double>& micros, double q) {
    std::sort(micros.begin(), micros.end());
    return micros[std::min(micros.size() - 1, static_cast<size_t>(q * static_cast<double>(micros.size())))];
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros, const std::string& prefix = "") {
    if (micros.empty()) return;
    state.counters[prefix + "p50_us"] = percentile(micros, 0.50);
    state.counters[prefix + "p99_us"] = percentile(micros, 0.99);
}

// The datapoint value PUT of the round trips; the text that finds its answer is the reqID.
std::string requestText(int64_t sequence) {
    return "{\"method\":\"PUT\",\"reqID\":" + std::to_string(sequence) + ",\"body\":{\"value\":1}}";
}
std::string answerKey(int64_t sequence) { return "\"reqID\":" + std::to_string(sequence) + ","; }

// One request published on `out` and its answer on `back`, in microseconds; negative when no
// answer came.
double roundTrip(Client& sender, Client& watcher, const std::string& out, const std::string& back,
                 const std::string& payload, const std::string& key) {
    const size_t from = watcher.receivedCount();
    const auto start = Clock::now();
    sender.publishTo(out, payload);
    if (!watcher.waitFor(back, key, nullptr, std::chrono::seconds(10), from)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Publishes on `out` and waits for the message with the same sequence text on `back`.
void measureRoundTrips(benchmark::State& state, Client& sender, Client& watcher, const std::string& out,
                       const std::string& back, bool request) {
    std::vector<double> micros;
    int64_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        const std::string payload = request ? requestText(sequence) : "{" + answerKey(sequence) + "\"v\":1}";
        const double us = roundTrip(sender, watcher, out, back, payload, answerKey(sequence));
        if (us < 0) {
            state.SkipWithError("no answer");
            break;
        }
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    reportPercentiles(state, micros);
}

void BM_RawOneHop(benchmark::State& state) {
    Client sender("bench-raw-pub");
    Client watcher("bench-raw-sub");
    if (!sender.connectTo(broker().port()) || !watcher.connectTo(broker().port()) ||
        !watcher.subscribeTo("bench/raw")) {
        state.SkipWithError("broker");
        return;
    }
    measureRoundTrips(state, sender, watcher, "bench/raw", "bench/raw", false);
}

void BM_RawEchoTwoHops(benchmark::State& state) {
    EchoClient echo;
    Client sender("bench-echo-pub");
    Client watcher("bench-echo-sub");
    if (!echo.connectTo(broker().port()) || !echo.subscribeTo("bench/echo/in") || !sender.connectTo(broker().port()) ||
        !watcher.connectTo(broker().port()) || !watcher.subscribeTo("bench/echo/out")) {
        state.SkipWithError("broker");
        return;
    }
    measureRoundTrips(state, sender, watcher, "bench/echo/in", "bench/echo/out", false);
}

// threaded: the library's thread, else the message-driven loop; oribel: MQTT-Oribel with its
// database task in the runner's own directory, else MQTT-Tesk.
std::unique_ptr<RunnerProcess> startRunner(const std::string& prefix, bool threaded, bool debugLog,
                                           bool oribel = false) {
    auto runner = std::make_unique<RunnerProcess>();
    const std::vector<std::string> args = {"--socket", broker().url(), "--mode", oribel ? "oribel" : "tesk",
                                           "--mqttPrefix", prefix, "--mqttThreading", threaded ? "true" : "false",
                                           "--logLevel", debugLog ? "debug" : "warn", "--dbDir", runner->dir() + "/db"};
    if (!runner->start(args)) return nullptr;
    return runner;
}

// User and system CPU time of a process so far, in microseconds; negative when unreadable.
double cpuMicros(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold blanks.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// state.range(0): 1 the library's thread, 0 the message-driven loop; range(1): 1 debug log.
std::unique_ptr<RunnerProcess> startRunner(benchmark::State& state, const std::string& prefix) {
    return startRunner(prefix, state.range(0) != 0, state.range(1) != 0);
}

// Until the runner has subscribed, requests fall on the floor: asks until one is answered.
bool waitReady(Client& sender, Client& watcher, const std::string& prefix) {
    for (int i = 0; i < 100; ++i) {
        sender.publishTo(prefix + "/request/warm", "{\"method\":\"PUT\",\"reqID\":0,\"body\":{}}");
        if (watcher.waitFor(prefix + "/response/warm", "\"reqID\":0", nullptr, std::chrono::milliseconds(100)))
            return true;
    }
    return false;
}

void BM_RunnerRoundTrip(benchmark::State& state) {
    const std::string prefix = "bench" + std::to_string(state.range(0)) + std::to_string(state.range(1));
    Client sender("bench-runner-pub");
    Client watcher("bench-runner-sub");
    if (!sender.connectTo(broker().port()) || !watcher.connectTo(broker().port()) ||
        !watcher.subscribeTo(prefix + "/response/#")) {
        state.SkipWithError("broker");
        return;
    }
    auto runner = startRunner(state, prefix);
    if (!runner || !waitReady(sender, watcher, prefix)) {
        state.SkipWithError("runner not ready");
        return;
    }
    measureRoundTrips(state, sender, watcher, prefix + "/request/rt/fb/f/dp/v/dat", prefix + "/response/rt/fb/f/dp/v/dat",
                      true);
}

// The round trips of the echo client and of a runner in each MQTT variant in turns (which goes
// first rotates), so that the differences are each runner's share even while the machine's load
// changes: tesk_added_p50_us and oribel_added_p50_us are the medians of the differences to the
// echo round trip taken beside it; *_cpu_us each runner's CPU time per round trip.
void BM_RunnerOverEcho(benchmark::State& state) {
    const bool threaded = state.range(0) != 0;
    const std::string variants[2] = {"tesk", "oribel"};
    EchoClient echo;
    Client sender("bench-over-pub");
    Client watcher("bench-over-sub");
    if (!echo.connectTo(broker().port()) || !echo.subscribeTo("bench/echo/in") || !sender.connectTo(broker().port()) ||
        !watcher.connectTo(broker().port()) || !watcher.subscribeTo("bench/echo/out")) {
        state.SkipWithError("broker");
        return;
    }
    std::unique_ptr<RunnerProcess> runners[2];
    std::string prefixes[2];
    double cpuBefore[2];
    for (int v = 0; v < 2; ++v) {
        prefixes[v] = "over" + variants[v] + std::to_string(state.range(0));
        runners[v] = startRunner(prefixes[v], threaded, false, v == 1);
        if (!watcher.subscribeTo(prefixes[v] + "/response/#") || !runners[v] ||
            !waitReady(sender, watcher, prefixes[v])) {
            state.SkipWithError("runner not ready");
            return;
        }
    }
    for (int v = 0; v < 2; ++v) cpuBefore[v] = cpuMicros(runners[v]->child().pid());
    // Leg 0 the echo client, 1 and 2 the runners.
    std::vector<double> legs[3];
    std::vector<double> added[2];
    int64_t sequence = 0;
    for (auto _ : state) {
        double us[3];
        const size_t first = legs[0].size() % 3;
        for (size_t n = 0; n < 3; ++n) {
            const size_t leg = (first + n) % 3;
            ++sequence;
            const std::string out = leg == 0 ? "bench/echo/in" : prefixes[leg - 1] + "/request/rt/fb/f/dp/v/dat";
            const std::string back = leg == 0 ? "bench/echo/out" : prefixes[leg - 1] + "/response/rt/fb/f/dp/v/dat";
            us[leg] = roundTrip(sender, watcher, out, back, requestText(sequence), answerKey(sequence));
        }
        if (us[0] < 0 || us[1] < 0 || us[2] < 0) {
            state.SkipWithError("no answer");
            break;
        }
        for (int leg = 0; leg < 3; ++leg) legs[leg].push_back(us[leg]);
        for (int v = 0; v < 2; ++v) added[v].push_back(us[v + 1] - us[0]);
        state.SetIterationTime(us[2] / 1e6);
    }
    if (legs[0].empty()) return;
    reportPercentiles(state, legs[0], "echo_");
    for (int v = 0; v < 2; ++v) {
        reportPercentiles(state, legs[v + 1], variants[v] + "_");
        state.counters[variants[v] + "_added_p50_us"] = percentile(added[v], 0.50);
        const double cpuAfter = cpuMicros(runners[v]->child().pid());
        if (cpuBefore[v] >= 0 && cpuAfter >= 0)
            state.counters[variants[v] + "_cpu_us"] =
                (cpuAfter - cpuBefore[v]) / static_cast<double>(legs[v + 1].size());
    }
}

// A platform client that sends its next request from its own client thread as soon as the answer
// to the last one is in, so that clients need no thread of the benchmark each.
class ScaleClient : public mosqpp::mosquittopp {
public:
    ScaleClient(const std::string& id, std::string out, std::string back, int rounds)
        : mosqpp::mosquittopp(id.c_str(), true), _out(std::move(out)), _back(std::move(back)), _rounds(rounds) {}
    ~ScaleClient() override {
        disconnect();
        loop_stop(true);
    }
    ScaleClient(const ScaleClient&) = delete;
    ScaleClient& operator=(const ScaleClient&) = delete;

    // Connected and subscribed to the answers, or false.
    bool connectTo(int32_t port) {
        if (connect("127.0.0.1", port, 60) != 0 || loop_start() != 0) return false;
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _subscribed; });
    }
    void begin() { sendNext(); }
    bool waitDone(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _done; });
    }
    // After waitDone: the round trips, without the first few of the warm-up.
    const std::vector<double>& micros() const { return _micros; }

    void on_connect(int rc) override {
        const int fd = socket();
        const int on = 1;
        if (fd >= 0) (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (rc == 0) subscribe(nullptr, _back.c_str(), 1);
    }
    void on_subscribe(int, int, const int*) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _subscribed = true;
        }
        _changed.notify_all();
    }
    void on_message(const struct mosquitto_message* message) override {
        if (message->topic == nullptr || _back != message->topic) return;
        const std::string payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
        if (payload.find(answerKey(_sequence)) == std::string::npos) return;
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - _sent).count();
        if (_sequence > warmUp) _micros.push_back(us);
        if (_sequence < _rounds + warmUp) {
            sendNext();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _changed.notify_all();
    }

    static constexpr int warmUp = 5;

private:
    void sendNext() {
        const std::string payload = requestText(++_sequence);
        _sent = Clock::now();
        publish(nullptr, _out.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    }

    const std::string _out;
    const std::string _back;
    const int _rounds;
    // Client thread only, once begin has sent the first request.
    int64_t _sequence = 0;
    Clock::time_point _sent;
    std::vector<double> _micros;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _subscribed = false;
    bool _done = false;
};

// The echo of the scale runs: the answer to bench/scale/in/<i> goes to bench/scale/out/<i>.
class ScaleEcho : public Client {
public:
    ScaleEcho() : Client("bench-scale-echo") {}
    void on_message(const struct mosquitto_message* message) override {
        std::string topic = message->topic;
        topic.replace(topic.find("/in/"), 4, "/out/");
        publish(nullptr, topic.c_str(), message->payloadlen, message->payload, 1, false);
    }
};

// range(0): 0 the echo client, 1 the runner on the library's thread, 2 the runner's
// message-driven loop; range(1): the clients at once. About 4000 round trips in all.
void BM_Clients(benchmark::State& state) {
    const int64_t path = state.range(0);
    const int clients = static_cast<int>(state.range(1));
    const std::string prefix = "scale" + std::to_string(path) + "x" + std::to_string(clients);
    ScaleEcho echo;
    std::unique_ptr<RunnerProcess> runner;
    if (path == 0) {
        if (!echo.connectTo(broker().port()) || !echo.subscribeTo("bench/scale/in/#")) {
            state.SkipWithError("broker");
            return;
        }
    } else {
        Client sender("bench-scale-ready-pub");
        Client watcher("bench-scale-ready-sub");
        runner = startRunner(prefix, path == 1, false);
        if (!runner || !sender.connectTo(broker().port()) || !watcher.connectTo(broker().port()) ||
            !watcher.subscribeTo(prefix + "/response/#") || !waitReady(sender, watcher, prefix)) {
            state.SkipWithError("runner not ready");
            return;
        }
    }
    const int rounds = std::max(20, 4000 / clients);
    std::vector<double> micros;
    for (auto _ : state) {
        std::vector<std::unique_ptr<ScaleClient>> all;
        for (int i = 0; i < clients; ++i) {
            const std::string name = "c" + std::to_string(i);
            auto client = path == 0 ? std::make_unique<ScaleClient>(prefix + "-" + name, "bench/scale/in/" + name,
                                                                    "bench/scale/out/" + name, rounds)
                                    : std::make_unique<ScaleClient>(prefix + "-" + name,
                                                                    prefix + "/request/" + name + "/fb/f/dp/v/dat",
                                                                    prefix + "/response/" + name + "/fb/f/dp/v/dat",
                                                                    rounds);
            if (!client->connectTo(broker().port())) {
                state.SkipWithError("client not connected");
                return;
            }
            all.push_back(std::move(client));
        }
        const auto start = Clock::now();
        for (auto& client : all) client->begin();
        for (auto& client : all) {
            if (!client->waitDone(std::chrono::seconds(120))) {
                state.SkipWithError("answers missing");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (auto& client : all) micros.insert(micros.end(), client->micros().begin(), client->micros().end());
    }
    state.counters["round_trips"] = static_cast<double>(micros.size());
    reportPercentiles(state, micros);
}

constexpr int64_t burst = 20000;

// A plain client publishing the same burst at QoS 1: what broker and client library manage alone.
void BM_RawPublications(benchmark::State& state) {
    Client sender("bench-rawpubs-pub");
    Client watcher("bench-rawpubs-sub");
    if (!sender.connectTo(broker().port()) || !watcher.connectTo(broker().port()) ||
        !watcher.subscribeTo("bench/rawpubs/#")) {
        state.SkipWithError("broker");
        return;
    }
    size_t expected = 0;
    for (auto _ : state) {
        expected += burst;
        const auto start = Clock::now();
        for (int64_t i = 0; i < burst; ++i)
            sender.publishTo("bench/rawpubs/" + std::to_string(i), "{\"i\":" + std::to_string(i) + "}");
        if (!watcher.waitForCount("bench/rawpubs/", expected, std::chrono::seconds(60))) {
            state.SkipWithError("publications missing");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["publications_per_s"] =
        benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsRate);
}

void BM_RunnerPublications(benchmark::State& state) {
    const std::string prefix = "pubs" + std::to_string(state.range(0)) + std::to_string(state.range(1)) +
                               std::to_string(state.range(2));
    Client sender("bench-pubs-pub");
    Client watcher("bench-pubs-sub");
    if (!sender.connectTo(broker().port()) || !watcher.connectTo(broker().port()) ||
        !watcher.subscribeTo(prefix + "/response/test/burst/#")) {
        state.SkipWithError("broker");
        return;
    }
    Client answers("bench-pubs-ready");
    auto runner = startRunner(prefix, state.range(0) != 0, state.range(1) != 0, state.range(2) != 0);
    if (!runner || !answers.connectTo(broker().port()) || !answers.subscribeTo(prefix + "/response/warm") ||
        !waitReady(sender, answers, prefix)) {
        state.SkipWithError("runner not ready");
        return;
    }
    size_t expected = 0;
    for (auto _ : state) {
        expected += burst;
        const auto start = Clock::now();
        sender.publishTo(prefix + "/request/test/burst",
                         "{\"method\":\"PUT\",\"reqID\":1,\"body\":{\"count\":" + std::to_string(burst) + "}}");
        if (!watcher.waitForCount(prefix + "/response/test/burst/", expected, std::chrono::seconds(60))) {
            state.SkipWithError("publications missing");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["publications_per_s"] =
        benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsRate);
}

void BM_ShutdownUnconfirmed(benchmark::State& state) {
    const Variant& variant = kVariants[state.range(0)];
    const std::string topic = BusPlatform::datTopic(10, "e");
    const std::string sent = "[MqttConnector::send]Topic: " + topic;
    for (auto _ : state) {
        BusPlatform platform(variant);
        if (!platform.start({}, {"--logLevel", "debug"}) || !platform.createBasics() ||
            !platform.put("/10", deviceDocument(10, {{"e", ""}})) || !platform.barrier()) {
            state.SkipWithError("runner not ready");
            break;
        }
        Child& runner = platform.runner().child();
        const int before = runner.countInOutput(sent);
        platform.broker().pause();
        bool out = platform.bus().send(R"({"op":"burst","addr":"e","count":30})");
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (out && runner.countInOutput(sent) < before + 30 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!out || runner.countInOutput(sent) < before + 30) {
            platform.broker().resume();
            state.SkipWithError("publications not out");
            break;
        }
        const auto start = Clock::now();
        runner.signal(SIGINT);
        const int code = runner.wait(std::chrono::seconds(30));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        platform.broker().resume();
        if (code != 0) {
            state.SkipWithError("no orderly end");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_RawOneHop)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawEchoTwoHops)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerRoundTrip)
    ->ArgNames({"threaded", "debugLog"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerOverEcho)
    ->ArgNames({"threaded"})
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Clients)
    ->ArgNames({"path", "clients"})
    ->ArgsProduct({{0, 1, 2}, {1, 10, 100}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPublications)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerPublications)
    ->ArgNames({"threaded", "debugLog", "oribel"})
    ->ArgsProduct({{1, 0}, {0}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ShutdownUnconfirmed)
    ->ArgNames({"oribel"})
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
