// The served channel end to end: the LON driver with its configuration-server scanner block,
// the listener on 127.0.0.1 and router peers on 127.0.0.2 and up that register and answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RouterPeers_testutil.h"
#include "ServedChannelWorld_testutil.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/Cmd.h"

using namespace cfgsrv_test;
using tesk::lon_driver::DriverDevice;

namespace {

// Limit handed to each pumpUntil in these tests. The tests assert the condition they wait for, so
// the number only bounds how long a failing run takes.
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
            // A fatal ASSERT returns from the function and cannot be used in a constructor, so a
            // failed bind is reported as a non-fatal failure.
            EXPECT_EQ(index, i) << "router " << i + 1 << " cannot bind its address";
            ids.push_back(neuronIdText(nid));
        }
        // Started only after the loop, when the whole group has been added.
        peers.start();
    }
    RouterPeers peers;
    std::vector<std::string> ids;
};

}  // namespace

// Follows one router through its life: it registers, gets a document, is configured and turns
// normal, then falls silent and is reported as not responding.
TEST(ServedChannel, ARegisteringRouterBecomesADocumentThatTurnsNormalAndNotRespondingWhenSilent) {
    ServedChannelWorld world;
    ASSERT_NE(world.channel(), nullptr);
    EXPECT_TRUE(world.pumpUntil([&] { return world.channel()->getModel()->m_pListener->isRunning(); }, kGenerous));
    EXPECT_EQ(world.channel()->getChannelPort(), world.port());
    EXPECT_EQ(world.channel()->getChannelAddress(), kServerAddress);

    Routers routers(world, 1);
    DriverDevice* device = nullptr;
    // The predicate both searches and stores, so once the wait succeeds, device already points at
    // the document that was found.
    ASSERT_TRUE(world.pumpUntil([&] { return (device = world.routerByNeuronId(routers.ids[0])) != nullptr; }, kGenerous))
        << [&] {
               // Streamed operands are evaluated only when the assertion fails, so this list of
               // sent requests is built just for the failure message. Each body is cut to 200
               // characters.
               std::string out;
               for (const auto& s : world.router.sent()) out += s.method + " " + s.url + " " + s.body.substr(0, 200) + "\n";
               return out;
           }();
    EXPECT_EQ(device->getType(), "/~/type/dev/configServer");
    EXPECT_EQ(device->getLabel(), "router1");
    EXPECT_EQ(cfgText(*device, "ipAddress"), "127.0.0.2");
    EXPECT_EQ(device->getCfgInt("ipPort"), 1628);
    EXPECT_EQ(cfgText(*device, "disabled"), "false");
    // The recorded traffic is searched, not the device itself, because the device may have moved
    // on to normal by now. Both fragments must sit in the same body; the type in one message and
    // the status in another would not count.
    bool announced = false;
    for (const auto& sent : world.router.sent())
        announced = announced || (sent.body.find(R"("type":"/~/type/dev/configServer")") != std::string::npos &&
                                  sent.body.find(R"("status":{"unregistered":true})") != std::string::npos);
    EXPECT_TRUE(announced) << "the platform first sees it unregistered";
    EXPECT_TRUE(world.pumpUntil([&] { return ServedChannelWorld::hasStatus(*device, "normal"); }, kGenerous))
        << ServedChannelWorld::statusOf(*device);
    // This asks the peer what it was told, so the configuration must have reached the router and
    // not just the document.
    EXPECT_TRUE(world.pumpUntil([&] { return routers.peers.configuredBy(0, kServerAddress, world.port()); }, kGenerous));
    const tesk::lon_ltip_config_server::Status& words = device->getConfigServerObject()->getStatus();
    // A single status word also proves that the earlier "unregistered" was removed when "normal"
    // was set.
    EXPECT_EQ(words.size(), 1u) << "normal and nothing else";

    // Silence has to come before the time synchronisation below, otherwise the peer could still
    // answer it and the status would have no reason to change.
    routers.peers.setSilent(0, true);
    EXPECT_EQ(world.command("noSuchCommand"), "done");
    tesk::driver::Command timeSync;
    timeSync.setName("timeSync");
    timeSync.setCmd(new tesk::schema::fragment::Cmd());
    // The command goes straight to this router's own object, unlike world.command, which takes no
    // device.
    device->getConfigServerObject()->onServiceCommand(timeSync);
    EXPECT_TRUE(world.pumpUntil([&] { return ServedChannelWorld::hasStatus(*device, "notResponding"); }, kGenerous))
        << ServedChannelWorld::statusOf(*device);
}

namespace {

// Every router of the group shows "normal".
bool allNormal(ServedChannelWorld& world, const Routers& routers) {
    // A router without a document counts as not normal, so this can be polled while routers are
    // still registering. An empty group passes at once.
    for (const std::string& id : routers.ids) {
        DriverDevice* device = world.routerByNeuronId(id);
        if (device == nullptr || !ServedChannelWorld::hasStatus(*device, "normal")) return false;
    }
    return true;
}

}  // namespace

// Router 0 is disabled and router 1 deleted, and both outcomes are read from the peers as well as
// from the driver's side.
TEST(ServedChannel, DisablingARouterEmptiesItsMembershipAndDeletingItHandsItBack) {
    ServedChannelWorld world;
    Routers routers(world, 2);
    ASSERT_TRUE(world.pumpUntil([&] { return allNormal(world, routers); }, kGenerous));
    DriverDevice* first = world.routerByNeuronId(routers.ids[0]);
    DriverDevice* second = world.routerByNeuronId(routers.ids[1]);
    // Normal status does not prove that the member list has arrived. Without this baseline of 2,
    // the later wait for 0 members could succeed on a list that was never filled.
    ASSERT_TRUE(world.pumpUntil([&] { return routers.peers.memberCount(0) == 2; }, kGenerous))
        << "both routers are members";

    // The raw literal keeps its inner quotes, so the property is sent as the JSON string "true"
    // and not as a boolean.
    world.putDevice(*first, {{"disabled", R"("true")"}});
    // Both conditions sit in one predicate, so they must hold at the same moment.
    EXPECT_TRUE(world.pumpUntil(
        [&] { return ServedChannelWorld::hasStatus(*first, "disable") && routers.peers.memberCount(0) == 0; }, kGenerous))
        << ServedChannelWorld::statusOf(*first) << ", members " << routers.peers.memberCount(0);
    EXPECT_FALSE(ServedChannelWorld::hasStatus(*first, "normal"));

    // The id is taken before the deletion because the document pointer must not be used
    // afterwards; the model is searched by this id below.
    const int32_t id = second->getId();
    world.deleteDevice(*second);
    EXPECT_TRUE(world.pumpUntil([&] { return routers.peers.configuredBy(1, 0, 0); }, kGenerous))
        << "the router is told it has no configuration server any more";
    EXPECT_TRUE(world.pumpUntil(
        [&] {
            // The model is read under its lock, and the result is kept in a local so that the lock
            // is released before the predicate returns.
            world.channel()->lockModel();
            const bool gone = world.channel()->getModel()->FindDevById(id) == nullptr;
            world.channel()->unlockModel();
            return gone;
        },
        kGenerous));
    EXPECT_TRUE(world.pumpUntil([&] { return routers.peers.memberCount(1) == 0; }, kGenerous))
        << routers.peers.memberCount(1) << " members";
}

// Saves the state of one world, destroys it, and builds a second one from nothing but the dump and
// the documents. The second world has no router peers, so a device found there cannot come from a
// new registration.
TEST(ServedChannel, TheSavedConfigurationBringsTheRoutersBackIntoTheChannelAfterARestart) {
    std::string dump;
    std::vector<std::string> documents;
    std::vector<int> ids;
    {
        // The inner scope ends both the peers and the first world before the second world is
        // created. The dump, documents and ids are declared outside it because they must outlive
        // it.
        ServedChannelWorld world;
        Routers routers(world, 2);
        ASSERT_TRUE(world.pumpUntil([&] { return allNormal(world, routers); }, kGenerous));
        // The store timer (15 s, scaled) follows every start of the channel.
        ASSERT_TRUE(world.pumpUntil(
            [&] {
                // The dump is fetched again on each pass and judged by its parsed content, since
                // one saved early may hold a single router. When the wait succeeds, dump holds
                // exactly the text that listed two devices.
                dump = world.scanner()->getConfigurationDump();
                auto saved = tesk::lon_ltip_config_server::CfgSrvDriverChannel::readDump(dump);
                return saved && saved->m_devices.size() == 2;
            },
            kGenerous));
        for (const std::string& nid : routers.ids) {
            DriverDevice* device = world.routerByNeuronId(nid);
            tesk::json::Value doc;
            device->getCfg()->toJson(doc);
            documents.push_back(doc.stringify(0));
            ids.push_back(device->getId());
        }
    }
    WorldOptions options;
    options.dump = dump;
    // Initialisation is held back so that the documents can be put in first; the empty id list
    // below confirms that nothing is taken over before initialise() runs.
    options.initialise = false;
    ServedChannelWorld restarted(options);
    for (const std::string& document : documents) restarted.putNewDevice(document);
    EXPECT_TRUE(restarted.existingIds().empty());
    restarted.initialise();
    std::vector<int> existing = restarted.existingIds();
    // Both lists are sorted because the test makes no demand on the order in which devices come
    // back.
    std::sort(existing.begin(), existing.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(existing, ids);
}

// Runs a refused scan first and then a real one, checking the command's answer, the requests the
// peers receive and the progress messages.
TEST(ServedChannel, AScanProbesTheHostsTheScriptFindsAndReportsItsProgress) {
    WorldOptions options;
    options.autoMember = false;
    options.options[tesk::lon_ltip_config_server::CfgSrvDriverChannel::kScanScriptOption] =
        std::string(TESK_TEST_DIR) + "/script/arpScan.sh";
    ServedChannelWorld world(options);
    // Routers that answer but never register on their own.
    RouterPeers peers;
    for (int i = 0; i < 2; ++i) {
        uint8_t nid[6];
        peerNeuronId(i + 1, nid);
        ASSERT_EQ(peers.add(kFirstRouterAddress + static_cast<uint32_t>(i), kRouterPort, nid,
                            "found" + std::to_string(i + 1), 0, 0),
                  i);
    }
    peers.start();
    // Drops the traffic recorded during start-up, so that the progress messages read below belong
    // to the scan commands.
    world.router.clear();

    // The first address lies above the last one, so the range is refused. The refusal shows up
    // twice: in the command's answer and as a progress message with status error at 0 percent.
    EXPECT_EQ(world.command("scanNetwork", R"({"firstAddress":"127.0.0.5","lastAddress":"127.0.0.2"})"),
              R"(error {"error":"Invalid scan range"})");
    // Collects the progress bodies in sending order, so front() is the first report and back() the
    // latest at the time of the call.
    auto progressSent = [&] {
        std::vector<std::string> bodies;
        for (const auto& sent : world.router.sent())
            if (sent.url.find("/dp/progress/dat") != std::string::npos) bodies.push_back(sent.body);
        return bodies;
    };
    ASSERT_FALSE(progressSent().empty());
    EXPECT_NE(progressSent().front().find(R"("value":{"status":"error","asPercentage":0})"), std::string::npos)
        << progressSent().front();
    // Cleared again, otherwise front() would still return the error report of the refused scan.
    world.router.clear();

    EXPECT_EQ(world.command("scanNetwork",
                            R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.5","firstPort":"1628","lastPort":1628})"),
              "done");
    // The answer "done" only means that the scan has started; it is still running at this point.
    EXPECT_TRUE(world.channel()->listenerScans());
    EXPECT_TRUE(world.pumpUntil(
        [&] {
            const std::string found = world.dp("found");
            return found.find("127.0.0.2:1628") != std::string::npos && found.find("127.0.0.3:1628") != std::string::npos;
        },
        kGenerous))
        << world.dp("found");
    // "found" may list the second router before its second round's request has reached it.
    EXPECT_TRUE(world.pumpUntil(
        [&] { return peers.received(0, PKTTYPE_REQDEVCONFIG) >= 2 && peers.received(1, PKTTYPE_REQDEVCONFIG) >= 2; },
        kGenerous));
    EXPECT_TRUE(world.pumpUntil([&] { return !world.channel()->listenerScans(); }, kGenerous))
        << "the script's end stops the scan";
    // The exact count is checked after the scan has ended, because the earlier wait for at least 2
    // would not notice a third request arriving later.
    EXPECT_EQ(peers.received(0, PKTTYPE_REQDEVCONFIG), 2) << "two rounds over the one port";
    EXPECT_EQ(peers.received(1, PKTTYPE_REQDEVCONFIG), 2);
    const std::vector<std::string> progress = progressSent();
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(progress.front().find(R"("status":"pending")"), std::string::npos) << progress.front();
    EXPECT_NE(progress.back().find(R"("status":"done")"), std::string::npos) << progress.back();
    EXPECT_NE(progress.back().find(R"("asPercentage":100)"), std::string::npos) << progress.back();
}

TEST(ServedChannel, TheServiceCommandsActOnTheChannelAndShowListsItAll) {
    ServedChannelWorld world;
    Routers routers(world, 1);
    ASSERT_TRUE(world.pumpUntil([&] { return allNormal(world, routers); }, kGenerous));
    // This device is placed in the orphans channel directly, so the report has something to list
    // in that section. Its address 0x7F000063 is 127.0.0.99.
    auto* lost = new tesk::lon_ltip_config_server::CLtipDev();
    lost->m_strName = "lost";
    lost->m_dwIpAddress = 0x7F000063;
    lost->m_wPort = 1628;
    world.driver().getCfgSrvDriver()->getOrphansChannel().m_devices.append(lost);

    const std::string show = tesk::testing::logOf(tesk::base::Logger::INFO, [&] { EXPECT_EQ(world.command("show"), "done"); });
    // Each search starts where the previous match ended, so the lines must appear in this order
    // and not merely somewhere in the report. The assertion is fatal because adding a length to
    // npos would wrap around and spoil the next search.
    size_t at = 0;
    for (const std::string& line : {std::string("Channels"), std::string("    Channel: "), std::string("        IP: '127.0.0.1'"),
                                    "        Port: " + std::to_string(world.port()) + "'", std::string("        Device: 'router1'"),
                                    std::string("            IP: '127.0.0.2'"), std::string("            Port: 1628"),
                                    std::string("            Type: LON Talk Stack"), std::string("            Status: Normal"),
                                    std::string("    Orphans (Black hole channel)"), std::string("        Device: 'lost'")}) {
        const size_t found = show.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << show;
        at = found + line.size();
    }
    EXPECT_EQ(tesk::testing::logOf(tesk::base::Logger::WARN, [&] { (void)world.command("show"); }), "")
        << "the report is written at info level only";

    // The router may already have received time requests while registering, so the test looks for
    // an increase over this count and not for a fixed number.
    const int before = routers.peers.received(0, PKTTYPE_TIMESYNCHREQ);
    EXPECT_EQ(world.command("timeSync"), "done");
    EXPECT_TRUE(world.pumpUntil([&] { return routers.peers.received(0, PKTTYPE_TIMESYNCHREQ) > before; }, kGenerous))
        << "the channel's time-synchronisation sweep reaches the router";

    (void)world.channel()->startChannelTimer().stop();
    EXPECT_EQ(world.command("updateDevices"), "done");
    // The timer was stopped just before the command, so finding it running shows that
    // updateDevices started it.
    EXPECT_TRUE(world.channel()->startChannelTimer().getRunning());

    world.scanner()->setConfigurationDump("");
    EXPECT_EQ(world.command("saveConfig"), "done");
    EXPECT_FALSE(world.scanner()->getConfigurationDump().empty());
    EXPECT_EQ(world.command("loadConfig"), "done");
    EXPECT_EQ(world.command("loadConfig"), "done");
    world.channel()->lockModel();
    EXPECT_EQ(world.channel()->getModel()->m_devices.size(), 1) << "loading twice duplicates nothing";
    world.channel()->unlockModel();
    world.scanner()->setConfigurationDump("01 02 03");
    // The load fails, and the count below must still be 1: existing routers may not be dropped
    // before the dump has proved readable.
    EXPECT_EQ(world.command("loadConfig"), R"(error {"error":"The saved configuration cannot be read"})");
    world.channel()->lockModel();
    EXPECT_EQ(world.channel()->getModel()->m_devices.size(), 1) << "a short dump keeps the routers";
    world.channel()->unlockModel();

    EXPECT_NE(tesk::testing::logOf(tesk::base::Logger::INFO, [&] { EXPECT_EQ(world.command("showObjects"), "done"); })
                  .find("Channel: "),
              std::string::npos);
    // No scan was started in this test, so cancelling without one must also be accepted.
    EXPECT_EQ(world.command("cancelScanNetwork"), "done");
    // The x delimiter is needed because the expected text itself contains a closing bracket
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(world.command("createTestRouter"),
              R"x(error {"error":"Test routers are not allowed (driver setting cfgSrvTestRouters)"})x");
    EXPECT_TRUE(world.pumpUntil([&] { return allNormal(world, routers); }, kGenerous)) << "the router stays served";
}
