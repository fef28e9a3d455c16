// The channel scan's driver-side work at 100, 1 000 and 5 000 devices on a channel with the
// driver's local network interface, as in the runner: CreateDevice of a newly detected device
// (it looks the Neuron ID up over all devices, then reads the device through the host interface
// on the stand-in, which answers at once) beside the same reads alone; prepareDevicesForScan and
// silenceLocalDevices, which walk all devices, beside a bare walk.
// Targets at 1 000 devices: under 1 ms per detected device and under 20 ms per
// prepareDevicesForScan, network waits excluded (CreateDevice less its reads).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "LonBenchDevices.h"
#include "Silenced.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/base/Logger.h"

namespace {

using tesk::base::Logger;
using tesk::lon_driver::DriverChannel;
using tesk::lon_driver::DriverDevice;
using tesk::lon_driver::HostNI;
using tesk::lon_driver::LonDriver;
using tesk::lon_driver::NeuronId;

const uint8_t kDomainId[1] = {0x42};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
const uint8_t kNiProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
const uint8_t kDetectedId[6] = {0x00, 0xD0, 0x73, 0x00, 0x00, 0x01};

std::string neuronIdText(int index) {
    char text[13];
    std::snprintf(text, sizeof text, "00D07200%04X", static_cast<unsigned>(index) & 0xFFFFu);
    return text;
}

// A driver with one FT-10 channel and N device documents on it, the host interface on LON1 in
// domain 42, and one simulated device on LON1 that the driver has no document of.
struct ScanBenchWorld {
    explicit ScanBenchWorld(int devices) : driver(new LonDriver()) {
        driver->getLowLevelTask()->stop();
        LtSimNetwork::reset();
        lon = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        ni = std::make_unique<HostNI>(1, lon.get(), kNiProgramId);
        (void)ni->updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 126));
        (void)ni->goConfigured();
        LtSimDevice sim{LtUniqueId(kDetectedId), LtProgramId(kProgramId)};
        sim.nodeState = LT_STATE_CONFIGURED;
        sim.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 4, 7);
        (void)LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, sim);
        std::string id;
        channel = dynamic_cast<DriverChannel*>(driver->getChannel(driver->createDriverChannel(id, "FT-10", 1, "", "", "")));
        tesk::bench::addLocalNi(*driver, id)->getStartDelayTimer().stop();
        for (int n = 0; n < devices; ++n) add("/~/" + id, neuronIdText(n), 1 + n / 120, 1 + n % 120);
    }
    ~ScanBenchWorld() {
        driver.reset();
        ni.reset();
        lon.reset();
    }

    void add(const std::string& link, const std::string& uniqueId, int subnet, int node) {
        const std::string meta = R"({"meta":{"type":"/~/type/dev/LON","uniqueId":")" + uniqueId +
                                 R"(","link":{"channel":")" + link + R"("},"address":{"domain":{"0":{"subnet":)" +
                                 std::to_string(subnet) + R"(,"nodeId":)" + std::to_string(node) + "}}}}}";
        tesk::bench::addLonDevice(*driver, meta)->getStartDelayTimer().stop();
    }

    std::unique_ptr<LonDriver> driver;
    std::unique_ptr<LtLtLogicalChannel> lon;
    std::unique_ptr<HostNI> ni;
    DriverChannel* channel = nullptr;
};

ScanBenchWorld& world(int devices) {
    static auto* worlds = new std::map<int, std::unique_ptr<ScanBenchWorld>>();
    Logger::_logLevel.store(Logger::ERROR);
    auto& slot = (*worlds)[devices];
    if (!slot) slot.reset(new ScanBenchWorld(devices));
    return *slot;
}

// A newly detected device: lookup over all devices, reads, document fill.
void BM_CreateDeviceDetected(benchmark::State& state) {
    ScanBenchWorld& w = world(static_cast<int>(state.range(0)));
    uint8_t answer[14];
    std::memcpy(answer, kDetectedId, 6);
    std::memcpy(answer + 6, kProgramId, 8);
    tesk::bench::Silenced quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.channel->CreateDevice(answer));
        // Each detected configuration holds a handle until its document exists.
        w.driver->getDeviceHandlePool() = tesk::lon_driver::IdPool(200, 2147483646, -1, 200);
    }
}

// The reads CreateDevice makes of the device, alone: the network part.
void BM_CreateDeviceReadsPeer(benchmark::State& state) {
    (void)world(static_cast<int>(state.range(0)));
    const NeuronId id(kDetectedId);
    for (auto _ : state) {
        tesk::lon_ltip_config_server::CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        LtDomainConfiguration domain;
        LtStatus status;
        uint8_t bytes[16];
        benchmark::DoNotOptimize(ni->QueryStatus(id, 1024, 2, status));  // the flex-domain subnet query
        benchmark::DoNotOptimize(ni->QueryDomain(id, 1024, 5, 0, domain));
        benchmark::DoNotOptimize(ni->readMemory(id, 1024, 5, 2, 0, 2, bytes));
        benchmark::DoNotOptimize(ni->QueryStatus(id, 1024, 5, status));
        benchmark::DoNotOptimize(ni->readMemory(id, 1024, 5, 2, 2, 6, bytes));
        benchmark::DoNotOptimize(ni->readMemory(id, 512, 5, 2, 8, 16, bytes));
    }
}

void BM_PrepareDevicesForScan(benchmark::State& state) {
    ScanBenchWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) w.channel->prepareDevicesForScan();
}

void BM_SilenceLocalDevices(benchmark::State& state) {
    ScanBenchWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) w.channel->silenceLocalDevices();
}

// A walk over the driver's devices with the LON cast: the least a pass over them costs.
void BM_WalkDevicesPeer(benchmark::State& state) {
    ScanBenchWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int n = 0;
        for (const auto& entry : w.driver->getDevices()) n += dynamic_cast<DriverDevice*>(entry.second) != nullptr;
        benchmark::DoNotOptimize(n);
    }
}

}  // namespace

BENCHMARK(BM_CreateDeviceDetected)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateDeviceReadsPeer)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareDevicesForScan)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilenceLocalDevices)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkDevicesPeer)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
