// The driver's side of the LNS import: a scripted database of N devices (20 per channel, a
// router per 10 devices, two subsystem memberships each) imported into a LON driver whose
// documents go to a counting router, then imported again (everything is found, nothing made).
// Log level info, the lines to /dev/null. Beside it, the same driver only listing the networks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "LnsFake.h"
#include "Silenced.h"
#include "tesk/base/Logger.h"

namespace {

using tesk::base::Logger;
using tesk::testing::LnsTestDriver;

using tesk::bench::Silenced;

double secondsOf(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// repeat: the second import of the same database is measured instead of the first.
void BM_LnsImport(benchmark::State& state, bool repeat) {
    const int devices = static_cast<int>(state.range(0));
    const int32_t oldLevel = Logger::_logLevel.load();
    int64_t documents = 0;
    for (auto _ : state) {
        Silenced quiet;
        Logger::_logLevel.store(Logger::INFO);
        auto driver = std::make_unique<LnsTestDriver>();
        driver->fake.networks = {tesk::testing::generatedNetwork("Bench", devices)};
        driver->importNetwork("");
        if (repeat) driver->importNetwork("Bench");
        const auto before = driver->router.lines.size();
        const auto start = std::chrono::steady_clock::now();
        driver->importNetwork("Bench");
        driver->commit();
        state.SetIterationTime(secondsOf(start));
        documents = static_cast<int64_t>(driver->getDevices().size());
        if (repeat && driver->router.lines.size() > before + 1 + static_cast<std::size_t>(devices) * 3)
            state.SkipWithError("the repeat made documents");
        Logger::_logLevel.store(Logger::ERROR);
        driver.reset();
    }
    Logger::_logLevel.store(oldLevel);
    state.counters["documents"] = static_cast<double>(documents);
    state.SetItemsProcessed(state.iterations() * devices);
}

void BM_LnsListNetworksPeer(benchmark::State& state) {
    const int32_t oldLevel = Logger::_logLevel.load();
    for (auto _ : state) {
        Silenced quiet;
        Logger::_logLevel.store(Logger::INFO);
        auto driver = std::make_unique<LnsTestDriver>();
        driver->fake.networks = {tesk::testing::generatedNetwork("Bench", static_cast<int>(state.range(0)))};
        const auto start = std::chrono::steady_clock::now();
        driver->importNetwork("");
        state.SetIterationTime(secondsOf(start));
        Logger::_logLevel.store(Logger::ERROR);
        driver.reset();
    }
    Logger::_logLevel.store(oldLevel);
}

BENCHMARK_CAPTURE(BM_LnsImport, first, false)
    ->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LnsImport, repeat, true)
    ->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LnsListNetworksPeer)->Arg(4000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
