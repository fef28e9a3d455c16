// The command pass (onCommandTimer) of a standalone LON driver's devices, as the command retry
// timer runs it for every device every 5 s: 100, 1 000 and 5 000 devices on one channel, reached
// through the driver's local network interface as in the runner (so a ready command asks for the
// device's path from it). Idle: no command is active. Query: each device has "queryStatus"
// requested, so the pass builds and posts one status request to the commissioning task (stopped
// here; the queue is emptied outside the timing). Beside them the bare walk over the same
// devices. Targets: an idle pass under 2 us per device, a posting pass under 50 us per device.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LonBenchDevices.h"
#include "ZOV_driver/commission/DeviceCommissionTask.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"

namespace {

using tesk::base::Logger;
using tesk::driver::CmdTableWrapper;
using tesk::lon_driver::DriverDevice;
using tesk::lon_driver::LonDriver;

struct CommandWorld {
    explicit CommandWorld(int count) : driver(new LonDriver()) {
        Logger::_logLevel.store(Logger::ERROR);
        driver->getLowLevelTask()->stop();
        driver->getCommissionTask()->stop();
        drain();
        driver->SetManagementService(true);
        std::string channel;
        (void)driver->createDriverChannel(channel, "FT-10", 1, "", "", "");
        // The local NI the devices are reached through (not started: the requests only queue).
        (void)tesk::bench::addLocalNi(*driver, channel);
        for (int i = 0; i < count; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "00D0710%05X", static_cast<unsigned>(i) & 0xFFFFFu);
            DriverDevice* device = tesk::bench::addLonDevice(
                *driver, std::string(R"({"meta":{"type":"/~/type/dev/LON/x","label":"d)") + std::to_string(i) +
                             R"(","uniqueId":")" + id + R"(","programId":"90:00:01:0A:05:04:04:01","link":{"channel":"/~/)" +
                             channel + R"("}}})");
            device->setSubnet(i / 100 + 1);
            device->setNodeId(i % 100 + 1);
            device->setOnline(true);
            // Settled: nothing active.
            CmdTableWrapper commands(&device->getCommandTable());
            commands["commission"].setDone();
            commands["applicationState"].setDone();
            commands["queryStatus"].setDone();
            devices.push_back(device);
        }
    }
    // Empties the commissioning queue; the count of requests it held.
    int64_t drain() {
        tesk::base::MessageQueue* queue = driver->getCommissionTask()->getMessageQueue();
        int64_t count = 0;
        while (tesk::base::StaticMessage* record = queue->receive(0, tesk::base::MessageQueue::low)) {
            delete record;
            ++count;
        }
        return count;
    }
    std::unique_ptr<LonDriver> driver;
    std::vector<DriverDevice*> devices;
};

// Made once per size; they go before the process's own statics do.
std::vector<std::unique_ptr<CommandWorld>> worlds;

CommandWorld& world(int count) {
    for (auto& w : worlds)
        if (static_cast<int>(w->devices.size()) == count) return *w;
    worlds.push_back(std::make_unique<CommandWorld>(count));
    return *worlds.back();
}

void BM_IdlePass(benchmark::State& state) {
    CommandWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (DriverDevice* d : w.devices) {
            CmdTableWrapper commands(&d->getCommandTable());
            d->onCommandTimer(commands);
        }
    }
    state.counters["per_device"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(w.devices.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

void BM_QueryStatusPass(benchmark::State& state) {
    CommandWorld& w = world(static_cast<int>(state.range(0)));
    int64_t posted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (DriverDevice* d : w.devices) CmdTableWrapper(&d->getCommandTable())["queryStatus"].setRequest();
        state.ResumeTiming();
        for (DriverDevice* d : w.devices) {
            CmdTableWrapper commands(&d->getCommandTable());
            d->onCommandTimer(commands);
        }
        state.PauseTiming();
        posted += w.drain();
        state.ResumeTiming();
    }
    state.counters["posted_per_device"] =
        static_cast<double>(posted) / (static_cast<double>(state.iterations()) * static_cast<double>(w.devices.size()));
    state.counters["per_device"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(w.devices.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

// The peer: the walk alone, with the one look-up every pass starts with.
void BM_BareWalk(benchmark::State& state) {
    CommandWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (DriverDevice* d : w.devices) benchmark::DoNotOptimize(d->isCommandActive("queryStatus"));
    }
    state.counters["per_device"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(w.devices.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

BENCHMARK(BM_IdlePass)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryStatusPass)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    worlds.clear();
    benchmark::Shutdown();
    return 0;
}
