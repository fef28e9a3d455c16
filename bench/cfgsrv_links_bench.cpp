// The driver's walks over its devices for the SNTP and configuration-server links, over 256
// and 1024 devices of the served channel (half of them RouterLtIp routers with companions, all
// linked to the local host, "existing" listing every one): the SNTP check of all devices, the
// served channel's start and stop reaching the devices that name it, and the update of the
// listed companions - beside that update with the scanner's ids read again for every device
// (isInCfgSrvChannel per device). Target: under 10 ms each at 1024.
//
// Run by hand: build/release/bin/cfgsrv_links_bench (binds a free port of 127.0.0.1).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "RouterPeers_testutil.h"
#include "ServedChannelWorld_testutil.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/json/GenericJson.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Host.h"
#include "tesk/base/JsonParsingStack.h"

namespace {

using namespace cfgsrv_test;
using tesk::lon_driver::DriverDevice;

tesk::json::Value parse(const std::string& text) {
    tesk::json::Value v;
    (void)tesk::json::Converter().convertToJson(text, v);
    return v;
}

// One driver per process: the world of the last size asked for, made again for another size.
std::unique_ptr<ServedChannelWorld> world;
int worldSize = -1;

ServedChannelWorld& worldOf(int count) {
    if (world && worldSize == count) return *world;
    tesk::base::Logger::setLogLevel("error");
    world.reset();
    world = std::make_unique<ServedChannelWorld>();
    worldSize = count;
    tesk::lon_driver::LonDriver& d = world->driver();
    tesk::schema::Host host;
    tesk::base::JsonParsingStack stack;
    (void)host.fromJson(parse(R"({"meta":{"id":20,"type":"/~/type/host","hostType":"local","address":"127.0.0.2"}})"),
                        stack);
    d.getRelatedObjectTable()->updateCache("/~/20", &host);
    tesk::json::GenericJson app(parse(R"({"meta":{"id":77,"type":"/~/type/app/sntp"},"dp":{)"
                                      R"("primaryServer":{"dat":{"value":"127.0.0.5"}},)"
                                      R"("secondaryServer":{"dat":{"value":"127.0.0.6"}}}})"));
    d.getRelatedObjectTable()->updateCache("/~/77", &app);
    std::string ids;
    for (int i = 0; i < count; ++i) {
        const int id = 5000 + i;
        const bool router = i % 2 == 0;
        const std::string keys = R"("configServerIP":"127.0.0.1","configServerPort":)" + std::to_string(world->port()) +
                                 (router ? R"(,"ipAddress":"127.0.)" + std::to_string(1 + i / 200) + "." +
                                               std::to_string(2 + i % 200) +
                                               R"(","sntpServerIP1":"127.0.0.5","sntpServerPort1":"123")"
                                         : std::string());
        world->putNewDevice(R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":")" +
                            (router ? DriverDevice::type_RouterLtIp : std::string("/~/type/dev/LON/Maker/plain.xif")) +
                            R"(","label":"d)" + std::to_string(i) + R"(","link":{"host":"/~/20","channel":")" +
                            world->channelUri() + R"("},"address":{)" + keys + "}}}");
        ids += (ids.empty() ? "" : ",") + std::to_string(id);
    }
    world->writeDp("existing", R"({"installed":[)" + ids + R"(],"autoinstall":[]})");
    return *world;
}

void BM_CheckSntpServerStatusForAllDevices(benchmark::State& state) {
    ServedChannelWorld& world = worldOf(static_cast<int>(state.range(0)));
    // The SNTP timer's body.
    for (auto _ : state) world.driver().onTimer(world.driver().getSntpStatusTimer());
}

void BM_OnConfigServerState(benchmark::State& state) {
    ServedChannelWorld& world = worldOf(static_cast<int>(state.range(0)));
    for (auto _ : state) world.driver().onConfigServerState(false);
}

void BM_UpdateCfgSrvDevices(benchmark::State& state) {
    ServedChannelWorld& world = worldOf(static_cast<int>(state.range(0)));
    for (auto _ : state) world.driver().updateCfgSrvDevices(true);
}

void BM_UpdateCfgSrvDevicesClear(benchmark::State& state) {
    ServedChannelWorld& world = worldOf(static_cast<int>(state.range(0)));
    for (auto _ : state) world.driver().updateCfgSrvDevices(false);
}

// The peer: the same walk, each device asking isInCfgSrvChannel.
void BM_UpdateCfgSrvDevicesIdsPerDevice(benchmark::State& state) {
    ServedChannelWorld& world = worldOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const auto& entry : world.driver().getDevices()) {
            auto* device = dynamic_cast<DriverDevice*>(entry.second);
            if (device != nullptr && device->getConfigServerObject() != nullptr && device->isInCfgSrvChannel())
                device->getConfigServerObject()->onUpdate();
        }
    }
}

}  // namespace

BENCHMARK(BM_CheckSntpServerStatusForAllDevices)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnConfigServerState)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateCfgSrvDevices)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateCfgSrvDevicesIdsPerDevice)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateCfgSrvDevicesClear)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    world.reset();  // before the process's static objects go
    return 0;
}
