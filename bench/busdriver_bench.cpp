// Datapoint traffic through the runner with the bus driver plug-in, beside the raw broker's own
// rate in the same run:
//   BM_RawBroker             one client publishes a burst at QoS 1, another receives it: what
//                            broker and client library manage alone (one hop)
//   BM_DatapointPuts         a platform client publishes value PUTs of one datapoint; counted
//                            when the scripted bus sees the write (broker, runner, driver, bus)
//   BM_ValueEvents           the scripted bus reports new values of one datapoint; counted when
//                            the subscriber has the value documents (driver, runner, broker)
// Each path's messages per second are its counter; the ratio to the raw broker is the runner's
// share. Everything on 127.0.0.1 with brokers of their own; run by hand:
//   build/release/bin/busdriver_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "BusDriverSupport.h"

namespace {

using namespace tesk::testing::e2e;
using Clock = std::chrono::steady_clock;

constexpr int64_t burst = 5000;

const Variant& variantOf(const benchmark::State& state) { return kVariants[state.range(0)]; }

// A runner with one device of two datapoints: "w" for writes, "e" for events. range(0) picks
// the MQTT variant, range(1) the loop: 1 the library's thread, 0 the message-driven loop.
std::unique_ptr<BusPlatform> startPlatform(benchmark::State& state) {
    auto platform = std::make_unique<BusPlatform>(variantOf(state));
    if (!platform->start({}, {"--logLevel", "warn", "--mqttThreading", state.range(1) ? "true" : "false"}) ||
        !platform->createBasics() || !platform->put("/10", deviceDocument(10, {{"w", ""}, {"e", ""}})) ||
        !platform->barrier())
        return nullptr;
    return platform;
}

void BM_RawBroker(benchmark::State& state) {
    Broker broker;
    Client sender("bench-raw-pub");
    Client watcher("bench-raw-sub");
    if (!broker.start() || !sender.connectTo(broker.port()) || !watcher.connectTo(broker.port()) ||
        !watcher.subscribeTo("bench/raw/#")) {
        state.SkipWithError("broker");
        return;
    }
    size_t expected = 0;
    for (auto _ : state) {
        expected += burst;
        const auto start = Clock::now();
        for (int64_t i = 0; i < burst; ++i)
            sender.publishTo("bench/raw/10/fb/f/dp/w/dat", R"({"method":"PUT","body":{"value":)" + std::to_string(i) + "}}");
        if (!watcher.waitForCount("bench/raw/", expected, std::chrono::seconds(60))) {
            state.SkipWithError("messages missing");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsRate);
}

void BM_DatapointPuts(benchmark::State& state) {
    auto platform = startPlatform(state);
    if (!platform) {
        state.SkipWithError("runner not ready");
        return;
    }
    int64_t value = 0;
    int expected = 0;
    for (auto _ : state) {
        expected += static_cast<int>(burst);
        const auto start = Clock::now();
        for (int64_t i = 0; i < burst; ++i)
            platform->platform().publishTo("p/request/10/fb/f/dp/w/dat",
                                           R"({"method":"PUT","body":{"value":)" + std::to_string(++value) + "}}");
        // Every value differs from the one before, so each one is written.
        const std::string last = R"({"write":"w","value":)" + std::to_string(value) + "}";
        if (platform->bus().waitFor(last, 0, std::chrono::seconds(60)) < 0) {
            state.SkipWithError("writes missing");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsRate);
    state.counters["bus_writes"] = platform->bus().count(R"({"write":"w")");
}

void BM_ValueEvents(benchmark::State& state) {
    auto platform = startPlatform(state);
    if (!platform) {
        state.SkipWithError("runner not ready");
        return;
    }
    const std::string topic = BusPlatform::datTopic(10, "e");
    // MQTT-Oribel has sent the new datapoint's value document already.
    size_t expected = static_cast<size_t>(platform->countPublished(topic));
    for (auto _ : state) {
        expected += burst;
        const auto start = Clock::now();
        if (!platform->bus().send(R"({"op":"burst","addr":"e","count":)" + std::to_string(burst) + "}") ||
            !platform->watcher().waitForCount(topic, expected, std::chrono::seconds(60))) {
            state.SkipWithError("value documents missing");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["msgs_per_s"] =
        benchmark::Counter(static_cast<double>(burst * static_cast<int64_t>(state.iterations())),
                           benchmark::Counter::kIsRate);
}

// Both MQTT variants, MQTT-Tesk also with the message-driven loop.
void variants(benchmark::internal::Benchmark* b) {
    b->ArgNames({"oribel", "threaded"})->Args({0, 1})->Args({0, 0})->Args({1, 1});
    b->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_RawBroker)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatapointPuts)->Apply(variants);
BENCHMARK(BM_ValueEvents)->Apply(variants);

BENCHMARK_MAIN();
