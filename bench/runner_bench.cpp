// Round trip of a request through the runner (client -> broker -> runner with the echo plug-in ->
// broker -> client) beside the raw broker round trips in the same run: one hop (publisher ->
// broker -> subscriber, as mosquitto_pub to mosquitto_sub) and two hops through a plain echo
// client, which is the runner's path without the runner. Also the runner's outgoing publications
// per second. Everything on 127.0.0.1 with a broker of its own; run by hand:
//   build/release/bin/runner_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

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

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

// Publishes on `out` and waits for the message with the same sequence text on `back`.
void measureRoundTrips(benchmark::State& state, Client& sender, Client& watcher, const std::string& out,
                       const std::string& back, bool request) {
    std::vector<double> micros;
    int64_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        const std::string id = "\"reqID\":" + std::to_string(sequence) + ",";
        const std::string payload = request ? "{\"method\":\"PUT\"," + id + "\"body\":{\"v\":1}}"
                                            : "{" + id + "\"v\":1}";
        const size_t from = watcher.receivedCount();
        const auto start = Clock::now();
        sender.publishTo(out, payload);
        if (!watcher.waitFor(back, id, nullptr, std::chrono::seconds(10), from)) {
            state.SkipWithError("no answer");
            break;
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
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

// state.range(0): 1 the library's thread, 0 the message-driven loop; range(1): 1 debug log.
std::unique_ptr<RunnerProcess> startRunner(benchmark::State& state, const std::string& prefix) {
    auto runner = std::make_unique<RunnerProcess>();
    const std::vector<std::string> args = {"--socket", broker().url(), "--mode", "tesk", "--mqttPrefix", prefix,
                                           "--mqttThreading", state.range(0) ? "true" : "false", "--logLevel",
                                           state.range(1) ? "debug" : "warn"};
    if (!runner->start(args)) return nullptr;
    return runner;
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
    measureRoundTrips(state, sender, watcher, prefix + "/request/rt", prefix + "/response/rt", true);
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
    const std::string prefix = "pubs" + std::to_string(state.range(0)) + std::to_string(state.range(1));
    Client sender("bench-pubs-pub");
    Client watcher("bench-pubs-sub");
    if (!sender.connectTo(broker().port()) || !watcher.connectTo(broker().port()) ||
        !watcher.subscribeTo(prefix + "/response/test/burst/#")) {
        state.SkipWithError("broker");
        return;
    }
    Client answers("bench-pubs-ready");
    auto runner = startRunner(state, prefix);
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
BENCHMARK(BM_RawPublications)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerPublications)
    ->ArgNames({"threaded", "debugLog"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
