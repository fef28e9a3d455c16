// A device's channel by the subnet of its channel's router far half: findChannelFromRouterSubnet
// looks at the channels and their devices; checkChannelId asks the device for its subnet over
// the network (stand-in, answering at once) and looks its channel up, once per device. Measured
// at 10, 50 and 200 channels of 20 and 100 devices each, beside a bare walk over the devices,
// and a checkChannelId pass over 1 000 devices on 50 channels beside the same pass's network
// requests alone: the pass with its exchanges on the calling thread (as the driver runs it
// without service tasks), and on the driver's service tasks until every outcome is applied.
// The target: the pass under 100 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/DeviceServiceTask.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"

namespace tesk::lon_driver {

// The driver's management flags, as the driver's own tests reach them.
class LonDriverTestAccess {
public:
    static void standaloneWithPendingFetch(LonDriver& d) {
        d._managementServiceEnabled = true;
        d._fetchBindingsIdle = true;
    }
};

}  // namespace tesk::lon_driver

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

std::string neuronIdText(int index) {
    char text[13];
    std::snprintf(text, sizeof text, "00D07200%04X", static_cast<unsigned>(index) & 0xFFFFu);
    return text;
}

// A LON driver with channels 1..C of D devices each: D - 1 devices of the network at subnet
// 201 - channel id, then the far half of the channel's router at that subnet. With network, each
// device of the network is a simulated device of LON1 too, and the host interface runs there.
struct ChannelWorld {
    ChannelWorld(int channels, int perChannel, bool network, bool serviceTasks) : driver(new LonDriver()) {
        driver->getLowLevelTask()->stop();
        if (!serviceTasks) driver->getExchanges()->stop();
        tesk::lon_driver::LonDriverTestAccess::standaloneWithPendingFetch(*driver);
        if (network) {
            LtSimNetwork::reset();
            lon = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
            ni = std::make_unique<HostNI>(1, lon.get(), kNiProgramId);
            (void)ni->updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 126));
            (void)ni->goConfigured();
        }
        int index = 0;
        for (int c = 1; c <= channels; ++c) {
            std::string id;
            driver->createDriverChannel(id, "FT-10", c, "", "", "");
            const std::string link = "/~/" + id;
            const int subnet = 201 - c;
            for (int n = 1; n <= perChannel; ++n) {
                const bool far = n == perChannel;
                DriverDevice& d = add(link, neuronIdText(index++), subnet, n, far);
                if (far) continue;
                plain.push_back(&d);
                if (network) {
                    LtSimDevice sim{LtUniqueId(d.getNeuronId().getData()), LtProgramId(kProgramId)};
                    sim.nodeState = LT_STATE_CONFIGURED;
                    sim.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, subnet, n);
                    (void)LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, sim);
                }
            }
        }
    }
    ~ChannelWorld() {
        driver.reset();
        ni.reset();
        lon.reset();
    }

    DriverDevice& add(const std::string& channel, const std::string& uniqueId, int subnet, int node, bool far) {
        const std::string router = far ? R"(,"programId":"80:00:01:01:01:00:04:01")" : "";
        const std::string side = far ? R"(,"routerSide":"Far")" : "";
        const std::string meta = R"({"meta":{"type":"/~/type/dev/LON","uniqueId":")" + uniqueId + "\"" + router +
                                 R"(,"link":{"channel":")" + channel + R"("},"address":{"domain":{"0":{"subnet":)" +
                                 std::to_string(subnet) + R"(,"nodeId":)" + std::to_string(node) + "}}" + side + "}}}";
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
        return *device;
    }

    std::unique_ptr<LonDriver> driver;
    std::unique_ptr<LtLtLogicalChannel> lon;
    std::unique_ptr<HostNI> ni;
    std::vector<DriverDevice*> plain;
};

// One world per shape, built once and kept until the process ends: building is not measured.
ChannelWorld& world(int channels, int perChannel, bool network = false, bool serviceTasks = false) {
    static auto* worlds = new std::map<std::tuple<int, int, bool, bool>, std::unique_ptr<ChannelWorld>>();
    Logger::_logLevel.store(Logger::ERROR);
    auto& slot = (*worlds)[{channels, perChannel, network, serviceTasks}];
    if (!slot) slot.reset(new ChannelWorld(channels, perChannel, network, serviceTasks));
    return *slot;
}

// Applies the outcomes the service tasks post to the driver's queue until none is out.
void applyOutcomes(LonDriver& driver) {
    tesk::lon_driver::LonExchanges& exchanges = *driver.getExchanges();
    while (exchanges.getOutstanding() > 0) {
        std::unique_ptr<tesk::base::StaticMessage> record(driver.getMessageQueue()->receive(100, tesk::base::MessageQueue::low));
        if (!record) continue;
        if (auto* m = dynamic_cast<tesk::lon_driver::LonExchangeMessage*>(record->getDynamicMessage())) exchanges.complete(*m);
    }
}

// The last channel's subnet: the whole search.
void BM_FindChannelFromRouterSubnet(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    ChannelWorld& w = world(channels, static_cast<int>(state.range(1)));
    const int32_t subnet = 201 - channels;
    for (auto _ : state) benchmark::DoNotOptimize(w.driver->findChannelFromRouterSubnet(subnet));
    if (w.driver->findChannelFromRouterSubnet(subnet) == nullptr) state.SkipWithError("channel not found");
}

// The peer: one bare walk over the driver's devices.
void BM_WalkDevicesPeer(benchmark::State& state) {
    ChannelWorld& w = world(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        int32_t sum = 0;
        for (const auto& entry : w.driver->getDevices())
            if (auto* d = dynamic_cast<DriverDevice*>(entry.second)) sum += d->getSubnet();
        benchmark::DoNotOptimize(sum);
    }
}

// Target: one location-timer step of every device of the network: 1 000 devices (20 per
// channel, each channel's far half among them) on 50 channels.
void BM_CheckChannelIdPass(benchmark::State& state) {
    ChannelWorld& w = world(50, 20, true);
    for (auto _ : state)
        for (DriverDevice* d : w.plain) d->checkChannelId();
    int moved = 0;
    for (DriverDevice* d : w.plain) moved += d->getSubnet() < 1 ? 1 : 0;
    if (moved != 0) state.SkipWithError("devices left their channel");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.plain.size()));
}

// The same pass with the exchanges on the driver's service tasks, until its last outcome is in.
void BM_CheckChannelIdPassOnServiceTasks(benchmark::State& state) {
    ChannelWorld& w = world(50, 20, true, true);
    for (auto _ : state) {
        for (DriverDevice* d : w.plain) d->checkChannelId();
        applyOutcomes(*w.driver);
    }
    int moved = 0;
    for (DriverDevice* d : w.plain) moved += d->getSubnet() < 1 ? 1 : 0;
    if (moved != 0) state.SkipWithError("devices left their channel");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.plain.size()));
}

// The peer: the pass's subnet requests alone.
void BM_SubnetRequestsPeer(benchmark::State& state) {
    ChannelWorld& w = world(50, 20, true);
    int answered = 0;
    for (auto _ : state)
        for (DriverDevice* d : w.plain) answered += w.driver->getSubnetChannelId(d->getNeuronId(), true) >= 0 ? 1 : 0;
    if (answered != static_cast<int>(state.iterations() * static_cast<int64_t>(w.plain.size())))
        state.SkipWithError("requests not answered");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.plain.size()));
}

}  // namespace

BENCHMARK(BM_FindChannelFromRouterSubnet)
    ->ArgsProduct({{10, 50, 200}, {20, 100}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkDevicesPeer)->ArgsProduct({{10, 50, 200}, {20, 100}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckChannelIdPass)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckChannelIdPassOnServiceTasks)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SubnetRequestsPeer)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
