// The served channel end to end: the LON driver with its configuration-server scanner block,
// the listener on 127.0.0.1 and router peers on 127.0.0.2 and up that register and answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RouterPeers_testutil.h"
#include "ServedChannelWorld_testutil.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/Cmd.h"

using namespace cfgsrv_test;
using tesk::lon_driver::DriverDevice;

namespace {

constexpr int kGenerous = 20000;

std::string cfgText(const DriverDevice& d, const char* key) { return d.hasCfgValue(key) ? d.getCfgString(key) : "<none>"; }

// A router peer per address from 127.0.0.2 on; they register with the world's server.
struct Routers {
    Routers(ServedChannelWorld& world, int count, uint32_t reportedServer = 0, uint16_t reportedPort = 0) {
        for (int i = 0; i < count; ++i) {
            uint8_t nid[6];
            peerNeuronId(i + 1, nid);
            const int index = peers.add(kFirstRouterAddress + static_cast<uint32_t>(i), kRouterPort, nid,
                                        "router" + std::to_string(i + 1), kServerAddress, world.port(), reportedServer,
                                        reportedPort);
            EXPECT_EQ(index, i) << "router " << i + 1 << " cannot bind its address";
            ids.push_back(neuronIdText(nid));
        }
        peers.start();
    }
    RouterPeers peers;
    std::vector<std::string> ids;
};

}  // namespace

TEST(ServedChannel, ARegisteringRouterBecomesADocumentThatTurnsNormalAndNotRespondingWhenSilent) {
    if (getenv("CS_DEBUG")) tesk::base::Logger::setLogLevel("debug");
    ServedChannelWorld world;
    ASSERT_NE(world.channel(), nullptr);
    EXPECT_TRUE(world.pumpUntil([&] { return world.channel()->getModel()->m_pListener->isRunning(); }, kGenerous));
    EXPECT_EQ(world.channel()->getChannelPort(), world.port());
    EXPECT_EQ(world.channel()->getChannelAddress(), kServerAddress);

    Routers routers(world, 1);
    DriverDevice* device = nullptr;
    ASSERT_TRUE(world.pumpUntil([&] { return (device = world.routerByNeuronId(routers.ids[0])) != nullptr; }, kGenerous))
        << [&] {
               std::string out;
               for (const auto& s : world.router.sent()) out += s.method + " " + s.url + " " + s.body.substr(0, 200) + "\n";
               return out;
           }();
    EXPECT_EQ(device->getType(), "/~/type/dev/configServer");
    EXPECT_EQ(device->getLabel(), "router1");
    EXPECT_EQ(cfgText(*device, "ipAddress"), "127.0.0.2");
    EXPECT_EQ(device->getCfgInt("ipPort"), 1628);
    EXPECT_EQ(cfgText(*device, "disabled"), "false");
    EXPECT_TRUE(world.pumpUntil([&] { return ServedChannelWorld::hasStatus(*device, "normal"); }, kGenerous))
        << ServedChannelWorld::statusOf(*device);
    EXPECT_TRUE(routers.peers.configuredBy(0, kServerAddress, world.port()));
    const tesk::lon_ltip_config_server::Status& words = device->getConfigServerObject()->getStatus();
    EXPECT_EQ(words.size(), 1u) << "normal and nothing else";

    routers.peers.setSilent(0, true);
    EXPECT_EQ(world.command("noSuchCommand"), "done");
    tesk::driver::Command timeSync;
    timeSync.setName("timeSync");
    timeSync.setCmd(new tesk::schema::fragment::Cmd());
    device->getConfigServerObject()->onServiceCommand(timeSync);
    EXPECT_TRUE(world.pumpUntil([&] { return ServedChannelWorld::hasStatus(*device, "notResponding"); }, kGenerous))
        << ServedChannelWorld::statusOf(*device);
}
