// Bindings on a standalone LON driver with 100 devices: reCalculateAllBindings (every output's
// binding recomputed, as on each device creation) and getAllBindings (the report from the tables
// read back) with 100, 250 and 500 forwarded outputs, a third each turnaround, subnet/node and
// group bindings; beside them the bare walk that resolves every output's targets. And the subnet
// collection over 50 routers in a chain. Target: each under 100 ms at 500 outputs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Fb.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceDp.h"

namespace {

using tesk::base::Logger;
using tesk::lon_driver::DriverDevice;
using tesk::lon_driver::DriverDp;
using tesk::lon_driver::LonDriver;

constexpr int kDevices = 100;

tesk::json::Value jsonOf(const std::string& text) {
    tesk::json::Value v;
    (void)tesk::json::Converter().convertToJson(text, v);
    return v;
}

DriverDevice* addDevice(LonDriver& driver, int i, const std::string& extraMeta = "") {
    char id[13];
    std::snprintf(id, sizeof id, "00D0710%05X", static_cast<unsigned>(i));
    auto* cfg = new tesk::schema::Device();
    tesk::base::JsonParsingStack stack;
    (void)cfg->fromJson(jsonOf(std::string(R"({"meta":{"type":"/~/type/dev/LON/x","label":"d)") + std::to_string(i) +
                               R"(","uniqueId":")" + id + "\"" + extraMeta + "}}"),
                        stack);
    auto* device = dynamic_cast<DriverDevice*>(driver.createDevice(cfg));
    device->setCfg(cfg, true);
    device->setDriver(&driver);
    (void)driver.addDevice(device);
    device->loadFromCfg();
    device->setSubnet(i / 100 + 1);
    device->setNodeId(i % 100 + 1);
    return device;
}

DriverDp* addNv(DriverDevice& device, const std::string& name, int handle, bool output, const std::string& forward) {
    tesk::driver::Fb* fb = device.getFbByName("blk");
    if (fb == nullptr) fb = device.addFb("blk", nullptr);
    tesk::schema::fragment::DeviceDp templ;
    tesk::base::JsonParsingStack stack;
    const std::string cfg =
        R"({"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/rawHex","length":2,"handle":)" +
        std::to_string(handle) + R"(,"direction":")" + (output ? "out" : "in") + "\"" +
        (forward.empty() ? "" : R"(,"forward":{"/dat/value":)" + forward + "}") + "}}";
    (void)templ.fromJson(jsonOf(cfg), stack);
    return dynamic_cast<DriverDp*>(fb->addDp(name, &templ));
}

std::string targetUri(const DriverDevice& device, const std::string& name) {
    return "/~/" + std::to_string(device.getId()) + "/fb/blk/dp/" + name + "/dat/value";
}

// 100 devices; output k on device k % 100 bound by kind k % 3: turnaround to an input of its own
// device, subnet/node to one of the next device, group to inputs of the next two devices.
struct BindingWorld {
    explicit BindingWorld(int outputs) : driver(new LonDriver()) {
        Logger::_logLevel.store(Logger::ERROR);
        driver->getLowLevelTask()->stop();
        driver->SetManagementService(true);
        for (int i = 0; i < kDevices; ++i) {
            devices.push_back(addDevice(*driver, i));
            devices.back()->setTableSizes(255, 255, 255);
        }
        std::vector<int> nextNv(kDevices, 0);
        for (int k = 0; k < outputs; ++k) {
            DriverDevice& own = *devices[static_cast<size_t>(k % kDevices)];
            DriverDevice& next = *devices[static_cast<size_t>((k + 1) % kDevices)];
            DriverDevice& after = *devices[static_cast<size_t>((k + 2) % kDevices)];
            auto input = [&](DriverDevice& d) {
                const int nv = nextNv[static_cast<size_t>(indexOf(d))]++;
                const std::string name = "nvi" + std::to_string(nv);
                (void)addNv(d, name, nv, false, "");
                return targetUri(d, name);
            };
            std::string forward;
            switch (k % 3) {
            case 0:
                forward = "{\"" + input(own) + "\":true}";
                break;
            case 1:
                forward = "{\"" + input(next) + "\":true}";
                break;
            default: {
                const std::string group = R"({"connection":{"addressType":"group"}})";
                forward = "{\"" + input(next) + "\":" + group + ",\"" + input(after) + "\":" + group + "}";
            }
            }
            const int nv = nextNv[static_cast<size_t>(indexOf(own))]++;
            outputsMade.push_back(addNv(own, "nvo" + std::to_string(nv), nv, true, forward));
        }
        driver->reCalculateAllBindings();
        // The devices hold what was computed: the report reads it back.
        for (DriverDevice* d : devices) {
            d->buildBindingTables();
            d->getQueriedNvConfig() = d->getNvConfig();
            d->getQueriedAddressConfig() = d->getAddressConfig();
        }
    }
    int indexOf(const DriverDevice& d) const {
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i] == &d) return static_cast<int>(i);
        return 0;
    }
    std::unique_ptr<LonDriver> driver;
    std::vector<DriverDevice*> devices;
    std::vector<DriverDp*> outputsMade;
};

// One world at a time; the last one stays until the process ends (its driver's tasks with it).
BindingWorld& world(int outputs) {
    static BindingWorld* current = nullptr;
    static int made = -1;
    if (made != outputs) {
        delete current;
        current = new BindingWorld(outputs);
        made = outputs;
    }
    return *current;
}

void BM_ReCalculateAllBindings(benchmark::State& state) {
    BindingWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) w.driver->reCalculateAllBindings();
    state.counters["outputs"] = static_cast<double>(w.outputsMade.size());
}

void BM_GetAllBindings(benchmark::State& state) {
    BindingWorld& w = world(static_cast<int>(state.range(0)));
    tesk::lon_driver::BindingList bindings;
    for (auto _ : state) {
        w.driver->getAllBindings(bindings);
        benchmark::DoNotOptimize(bindings.size());
    }
    state.counters["bindings"] = static_cast<double>(bindings.size());
}

// The peer: resolving every output's bindable targets once, the walk both of the above build on.
void BM_WalkTargets(benchmark::State& state) {
    BindingWorld& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        size_t targets = 0;
        for (DriverDp* out : w.outputsMade) targets += out->getBindingTargets(-1).size();
        benchmark::DoNotOptimize(targets);
    }
}

// 50 routers in a chain over 51 channels of four devices each; the walk starts at the first far
// half and reaches every channel behind it.
void BM_CollectRouterSubnets(benchmark::State& state) {
    Logger::_logLevel.store(Logger::ERROR);
    const int routers = static_cast<int>(state.range(0));
    LonDriver driver;
    driver.getLowLevelTask()->stop();
    std::vector<std::unique_ptr<tesk::lon_driver::DriverChannel>> channels;
    for (int c = 0; c <= routers; ++c) channels.push_back(std::make_unique<tesk::lon_driver::DriverChannel>());
    int n = 0;
    std::vector<DriverDevice*> all;
    for (int c = 0; c <= routers; ++c)
        for (int d = 0; d < 4; ++d) {
            all.push_back(addDevice(driver, n++));
            all.back()->setSubnet(c + 1);
            all.back()->setChannel(channels[static_cast<size_t>(c)].get());
        }
    std::vector<DriverDevice*> farHalves;
    for (int r = 0; r < routers; ++r) {
        DriverDevice* nearHalf = addDevice(driver, n++, R"(,"type":"/~/type/dev/LON/RouterLt")");
        DriverDevice* farHalf = addDevice(driver, n++, R"(,"type":"/~/type/dev/LON/RouterLt")");
        nearHalf->setChannel(channels[static_cast<size_t>(r)].get());
        farHalf->setChannel(channels[static_cast<size_t>(r + 1)].get());
        nearHalf->getCfgChangeable()->getMeta().getLink()["router"] = farHalf->getUri().toString();
        farHalf->getCfgChangeable()->getMeta().getLink()["router"] = nearHalf->getUri().toString();
        nearHalf->setRouterSide(0);
        farHalf->setRouterSide(1);
        farHalves.push_back(farHalf);
        all.push_back(nearHalf);
        all.push_back(farHalf);
    }
    for (auto _ : state) driver.collectRouterSubnets(*farHalves.front(), true);
    state.counters["subnets"] = static_cast<double>(farHalves.front()->getForwardedSubnets().count());
    for (DriverDevice* d : all) d->setChannel(nullptr);
}

BENCHMARK(BM_ReCalculateAllBindings)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAllBindings)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkTargets)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectRouterSubnets)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
