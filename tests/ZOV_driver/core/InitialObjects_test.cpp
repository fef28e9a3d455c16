/*
 * Tests which objects the driver creates by itself from cached host and interface documents, and
 * how channels and networks are then looked up. The InitialObjects fixture caches a host, a test
 * adds an interface, and checkInitialObjects() then works from that cache, so the documents have
 * to be in place before the call. Results are read back through the driver's own containers and
 * finders. The Lookups tests need no host or interface, since they create their channels and
 * networks directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"

namespace tesk::lon_driver {
namespace {

using testing::CoreFixture;

// Parses the text as a T and stores it in the related object table under the URL. Being a void
// function, it may use ASSERT_TRUE even though the fixture's constructor calls it; a failed parse
// leaves only this helper, and the test itself goes on.
template <class T>
void cache(LonDriver& d, const std::string& url, const std::string& text) {
    T object;
    base::JsonParsingStack stack;
    ASSERT_TRUE(object.fromJson(testing::json(text), stack)) << stack.getErrorString();
    d.getRelatedObjectTable()->updateCache(url, &object);
}

struct InitialObjects : ::testing::Test {
    // The simulated network is state outside the fixture, so it is reset on both sides of a test.
    // Member f already exists when this body runs and still exists when the destructor body does
    // its reset.
    InitialObjects() {
        LtSimNetwork::reset();
        // The host's niface entry /~/30 is the one that the IP channel's link is later compared
        // with.
        cache<schema::Host>(*f.driver, "/~/20",
                            R"({"meta":{"id":20,"type":"/~/type/host","hostType":"local","niface":{"/~/30":"10.0.0.2"}}})");
    }
    ~InitialObjects() override { LtSimNetwork::reset(); }

    // The id is used three times: 40 gives the URL /~/40, the document id 40 and the unique id
    // U40. The path decides whether the interface can be opened.
    void addIface(int id, const std::string& path) {
        cache<schema::Iface>(*f.driver, "/~/" + std::to_string(id),
                             R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/iface","class":"tty",)" +
                                 R"("hardwarePath":")" + path + R"(","uniqueId":"U)" + std::to_string(id) + R"("}})");
    }

    std::vector<std::string> channelLabels() const {
        std::vector<std::string> out;
        for (const auto& e : f.driver->getChannels()) {
            const auto* cfg = e.second->getCfg();
            // A channel without configuration or label still adds an entry, so the length of the
            // result equals the number of channels.
            out.push_back(cfg != nullptr && cfg->getMeta().getLabel() != nullptr ? *cfg->getMeta().getLabel() : "-");
        }
        return out;
    }

    // Types appear in the order of the driver's container and duplicates are kept, which is why
    // the tests count occurrences instead of relying on positions.
    std::vector<std::string> deviceTypes() const {
        std::vector<std::string> out;
        for (const auto& e : f.driver->getDevices()) out.push_back(e.second->getType());
        return out;
    }

    CoreFixture f;
};

TEST_F(InitialObjects, OneCheckMakesTheNetworkTheChannelsTheNiAndARouterPairAndASecondNothingMore) {
    addIface(40, LtSimNetwork::DEFAULT_INTERFACE);
    // One call has to produce everything checked below, from the host and the single simulated
    // interface.
    LonDriverTestAccess::checkInitialObjects(*f.driver);

    ASSERT_EQ(f.driver->getNetworks().size(), 1u);
    EXPECT_TRUE(f.driver->isManagementServiceEnabled()) << "the new network is standalone";
    DriverChannel* ip = f.driver->findChannel(true);
    ASSERT_NE(ip, nullptr);
    std::string link;
    // The text is an output that the later getLink() calls overwrite, so its value is checked
    // before the next call.
    EXPECT_TRUE(ip->getLink("niface", link));
    EXPECT_EQ(link, "/~/30");
    EXPECT_TRUE(ip->getLink("network", link));

    // A missing cache entry makes at() throw, which fails the test here.
    const auto* iface = dynamic_cast<const schema::Iface*>(f.driver->getRelatedObjectCache().at("/~/40"));
    ASSERT_NE(iface, nullptr);
    DriverChannel* lon = f.driver->findChannel(*iface);
    ASSERT_NE(lon, nullptr);
    EXPECT_EQ(lon->getChannelId(), 2) << "on an empty system the first interface channel is 2";
    EXPECT_FALSE(lon->getSubType().empty());
    EXPECT_EQ(*lon->getCfg()->getMeta().getLabel(), lon->getSubType() + "[2]");
    EXPECT_TRUE(f.driver->getLtChannels().empty()) << "the probe closed the interface again";

    const std::vector<std::string> types = deviceTypes();
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(std::count(types.begin(), types.end(), "/~/type/dev/LON/NI/local.json"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "/~/type/dev/LON/RouterIzoT"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "/~/type/dev/LON/RouterLt"), 1);
    for (const auto& e : f.driver->getDevices()) {
        // The network interface is skipped because only the two router devices carry a router
        // link.
        if (e.second->getType().find("/Router") == std::string::npos) continue;
        EXPECT_EQ(*e.second->getCfg()->getMeta().getLabel(), "Router 2");
        EXPECT_TRUE(e.second->getLink("router", link)) << "each half names its partner";
    }

    // Labels are saved before the second run; comparing the whole list afterwards would show an
    // added, a lost or a renamed channel.
    const auto labels = channelLabels();
    LonDriverTestAccess::checkInitialObjects(*f.driver);
    EXPECT_EQ(f.driver->getNetworks().size(), 1u);
    EXPECT_EQ(channelLabels(), labels);
    EXPECT_EQ(deviceTypes().size(), 3u);
}

TEST_F(InitialObjects, AnInterfaceThatDoesNotOpenGetsAChannelInErrorAndNoRouters) {
    // No interface opens under this path, so the probe cannot learn a channel type and the subtype
    // becomes "Unknown".
    addIface(41, "NO-SUCH-PORT");
    LonDriverTestAccess::checkInitialObjects(*f.driver);
    const auto* iface = dynamic_cast<const schema::Iface*>(f.driver->getRelatedObjectCache().at("/~/41"));
    DriverChannel* lon = f.driver->findChannel(*iface);
    ASSERT_NE(lon, nullptr);
    EXPECT_EQ(lon->getSubType(), "Unknown");
    const auto& status = lon->getCfg()->getMeta().getStatus();
    EXPECT_NE(status.find("error"), status.end());
    const std::vector<std::string> types = deviceTypes();
    // Comparing the complete list proves both that the local network interface is still made and
    // that neither router half is.
    EXPECT_EQ(types, (std::vector<std::string>{"/~/type/dev/LON/NI/local.json"}));
}

TEST_F(InitialObjects, NothingIsMadeWithoutAHost) {
    // The null object takes the place of the host that the constructor cached. An interface is
    // still added, so that the lack of one cannot be the reason for the empty result.
    f.driver->getRelatedObjectTable()->updateCache("/~/20", nullptr);
    addIface(40, LtSimNetwork::DEFAULT_INTERFACE);
    LonDriverTestAccess::checkInitialObjects(*f.driver);
    EXPECT_TRUE(f.driver->getNetworks().empty());
    EXPECT_EQ(f.driver->findChannel(true), nullptr);
    EXPECT_TRUE(f.driver->getDevices().empty()) << "a device needs a host to link";
}

}  // namespace
}  // namespace tesk::lon_driver

namespace tesk::lon_driver {
namespace {

TEST(Lookups, ChannelsAndNetworksAreFoundByIdWithTheFirstNetworkAsDefault) {
    testing::CoreFixture f;
    EXPECT_EQ(f.driver->findNetwork(-1), nullptr) << "no network yet";
    std::string id;
    // The new channel's id comes back in the first argument and is the key for getChannel().
    // Subtype and number together form the label, here FT-10[4].
    f.driver->createDriverChannel(id, "FT-10", 4, "/~/40", "", "");
    DriverChannel* channel = dynamic_cast<DriverChannel*>(f.driver->getChannel(id));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(*channel->getCfg()->getMeta().getLabel(), "FT-10[4]");
    EXPECT_EQ(channel->getSubType(), "FT-10");
    EXPECT_EQ(f.driver->findChannelHandle(4), channel);
    // An unknown channel number gives null here, whereas findNetwork() below falls back to the
    // first network.
    EXPECT_EQ(f.driver->findChannelHandle(-5), nullptr);
    EXPECT_EQ(f.driver->findChannelFromRouterSubnet(0), nullptr);

    std::string networkId;
    f.driver->createDriverNetwork(networkId);
    driver::Network* network = f.driver->getNetwork(networkId);
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(f.driver->findNetwork(-1), network);
    EXPECT_EQ(f.driver->findNetwork(4), network) << "a channel without network link gives the first network";
    EXPECT_EQ(f.driver->findNetwork(77), network) << "so does an unknown channel id";
}

TEST(Lookups, ChannelTimingMaximaOnlyGrow) {
    testing::CoreFixture f;
    // Timeout and retries are written straight into the channel's configuration; the tests then
    // call updateChannelTimingMaxima() to have them taken into account.
    auto addChannel = [&](int32_t handle, uint32_t timeout, uint32_t retries) {
        std::string id;
        f.driver->createDriverChannel(id, "FT-10", handle, "", "", "");
        auto* channel = dynamic_cast<DriverChannel*>(f.driver->getChannel(id));
        channel->getCfgChangeable()->getMeta().setTimeout(timeout);
        channel->getCfgChangeable()->getMeta().setRetryCount(retries);
        return channel;
    };
    addChannel(2, 1000, 5);
    DriverChannel* slow = addChannel(3, 3000, 2);
    f.driver->updateChannelTimingMaxima();
    // The two maxima are independent and may come from different channels: 3000 is the larger of
    // 1000 and 3000, from channel 3, while 5 is the larger of 5 and 2, from channel 2.
    EXPECT_EQ(f.driver->getMaxChannelTimeout(), 3000u);
    EXPECT_EQ(f.driver->getMaxChannelRetries(), 5u);
    // Only the channel with timeout 1000 remains, so a maximum computed afresh would drop to 1000.
    f.driver->deleteChannel(slow);
    f.driver->updateChannelTimingMaxima();
    EXPECT_EQ(f.driver->getMaxChannelTimeout(), 3000u) << "a deleted channel does not lower the maxima";
}

}  // namespace
}  // namespace tesk::lon_driver
