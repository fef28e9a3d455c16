// The configuration-server check of the driver's own IP-852 nodes, step by step on a started
// RouterLtIp half of the stand-in: what the stack reports becomes the device's statuses, and
// the next check follows "cfgServerPollIntervall".
#include <gtest/gtest.h>

#include <string>

#include "DeviceKeys.h"
#include "StackFixture.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::lon_driver {
namespace {

using testing::Ip852Setup;
using testing::StackFixture;
using testing::has;
using testing::setKey;

constexpr uint32_t kNode = 0x7F000002;  // 127.0.0.2, the IP half's address
constexpr int kIpHalfPort = 1627;       // Ip852Setup's IP half

// One step of the check, as when its timer fires.
void step(DriverDevice& d) {
    (void)d.getCfgSrvPollTimer().stop();
    d.onTimer(d.getCfgSrvPollTimer());
}

struct CheckWorld {
    explicit CheckWorld(const std::string& extra = R"(,"configServerIP":"127.0.0.1","configServerPort":1629)")
        : p(s, extra) {
        p.lonHalf->start();
    }
    ~CheckWorld() { LtSimNetwork::scriptConfigServerCheck(kNode, kIpHalfPort, -1, 0, 0); }
    DriverDevice& ip() { return *p.ipHalf; }

    StackFixture s;
    Ip852Setup p;
};

TEST(CfgSrvCheck, TheStacksStatusBecomesTheDevicesStatuses) {
    struct Case {
        int status;
        bool reported;       // the stack names the server it checked
        int polls;           // polls until the check ends
        bool offline;        // "CfgSrvOffline" afterwards (set before the end to show what is kept)
        bool unconfigured;   // "CfgSrvUnconfigured" afterwards
    };
    const Case cases[] = {
        {0, true, 6, true, false},   // no answer in six polls counts as 5
        {1, true, 1, false, false},  {2, true, 1, false, false}, {3, true, 1, true, false},
        {4, true, 1, true, false},   {5, true, 1, true, false},  {7, true, 1, true, false},  // 7 leaves it
        {0, false, 6, false, true},  {1, false, 1, false, true}, {2, false, 1, false, true},
        {3, false, 1, false, true},  {4, false, 1, false, true}, {5, false, 1, false, true},
        {7, false, 1, false, true},
    };
    CheckWorld w;
    DriverDevice& d = w.ip();
    ASSERT_NE(nullptr, d.getRouterApp());
    for (const Case& c : cases) {
        const std::string name = "status " + std::to_string(c.status) + (c.reported ? " reported" : " not reported");
        LtSimNetwork::scriptConfigServerCheck(kNode, kIpHalfPort, c.status, c.reported ? 0x7F000001u : 0,
                                              c.reported ? 1629 : 0);
        d.startCheckConfigServer();
        ASSERT_TRUE(d.getCfgSrvPollTimer().getRunning()) << name;
        step(d);
        EXPECT_TRUE(has(d, DriverDevice::status_cfgSrvProgress)) << name;
        EXPECT_FALSE(has(d, DriverDevice::status_cfgSrvUnconfigured)) << name;
        d.setCfgSrvOffline(true);
        int polls = 0;
        while (has(d, DriverDevice::status_cfgSrvProgress) && polls < 10) {
            step(d);
            ++polls;
        }
        EXPECT_EQ(c.polls, polls) << name;
        EXPECT_EQ(c.offline, has(d, DriverDevice::status_cfgSrvOffline)) << name;
        EXPECT_EQ(c.unconfigured, has(d, DriverDevice::status_cfgSrvUnconfigured)) << name;
        EXPECT_FALSE(d.getCfgSrvPollTimer().getRunning()) << name << ": no interval, no next check";
    }
}

TEST(CfgSrvCheck, TheNextCheckFollowsThePollInterval) {
    struct Case {
        const char* interval;
        int32_t ms;  // the wait for the next check; 0: none
    };
    const Case cases[] = {
        {"30", 30000},
        {"0", 0},
        {"-5", 0},
        {"\"30\"", 30000},            // decimal text counts as well
        {"3000000", 86400000},        // beyond a day: a day, not a wrapped product
        {"2147483647", 86400000},
    };
    CheckWorld w;
    DriverDevice& d = w.ip();
    LtSimNetwork::scriptConfigServerCheck(kNode, kIpHalfPort, 1, 0x7F000001u, 1629);
    for (const Case& c : cases) {
        setKey(d, "cfgServerPollIntervall", c.interval);
        d.startCheckConfigServer();
        step(d);  // starts
        step(d);  // the answer ends it
        EXPECT_FALSE(has(d, DriverDevice::status_cfgSrvProgress)) << c.interval;
        EXPECT_EQ(c.ms != 0, d.getCfgSrvPollTimer().getRunning()) << c.interval;
        if (c.ms != 0) {
            EXPECT_EQ(c.ms, d.getCfgSrvPollTimer().getMillis()) << c.interval;
            step(d);  // the next check starts
            EXPECT_TRUE(has(d, DriverDevice::status_cfgSrvProgress)) << c.interval;
            step(d);
        }
    }
}

TEST(CfgSrvCheck, NoServerNoCheck) {
    // A port outside 1..65535 or of the wrong kind is no port; a missing address no server.
    const char* extras[] = {
        R"(,"configServerIP":"127.0.0.1")",
        R"(,"configServerIP":"127.0.0.1","configServerPort":0)",
        R"(,"configServerIP":"127.0.0.1","configServerPort":70000)",
        R"(,"configServerIP":"127.0.0.1","configServerPort":true)",
        R"(,"configServerPort":1629)",
        R"(,"configServerIP":7,"configServerPort":1629)",
    };
    for (const char* extra : extras) {
        CheckWorld w(extra);
        DriverDevice& d = w.ip();
        ASSERT_NE(nullptr, d.getRouterApp()) << extra;
        EXPECT_TRUE(has(d, DriverDevice::status_cfgSrvUnconfigured)) << extra;
        EXPECT_FALSE(has(d, DriverDevice::status_cfgSrvProgress)) << extra;
        EXPECT_FALSE(d.getCfgSrvPollTimer().getRunning()) << extra;
        uint32_t address = 1;
        uint16_t port = 1;
        dynamic_cast<LtIpLogicalChannel*>(d.getOwnChannel())->getConfigServer(address, port);
        EXPECT_EQ(0u, address) << extra << ": the channel learnt no server";
    }
}

TEST(CfgSrvCheck, OnlyTheDevicesOwnIp852NodeIsChecked) {
    StackFixture s;
    Ip852Setup p(s, R"(,"configServerIP":"127.0.0.1","configServerPort":1629)");
    // Not started: no node.
    p.ipHalf->startCheckConfigServer();
    EXPECT_FALSE(p.ipHalf->getCfgSrvPollTimer().getRunning());
    EXPECT_FALSE(has(*p.ipHalf, DriverDevice::status_cfgSrvUnconfigured));

    // A network interface whose node runs on a LonTalk channel.
    DriverChannel& lon1 = s.addLon1Channel();
    DriverDevice& ni = s.addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","label":"N","interface":"x","link":{)" +
                                   testing::channelLink(lon1) + "}," +
                                   testing::domainAddress(1, 9, R"("configServerIP":"127.0.0.1","configServerPort":1629)") +
                                   "}");
    ni.start();
    ASSERT_NE(nullptr, ni.getHostNode());
    ni.startCheckConfigServer();
    EXPECT_FALSE(ni.getCfgSrvPollTimer().getRunning());
    step(ni);
    EXPECT_FALSE(has(ni, DriverDevice::status_cfgSrvProgress));
}

}  // namespace
}  // namespace tesk::lon_driver
