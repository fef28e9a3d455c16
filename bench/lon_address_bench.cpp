// LON address allocation and key lookups on a LON driver with many devices. getFreeSubnetNode,
// getDeviceByNeuronId and isDoubleSubnetNode walk every device per call; measured at 100, 1 000
// and 5 000 devices, beside a bare walk over the same devices. The targets: 1 000
// validateSubnetNode allocations in a row on a 1 000-device driver under 1 s, and a key-database
// find under 2 us with 5 000 devices of 20 datapoints each (beside the datapoint search by NV
// index that the key database spares).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/AbstractKeyDB.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Fb.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"

namespace {

using tesk::base::Logger;
using tesk::lon_driver::DriverDevice;
using tesk::lon_driver::LonDriver;
using tesk::lon_driver::NeuronId;

constexpr int kDevicesPerChannel = 100;

std::string neuronIdText(int index) {
    char text[13];
    std::snprintf(text, sizeof text, "00D07100%04X", static_cast<unsigned>(index) & 0xFFFFu);
    return text;
}

// A LON driver with devices on channels of 100 each: device i on channel i / 100 + 1, at
// subnet 201 - channel id and node i % 100 + 1, with a Neuron ID of its own and, when asked
// for, one block of that many datapoints (NV indexes 0 up).
struct LonWorld {
    LonWorld(int devices, int datapoints) : driver(new LonDriver()) {
        driver->getLowLevelTask()->stop();
        std::vector<std::string> channelLinks;
        for (int c = 1; c <= (devices + kDevicesPerChannel - 1) / kDevicesPerChannel; ++c) {
            std::string id;
            driver->createDriverChannel(id, "FT-10", c, "", "", "");
            channelLinks.push_back("/~/" + id);
        }
        for (int i = 0; i < devices; ++i) {
            const int channel = i / kDevicesPerChannel + 1;
            const std::string meta = R"({"meta":{"type":"/~/type/dev/LON","uniqueId":")" + neuronIdText(i) +
                                     R"(","link":{"channel":")" + channelLinks[static_cast<size_t>(channel - 1)] +
                                     R"("},"address":{"domain":{"0":{"subnet":)" + std::to_string(201 - channel) +
                                     R"(,"nodeId":)" + std::to_string(i % kDevicesPerChannel + 1) + "}}}}}";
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
            if (datapoints > 0) {
                tesk::driver::Fb* fb = device->addFb("blk", nullptr);
                for (int nv = 0; nv < datapoints; ++nv) {
                    tesk::schema::fragment::DeviceDp templ(false);
                    templ.getCfg().setHandle(nv);
                    templ.getCfg().setValueType(tesk::driver::Dp::typeRawHex);
                    (void)fb->addDp("nv" + std::to_string(nv), &templ);
                }
            }
            all.push_back(device);
        }
    }
    ~LonWorld() { driver.reset(); }

    std::unique_ptr<LonDriver> driver;
    std::vector<DriverDevice*> all;
};

// One world per size, built once: building is not what is measured. The worlds live until the
// process ends.
LonWorld& world(int devices, int datapoints = 0) {
    static auto* worlds = new std::map<std::pair<int, int>, std::unique_ptr<LonWorld>>();
    Logger::_logLevel.store(Logger::ERROR);
    auto& slot = (*worlds)[{devices, datapoints}];
    if (!slot) slot.reset(new LonWorld(devices, datapoints));
    return *slot;
}

void BM_GetFreeSubnetNode(benchmark::State& state) {
    LonWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int32_t subnet = 200;
        int32_t node = 0;
        benchmark::DoNotOptimize(w.driver->getFreeSubnetNode(subnet, node));
        benchmark::DoNotOptimize(node);
    }
}

// An id no device has: the whole walk.
void BM_GetDeviceByNeuronId(benchmark::State& state) {
    LonWorld& w = world(static_cast<int>(state.range(0)));
    const NeuronId absent(std::string("00D072000001"));
    for (auto _ : state) benchmark::DoNotOptimize(w.driver->getDeviceByNeuronId(absent));
}

void BM_IsDoubleSubnetNode(benchmark::State& state) {
    LonWorld& w = world(static_cast<int>(state.range(0)));
    const DriverDevice& last = *w.all.back();
    for (auto _ : state) benchmark::DoNotOptimize(w.driver->isDoubleSubnetNode(last));
}

// The peer: one bare walk over the driver's devices, as each of the three makes.
void BM_WalkDevicesPeer(benchmark::State& state) {
    LonWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int32_t sum = 0;
        for (const auto& entry : w.driver->getDevices())
            if (auto* d = dynamic_cast<DriverDevice*>(entry.second)) sum += d->getSubnet();
        benchmark::DoNotOptimize(sum);
    }
}

// Target: every device of a 1 000-device driver loses its pair and takes a new one, in a row.
void BM_ValidateSubnetNode1000InARow(benchmark::State& state) {
    LonWorld& w = world(1000);
    for (auto _ : state) {
        state.PauseTiming();
        for (DriverDevice* d : w.all) {
            d->setSubnet(0);
            d->setNodeId(0);
        }
        state.ResumeTiming();
        for (DriverDevice* d : w.all) d->validateSubnetNode();
    }
    int unaddressed = 0;
    for (DriverDevice* d : w.all) unaddressed += d->getSubnet() < 1 || d->getNodeId() < 1 ? 1 : 0;
    if (unaddressed != 0) state.SkipWithError("devices left without a subnet/node pair");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.all.size()));
}

// Target: a datapoint found by handle in its device's key table, 5 000 devices x 20 datapoints.
void BM_KeyDbFindDp(benchmark::State& state) {
    LonWorld& w = world(5000, 20);
    tesk::driver::AbstractKeyDB* db = w.driver->getKeyDB();
    std::mt19937 random(7);
    std::vector<std::pair<DriverDevice*, tesk::schema::fragment::DeviceDp>> probes;
    for (int i = 0; i < 1024; ++i) {
        tesk::schema::fragment::DeviceDp key(false);
        key.getCfg().setHandle(static_cast<int32_t>(random() % 20));
        probes.emplace_back(w.all[random() % w.all.size()], key);
    }
    size_t next = 0;
    int64_t misses = 0;
    for (auto _ : state) {
        const auto& probe = probes[next++ & 1023];
        tesk::driver::Dp* dp = db->find(*probe.first, 0, probe.second);
        misses += dp == nullptr ? 1 : 0;
        benchmark::DoNotOptimize(dp);
    }
    if (misses != 0) state.SkipWithError("datapoints not found");
}

// The peer: the same datapoints searched by NV index through their devices.
void BM_DpByNvIndexPeer(benchmark::State& state) {
    LonWorld& w = world(5000, 20);
    std::mt19937 random(7);
    std::vector<std::pair<DriverDevice*, int32_t>> probes;
    for (int i = 0; i < 1024; ++i) {
        const int32_t nv = static_cast<int32_t>(random() % 20);
        probes.emplace_back(w.all[random() % w.all.size()], nv);
    }
    size_t next = 0;
    std::string key;
    for (auto _ : state) {
        const auto& probe = probes[next++ & 1023];
        benchmark::DoNotOptimize(probe.first->getDpByNvIndex(probe.second, key));
    }
}

// A device found by handle in the driver's key table, 5 000 devices.
void BM_KeyDbFindDevice(benchmark::State& state) {
    LonWorld& w = world(5000, 20);
    tesk::driver::AbstractKeyDB* db = w.driver->getKeyDB();
    std::vector<std::unique_ptr<tesk::schema::Device>> probes;
    std::mt19937 random(11);
    for (int i = 0; i < 1024; ++i) {
        probes.emplace_back(new tesk::schema::Device());
        probes.back()->getMeta().setHandle(w.all[random() % w.all.size()]->getHandle());
    }
    size_t next = 0;
    for (auto _ : state) benchmark::DoNotOptimize(db->find(*w.driver, 0, *probes[next++ & 1023]));
}

}  // namespace

BENCHMARK(BM_GetFreeSubnetNode)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetDeviceByNeuronId)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsDoubleSubnetNode)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkDevicesPeer)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateSubnetNode1000InARow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KeyDbFindDp)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DpByNvIndexPeer)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_KeyDbFindDevice)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
