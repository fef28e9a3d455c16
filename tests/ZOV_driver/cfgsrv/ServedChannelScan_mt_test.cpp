// The configuration-server scanner block and the IP scan of the served channel.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "RouterPeers_testutil.h"
#include "ServedChannelWorld_testutil.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"

using namespace cfgsrv_test;
using tesk::lon_ltip_config_server::CfgSrvDriverChannel;
using tesk::lon_ltip_config_server::LonIpScanner;

namespace {

// Drives a served channel through its scanner datapoints, its commands and direct calls, and
// checks the datapoints, the command answers, the requests recorded by world.router and the
// packets counted by a test router. Tests that scan name a script in the channel's options;
// several then hand in a found host themselves through newIpDevice, so they decide which address
// is seen and when. Each test builds its own world, but the rows of a table share one, so a row
// must cope with what the row before it left behind. Background work is awaited with pumpUntil,
// for which kGenerous is an upper limit and not a fixed delay.
constexpr int kGenerous = 20000;

WorldOptions withScript(const char* script, bool autoMember = true) {
    WorldOptions options;
    options.autoMember = autoMember;
    // A script that starts with '/' is taken as a full path, so "/bin/true" stays as it is, while
    // "slowScan.sh" becomes TESK_TEST_DIR followed by "/script/slowScan.sh". The first character
    // is read without a check, so script must not be null.
    options.options[CfgSrvDriverChannel::kScanScriptOption] =
        script[0] == '/' ? std::string(script) : std::string(TESK_TEST_DIR) + "/script/" + script;
    return options;
}

// The caller owns the device returned. A parse failure is reported but does not stop the test, so
// the caller gets a device even then.
tesk::schema::Device* document(const std::string& addressJson) {
    auto* device = new tesk::schema::Device();
    tesk::json::Value v;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(R"({"meta":{"address":{)" + addressJson + "}}}", v));
    tesk::base::JsonParsingStack stack;
    EXPECT_TRUE(device->fromJson(v, stack)) << stack.getErrorString();
    return device;
}

}  // namespace

// The subnet's first and last host become the scan range; computing it sends nothing.
TEST(ConfigServerScanner, TheScanRangeComesFromTheSubnetAndMissingPortsFromTheDefaults) {
    ServedChannelWorld world;
    world.writeDp("startPort", R"("1700")");
    // The requests recorded so far are dropped, so that the count of PUTs below covers
    // setAddressRange alone.
    world.router.clear();
    // Address 0 gives no subnet to compute from. The two addresses stay empty and unwritten, yet
    // the ports are still filled in by the same call.
    world.scanner()->setAddressRange(0, 0xFFFFFF00, true);
    EXPECT_EQ(world.scanner()->getStartAddress(), "");
    EXPECT_EQ(world.scanner()->getEndAddress(), "");
    EXPECT_EQ(world.router.count("PUT", "/dp/startAddress"), 0u) << "an empty range is not written";
    EXPECT_EQ(world.dp("startPort"), "1620") << "a text is no port: the default is written over it";
    EXPECT_EQ(world.dp("endPort"), "1639");

    world.scanner()->setAddressRange(0xC0A80114, 0xFFFFFF00, true);  // 192.168.1.20/24
    EXPECT_EQ(world.dp("startAddress"), R"("192.168.1.1")");
    EXPECT_EQ(world.dp("endAddress"), R"("192.168.1.254")");
    EXPECT_EQ(world.channel()->pendingProbes(), 0u);
    EXPECT_FALSE(world.channel()->listenerScans());
}

// A datapoint of another kind reads as missing.
TEST(ConfigServerScanner, DatapointsOfTheWrongKindReadAsMissing) {
    ServedChannelWorld world;
    const struct Row {
        const char* dp;
        const char* value;
        // Asks the getter for the value that stands for "missing" in its type: false, an empty
        // text, 0 or nullptr. A reorderTimeout of 2.5 must therefore give 0 and not a truncated 2.
        std::function<bool(const LonIpScanner&)> missing;
    } rows[] = {
        {"enable", R"("true")", [](const LonIpScanner& s) { return !s.getEnable(); }},
        {"authentication", "1", [](const LonIpScanner& s) { return !s.getAuthentication(); }},
        {"mode", "7", [](const LonIpScanner& s) { return s.getMode().empty(); }},
        {"reorderTimeout", "2.5", [](const LonIpScanner& s) { return s.getReorderTimeout() == 0; }},
        {"authenticationKey", "[]", [](const LonIpScanner& s) { return s.getAuthenticationKey().empty(); }},
        {"existing", "[1,2]", [](const LonIpScanner& s) { return s.getExisting() == nullptr; }},
    };
    // The rows write different datapoints of one world and nothing is put back. The text written
    // to "enable" by the first row is still there after the loop, which is what the last check
    // relies on.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dp);
        world.writeDp(row.dp, row.value);
        EXPECT_TRUE(row.missing(*world.scanner()));
    }
    EXPECT_FALSE(world.channel()->isEnabled()) << "an \"enable\" that is no boolean switches the channel off";
}

// A device whose configuration server is another one is refused; one naming none, this
// server or an unreadable address is allowed.
TEST(ConfigServerScanner, CreationIsRefusedForADeviceOfAnotherConfigurationServer) {
    ServedChannelWorld world;
    const std::string port = std::to_string(world.port());
    // The address and the port are varied separately: one refused row keeps the address and
    // changes the port to 1, the other keeps the port and changes the address. A comparison that
    // looked at one of the two alone would fail a row.
    const struct Row {
        const char* name;
        std::string address;
        LonIpScanner::AllowCreation answer;
    } rows[] = {
        {"no configuration server", R"("ipAddress":"127.0.0.2")", LonIpScanner::AC_Allowed},
        {"this server", R"("configServerIP":"127.0.0.1","configServerPort":)" + port, LonIpScanner::AC_Allowed},
        {"this address, another port", R"("configServerIP":"127.0.0.1","configServerPort":1)", LonIpScanner::AC_Denied},
        {"another server", R"("configServerIP":"10.1.1.1","configServerPort":)" + port, LonIpScanner::AC_Denied},
        {"no address", R"("configServerIP":"router.example")", LonIpScanner::AC_Allowed},
    };
    for (const Row& row : rows) {
        // Takes over the device that document() allocated, so it is freed at the end of each row.
        std::unique_ptr<tesk::schema::Device> device(document(row.address));
        EXPECT_EQ(world.scanner()->createAllowed("x", *device), row.answer) << row.name;
    }
}

// The arguments of "scanNetwork": a port text is a decimal number, null is 0; anything that
// names no port, or a range wider than the setting allows, ends in an error.
TEST(ServedChannelScan, ScanArgumentsAreReadOrRefusedNeverLooped) {
    // /bin/true exits at once and prints nothing, so the script reports no host and the probes
    // counted below come from the newIpDevice call.
    WorldOptions options = withScript("/bin/true");
    // With a limit of 100 the range 1 to 101 is one port too wide, as both ends count: 101 - 1 + 1
    // = 101.
    options.options[CfgSrvDriverChannel::kScanPortsOption] = "100";
    ServedChannelWorld world(options);
    const struct Row {
        const char* name;
        const char* args;
        const char* answer;
        // The expected counts fit two probes for a port, less the one already sent: two ports
        // leave 2 * 2 - 1 = 3, and the single port 0 leaves 2 - 1 = 1.
        size_t probes;  // for a router found at 127.0.0.2, the first one is sent at once
    } rows[] = {
        {"a text port", R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.5","firstPort":"1628","lastPort":"1629"})",
         "done", 3},
        {"null ports are 0", R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.5","firstPort":null})", "done", 1},
        {"the last ports", R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.5","firstPort":65534,"lastPort":65535})",
         "done", 3},
        {"a port beyond 65535", R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.5","firstPort":1,"lastPort":70000})",
         R"(error {"error":"Invalid scan range"})", 0},
        {"a text that is no number", R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.5","firstPort":"x"})",
         R"(error {"error":"Invalid scan range"})", 0},
        {"no addresses", R"({"firstPort":1628,"lastPort":1628})", R"(error {"error":"Invalid scan range"})", 0},
        {"wider than the setting", R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.5","firstPort":1,"lastPort":101})",
         R"(error {"error":"Port range wider than 100 ports"})", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before may have left a scan running or probes queued. Without this wait its
        // leftovers would be counted in pendingProbes for this row.
        ASSERT_TRUE(world.pumpUntil([&] { return !world.channel()->listenerScans() && world.channel()->pendingProbes() == 0; },
                                    kGenerous));
        EXPECT_EQ(world.command("scanNetwork", row.args), row.answer);
        // A refused command has set no range, so there is nothing to probe and no host is handed
        // in.
        if (row.probes == 0) continue;
        world.channel()->newIpDevice("127.0.0.2", false);
        EXPECT_EQ(world.channel()->pendingProbes(), row.probes) << "paced on a timer, not sent in one go";
    }
}

// What the scan script writes to its error output reaches the platform's system log.
TEST(ServedChannelScan, TheScriptsErrorLinesGoToTheSystemLog) {
    ServedChannelWorld world(withScript("failingScan.sh"));
    world.router.clear();
    EXPECT_EQ(world.command("scanNetwork",
                            R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.3","firstPort":1628,"lastPort":1628})"),
              "done");
    // The text begins in the middle of the script's path, as the directory in front depends on
    // where the tests lie. The quote at the end closes the JSON string, so nothing may follow the
    // script's own words.
    const std::string message = "failingScan.sh' failed with error: no route to host\"";
    auto logged = [&] {
        // One single request must meet all the conditions. Module, level and message spread over
        // several requests do not count.
        for (const auto& sent : world.router.sent())
            if (sent.method == "POST" && sent.url == "/~/syslog" && sent.body.find(R"("module":"channel")") != std::string::npos &&
                sent.body.find(R"("level":"fatal")") != std::string::npos &&
                sent.body.find(message) != std::string::npos)
                return true;
        return false;
    };
    // The command has answered "done" before the script's failure is known, so the log request has
    // to be waited for.
    EXPECT_TRUE(world.pumpUntil(logged, kGenerous));
}

// Only the requested range is probed; the server's own address is not counted; all zeros while
// a scan runs cancels it.
TEST(ServedChannelScan, OnlyTheRangeIsProbedAndZerosCancel) {
    ServedChannelWorld world(withScript("slowScan.sh"));
    EXPECT_EQ(world.command("scanNetwork",
                            R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.5","firstPort":1628,"lastPort":1628})"),
              "done");
    // The checks that follow need a scan in progress, which is why this test uses the slow script.
    // Stop here if it has already ended.
    ASSERT_TRUE(world.channel()->listenerScans());
    const std::string log =
        tesk::testing::logOf(tesk::base::Logger::INFO, [&] { world.channel()->newIpDevice("127.0.0.9", false); });
    EXPECT_EQ(world.channel()->pendingProbes(), 0u);
    EXPECT_NE(log.find("127.0.0.9 lies outside the scanned range; not probed"), std::string::npos) << log;
    const uint32_t before = world.channel()->getCurrent();
    world.channel()->newIpDevice("127.0.0.4", true);
    EXPECT_EQ(world.channel()->getCurrent(), before) << "an ignored address does not count";
    world.channel()->newIpDevice("127.0.0.4", false);
    EXPECT_EQ(world.channel()->getCurrent(), 0x7F000004u);

    // Clears what the first scan reported, so a "canceled" found below belongs to the second
    // command.
    world.router.clear();
    EXPECT_EQ(world.command("scanNetwork", R"({"firstAddress":"0.0.0.0","lastAddress":"0.0.0.0","firstPort":0,"lastPort":0})"),
              "done");
    EXPECT_FALSE(world.channel()->listenerScans());
    bool canceled = false;
    for (const auto& sent : world.router.sent())
        canceled = canceled || (sent.url.find("/dp/progress/dat") != std::string::npos &&
                                sent.body.find(R"({"status":"canceled","asPercentage":0})") != std::string::npos);
    EXPECT_TRUE(canceled);
}

// While the listener scans, no command reaches a router and the channel does not start; the
// end of the scan lets both through again.
TEST(ServedChannelScan, AScanHoldsBackDeviceCommandsAndChannelStarts) {
    ServedChannelWorld world(withScript("slowScan.sh"));
    RouterPeers peers;
    uint8_t nid[6];
    peerNeuronId(41, nid);
    ASSERT_EQ(peers.add(0x7F000029, kRouterPort, nid, "r641", 0, 0), 0);
    peers.start();
    world.putNewDevice(world.routerDocument(641, "127.0.0.41", 1628, neuronIdText(nid)));
    world.writeDp("existing", R"({"installed":[641],"autoinstall":[]})");
    ASSERT_TRUE(world.pumpUntil(
        [&] {
            // The lookup is done under the model's lock, and just a bool leaves the locked part,
            // so the entry is not touched after the unlock.
            world.channel()->lockModel();
            const bool entered = world.channel()->getDeviceById(641) != nullptr;
            world.channel()->unlockModel();
            return entered && peers.received(0, PKTTYPE_ECHCONFIG) > 0;
        },
        kGenerous))
        << "the channel's start notifies the router";
    // Gives late packets of the channel's start time to arrive before the counts are taken as a
    // baseline.
    world.pump(300);

    EXPECT_EQ(world.command("scanNetwork",
                            R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.3","firstPort":1628,"lastPort":1628})"),
              "done");
    // The start has already sent packets, so the checks compare with these counts and not with
    // zero.
    const int configs = peers.received(0, PKTTYPE_REQDEVCONFIG);
    const int perfs = peers.received(0, PKTTYPE_ECHCONFIG);
    world.channel()->setCmdForDev(tesk::lon_ltip_config_server::CChannelListener::eCmdDevConfigure, 641);
    world.channel()->triggerStartChannelTimer(1);
    // That nothing was sent can be shown only by waiting: both the command and the start get time
    // to go out if the scan did not hold them.
    world.pump(600);
    EXPECT_EQ(peers.received(0, PKTTYPE_REQDEVCONFIG), configs);
    EXPECT_EQ(peers.received(0, PKTTYPE_ECHCONFIG), perfs);

    EXPECT_EQ(world.command("cancelScanNetwork"), "done");
    ASSERT_TRUE(world.pumpUntil([&] { return !world.channel()->listenerScans(); }, kGenerous));
    // The command is given afresh, so the packet awaited below does not tell whether the one given
    // during the scan was kept or dropped.
    world.channel()->setCmdForDev(tesk::lon_ltip_config_server::CChannelListener::eCmdDevConfigure, 641);
    EXPECT_TRUE(world.pumpUntil([&] { return peers.received(0, PKTTYPE_REQDEVCONFIG) > configs; }, kGenerous));
}

// Test routers only with the driver setting; they count from its base address and stop
// after 256.
TEST(ServedChannelScan, TestRoutersNeedTheSettingAndStopAfter256) {
    WorldOptions options;
    options.timeScale = 0.001;
    options.autoMember = false;  // detected, not created
    options.options[CfgSrvDriverChannel::kTestRoutersOption] = "true";
    options.options[CfgSrvDriverChannel::kTestRouterBaseOption] = "127.0.0.50";
    ServedChannelWorld world(options);
    EXPECT_EQ(world.command("createTestRouter"), "done");
    EXPECT_TRUE(world.pumpUntil([&] { return world.channel()->getTestRouterCount() == 256; }, kGenerous));
    // Runs on after the count is reached, so that a 257th router would show up in the next check.
    world.pump(50);
    EXPECT_EQ(world.channel()->getTestRouterCount(), 256);
    const std::string found = world.dp("found");
    for (const char* entry : {R"("127.0.0.50:1628")", R"("127.0.0.51:1628")", R"("127.0.1.49:1628")",
                              R"("uniqueId":"004200000000")", R"("label":"Test Router")"})
        EXPECT_NE(found.find(entry), std::string::npos) << entry;
    EXPECT_EQ(found.find("127.0.1.50:1628"), std::string::npos) << "256 and no more";
}
