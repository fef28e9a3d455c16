// The driver's own IP-852 router half against the driver's served channel: a RouterLtIp half
// of the stand-in on 127.0.0.2:1628 checks the configuration server its keys name, and the
// served channel's start, stop and changes reach it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RouterPeers_testutil.h"
#include "ServedChannelWorld_testutil.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/CfgSrvLinkTimings.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"

using namespace cfgsrv_test;
using tesk::lon_driver::DriverChannel;
using tesk::lon_driver::DriverDevice;

namespace {

constexpr int kIpHalfPort = 1628;

// A text that does not parse is reported but does not end the test: the caller then goes on with
// whatever the converter left in the value.
tesk::json::Value parse(const std::string& text) {
    tesk::json::Value v;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, v)) << text;
    return v;
}

// Builds a schema object from JSON text. The caller gets a raw pointer to a new object and has to
// free it or hand it on. A failed read is only reported, so the pointer is never null.
template <class T>
T* fromText(const std::string& text) {
    auto* object = new T();
    tesk::base::JsonParsingStack stack;
    EXPECT_TRUE(object->fromJson(parse(text), stack)) << stack.getErrorString() << " in " << text;
    return object;
}

// The served channel's world with an IP-852 channel of 127.0.0.2 and a router whose IP half
// runs on 127.0.0.2:1628 with the keys given; the router is started, the check timings are a
// tenth of the defaults.
struct LinkWorld {
    // The time scale goes into the options before the world is built, because the world is
    // constructed from them. The body then works in order: linked objects into the cache, the
    // served channel turned into an IP-852 one, both router halves created and tied together, and
    // the router started last.
    explicit LinkWorld(const std::string& ipHalfKeys, WorldOptions options = WorldOptions()) : w(withScale(options)) {
        tesk::lon_driver::LonDriver& d = w.driver();
        // These three objects are what the links "/~/20", "/~/31" and "/~/40" used below refer to,
        // so they are cached before any channel or device that names them is created.
        cache<tesk::schema::Host>(
            20, R"({"meta":{"id":20,"type":"/~/type/host","hostType":"local","address":"127.0.0.2"}})");
        cache<tesk::schema::Niface>(31, R"({"meta":{"id":31,"type":"/~/type/niface"},"inet":{"address":"127.0.0.2"}})");
        cache<tesk::schema::Iface>(40, R"({"meta":{"id":40,"type":"/~/type/iface","class":"tty","hardwarePath":")" +
                                           std::string(LtSimNetwork::DEFAULT_INTERFACE) + R"("}})");
        // The served channel's members are the devices of the local NI's channel: it becomes
        // the IP-852 channel of 127.0.0.2 (the NI itself is not started, it would take 1628).
        for (const auto& entry : d.getChannels())
            if (entry.second->getUri().toString() == w.channelUri()) ip852 = dynamic_cast<DriverChannel*>(entry.second);
        // The loop above has to find the channel whose URI the world reports, as ip852 is used
        // from here on without a null check.
        auto& meta = ip852->getCfgChangeable()->getMeta();
        meta.setType("/~/type/channel/LON/IP-852");
        meta.setHardwareType("Ethernet");
        meta.getLink()["niface"] = "/~/31";
        (void)w.ni()->getStartDelayTimer().stop();
        // Together with the stopped start delay this leaves no pending restart of the NI, which
        // would compete with the IP half for the port.
        w.ni()->setRestartPending(false);
        // The plain LON side of the router. It also serves later as a channel that is not the
        // configuration server's.
        lon = &channel(d, "FT-10", R"("link":{"iface":"/~/40"})");
        lonHalf = &device(d, R"({"type":"/~/type/dev/LON/RouterLt","label":"A","link":{"host":"/~/20","channel":")" +
                                 lon->getUri().toString() + R"("},"address":{"routerSide":"Near"}})");
        // The extra keys are pasted directly behind the port number, still inside the address
        // object, which is why they must begin with a comma. An empty text would also give valid
        // JSON.
        ipHalf = &device(d, R"({"type":"/~/type/dev/LON/RouterLtIp","label":"A-IP","link":{"host":"/~/20","channel":")" +
                                ip852->getUri().toString() +
                                R"("},"address":{"routerSide":"Far","ipAddress":"127.0.0.2","ipPort":)" +
                                std::to_string(kIpHalfPort) + ipHalfKeys + "}}");
        // Each half names the other by URI, so both devices must have been added before these two
        // links can be written.
        lonHalf->getCfgChangeable()->getMeta().getLink()["router"] = ipHalf->getUri().toString();
        ipHalf->getCfgChangeable()->getMeta().getLink()["router"] = lonHalf->getUri().toString();
        // Only the IP half is listed as installed. Devices added later through second() stay off
        // this list, and the companion test relies on that difference.
        w.writeDp("existing", R"({"installed":[)" + std::to_string(ipHalf->getId()) + R"(],"autoinstall":[]})");
        // Only the LON half is started here, yet the tests expect a router application on the IP
        // half: the two halves come up through their link.
        lonHalf->start();
    }
    // Runs while the world still exists, as members are destroyed after this body. The router is
    // stopped first, and the pumping lets the work that follows the stop run.
    ~LinkWorld() {
        (void)lonHalf->stop();
        w.pump(5);
    }

    // Static because the constructor calls it in its initializer list, before the object is
    // complete. It changes its own copy, so the caller's options stay as they were, and it
    // overrides a scale already set there.
    static WorldOptions withScale(WorldOptions options) {
        // The engine answers within its pass (a few hundred ms here): the answer time-out
        // stays 500 ms.
        options.options[tesk::lon_driver::CfgSrvLinkTimings::kTimeScaleOption] = "0.1";
        return options;
    }
    template <class T>
    void cache(int id, const std::string& text) {
        // The parsed object lives only until this function returns.
        std::unique_ptr<T> object(fromText<T>(text));
        w.driver().getRelatedObjectTable()->updateCache("/~/" + std::to_string(id), object.get());
    }
    // Creates a channel and adds it to the driver. The meta text is a list of JSON members without
    // a leading comma or outer braces. Configuration and driver are set before the channel is
    // added, and the sub-type must be one for which the driver creates a DriverChannel, since the
    // cast result is used unchecked.
    static DriverChannel& channel(tesk::lon_driver::LonDriver& d, const std::string& subType, const std::string& meta) {
        auto* cfg = fromText<tesk::schema::Channel>(R"({"meta":{"type":"/~/type/channel/LON/)" + subType +
                                                    R"(","label":")" + subType + "\"," + meta + "}}");
        auto* c = dynamic_cast<DriverChannel*>(d.createChannel(cfg));
        c->setCfg(cfg, true);
        c->setDriver(&d);
        EXPECT_FALSE(d.addChannel(c).empty());
        return *c;
    }
    // Same order of steps as for a channel, but here the meta text is a complete JSON object with
    // its own braces. The device is added, not started.
    static DriverDevice& device(tesk::lon_driver::LonDriver& d, const std::string& meta) {
        auto* cfg = fromText<tesk::schema::Device>(R"({"meta":)" + meta + "}");
        auto* device = dynamic_cast<DriverDevice*>(d.createDevice(cfg));
        device->setCfg(cfg, true);
        device->setDriver(&d);
        EXPECT_FALSE(d.addDevice(device).empty());
        return *device;
    }
    // A device "B" of 127.0.0.3 on the channel, linked to the local host; keys: more address
    // members (each with a leading comma).
    DriverDevice& second(const std::string& type, const DriverChannel& on, const std::string& keys = "") {
        return device(w.driver(), R"({"type":")" + type + R"(","label":"B","link":{"host":"/~/20","channel":")" +
                                      on.getUri().toString() + R"("},"address":{"ipAddress":"127.0.0.3")" + keys + "}}");
    }
    bool has(const std::string& status) const { return ServedChannelWorld::hasStatus(*ipHalf, status); }
    // Pumps until the check ran and ended; false when it did not within the time.
    bool checkRuns() {
        // Waits for the progress status to appear before waiting for it to go. With the second
        // wait alone, a check that has not begun would look like one that has ended. The 6 s also
        // cover the scaled poll interval of 3 s that one test uses.
        return w.pumpUntil([&] { return has(DriverDevice::status_cfgSrvProgress); }, 6000) &&
               w.pumpUntil([&] { return !has(DriverDevice::status_cfgSrvProgress); }, 15000);
    }

    // Declared first, so it is built before the pointers below are set and outlives the
    // destructor's body. The pointers refer to objects registered with its driver and are not
    // freed here.
    ServedChannelWorld w;
    DriverChannel* ip852 = nullptr;
    DriverChannel* lon = nullptr;
    DriverDevice* lonHalf = nullptr;
    DriverDevice* ipHalf = nullptr;
};

std::string serverKeys(uint16_t port, const std::string& more = "") {
    return R"(,"configServerIP":"127.0.0.1","configServerPort":)" + std::to_string(port) + more;
}

TEST(CfgSrvLinks, TheServedChannelAnswersTheCheckOfItsMember) {
    const uint16_t port = freeUdpPort();
    WorldOptions options;
    options.port = port;
    LinkWorld l(serverKeys(port, R"(,"cfgServerPollIntervall":30)"), options);
    ASSERT_NE(nullptr, l.ipHalf->getRouterApp());
    ASSERT_TRUE(l.checkRuns()) << ServedChannelWorld::statusOf(*l.ipHalf);
    EXPECT_FALSE(l.has(DriverDevice::status_cfgSrvOffline)) << ServedChannelWorld::statusOf(*l.ipHalf);
    EXPECT_FALSE(l.has(DriverDevice::status_cfgSrvUnconfigured));
    // The interval of 30 (3 s scaled) brings the next check.
    ASSERT_TRUE(l.checkRuns()) << "the next check";
    EXPECT_FALSE(l.has(DriverDevice::status_cfgSrvOffline));

    // Stopping the served channel marks it; starting it again hands it the server and checks.
    l.w.writeDp("enable", "false");
    // Looked at without pumping: the stop has to reach the device within the write itself.
    EXPECT_TRUE(l.has(DriverDevice::status_cfgSrvOffline));
    auto* channel = dynamic_cast<LtIpLogicalChannel*>(l.ipHalf->getOwnChannel());
    ASSERT_NE(nullptr, channel);
    // Wipes the server held by the IP half's own channel, so the address and port read back below
    // can only come from the restart.
    channel->setConfigServer(0, 0);
    l.w.writeDp("enable", "true");
    uint32_t address = 0;
    uint16_t served = 0;
    channel->getConfigServer(address, served);
    EXPECT_EQ(kServerAddress, address);
    EXPECT_EQ(port, served);
    ASSERT_TRUE(l.checkRuns());
    EXPECT_FALSE(l.has(DriverDevice::status_cfgSrvOffline)) << ServedChannelWorld::statusOf(*l.ipHalf);
}

TEST(CfgSrvLinks, NobodyListeningOnThePortIsOffline) {
    const uint16_t silent = freeUdpPort();
    LinkWorld l(serverKeys(silent));
    // Were both ports equal, the served channel would answer and the offline status could not come
    // up.
    ASSERT_NE(silent, l.w.port());
    ASSERT_TRUE(l.checkRuns());
    EXPECT_TRUE(l.has(DriverDevice::status_cfgSrvOffline));
    EXPECT_FALSE(l.has(DriverDevice::status_cfgSrvUnconfigured));
    EXPECT_FALSE(l.ipHalf->getCfgSrvPollTimer().getRunning()) << "no interval, no next check";
}

TEST(CfgSrvLinks, WithoutPortUnconfiguredAndNoCheck) {
    LinkWorld l(R"(,"configServerIP":"127.0.0.1")");
    EXPECT_TRUE(l.has(DriverDevice::status_cfgSrvUnconfigured));
    // Passes only after the full 500 ms go by without a check starting.
    EXPECT_FALSE(l.w.pumpUntil([&] { return l.has(DriverDevice::status_cfgSrvProgress); }, 500));
    EXPECT_FALSE(l.ipHalf->getCfgSrvPollTimer().getRunning());
}

TEST(CfgSrvLinks, ServerStateReachesOnlyTheDevicesNamingIt) {
    const uint16_t port = freeUdpPort();
    WorldOptions options;
    options.port = port;
    LinkWorld l(serverKeys(port), options);
    ASSERT_TRUE(l.checkRuns());
    // Same server address as the IP half and only the port differs, so this shows that the port
    // takes part in the match.
    DriverDevice& other = l.second(DriverDevice::type_RouterLtIp, *l.ip852, serverKeys(static_cast<uint16_t>(port + 1)));
    l.w.driver().onConfigServerState(false);
    EXPECT_TRUE(l.has(DriverDevice::status_cfgSrvOffline));
    EXPECT_FALSE(ServedChannelWorld::hasStatus(other, DriverDevice::status_cfgSrvOffline)) << "another port";
    l.w.driver().onConfigServerState(true);
    EXPECT_FALSE(l.has(DriverDevice::status_cfgSrvOffline)) << "the check starts afresh";
    // The keys hold no poll interval, so a running timer here comes from the server state alone
    // and not from periodic polling.
    EXPECT_TRUE(l.ipHalf->getCfgSrvPollTimer().getRunning());
    EXPECT_FALSE(other.getCfgSrvPollTimer().getRunning());
}

TEST(CfgSrvLinks, CompanionsOfListedDevicesAreUpdatedOrCleared) {
    const uint16_t port = freeUdpPort();
    WorldOptions options;
    options.port = port;
    LinkWorld l(serverKeys(port), options);
    DriverDevice& unlisted = l.second(DriverDevice::type_RouterLtIp, *l.ip852);
    ASSERT_NE(nullptr, l.ipHalf->getConfigServerObject());
    ASSERT_NE(nullptr, unlisted.getConfigServerObject());
    // Puts both companions into the same visible state, so that whichever one the update touches
    // stands out.
    for (DriverDevice* d : {l.ipHalf, &unlisted}) d->getConfigServerObject()->setMaintenance();
    l.w.driver().updateCfgSrvDevices(false);
    EXPECT_FALSE(l.has("cfgSrvMaintenance"));
    EXPECT_TRUE(ServedChannelWorld::hasStatus(unlisted, "cfgSrvMaintenance")) << "not listed: untouched";

    // Changes the configured address of both devices behind their companions' backs. The
    // companions show the new value only after an update reads it.
    for (DriverDevice* d : {l.ipHalf, &unlisted})
        for (const char* key : {"ipAddress", "hostName"})
            dynamic_cast<tesk::schema::fragment::deviceaddress::Object*>(d->getCfgChangeable()->getMeta().getAddress())
                ->getValue()[key] = tesk::json::Value(std::string("127.0.0.9"));
    l.w.driver().updateCfgSrvDevices(true);
    EXPECT_EQ(0x7F000009u, l.ipHalf->getConfigServerObject()->getIpAddress());
    EXPECT_NE(0x7F000009u, unlisted.getConfigServerObject()->getIpAddress());
}

TEST(CfgSrvLinks, ANewServerAddressRestartsTheServedChannelOnlyForItsMembers) {
    const uint16_t port = freeUdpPort();
    WorldOptions options;
    options.port = port;
    LinkWorld l(serverKeys(port), options);
    // A router of a channel that no configuration server serves.
    DriverDevice& other = l.second("/~/type/dev/LON/Maker/plain.xif", *l.lon);
    ASSERT_NE(nullptr, other.getConfigServerObject());
    // A restart of the served channel shows as this timer running, so the test need not wait for
    // the restart itself.
    tesk::base::Timer& start = l.w.channel()->startChannelTimer();
    struct Case {
        DriverDevice* device;
        uint16_t port;
        bool restarts;
    };
    // The order matters: the first row needs the IP half still at the port from its keys, and the
    // second row changes that port.
    const Case cases[] = {
        {l.ipHalf, port, false},                                // unchanged
        {l.ipHalf, static_cast<uint16_t>(port + 1), true},      // a member with a new port
        {&other, static_cast<uint16_t>(port + 1), false},       // no served channel
    };
    for (const Case& c : cases) {
        (void)start.stop();
        // The timer is stopped before each row, otherwise the restart asked for by the second row
        // would still show in the third.
        c.device->setNewCfgServerAddr(kServerAddress, 0, c.port);
        EXPECT_EQ(c.restarts, start.getRunning()) << c.device->getLabel() << " " << c.port;
    }
}

}  // namespace
