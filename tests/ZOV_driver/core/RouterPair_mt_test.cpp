// Router pairs the driver runs on the stack, between the IP-852 channel of 127.0.0.2 and LON1:
// which half starts the pair, what keeps it from starting, the IP-852 key, the forwarding
// tables and router types on the stack, and the halves' labels. The stack's threads answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../support/LogCapture.h"
#include "../../support/SimDevices.h"
#include "StackFixture.h"
#include "ZOV_driver/commission/RouterCommissionMessage.h"
#include "ZOV_driver/core/DriverBusInterface.h"
#include "ZOV_driver/lon/RoutingTable.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtRoutingMap.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "platform/LonStack/ip/LtRouterApp.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Fb.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {
namespace {

using testing::Ip852Setup;
using testing::queryStatus;
using testing::refCountOf;
using testing::StackFixture;

// Holds a UDP port of 127.0.0.2 while it lives.
struct HeldPort {
    // Binds a plain UDP socket without address reuse, so that a later bind to the same address and
    // port is refused. A failed bind does not throw; the test has to look at bound before it
    // relies on the port being taken.
    explicit HeldPort(int port) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(0x7F000002);
        s.sin_port = htons(static_cast<uint16_t>(port));
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0;
    }
    ~HeldPort() { ::close(fd); }
    int fd = -1;
    bool bound = false;
};

// A "routerTableConfig" block with the four tables as the arrays' JSON texts.
void addTableBlock(DriverDevice& device, const std::string& s0, const std::string& s1, const std::string& g0,
                   const std::string& g1) {
    // Makes one datapoint entry. The value goes in unquoted, so a text such as "[5]" is parsed as
    // a JSON array and not as a string.
    auto dp = [](const char* name, int handle, const std::string& value) {
        return "\"" + std::string(name) + R"(":{"cfg":{"valueType":"array","handle":)" + std::to_string(handle) +
               R"(},"dat":{"value":)" + value + "}}";
    };
    schema::fragment::DeviceFb fragment;
    base::JsonParsingStack stack;
    const std::string text = R"({"meta":{"type":"/~/type/fb/LON/routerTableConfig","label":"routerTableConfig"},"dp":{)" +
                             dp("forwardSubnetsDomain0", 0, s0) + "," + dp("forwardSubnetsDomain1", 1, s1) + "," +
                             dp("forwardGroupsDomain0", 2, g0) + "," + dp("forwardGroupsDomain1", 3, g1) + "}}";
    // A failed ASSERT leaves only this helper. The test that called it runs on without the block.
    ASSERT_TRUE(fragment.fromJson(testing::json(text), stack)) << stack.getErrorString();
    ASSERT_NE(nullptr, device.addFb("routerTableConfig", &fragment));
}

// Reads the table back from the stack and turns its subnet bits into compact JSON. A set bit 6 in
// byte 0 gives "[6]", and since a bit can only be set once, the text never holds duplicates.
std::string subnetsOfRoute(LtRouterApp& app, int domainIndex) {
    LtRoutingMap map;
    EXPECT_EQ(LT_NO_ERROR, app.getRoute(domainIndex, false, map));
    json::Value out;
    routingTableToJson(map.subnets, out);
    return out.stringify(0);
}

TEST(RouterPair, EitherHalfStartsThePairAndStopsIt) {
    // Each direction gets a stack of its own, so nothing the first pass started can carry the
    // second.
    for (bool fromIpHalf : {false, true}) {
        StackFixture s;
        Ip852Setup p(s);
        DriverDevice& started = fromIpHalf ? *p.ipHalf : *p.lonHalf;
        started.start();
        EXPECT_NE(nullptr, p.lonHalf->getRouterApp()) << fromIpHalf;
        EXPECT_NE(nullptr, p.ipHalf->getRouterApp()) << fromIpHalf;
        // The cast brings both sides to the same base type before the pointers are compared.
        EXPECT_EQ(p.lonHalf->getRouterApp()->getChannel(),
                  static_cast<LtLogicalChannel*>(LonDriverTestAccess::channels(*s.f.driver).at("LON1").channel.get()))
            << "the LON half runs on the driver's channel";
        EXPECT_EQ(p.ipHalf->getRouterApp()->getChannel(), p.ipHalf->getOwnChannel()) << "the IP half on its own";
        // Were the channel taken a second time here, the count would be 2 and the single stop
        // below would leave it at 1.
        started.start();
        EXPECT_EQ(1, refCountOf(s, "LON1")) << fromIpHalf << ": a second start changes nothing";
        // The half that was not started is the one stopped, so each pass shows that start and stop
        // both act on the pair, whichever half they are called on.
        DriverDevice& stopped = fromIpHalf ? *p.lonHalf : *p.ipHalf;
        EXPECT_TRUE(stopped.stop());
        EXPECT_EQ(nullptr, p.lonHalf->getRouterApp()) << fromIpHalf;
        EXPECT_EQ(nullptr, p.ipHalf->getRouterApp()) << fromIpHalf;
        EXPECT_EQ("", p.lonHalf->getStartedIfaceName());
        EXPECT_EQ("", p.ipHalf->getStartedIfaceName());
        // The pair's hold on the shared LON channel has to go with it, or the channel would stay
        // in use with no router on it.
        EXPECT_EQ(0, refCountOf(s, "LON1"));
    }
}

TEST(RouterPair, WhatKeepsAPairFromStarting) {
    const struct {
        const char* name;
        bool sameText;   // the LON half resolves to the IP half's address as well
        bool izotFar;    // the far half is an IzoT router on an IP-70 channel
        bool heldPort;   // another program holds the IP half's port
        bool retry;
        const char* logged;
    } cases[] = {
        {"halves on the same interface text", true, false, false, false, nullptr},
        {"IzoT far half: only logged", false, true, false, false,
         "Start an IzoT to native LonTalk Router with the following parameter:"},
        {"IP half's port held", false, false, true, true, "not started (Error: 19)"},
    };
    for (const auto& c : cases) {
        StackFixture s;
        // The port is picked by the test and put into the configuration, so HeldPort can take
        // exactly the one the IP half will ask for.
        const int port = testing::freeIpPort();
        Ip852Setup p(s, ",\"ipPort\":" + std::to_string(port));
        std::unique_ptr<HeldPort> held;
        if (c.heldPort) {
            // Taken before the start and kept to the end of this pass, so the port is busy for the
            // whole start attempt.
            held = std::make_unique<HeldPort>(port);
            ASSERT_TRUE(held->bound);
        }
        if (c.sameText) {
            // Both the configured link and the resolved channel are changed; with only one of them
            // moved the LON half would be in a state that contradicts its own configuration.
            p.lonHalf->getCfgChangeable()->getMeta().getLink()["channel"] = p.ip852->getUri().toString();
            p.lonHalf->setChannel(p.ip852);
        }
        // The start is called on this half. It is the IP half, except in the IzoT case, where a
        // new device takes its place as the partner.
        DriverDevice* far = p.ipHalf;
        if (c.izotFar) {
            s.cacheNiface(31, "127.0.0.1");
            DriverChannel& ip70 = s.addChannel("IP-70", R"("hardwareType":"Ethernet","link":{"niface":"/~/31"})");
            far = &s.addDevice(R"({"type":"/~/type/dev/LON/RouterIzoT","label":"Z","link":{"host":"/~/20",)" +
                               testing::channelLink(ip70) + "}," + testing::domainAddress(1, 3, R"("routerSide":"Far")") +
                               "}");
            StackFixture::pair(*p.lonHalf, *far);
        }
        // Building the setup may have left a restart pending. It is cleared so that a retry found
        // below can only come from the start under test.
        p.lonHalf->getStartDelayTimer().stop();
        p.lonHalf->setRestartPending(false);
        const std::string log = testing::logOf(base::Logger::DEBUG, [&] { far->start(); });
        EXPECT_EQ(nullptr, p.lonHalf->getRouterApp()) << c.name;
        EXPECT_EQ(nullptr, far->getRouterApp()) << c.name;
        EXPECT_FALSE(p.lonHalf->getOnline()) << c.name;
        EXPECT_FALSE(far->getOnline()) << c.name;
        // The status marks the held port and nothing else; the other two cases must not raise it.
        EXPECT_EQ(c.heldPort, far->hasStatus("portConflict", true)) << c.name;
        // A retry needs both the flag and the running timer. It is expected for the held port,
        // which may become free, and not for the cases that depend on the configuration.
        EXPECT_EQ(c.retry, p.lonHalf->isRestartPending() && p.lonHalf->getStartDelayTimer().getRunning()) << c.name;
        // An attempt that ends early must give back whatever it took on the LON side.
        EXPECT_EQ(0, refCountOf(s, "LON1")) << c.name << ": nothing holds the LON channel";
        if (c.logged != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.logged)) << c.name << "\n" << log;
        }
        // Leaves no restart timer running when the objects of this pass are destroyed.
        p.lonHalf->getStartDelayTimer().stop();
    }
}

TEST(RouterPair, TheIpHalfsKey) {
    const std::string upper = "00112233445566778899AABBCCDDEEFF";
    const struct {
        const char* name;
        const char* key;       // null: none
        bool started;
        bool authenticating;
        const char* keyAfter;  // null: none
    } cases[] = {
        {"no key", nullptr, true, false, nullptr},
        {"valid key", "00112233445566778899AABBCCDDEEFF", true, true, "00112233445566778899AABBCCDDEEFF"},
        {"lower-case key", "00112233445566778899aabbccddeeff", true, true, "00112233445566778899AABBCCDDEEFF"},
        {"malformed key", "0011223344556677889", false, false, "0011223344556677889"},
        {"key with separators", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF", false, false,
         "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"},
    };
    for (const auto& c : cases) {
        StackFixture s;
        Ip852Setup p(s, c.key != nullptr ? ",\"ipAuthKey\":\"" + std::string(c.key) + "\"" : std::string());
        std::string log;
        // The two attempts share one log, so the count of 1 below shows that the same bad key is
        // not reported again on the retry.
        for (int attempt = 0; attempt < 2; ++attempt)
            log += testing::logOf(base::Logger::TRACE2, [&] { p.lonHalf->start(); });
        // With a malformed key the IP half has no channel, and the cast of a null pointer gives
        // null. That makes the pointer the test for whether the half was started.
        auto* channel = dynamic_cast<LtIpLogicalChannel*>(p.ipHalf->getOwnChannel());
        EXPECT_EQ(c.started, channel != nullptr) << c.name;
        if (channel != nullptr) {
            EXPECT_EQ(c.authenticating, channel->getIsAuthenticating()) << c.name;
            uint8_t secret[16];
            channel->getAuthenticSecret(secret);
            base::Buffer expected(16);
            if (c.authenticating) {
                (void)util::BinaryUtils::stringToBuffer(expected, upper, 0);
            }
            // 32 hex digits make 16 bytes. The expected bytes are parsed from the upper-case text
            // for the lower-case row too, so both spellings must give the same secret.
            EXPECT_EQ(0, std::memcmp(expected.getData(), secret, 16)) << c.name;
        } else {
            EXPECT_TRUE(p.lonHalf->isRestartPending()) << c.name << ": tried again";
            EXPECT_EQ(1, testing::countOf(log, "is not 32 hex digits")) << c.name << ": one line per key value";
            EXPECT_NE(std::string::npos, log.find("A-IP")) << c.name << ": the line names the device";
        }
        EXPECT_EQ(c.keyAfter != nullptr, p.ipHalf->hasIpAuthKey()) << c.name;
        if (c.keyAfter != nullptr) {
            // A valid key comes back in upper case, while a malformed one is kept exactly as
            // configured.
            EXPECT_EQ(c.keyAfter, p.ipHalf->getIpAuthKey()) << c.name;
        }
        if (c.key != nullptr) {
            // The log is searched for the key as configured, in upper case and as spaced bytes. It
            // was captured at TRACE2, so a key written by detailed trace output would be found as
            // well.
            EXPECT_EQ(std::string::npos, log.find(c.key)) << c.name << ": no key text in the log";
            EXPECT_EQ(std::string::npos, log.find(upper)) << c.name << ": no key text in the log";
            EXPECT_EQ(std::string::npos, log.find("00 11 22 33")) << c.name << ": no key text in the log";
        }
        p.lonHalf->getStartDelayTimer().stop();
    }
}

TEST(RouterPair, TablesGoDownAtTheStartAndComeBackOnTheRouterTimer) {
    StackFixture s;
    Ip852Setup p(s);
    // In the order subnets of domain 0 and 1, then groups of domain 0 and 1. 300 and the second 5
    // are there to be dropped.
    addTableBlock(*p.ipHalf, "[5, 300, 5]", "[1]", "[2, 3]", "[]");
    p.ni->start();
    // The mode is set on both halves before the start, because the tables checked below go down to
    // the stack during it.
    p.ipHalf->setRouterMode(DriverDeviceProperties::RM_Configured);
    p.lonHalf->setRouterMode(DriverDeviceProperties::RM_Configured);
    p.lonHalf->start();
    LtRouterApp* ipApp = p.ipHalf->getRouterApp();
    ASSERT_NE(nullptr, ipApp);
    EXPECT_EQ("[5]", subnetsOfRoute(*ipApp, 0)) << "the block's table, numbers above 255 and twins dropped";
    EXPECT_EQ("[1]", subnetsOfRoute(*ipApp, 1));
    EXPECT_TRUE(queryStatus(5, 3)) << "a configured router forwards its table's subnet";
    EXPECT_EQ(LT_RTR_MODE_INIT_SUBNETS, ipApp->getRouterMode());

    // Without a block the table of domain 0 is the far half's forwarded subnets.
    LtRouterApp* lonApp = p.lonHalf->getRouterApp();
    ASSERT_NE(nullptr, lonApp);
    // 256 is the full range of 0 to 255, which means every bit of the table is set.
    EXPECT_EQ(256u, [&] {
        LtRoutingMap map;
        (void)lonApp->getRoute(0, false, map);
        json::Value v;
        routingTableToJson(map.subnets, v);
        return static_cast<unsigned>(v.getArray().size());
    }()) << "all set while nothing was collected";
    // The LON half has no block, so its table comes from what the IP half collected. Clearing the
    // set first is needed, as it starts with every subnet in it and 9 would make no difference.
    p.ipHalf->getForwardedSubnets().reset();
    p.ipHalf->getForwardedSubnets().set(9);
    p.lonHalf->setRouterTables();
    EXPECT_EQ("[9]", subnetsOfRoute(*lonApp, 0));
    // The groups of domain 1 are read here: collected subnets narrow the subnet table of domain 0
    // and leave this one full.
    EXPECT_EQ(256u, [&] {
        LtRoutingMap map;
        (void)lonApp->getRoute(1, false, map);
        json::Value v;
        routingTableToJson(map.groups, v);
        return static_cast<unsigned>(v.getArray().size());
    }()) << "the other tables forward everything";

    LtRoutingMap changed;
    // The whole map is read first and only its subnets are rewritten, so the groups go back to the
    // stack unchanged and can still be checked as "[2,3]" at the end.
    ASSERT_EQ(LT_NO_ERROR, ipApp->getRoute(0, false, changed));
    std::memset(changed.subnets, 0, sizeof changed.subnets);
    // Subnet n is bit n % 8 of byte n / 8, lowest bit first, so 6 is 0x40 in byte 0.
    changed.subnets[0] = 0x40;  // subnet 6
    ASSERT_EQ(LT_NO_ERROR, ipApp->setRoute(0, true, changed));
    EXPECT_FALSE(queryStatus(5, 3)) << "subnet 5 no longer in the table";
    (void)testing::drain(*s.f.driver->getMessageQueue());
    // Calls the timer's handler directly instead of waiting for it. The queue was emptied just
    // before, so the values found afterwards come from this call.
    p.ipHalf->onTimer(p.ipHalf->getRouterCheckTimer());
    driver::Dp* s0 = p.ipHalf->getRouterTableDp("forwardSubnetsDomain0");
    driver::Dp* g0 = p.ipHalf->getRouterTableDp("forwardGroupsDomain0");
    ASSERT_NE(nullptr, s0);
    ASSERT_NE(nullptr, g0);
    auto records = testing::drain(*s.f.driver->getMessageQueue());
    // Gives the first value reported for the datapoint, or "none", which no table text equals, so
    // a missing report fails the comparison instead of crashing.
    auto valueOf = [&](const driver::Dp* dp) {
        for (const auto& r : records)
            if (auto* m = dynamic_cast<driver::BusCallbackMessage_valueReceived*>(r->getDynamicMessage()))
                if (m->getRID() == dp->getRID() && m->getValue() != nullptr) return m->getValue()->stringify(0);
        return std::string("none");
    };
    EXPECT_EQ("[6]", valueOf(s0)) << "the stack's table comes back into the block";
    EXPECT_EQ("[2,3]", valueOf(g0));
}

TEST(RouterPair, TheBlocksTablesForCommissioningResettingAndTheCollectedSubnets) {
    StackFixture s;
    Ip852Setup p(s);
    addTableBlock(*p.lonHalf, "[1]", "[2]", "[3]", "[4, 999]");
    p.lonHalf->getForwardedSubnets().reset();
    p.lonHalf->getForwardedSubnets().set(6);
    RouterCommissionMessage request;
    // The LON half is passed as the near half and becomes side 0 of the request; the IP half is
    // side 1.
    p.lonHalf->initRoutingTables(request, p.lonHalf, p.ipHalf);
    auto tableText = [&](int side, int domainIndex, bool groups) {
        json::Value v;
        routingTableToJson(request.table(side, domainIndex, groups), v);
        return v.stringify(0);
    };
    EXPECT_EQ("[1]", tableText(0, 0, false)) << "the near half's block";
    EXPECT_EQ("[2]", tableText(0, 1, false));
    EXPECT_EQ("[3]", tableText(0, 0, true));
    // 999 lies beyond the 256 entries of a table and is dropped.
    EXPECT_EQ("[4]", tableText(0, 1, true));
    // The subnets come from the near half's collected set, which holds 6, and not from its block,
    // which says 1.
    EXPECT_EQ("[6]", tableText(1, 0, false)) << "no block: the other half's collected subnets";
    EXPECT_EQ(256u, [&] {
        json::Value v;
        routingTableToJson(request.table(1, 1, true), v);
        return static_cast<unsigned>(v.getArray().size());
    }());

    // Resetting reports everything forwarded, in the block's order of tables.
    (void)testing::drain(*s.f.driver->getMessageQueue());
    p.lonHalf->resetRouterTables();
    // Collects the datapoint ids in the order they are reported; messages of other kinds are
    // skipped.
    std::vector<int64_t> order;
    for (const auto& r : testing::drain(*s.f.driver->getMessageQueue())) {
        auto* m = dynamic_cast<driver::BusCallbackMessage_valueReceived*>(r->getDynamicMessage());
        if (m == nullptr) continue;
        order.push_back(m->getRID());
        ASSERT_NE(nullptr, m->getValue());
        EXPECT_EQ(256u, m->getValue()->getArray().size());
    }
    // Both tables of domain 0 come before those of domain 1, which differs from the order in which
    // the block lists them.
    std::vector<int64_t> expected;
    for (const char* name : {"forwardSubnetsDomain0", "forwardGroupsDomain0", "forwardSubnetsDomain1",
                             "forwardGroupsDomain1"})
        expected.push_back(p.lonHalf->getRouterTableDp(name)->getRID());
    EXPECT_EQ(expected, order);

    // The subnets collected behind the other half become the block's configured table.
    p.ipHalf->getForwardedSubnets().reset();
    p.ipHalf->getForwardedSubnets().set(8);
    p.lonHalf->updateRouterTableSubnets();
    // The block said "[1]" before; the update replaces that list with the collected one instead of
    // adding to it.
    EXPECT_EQ("[8]", p.lonHalf->getRouterTableDp("forwardSubnetsDomain0")->getCurrentValue().stringify(0));
}

TEST(RouterPair, ReadingATableDatapointIsAnsweredOnceFailureIncluded) {
    StackFixture s;
    Ip852Setup p(s);
    addTableBlock(*p.ipHalf, "[7]", "[]", "[]", "[]");
    DriverBusInterface bus;
    driver::Dp* s0 = p.ipHalf->getRouterTableDp("forwardSubnetsDomain0");
    ASSERT_NE(nullptr, s0);
    (void)testing::drain(*s.f.driver->getMessageQueue());
    // True even though the pair does not run: the request counts as taken, and the failure arrives
    // as a queued answer.
    EXPECT_TRUE(bus.readDp(*s0));
    std::vector<bool> successes;
    EXPECT_EQ(1u, s.valuesFor(s0->getRID(), &successes).size()) << "not started: one failed answer";
    EXPECT_EQ(std::vector<bool>{false}, successes);

    p.lonHalf->start();
    // Emptied so that the comparison below sees only the outcome of the second read.
    successes.clear();
    EXPECT_TRUE(bus.readDp(*s0));
    const auto values = s.valuesFor(s0->getRID(), &successes);
    // The start may report values as well, yet exactly one answer for this datapoint is expected
    // after the read.
    ASSERT_EQ(1u, values.size()) << "running: the table, once";
    EXPECT_EQ(std::vector<bool>{true}, successes);
    EXPECT_EQ("[7]", values[0].stringify(0));
}

TEST(RouterPair, TypeChangesKeepTheHalvesConfiguredAndForwarding) {
    StackFixture s;
    Ip852Setup p(s);
    p.ni->start();
    // The mode is set on the LON half alone, while the loop below checks the stack's type on both
    // halves.
    p.lonHalf->setRouterMode(DriverDeviceProperties::RM_Configured);
    p.lonHalf->start();
    LtRouterApp* nearApp = p.lonHalf->getRouterApp();
    LtRouterApp* farApp = p.ipHalf->getRouterApp();
    ASSERT_NE(nullptr, nearApp);
    ASSERT_NE(nullptr, farApp);
    const struct {
        int mode;
        const char* text;
    } steps[] = {{DriverDeviceProperties::RM_Repeater, "Repeater"}, {DriverDeviceProperties::RM_Configured, "Configured"},
                 {DriverDeviceProperties::RM_Bridge, "Bridge"}, {DriverDeviceProperties::RM_Configured, "Configured"}};
    // Configured stands between the other types, so the steps cover changes away from it and back
    // to it.
    for (const auto& step : steps) {
        // Setting the mode only changes the configuration; setRouterType takes it to the stack.
        p.lonHalf->setRouterMode(step.mode);
        p.lonHalf->setRouterType();
        for (LtRouterApp* app : {nearApp, farApp}) {
            // Compares the driver's mode number directly with the stack's type, so the two
            // numberings have to agree.
            EXPECT_EQ(step.mode, app->getRouterType()) << step.text;
            // The mask keeps the three low bits, which hold the state. A half left unconfigured by
            // the type change would fail here.
            EXPECT_EQ(LT_STATE_CONFIGURED, app->getModeAndState() & 0x07) << step.text << ": configured again";
            LtDomainConfiguration entry;
            // The domain entry has to survive the type change too, as a router without its domain
            // could not forward the query below.
            ASSERT_EQ(LT_NO_ERROR, app->getDomainConfiguration(0, entry));
            EXPECT_EQ(0x42, entry.getDomain().getData()[0]) << step.text;
        }
        EXPECT_TRUE(queryStatus(5, 3)) << step.text << ": still forwarding";
    }
    // A text that names no type leaves the stack as it is.
    p.lonHalf->setCfgValue("routerMode", std::string("Teleporter"));
    p.lonHalf->setRouterType();
    // Still the type set by the last step of the loop.
    EXPECT_EQ(LT_CONFIGURED_ROUTER, nearApp->getRouterType());
    // The stack's type is copied back into both halves on the router timer.
    nearApp->setRouterType(LT_LEARNING_ROUTER);
    // Only the near half's type was changed on the stack, yet the configuration of both halves has
    // to follow.
    p.lonHalf->checkRouterType();
    EXPECT_EQ("Learning", p.lonHalf->getCfgString("routerMode"));
    EXPECT_EQ("Learning", p.ipHalf->getCfgString("routerMode"));
}

TEST(RouterPair, LabelsOfAPair) {
    StackFixture s;
    Ip852Setup p(s);
    // The half the method is called on supplies the name, and the LonTalk half gets the underscore
    // in front.
    p.lonHalf->syncLabelToRouterFar(*p.ipHalf);
    EXPECT_EQ("_A", p.lonHalf->getLabel()) << "the LonTalk half is marked";
    EXPECT_EQ("A", p.ipHalf->getLabel());
    p.lonHalf->syncLabelToRouterFar(*p.ipHalf);
    // The existing mark must be recognised, or each further call would put another underscore in
    // front.
    EXPECT_EQ("_A", p.lonHalf->getLabel()) << "called again it changes nothing";
    EXPECT_EQ("A", p.ipHalf->getLabel());
    p.ipHalf->getCfgChangeable()->getMeta().setLabel("B");
    // Now the IP half supplies the name: its "B" stays plain and the LonTalk half, passed as the
    // partner, becomes "_B". The mark follows the kind of half and not the direction of the call.
    p.ipHalf->syncLabelToRouterFar(*p.lonHalf);
    EXPECT_EQ("_B", p.lonHalf->getLabel()) << "from the IP half: the other half is the LonTalk half";
    EXPECT_EQ("B", p.ipHalf->getLabel());
}

}  // namespace
}  // namespace tesk::lon_driver
