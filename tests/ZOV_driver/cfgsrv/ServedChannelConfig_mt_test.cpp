// The served channel's configuration from the scanner block: clamped settings written back,
// the authentication key, the modes, the port, and the key in the saved configuration.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "RouterPeers_testutil.h"
#include "ServedChannelWorld_testutil.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Device.h"
#include "tesk/schema/fragment/DeviceFb.h"

using namespace cfgsrv_test;
using tesk::lon_ltip_config_server::CChannelListener;
using tesk::lon_ltip_config_server::CLtipChannel;
using tesk::lon_ltip_config_server::CfgSrvDriverChannel;

namespace {

constexpr int kGenerous = 20000;
const char* const kKey = "00112233445566778899AaBbCcDdEeFf";

// Runs f on the live model under its lock.
template <typename F>
auto onModel(ServedChannelWorld& world, F f) {
    CfgSrvDriverChannel& channel = *world.channel();
    channel.lockModel();
    auto result = f(*channel.getModel());
    channel.unlockModel();
    return result;
}

bool scannerShowsError(ServedChannelWorld& world) {
    const tesk::schema::fragment::DeviceFb* cfg = world.scanner()->getCfg();
    const auto* status = cfg != nullptr ? cfg->getMeta().getStatus() : nullptr;
    if (status == nullptr) return false;
    auto it = status->find("error");
    return it != status->end() && it->second;
}

// Holds a UDP port of 127.0.0.1 while it lives.
struct HeldPort {
    explicit HeldPort(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(kServerAddress);
        s.sin_port = htons(port);
        held = ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0;
    }
    ~HeldPort() { ::close(fd); }
    int fd = -1;
    bool held = false;
};

}  // namespace

// Each setting is applied, clamped where it must be, and a clamped value goes back to the
// scanner; a change the listener uses gives the channel a new, running listener.
TEST(ServedChannelConfig, SettingsAreAppliedClampedAndWrittenBack) {
    ServedChannelWorld world;
    ASSERT_TRUE(world.pumpUntil([&] { return onModel(world, [](CLtipChannel& m) { return m.m_pListener->isRunning(); }); },
                                kGenerous));
    const struct Row {
        const char* name;
        const char* dp;
        const char* value;
        const char* shown;  // the datapoint afterwards
        std::function<bool(const CLtipChannel&)> check;
        bool restarts;
    } rows[] = {
        {"reorder 0: escrow on, time kept", "reorderTimeout", "0", "0",
         [](const CLtipChannel& m) { return m.m_perf.m_bEscrow == 1 && m.m_perf.m_iEscrowTime == 100; }, true},
        {"reorder 5000 clamps to 1000", "reorderTimeout", "5000", "1000",
         [](const CLtipChannel& m) { return m.m_perf.m_bEscrow == 0 && m.m_perf.m_iEscrowTime == 1000; }, true},
        {"reorder -3 clamps to 1", "reorderTimeout", "-3", "1",
         [](const CLtipChannel& m) { return m.m_perf.m_bEscrow == 0 && m.m_perf.m_iEscrowTime == 1; }, true},
        {"aggregation 3 clamps to 16", "aggregationTime", "3", "16",
         [](const CLtipChannel& m) { return m.m_perf.m_bAggregation == 1 && m.m_perf.m_iAggregationTime == 16; }, true},
        {"aggregation 0: off", "aggregationTime", "0", "0",
         [](const CLtipChannel& m) { return m.m_perf.m_bAggregation == 0; }, true},
        {"channel time-out 2000 clamps to 1500", "channelTimeout", "2000", "1500",
         [](const CLtipChannel& m) { return m.m_iChannelTimeout == 1500; }, true},
        {"channel time-out 0", "channelTimeout", "0", "0", [](const CLtipChannel& m) { return m.m_iChannelTimeout == 0; },
         true},
        {"compatible mode", "mode", R"("compatible")", R"("compatible")",
         [](const CLtipChannel& m) { return m.m_bCompatibleMode == 1 && m.m_bStandardMode == 0 && m.m_iMaxMembers == 40; },
         true},
        {"extended NAT mode", "mode", R"("extendedNat")", R"("extendedNat")",
         [](const CLtipChannel& m) { return m.m_bCompatibleMode == 0 && m.m_bStandardMode == 0 && m.m_iMaxMembers == 256; },
         true},
        {"standard mode", "mode", R"("standard")", R"("standard")",
         [](const CLtipChannel& m) { return m.m_bCompatibleMode == 0 && m.m_bStandardMode == 1; }, true},
        {"an unknown mode changes nothing", "mode", R"("bogus")", R"("bogus")",
         [](const CLtipChannel& m) { return m.m_bCompatibleMode == 0 && m.m_bStandardMode == 1; }, false},
    };
    // A datagram the listener's socket has taken in: a new listener has counted none.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto offered = [&] {
        return onModel(world, [](CLtipChannel& m) { return m.m_pListener->m_socket.queueStatistic().m_offered; });
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kServerAddress);
        to.sin_port = htons(world.port());
        const char junk[4] = {0, 4, 1, 0};
        (void)::sendto(probe, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ASSERT_TRUE(world.pumpUntil([&] { return offered() > 0; }, kGenerous));
        world.writeDp(row.dp, row.value);
        EXPECT_EQ(world.dp(row.dp), row.shown);
        EXPECT_TRUE(onModel(world, [&](CLtipChannel& m) { return row.check(m); }));
        EXPECT_EQ(offered() == 0, row.restarts) << "a new listener for a change it uses";
        EXPECT_TRUE(onModel(world, [](CLtipChannel& m) { return m.m_pListener->isRunning(); }));
    }
    ::close(probe);
}

// A key that is not 32 hex digits must not leave the channel served without authentication:
// nothing listens, the scanner shows an error and the log names the channel, never the key.
TEST(ServedChannelConfig, AnAuthenticationKeyThatIsNoKeyStopsTheServiceWhileAuthenticationIsOn) {
    ServedChannelWorld world;
    const std::string shortKey(31, 'A');
    const struct Row {
        const char* name;
        bool on;
        std::string key;
        bool served;
        int32_t authentication;
        bool error;
    } rows[] = {
        {"on with a key", true, kKey, true, 1, false},
        {"on with 31 characters", true, shortKey, false, 0, true},
        {"off with 31 characters", false, shortKey, true, 0, false},
        {"on with a key again", true, kKey, true, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string log = tesk::testing::logOf(tesk::base::Logger::ERROR, [&] {
            world.writeDp("authenticationKey", "\"" + row.key + "\"");
            world.writeDp("authentication", row.on ? "true" : "false");
        });
        EXPECT_EQ(onModel(world, [](CLtipChannel& m) { return m.m_pListener->isRunning(); }), row.served);
        EXPECT_EQ(onModel(world, [](CLtipChannel& m) { return m.m_bAuthentication; }), row.authentication);
        EXPECT_EQ(world.channel()->isKeyRefused(), row.error);
        EXPECT_EQ(scannerShowsError(world), row.error);
        const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        const uint8_t zero[16] = {};
        EXPECT_TRUE(onModel(world, [&](CLtipChannel& m) {
            return std::memcmp(m.m_authKey, row.authentication ? expected : zero, 16) == 0;
        }));
        if (row.error) {
            EXPECT_NE(log.find("channel '' at 127.0.0.1:" + std::to_string(world.port()) + ": the authentication key"),
                      std::string::npos)
                << log;
        }
        EXPECT_EQ(log.find(row.key), std::string::npos) << "the key stays out of the log";
    }
}

// Without a usable "cfgSrvPort" the channel takes 1629, or the first free port from 49152 on
// when 1629 is taken, serves it and shows it in "cfgSrvPort".
TEST(ServedChannelConfig, WithoutAPortTheChannelServes1629OrTheNextFreePortFrom49152) {
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "1629 taken" : "1629 free");
        std::unique_ptr<HeldPort> hold;
        if (taken) {
            hold = std::make_unique<HeldPort>(1629);
            ASSERT_TRUE(hold->held);
        }
        WorldOptions options;
        options.portJson = R"("1629")";  // a text: not an integer datapoint, so no port
        ServedChannelWorld world(options);
        const uint16_t port = world.channel()->getChannelPort();
        if (taken) {
            EXPECT_GE(port, 49152);
        } else {
            EXPECT_EQ(port, 1629);
        }
        EXPECT_EQ(world.dp("cfgSrvPort"), std::to_string(port));
        EXPECT_TRUE(onModel(world, [](CLtipChannel& m) { return m.m_pListener->isRunning() && m.m_bDynamicPort == 0; }));
    }
}

// In standard mode a second router on an address already served (in device-map order) is
// incompatible and asks for the extended NAT mode; that mode lets it go again.
TEST(ServedChannelConfig, TwoRoutersOnOneAddressNeedTheExtendedNatMode) {
    WorldOptions options;
    options.mode = "extendedNat";
    ServedChannelWorld world(options);
    world.putNewDevice(world.routerDocument(501, "127.0.0.9", 1628, "80000000A501"));
    world.putNewDevice(world.routerDocument(502, "127.0.0.9", 1629, "80000000A502"));
    world.writeDp("existing", R"({"installed":[501,502],"autoinstall":[]})");
    auto* first = dynamic_cast<tesk::lon_driver::DriverDevice*>(world.driver().getDevice(501));
    auto* second = dynamic_cast<tesk::lon_driver::DriverDevice*>(world.driver().getDevice(502));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    world.writeDp("mode", R"("standard")");
    EXPECT_FALSE(ServedChannelWorld::hasStatus(*first, "incompatible"));
    EXPECT_TRUE(ServedChannelWorld::hasStatus(*second, "incompatible"));
    EXPECT_TRUE(ServedChannelWorld::hasStatus(*second, "requiresExtendedMode"));
    EXPECT_TRUE(second->getConfigServerObject()->isDisabled());

    world.writeDp("mode", R"("extendedNat")");
    EXPECT_FALSE(ServedChannelWorld::hasStatus(*second, "incompatible"));
    EXPECT_FALSE(ServedChannelWorld::hasStatus(*second, "requiresExtendedMode"));
    EXPECT_FALSE(second->getConfigServerObject()->isDisabled());
}

// The dump does not carry the channel's key; loading one takes the key of "authenticationKey".
TEST(ServedChannelConfig, TheSavedConfigurationLeavesTheKeyOutAndLoadingTakesTheConfiguredOne) {
    WorldOptions options;
    options.authentication = true;
    options.key = kKey;
    ServedChannelWorld world(options);
    EXPECT_EQ(world.command("saveConfig"), "done");
    auto saved = CfgSrvDriverChannel::readDump(world.scanner()->getConfigurationDump());
    ASSERT_NE(saved, nullptr);
    const uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(saved->m_authKey, zero, 16), 0);
    EXPECT_EQ(saved->m_bAuthentication, 1);

    world.writeDp("authenticationKey", R"("FFEEDDCCBBAA99887766554433221100")");
    EXPECT_EQ(world.command("loadConfig"), "done");
    EXPECT_EQ(onModel(world, [](CLtipChannel& m) { return m.m_authKey[0] == 0xFF && m.m_authKey[15] == 0x00; }), true);
}

// A listener with a command in its slot or behind it is busy: jobs wait for it.
TEST(ServedChannelConfig, ABusyListenerHoldsTheJobs) {
    WorldOptions options;
    options.authentication = true;
    options.key = "not a key";  // nothing is served: the listener takes no command
    ServedChannelWorld world(options);
    CfgSrvDriverChannel& channel = *world.channel();
    ASSERT_TRUE(channel.isKeyRefused());
    channel.lockModel();
    CChannelListener& listener = *channel.getModel()->m_pListener;
    listener.m_iCommand = 0;  // the channel's start is waiting there
    listener.m_commands.clear();
    channel.unlockModel();
    EXPECT_TRUE(channel.isIdle());
    channel.lockModel();
    (void)listener.QueueCommand(CChannelListener::eCmdCommission, nullptr);
    channel.unlockModel();
    EXPECT_FALSE(channel.isIdle());
    channel.clearJobs();
    channel.addJob(tesk::lon_ltip_config_server::JobHandler::eTimeSync, -1);
    channel.onTimer(channel.jobTimer());
    EXPECT_TRUE(channel.isQueued(tesk::lon_ltip_config_server::JobHandler::eTimeSync, -1));
    EXPECT_EQ(channel.jobTimer().getMillis(), channel.getTimings().jobAgain);
}
