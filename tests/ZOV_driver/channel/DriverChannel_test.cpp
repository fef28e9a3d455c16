/*
 * Checks how a LON channel derives its settings from its configuration and its driver: channel and
 * subnet ids, timeouts, member limits, hardware type, interface name and repeating mode. The first
 * fixture builds channels around a driver that is never started, so ids are taken from and given
 * back to that driver's pool directly. A second fixture adds devices that merely record start and
 * stop calls, and feeds interface objects into the driver's cache to see which devices react.
 * Updates follow a fixed order: the old configuration releases its id before the new one claims
 * it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../support/LogCapture.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Iface.h"

namespace tesk::lon_driver {
namespace {

using Meta = schema::Channel::Meta;

// A channel of the sub type on a driver that is never started.
struct ChannelFixture : ::testing::Test {
    // Builds a channel whose type is the driver's prefix plus the sub type. A handle of -1 stands
    // for no configured id. Without a driver the channel has no id pool to draw on, which one
    // hardware type case uses on purpose.
    std::unique_ptr<DriverChannel> make(const std::string& subType, int32_t handle = -1, bool withDriver = true) {
        auto channel = std::make_unique<DriverChannel>();
        auto* cfg = new schema::Channel();
        cfg->getMeta().setType(DriverChannel::typePrefix + subType);
        cfg->getMeta().setHandle(handle);
        channel->setCfg(cfg, false);
        if (withDriver) channel->setDriver(&driver);
        return channel;
    }
    const Meta& meta(const DriverChannel& c) { return c.getCfg()->getMeta(); }

    // Channels made in a test body are destroyed before this member, so the driver outlives the
    // channels that point to it.
    LonDriver driver;
};

TEST_F(ChannelFixture, ValidateHandleKeepsFreeIdsAndReplacesTakenOrMissingOnes) {
    struct Case {
        const char* name;
        int32_t configured;
        int32_t expected;
    } cases[] = {
        {"free id kept", 5, 5},
        {"taken id replaced by lowest free", 2, 3},
        {"no id takes lowest free", -1, 3},
        {"pool's invalid value beyond range", 0, 3},
    };
    for (const Case& c : cases) {
        IdPool& pool = driver.getChannelIdPool();
        // Iterates over a copy, because remove changes the set that getUsed refers to. Each case
        // then starts with exactly ids 1 and 2 taken, whatever the case before it claimed.
        for (int32_t id : std::set<int32_t>(pool.getUsed())) (void)pool.remove(id);
        pool.add(1);
        pool.add(2);
        auto channel = make("TP_FT-10", c.configured);
        channel->validateHandle();
        // With 1 and 2 taken, a configured 5 is free and kept, while 2, -1 and 0 all end at 3, the
        // lowest free id.
        EXPECT_EQ(channel->getChannelId(), c.expected) << c.name;
        EXPECT_TRUE(pool.isUsed(c.expected)) << c.name;
    }
}

TEST_F(ChannelFixture, UpdateKeepsItsHandleOnceThePreviousConfigurationReleasedIt) {
    auto channel = make("TP_FT-10", 7);
    channel->validateHandle();
    ASSERT_TRUE(driver.getChannelIdPool().isUsed(7));
    schema::Channel previous(*channel->getCfg());
    // Inheriting from the previous configuration gives its id 7 back to the pool. Without that
    // step validateHandle would see 7 as taken, by this very channel, and move it to another id.
    channel->inheritProperties(previous);
    EXPECT_FALSE(driver.getChannelIdPool().isUsed(7));
    channel->validateHandle();
    EXPECT_EQ(channel->getChannelId(), 7);
    // Deleting the channel must release the id as well, or it would stay taken for later channels.
    channel->onDelete();
    EXPECT_FALSE(driver.getChannelIdPool().isUsed(7));
}

TEST_F(ChannelFixture, SubnetIdFollowsChannelId) {
    // The valid rows fit 201 minus the id: 1 gives 200 and 200 gives 1. Ids 202 and 300 would fall
    // below zero, and 0 and -1 are not valid ids, so these four have no subnet.
    const std::pair<int32_t, int32_t> cases[] = {{1, 200}, {200, 1}, {202, -1}, {300, -1}, {0, -1}, {-1, -1}};
    for (const auto& c : cases) EXPECT_EQ(make("TP_FT-10", c.first)->getSubnetId(), c.second) << c.first;
}

TEST_F(ChannelFixture, TimeoutAndRetriesComeFromMetaElseFromTheTransceiver) {
    struct Case {
        const char* subType;
        int64_t timeout;  // -1 absent
        int64_t retries;  // -1 absent
        // A timeout of 0 counts as not configured: the second row still expects the 96 of
        // TP_FT-10. Timeout and retries are resolved separately, so PL-20A keeps its own 768 while
        // using the configured 1. Sub types without an entry of their own, such as IP-70, get 512.
        int32_t expectedTimeout;
        int32_t expectedRetries;
    } cases[] = {
        {"TP_FT-10", -1, -1, 96, 3},      {"TP_FT-10", 0, -1, 96, 3},   {"TP_FT-10", 200, 5, 200, 5},
        {"TP_XF-1250", -1, -1, 24, 3},    {"PL-20A", -1, 1, 768, 1},    {"IP-852", -1, -1, 48, 3},
        {"TP_RS485-39", -1, -1, 128, 3},  {"Unknown", -1, -1, 512, 3},  {"IP-70", -1, -1, 512, 3},
    };
    for (const Case& c : cases) {
        auto channel = make(c.subType);
        auto* cfg = channel->getCfgChangeable();
        // For -1 the setter is not called at all, which leaves the field absent and not set to
        // some value.
        if (c.timeout >= 0) cfg->getMeta().setTimeout(static_cast<uint32_t>(c.timeout));
        if (c.retries >= 0) cfg->getMeta().setRetryCount(static_cast<uint32_t>(c.retries));
        // The value -7 matches no expected result, so an output that was never written makes the
        // case fail.
        int32_t timeout = -7;
        int32_t retries = -7;
        channel->getTimeoutAndRetryCount(timeout, retries);
        EXPECT_EQ(timeout, c.expectedTimeout) << c.subType << " " << c.timeout;
        EXPECT_EQ(retries, c.expectedRetries) << c.subType << " " << c.timeout;
    }
    // Without configuration the caller's values stay.
    DriverChannel bare;
    int32_t timeout = 11;
    int32_t retries = 12;
    bare.getTimeoutAndRetryCount(timeout, retries);
    EXPECT_EQ(timeout, 11);
    EXPECT_EQ(retries, 12);
}

// The minimum offline time is 60 with repeating disabled and 300 in either proxy chain mode; the
// other defaults do not depend on the mode.
TEST_F(ChannelFixture, TimingDefaultsDependOnTheRepeatingMode) {
    struct Case {
        Meta::E_Mode mode;
        const char* logged;
        int32_t minOfflineTime;
    } cases[] = {
        {Meta::MODE_RepeatingDisabled, "repeating-Off", 60},
        {Meta::MODE_OptimizedProxyChain, "repeating-OptimizedProxyChain", 300},
        {Meta::MODE_StaticProxyChain, "repeating-StaticProxyChain", 300},
    };
    for (const Case& c : cases) {
        auto channel = make("TP_FT-10");
        channel->getCfgChangeable()->getMeta().setMode(c.mode);
        // The call runs inside the log capture, so one run yields both the log text and the
        // changed configuration checked below.
        const std::string log = testing::logOf(base::Logger::INFO, [&] { channel->initTimingDefaults(); });
        // The trailing comma makes sure that the whole mode name is matched and not just the
        // beginning of a longer one.
        EXPECT_NE(log.find(std::string("eManagementMode: ") + c.logged + ","), std::string::npos) << log;
        EXPECT_EQ(meta(*channel).getMinOfflineTime(), c.minOfflineTime);
        EXPECT_DOUBLE_EQ(meta(*channel).getOfflineDelay(), 10.0);
        EXPECT_EQ(meta(*channel).getTimeout(), 96u);
        EXPECT_EQ(meta(*channel).getRetryCount(), 3u);
    }
}

TEST_F(ChannelFixture, MaxMembersByTransceiverOnlyWhenKnown) {
    const std::pair<const char*, int32_t> cases[] = {
        {"TP_FT-10", 64}, {"PL-20C", 32385}, {"IP-852", 255}, {"IP-70", -1}, {"Unknown", -1}};
    for (const auto& c : cases) {
        auto channel = make(c.first);
        channel->updateMaxMembers();
        // An absent limit is mapped to -1, so the unknown transceivers fit into the same table.
        EXPECT_EQ(meta(*channel).hasMaxMembers() ? meta(*channel).getMaxMembers() : -1, c.second) << c.first;
    }
    auto channel = make("TP_FT-10");
    channel->getCfgChangeable()->getMeta().setMaxMembers(10);
    channel->updateMaxMembers();
    // The transceiver's limit replaces a configured one: 10 becomes 64.
    EXPECT_EQ(meta(*channel).getMaxMembers(), 64);
}

TEST_F(ChannelFixture, LabelNumberIsTheDigitsAfterTheFirstBracket) {
    // Only the first bracket counts, so "FT-10[42]x[7]" gives 42. The closing bracket is not
    // required, as "[9" shows. A number too large for 32 bits, like 99999999999, gives -1 and does
    // not wrap around.
    const std::pair<const char*, int32_t> cases[] = {
        {"FT-10[3]", 3},  {"FT-10[42]x[7]", 42}, {"LON", -1}, {"FT-10[]", -1},
        {"FT-10[x1]", -1}, {"[9", 9},             {"A[99999999999]", -1}};
    for (const auto& c : cases) {
        auto channel = make("TP_FT-10");
        channel->getCfgChangeable()->getMeta().setLabel(c.first);
        EXPECT_EQ(channel->getLabelNumber(), c.second) << c.first;
    }
    // A channel without a label has no number either.
    EXPECT_EQ(make("TP_FT-10")->getLabelNumber(), -1);
}

TEST_F(ChannelFixture, StrippedConfigurationsCompareEqualOnlyWhenTheirIdentityMatches) {
    auto channel = make("TP_FT-10", 4);
    schema::Channel a(*channel->getCfg());
    schema::Channel b(*channel->getCfg());
    // Everything changed on b from here to the offline delay must be removed by the stripping, or
    // the comparison below would see a difference.
    b.getMeta().setTimeout(500);
    b.getMeta().setLabel("other");
    b.getMeta().setMaxMembers(64);
    b.getMeta().setHardwareType("FT-10");
    b.getMeta().setOfflineDelay(3.0);
    channel->stripCfgForCompare(a);
    channel->stripCfgForCompare(b);
    EXPECT_TRUE(a.equals(b));
    // The handle is part of the identity and survives the stripping, so a different one makes the
    // two unequal.
    b.getMeta().setHandle(5);
    EXPECT_FALSE(a.equals(b));
}

TEST_F(ChannelFixture, SubTypeAndIpKinds) {
    EXPECT_EQ(make("TP_FT-10")->getSubType(), "TP_FT-10");
    EXPECT_TRUE(make("IP-70")->isIp70());
    EXPECT_TRUE(make("IP-852")->isIp852());
    EXPECT_FALSE(make("IP-852")->isIp70());
    auto other = make("x");
    // The path ends in IP-70 but lacks the driver's own type prefix, so it must not be taken for
    // an IP-70 channel.
    other->getCfgChangeable()->getMeta().setType("/~/type/channel/Other/IP-70");
    EXPECT_EQ(other->getSubType(), "");
    EXPECT_FALSE(other->isIp70());
}

TEST_F(ChannelFixture, HardwareTypeFromMetaElseEthernet) {
    auto channel = make("TP_FT-10");
    EXPECT_EQ(channel->determineHardwareType(), schema::HT_Ethernet);
    channel->getCfgChangeable()->getMeta().setHardwareType("Unknown");
    // The hardware type text "Unknown" is treated like a missing one and falls back to Ethernet.
    EXPECT_EQ(channel->determineHardwareType(), schema::HT_Ethernet);
    channel->getCfgChangeable()->getMeta().setHardwareType("Device");
    EXPECT_EQ(channel->determineHardwareType(), schema::HT_Device);
    // Without a driver the Ethernet fallback does not apply.
    EXPECT_EQ(make("TP_FT-10", -1, false)->determineHardwareType(), schema::HT_Unknown);
}

TEST_F(ChannelFixture, InterfaceWithoutLinksIsEmptyAndFlagsComeFromTheChannel) {
    auto channel = make("IP-70");
    channel->getCfgChangeable()->getMeta().setHardwareType("Ethernet");
    bool ethernet = false;
    bool ip70 = false;
    EXPECT_EQ(channel->getInterface(ethernet, ip70), "");
    // Both flags start as false, so true here means that the call set them even though no
    // interface is linked.
    EXPECT_TRUE(ethernet);
    EXPECT_TRUE(ip70);
    EXPECT_EQ(channel->getIfaceOrNiface(), "");
    channel->getCfgChangeable()->getMeta().getLink()["niface"] = "/~/12";
    EXPECT_EQ(channel->getIfaceOrNiface(), "/~/12");
    // Both links exist from here on, and iface must win over niface.
    channel->getCfgChangeable()->getMeta().getLink()["iface"] = "/~/11";
    EXPECT_EQ(channel->getIfaceOrNiface(), "/~/11");
}

}  // namespace
}  // namespace tesk::lon_driver

namespace tesk::lon_driver {
namespace {

// A LON device that records its restarts and stops instead of performing them.
class RecordingDevice : public DriverDevice {
public:
    // Notes the delay and starts nothing, so the tests can compare the whole sequence of calls.
    void startDelayed(int32_t ms) override { calls.push_back("start " + std::to_string(ms)); }
    bool stop() override {
        calls.push_back("stop");
        return true;
    }
    std::vector<std::string> calls;
};

struct ChannelDevices : ChannelFixture {
    // Registers a recording device with the driver first and then ties it to the channel and port.
    // The pointer is also kept in devices for the clean-up in the destructor.
    RecordingDevice& addDevice(DriverChannel* channel, const std::string& ifacePort) {
        auto* device = new RecordingDevice();
        device->setCfg(new schema::Device(), true);
        device->setDriver(&driver);
        EXPECT_FALSE(driver.addDevice(device).empty());
        device->setChannel(channel);
        device->setIfacePort(ifacePort);
        devices.push_back(device);
        return *device;
    }
    // Wraps the given meta text into a complete object, parses it and stores it under the url, so
    // that a channel linked to that url finds it without any request.
    void cacheIface(const std::string& url, const std::string& metaJson) {
        schema::Iface iface;
        base::JsonParsingStack stack;
        json::Value v;
        ASSERT_TRUE(json::Converter().convertToJson(R"({"meta":)" + metaJson + "}", v));
        ASSERT_TRUE(iface.fromJson(v, stack)) << stack.getErrorString();
        driver.getRelatedObjectTable()->updateCache(url, &iface);
    }
    // The channels belong to the test bodies and are already gone at this point. The devices must
    // drop their pointers to them before the base fixture's driver is destroyed.
    ~ChannelDevices() override {
        for (RecordingDevice* d : devices) d->setChannel(nullptr);
    }
    std::vector<RecordingDevice*> devices;
};

// Steps through an interface change, an interface going offline, an unrelated link and a deleted
// link, and compares the recorded calls after each. A second channel's device proves that others
// are left alone.
TEST_F(ChannelDevices, InterfaceChangesRestartOrStopOnlyThisChannelsDevices) {
    auto channel = make("TP_FT-10", 1);
    auto other = make("TP_FT-10", 2);
    channel->getCfgChangeable()->getMeta().getLink()["iface"] = "/~/40";
    RecordingDevice& onOld = addDevice(channel.get(), "lon0");
    RecordingDevice& onNew = addDevice(channel.get(), "lon1");
    RecordingDevice& elsewhere = addDevice(other.get(), "lon0");
    schema::Iface unused;
    for (RecordingDevice* d : devices) d->calls.clear();  // the devices' own start on adding

    cacheIface("/~/40", R"({"class":"tty","hardwarePath":"lon1"})");
    // Both flags start as true, so the false values below must have been written by the call.
    bool ethernet = true;
    bool ip70 = true;
    EXPECT_EQ(channel->getInterface(ethernet, ip70), "lon1");
    EXPECT_FALSE(ethernet);
    EXPECT_FALSE(ip70);
    channel->onRelatedObjectUpdate("meta/link/iface", "iface", unused);
    // The cached interface is lon1. The device still on lon0 is restarted with a delay of 1000,
    // while the one already on lon1 is left running.
    EXPECT_EQ(onOld.calls, std::vector<std::string>{"start 1000"});
    EXPECT_TRUE(onNew.calls.empty());
    EXPECT_TRUE(elsewhere.calls.empty());

    // An offline interface gives no name: every device of the channel stops.
    cacheIface("/~/40", R"({"class":"tty","hardwarePath":"lon1","status":{"offline":true}})");
    EXPECT_EQ(channel->getInterface(ethernet, ip70), "");
    channel->onRelatedObjectUpdate("meta/link/iface", "iface", unused);
    // The recordings are not cleared between the steps, so each expectation holds the full
    // history.
    EXPECT_EQ(onOld.calls, (std::vector<std::string>{"start 1000", "stop"}));
    EXPECT_EQ(onNew.calls, std::vector<std::string>{"stop"});
    EXPECT_TRUE(elsewhere.calls.empty());

    // Other keys change nothing; a deleted niface stops the devices too.
    channel->onRelatedObjectUpdate("meta/link/network", "network", unused);
    EXPECT_EQ(onNew.calls.size(), 1u);
    channel->onRelatedObjectDelete("meta/link/niface", "niface");
    // The second "stop" comes from the deletion; the network update before it added nothing.
    EXPECT_EQ(onNew.calls, (std::vector<std::string>{"stop", "stop"}));
    EXPECT_TRUE(elsewhere.calls.empty());
}

TEST_F(ChannelDevices, EthernetInterfaceIsANetClassPathWithoutLon) {
    struct Case {
        const char* meta;
        bool ethernet;
    } cases[] = {
        {R"({"class":"net","hardwarePath":"eth0"})", true},
        {R"({"class":"net","hardwarePath":"lon0"})", false},
        {R"({"class":"tty","hardwarePath":"eth0"})", false},
        {R"({"class":"net","hardwarePath":"eth0","status":{"error":true}})", false},
    };
    for (const Case& c : cases) {
        auto channel = make("TP_FT-10", 1);
        channel->getCfgChangeable()->getMeta().getLink()["iface"] = "/~/41";
        cacheIface("/~/41", c.meta);
        // Starts with the opposite of the expected value, so a flag that is not written fails the
        // case.
        bool ethernet = !c.ethernet;
        bool ip70 = true;
        (void)channel->getInterface(ethernet, ip70);
        // Ethernet needs class net, a path that does not name a lon port and a status without
        // error. Each of the last three rows breaks one of these conditions.
        EXPECT_EQ(ethernet, c.ethernet) << c.meta;
    }
}

}  // namespace
}  // namespace tesk::lon_driver

namespace tesk::lon_driver {
namespace {

TEST_F(ChannelFixture, UpdatedChannelsKeepDistinctIds) {
    auto first = make("TP_FT-10", 1);
    auto second = make("TP_FT-10", 2);
    first->validateHandle();
    second->validateHandle();
    // Each channel releases and reclaims its id before the next one is handled, so 1 and 2 both
    // find their own id free again.
    for (DriverChannel* channel : {first.get(), second.get()}) {
        schema::Channel previous(*channel->getCfg());
        channel->inheritProperties(previous);
        channel->onUpdate();
    }
    EXPECT_EQ(first->getChannelId(), 1);
    EXPECT_EQ(second->getChannelId(), 2);
    // A channel whose id another one took meanwhile moves to the lowest free id.
    auto third = make("TP_FT-10", 2);
    third->onUpdate();
    // Ids 1 and 2 are both in use, so the configured 2 is replaced by 3.
    EXPECT_EQ(third->getChannelId(), 3);
}

}  // namespace
}  // namespace tesk::lon_driver

namespace tesk::lon_driver {
namespace {

TEST_F(ChannelFixture, RepeatingModeOptionSetsTheModeOnlyWhenGiven) {
    struct Case {
        const char* option;  // null: not given
        Meta::E_Mode expected;
    } cases[] = {
        {"repeating", Meta::MODE_OptimizedProxyChain},
        {"repeatingStatic", Meta::MODE_StaticProxyChain},
        {"Repeating", Meta::MODE_RepeatingDisabled},
        {"", Meta::MODE_RepeatingDisabled},
        {nullptr, Meta::MODE_StaticProxyChain},
    };
    for (const Case& c : cases) {
        driver::Driver::DriverConfig config = driver.getDriverConfig();
        // The driver keeps its settings from one case to the next, so the option is removed first;
        // otherwise the last case would still see an earlier value.
        config.options.erase("repeatingMode");
        if (c.option != nullptr) config.options["repeatingMode"] = c.option;
        driver.setDriverConfig(config);
        auto channel = make("TP_FT-10");
        // Starts from the static mode, so that a case without the option can show the mode staying
        // untouched.
        channel->getCfgChangeable()->getMeta().setMode(Meta::MODE_StaticProxyChain);
        channel->applyRepeatingMode();
        // Option values are case-sensitive: "Repeating" is not recognised and switches repeating
        // off, whereas leaving the option out keeps the mode as configured.
        EXPECT_EQ(meta(*channel).getMode(), c.expected) << (c.option != nullptr ? c.option : "(none)");
    }
}

}  // namespace
}  // namespace tesk::lon_driver
