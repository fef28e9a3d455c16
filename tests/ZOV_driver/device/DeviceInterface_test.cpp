// A device's interface (from its channel, then its own links), its default channel and tag,
// the channel its subnet names, the reaction to its interface documents, and the stack files
// it removes; against the fake LON driver and channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "LonDeviceTest.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/util/SchemaUtil.h"

namespace {

using tesk::lon_driver::DriverDevice;
using tesk::testing::DeviceFixture;
using tesk::testing::FakeLonChannel;
using tesk::testing::FakeLonDriver;
using tesk::testing::TestDevice;

// Parses the text with jsonOf and fills a new T from it through fromJson. A parse failure is
// recorded by EXPECT_TRUE together with the parser's error text, but it does not end the test: the
// caller still gets a non-null object, perhaps only partly filled.
template <class T>
std::shared_ptr<T> document(const std::string& text) {
    auto object = std::make_shared<T>();
    tesk::base::JsonParsingStack stack;
    EXPECT_TRUE(object->fromJson(tesk::testing::jsonOf(text), stack)) << stack.getErrorString();
    return object;
}

// The id inside the document is 40 whatever key the caller stores it under, so the tests tell
// interfaces apart by the key in ifaceLinks. The closing quote of hardwarePath is added apart from
// the rest so that the offline status can follow it within meta.
std::shared_ptr<tesk::schema::Iface> iface(const std::string& path, const std::string& cls, bool offline = false) {
    return document<tesk::schema::Iface>(R"({"meta":{"id":40,"type":"/~/type/iface","class":")" + cls +
                                         R"(","hardwarePath":")" + path + "\"" +
                                         (offline ? R"(,"status":{"offline":true})" : "") + "}}");
}

// The error status belongs inside meta, while the address sits in inet beside it, so the brace
// that closes meta opens the last piece of text.
std::shared_ptr<tesk::schema::Niface> niface(const std::string& address, bool error = false) {
    return document<tesk::schema::Niface>(R"({"meta":{"id":30,"type":"/~/type/niface")" +
                                          std::string(error ? R"(,"status":{"error":true})" : "") +
                                          R"(},"inet":{"address":")" + address + R"("}})");
}

std::shared_ptr<tesk::schema::Host> host(const std::string& address, bool local) {
    return document<tesk::schema::Host>(R"({"meta":{"id":20,"type":"/~/type/host","hostType":")" +
                                        std::string(local ? "local" : "external") + R"(","address":")" + address +
                                        R"("}})");
}

// Compares the whole recorded text, argument included: "startDelayed 250" does not count as
// "startDelayed 1000".
int countOf(const TestDevice& d, const std::string& call) {
    return static_cast<int>(std::count(d.calls.begin(), d.calls.end(), call));
}

TEST(DeviceInterfaceTest, TheChannelFirstThenTheFirstLinkOfTheDevice) {
    // NONE leaves the device without a channel. NAMED answers with its own text, and the three
    // nameless kinds answer with an empty one; they differ in the ip and isIzot flags set in the
    // loop.
    enum Channel { NONE, NAMED, ETHERNET_NAMELESS, IP70_NAMELESS, NATIVE_NAMELESS };
    const struct {
        const char* name;
        Channel channel;
        // Pasted as they stand between the braces of "link", so a row can give several links and
        // so test which one takes precedence.
        const char* links;  // meta "link" members
        bool offlineIface;
        bool errorNiface;
        const char* text;
        bool useIp;
    } cases[] = {
        {"the channel names its interface", NAMED, R"("niface":"/~/30")", false, false, "LON1", false},
        {"Ethernet channel: the niface's address", ETHERNET_NAMELESS, R"("niface":"/~/30")", false, false, "192.168.1.20",
         true},
        {"IP-70 channel: the interface holding the address", IP70_NAMELESS, R"("niface":"/~/31")", false, false, "lo",
         true},
        {"a native channel without name asks no link", NATIVE_NAMELESS, R"("niface":"/~/30")", false, false, "", false},
        {"an offline iface wins over niface and host", ETHERNET_NAMELESS,
         R"("iface":"/~/40","niface":"/~/30","host":"/~/20")", true, false, "", true},
        {"a niface in error", ETHERNET_NAMELESS, R"("niface":"/~/30")", false, true, "", true},
        {"an external host is no interface", ETHERNET_NAMELESS, R"("host":"/~/21")", false, false, "", true},
        {"a local host's address", ETHERNET_NAMELESS, R"("host":"/~/20")", false, false, "10.1.2.3", true},
        {"no channel: the iface's path, a LON interface", NONE, R"("iface":"/~/40")", false, false, "usb-lon0", false},
        {"no channel: an IP iface gives its first address", NONE, R"("iface":"/~/41")", false, false, "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        // Every row gets the same set of linked documents; offlineIface changes only /~/40 and
        // errorNiface only /~/30. What a device finds therefore depends on the links its row gives
        // it.
        f.driver.ifaceLinks["/~/40"] = iface("usb-lon0", "tty", c.offlineIface);
        f.driver.ifaceLinks["/~/41"] = iface("lo", "net");
        f.driver.nifaces["/~/30"] = niface("192.168.1.20", c.errorNiface);
        f.driver.nifaces["/~/31"] = niface("127.0.0.9");
        f.driver.hosts["/~/20"] = host("10.1.2.3", true);
        f.driver.hosts["/~/21"] = host("10.9.9.9", false);
        FakeLonChannel channel;
        channel.interfaceText = c.channel == NAMED ? "LON1" : "";
        channel.ip = c.channel == ETHERNET_NAMELESS || c.channel == IP70_NAMELESS;
        channel.isIzot = c.channel == IP70_NAMELESS;
        TestDevice& d = f.add(R"({"meta":{"label":"D","link":{)" + std::string(c.links) + "}}}");
        if (c.channel != NONE) d.setChannel(&channel);
        // Starts as false and is filled by getInterface, so it may be checked only after that
        // call.
        bool useIp = false;
        bool izot = false;
        EXPECT_EQ(c.text, d.getInterface(useIp, izot)) << c.name;
        EXPECT_EQ(c.useIp, useIp) << c.name;
        // The channel is declared after the fixture and so is destroyed before it. Detaching it
        // here keeps the device from holding a pointer to a dead channel.
        d.setChannel(nullptr);
    }
}

TEST(DeviceInterfaceTest, ADeviceWithoutChannelGetsTheIpChannelAndTheTagUntilItHasItsOwn) {
    DeviceFixture f;
    FakeLonChannel ip;
    ip.setUri(tesk::base::Uri("/~/7"));
    TestDevice& d = f.add(R"({"meta":{"label":"D","tag":{"user":true}}})");
    // The first call runs while the driver has no IP channel and must leave the link empty; the
    // same call is repeated below once ipChannel is set.
    d.setDefaultChannel();
    EXPECT_EQ("", d.getChannelLink()) << "no IP channel: no default";
    f.driver.ipChannel = &ip;
    d.setDefaultChannel();
    EXPECT_EQ("/~/7", d.getChannelLink());
    EXPECT_EQ(&ip, d.getChannel());
    const auto& tag = d.getCfg()->getMeta().getTag();
    // The user tag was there beforehand and must survive the adding of sys/noChannel.
    EXPECT_TRUE(tesk::util::SchemaUtil::hasTag(tag, "user"));
    EXPECT_TRUE(tesk::util::SchemaUtil::hasDeepTag(tag, "sys/noChannel"));

    d.onChannelChanged();  // the link is its own now
    EXPECT_FALSE(tesk::util::SchemaUtil::hasDeepTag(d.getCfg()->getMeta().getTag(), "sys/noChannel"));
    EXPECT_TRUE(tesk::util::SchemaUtil::hasTag(d.getCfg()->getMeta().getTag(), "sys")) << "the tag sys stays";
    // noChannel is already gone at this point, so this second removal checks that an empty sys tag
    // is left alone.
    d.setNoChannelTag(false);
    EXPECT_TRUE(tesk::util::SchemaUtil::hasTag(d.getCfg()->getMeta().getTag(), "sys")) << "never removed";
    d.setChannel(nullptr);
}

TEST(DeviceInterfaceTest, TheChannelOfTheDevicesSubnet) {
    const struct {
        const char* name;
        // Added to the address object after domain 0, which has subnet 5 and node 3 in every row.
        // The far-half rows add routerSide this way.
        const char* address;  // meta address members
        bool fetchPending;
        bool otherNiOnChannel;
        int32_t id;
        bool moved;
        const char* created;  // the channel the driver is asked for, or null
    } cases[] = {
        {"no fetchBindings pending: stays", R"("subnet":5,"nodeId":3)", false, false, 5, false, nullptr},
        {"pending: the subnet's channel", R"("subnet":5,"nodeId":3)", true, false, 5, true, nullptr},
        {"far half alone on its channel stays", R"("routerSide":"Far")", false, false, 0, false, nullptr},
        {"far half beside a NI gets a new channel", R"("routerSide":"Far")", false, true, 0, false, "FT-10/3"},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        // Ids 1 and 2 are taken next, which makes 3 the lowest free one. With the hardwareSubType
        // FT-10, the new channel is expected as "FT-10/3".
        f.driver.fetchPending = c.fetchPending;
        (void)f.driver.channelIds.add(1);
        (void)f.driver.channelIds.add(2);
        FakeLonChannel own;
        own.setUri(tesk::base::Uri("/~/7"));
        own.otherNiOrRouter = c.otherNiOnChannel;
        FakeLonChannel bySubnet;
        bySubnet.setUri(tesk::base::Uri("/~/8"));
        // Set in every row, so a device that stays on /~/7 does so although another channel was on
        // offer.
        f.driver.subnetChannel = &bySubnet;
        TestDevice& d = f.add(R"({"meta":{"label":"D","hardwareSubType":"FT-10","programId":"80:00:01:01:01:00:04:01",)"
                              R"("link":{"channel":"/~/7"},"address":{"domain":{"0":{"subnet":5,"nodeId":3}},)" +
                              std::string(c.address) + "}}}");
        d.setChannel(&own);
        d.validateSubnetChannelId(c.id);
        // The row that asks for a new channel also expects /~/7 here: the request is seen in
        // createdChannels, not in the link.
        EXPECT_EQ(c.moved ? "/~/8" : "/~/7", d.getChannelLink()) << c.name;
        EXPECT_EQ(c.created != nullptr ? 1u : 0u, f.driver.createdChannels.size()) << c.name;
        // A failed EXPECT_EQ does not stop the test, so the list is checked for being empty before
        // its first element is read.
        if (c.created != nullptr && !f.driver.createdChannels.empty()) {
            EXPECT_EQ(c.created, f.driver.createdChannels[0]) << c.name << ": the lowest id of any type";
        }
        d.setChannel(nullptr);
    }
}

TEST(DeviceInterfaceTest, InterfaceDocumentsRestartOrStopTheDevice) {
    const struct {
        const char* name;
        const char* type;
        const char* linkPath;
        bool deleted;
        // An empty path makes the loop build an offline iface that still carries usb-lon0, so that
        // row tests the status and not a changed path.
        const char* path;  // the iface's hardware path afterwards; "" for none
        const char* startedOn;
        const char* target;  // "self", "far" or null
        // Null means that no call at all may be recorded, not just that one particular call is
        // missing.
        const char* call;
    } cases[] = {
        {"new hardware path", "/~/type/dev/LON", "meta/link/iface", false, "usb-lon1", "usb-lon0", "self", "startDelayed 250"},
        {"same hardware path", "/~/type/dev/LON", "meta/link/iface", false, "usb-lon0", "usb-lon0", nullptr, nullptr},
        {"iface gone offline", "/~/type/dev/LON", "meta/link/iface", false, "", "usb-lon0", "self", "stop"},
        {"iface deleted", "/~/type/dev/LON", "meta/link/iface", true, "usb-lon0", "usb-lon0", "self", "stop"},
        {"niface deleted", "/~/type/dev/LON", "meta/link/niface", true, "usb-lon0", "usb-lon0", "self", "stop"},
        {"interface deleted", "/~/type/dev/LON", "meta/interface", true, "usb-lon0", "usb-lon0", "self", "stop"},
        {"channel deleted", "/~/type/dev/LON", "meta/link/channel", true, "usb-lon0", "usb-lon0", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        // This delay comes back in the expected "startDelayed 250".
        f.driver.startDelayMs = 250;
        f.driver.ifaceLinks["/~/40"] = iface(std::string(c.path).empty() ? "usb-lon0" : c.path, "tty", std::string(c.path).empty());
        TestDevice& d = f.add(R"({"meta":{"label":"D","type":")" + std::string(c.type) +
                              R"(","link":{"iface":"/~/40"}}})");
        // The name to compare the updated iface with: started on usb-lon0, a document with
        // usb-lon1 means a restart, and one with usb-lon0 means nothing to do.
        d.setStartedIfaceName(c.startedOn);
        // The link passed is /~/40 even in the niface, interface and channel rows, so the link
        // path is what sets the deletions apart.
        if (c.deleted)
            d.onRelatedObjectDelete(c.linkPath, "/~/40");
        else
            d.onRelatedObjectUpdate(c.linkPath, "/~/40", *f.driver.ifaceLinks["/~/40"]);
        if (c.call == nullptr) {
            EXPECT_TRUE(d.calls.empty()) << c.name;
        } else {
            EXPECT_EQ(1, countOf(d, c.call)) << c.name;
        }
        // A restart row may have left the delay timer running; it is stopped before the fixture
        // goes out of scope.
        d.getStartDelayTimer().stop();
    }
}

TEST(DeviceInterfaceTest, AnIpRoutersNifaceRestartsTheOtherHalf) {
    DeviceFixture f;
    f.driver.nifaces["/~/30"] = niface("127.0.0.2");
    FakeLonChannel channel;
    channel.ip = true;
    TestDevice& ipHalf = f.add(R"({"meta":{"label":"IP","type":"/~/type/dev/LON/RouterLtIp","link":{"niface":"/~/30"}}})");
    TestDevice& lonHalf = f.add(R"({"meta":{"label":"LT","type":"/~/type/dev/LON/RouterLt"}})");
    // Only the IP half is given its other half, as the update arrives there and has to be passed
    // on to the LON half.
    ipHalf.far = &lonHalf;
    ipHalf.setChannel(&channel);
    ipHalf.onRelatedObjectUpdate("meta/link/niface", "/~/30", *f.driver.nifaces["/~/30"]);
    // No startDelayMs is set in this test, and the restart of the other half is expected with
    // 1000.
    EXPECT_EQ(1, countOf(lonHalf, "startDelayed 1000"));
    EXPECT_EQ(0, countOf(ipHalf, "startDelayed 1000"));
    ipHalf.setChannel(nullptr);
    lonHalf.getStartDelayTimer().stop();
}

TEST(DeviceInterfaceTest, StackFilesGoOnlyWithoutIpAndWithARouterFile) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const fs::path db = fs::temp_directory_path() / ("devstart-" + std::to_string(::getpid()));
    const struct {
        const char* name;
        bool useIp;
        bool routerFile;
        bool removed;
    } cases[] = {
        {"IP: nothing goes", true, true, false},
        {"no router file: nothing goes", false, false, false},
        {"no IP and a router file: all three go", false, true, true},
    };
    for (const auto& c : cases) {
        // Made anew for each row, since the whole directory is removed at the end of the pass.
        fs::create_directories(db / "ltConfig");
        const std::vector<fs::path> files = {db / "ltConfig/IMG4.dat", db / "ltConfig/nodedef4.dat",
                                             db / "ltConfig/LTIP_routerConfig4.dat"};
        // The first two files are always written and the third only with routerFile. Each stream
        // is a temporary that closes at the end of its statement, so the file is complete before
        // the device looks for it.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (i < 2 || c.routerFile) std::ofstream(files[i]) << "x";
        DeviceFixture f;
        tesk::driver::Driver::DriverConfig config;
        config.dbDir = db.string() + "/";
        f.driver.setDriverConfig(config);
        // Handle 4 matches the 4 at the end of each of the three file names.
        TestDevice& d = f.add(R"({"meta":{"label":"D","handle":4,"interface":"x"}})");
        d.checkIPLtConfig(c.useIp);
        EXPECT_EQ(c.removed, !fs::exists(files[0])) << c.name;
        EXPECT_EQ(c.removed, !fs::exists(files[1])) << c.name;
        // Without a router file this one was never written, so it must be absent although nothing
        // was removed: removed is false, but !routerFile makes the expectation true.
        EXPECT_EQ(c.removed || !c.routerFile, !fs::exists(files[2])) << c.name;
        fs::remove_all(db);
    }
}

}  // namespace
