// What a device learns from and installs on the network through the host interface on LON1:
// channel id, location and router type from the device's configuration structure, its domain
// (also through a router's near half), whether it is online, and the channel it belongs to.
// Simulated devices answer; the stack's threads carry the traffic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../support/SimDevices.h"
#include "StackFixture.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "platform/LonStack/LtDeviceStack.h"
#include "platform/LonStack/ip/LtRouterApp.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/schema/Device.h"

namespace tesk::lon_driver {
namespace {

using testing::channelLink;
using testing::domainAddress;
using testing::kDomainId;
using testing::StackFixture;

// The three ids differ only in their last byte. Tests that need further devices count up from the
// copy of kPlainId, so 0x64 and above stay free of these three.
const uint8_t kNearId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x61};
const uint8_t kFarId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x62};
const uint8_t kPlainId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x63};
// The router documents below repeat these eight bytes as the text 80:00:01:01:01:00:04:01, so a
// change here needs the same change there.
const uint8_t kRouterProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x01, 0x00, 0x04, 0x01};
const uint8_t kPlainProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};

// A simulated device that is already commissioned: configured state, and entry 0 of its domain
// table in the one-byte test domain without a key. Subnet and node must match the address in the
// device's document, or requests by subnet and node do not find it.
LtSimDevice configured(const uint8_t* id, const uint8_t* programId, int subnet, int node) {
    LtSimDevice d{LtUniqueId(id), LtProgramId(programId)};
    d.nodeState = LT_STATE_CONFIGURED;
    d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, subnet, node);
    return d;
}

// The documents name a device by this text and the simulation by the raw bytes. Taking both from
// one array keeps document and device together.
std::string hexOf(const uint8_t* id) { return NeuronId(id).toString(); }

// The NI started on LON1, in the domain, and the LON channel its devices share.
struct OnLon1 : ::testing::Test {
    // The order matters: the channel has to exist before the NI's document can link to it, and the
    // NI is started last. Each test therefore begins with a running host interface.
    OnLon1() {
        s.cacheHost(20, "127.0.0.1");
        lon = &s.addLon1Channel(R"("handle":2)");
        ni = &s.addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","interface":"x","link":{)" +
                          channelLink(*lon) + "}," + domainAddress(1, 120) + "}");
        ni->start();
        // A constructor cannot use the ASSERT macros, so a failed start is recorded here and the
        // test body still runs.
        EXPECT_NE(nullptr, ni->getHostNode());
    }
    // A document of a device of the network on LON1.
    DriverDevice& external(const std::string& label, const uint8_t* id, const std::string& more = "",
                           const std::string& address = domainAddress(4, 7)) {
        // The text in more is pasted straight behind the closing brace of the link, so a non-empty
        // value must begin with its own comma, as in ,"programId":"...".
        return s.addDevice(R"({"type":"/~/type/dev/LON","label":")" + label + R"(","uniqueId":")" + hexOf(id) +
                           R"(","link":{)" + channelLink(*lon) + "}" + more + "," + address + "}");
    }
    // Both halves of an external router: near and far documents and devices.
    void externalRouter(DriverDevice*& nearDoc, DriverDevice*& farDoc) {
        // Each simulated half carries the other's Neuron ID in farSide, which is what makes the
        // two devices one router. Their subnets, 4 and 9, are repeated in the two documents below.
        LtSimDevice nearDevice = configured(kNearId, kRouterProgramId, 4, 1);
        nearDevice.routerType = 0;
        nearDevice.farSide = LtUniqueId(kFarId);
        LtSimDevice farDevice = configured(kFarId, kRouterProgramId, 9, 1);
        farDevice.routerType = 0;
        farDevice.farSide = LtUniqueId(kNearId);
        // ASSERT leaves only this helper, not the calling test, and it needs a void function. That
        // is why the two documents come back through reference parameters, which stay null after a
        // failure here.
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, nearDevice));
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, farDevice));
        const std::string router = R"(,"programId":"80:00:01:01:01:00:04:01")";
        nearDoc = &external("R", kNearId, router, domainAddress(4, 1, R"("routerSide":"Near")"));
        farDoc = &external("R-far", kFarId, router, domainAddress(9, 1, R"("routerSide":"Far")"));
        StackFixture::pair(*nearDoc, *farDoc);
    }

    StackFixture s;
    DriverChannel* lon = nullptr;
    DriverDevice* ni = nullptr;
};

TEST_F(OnLon1, ChannelIdAndLocationComeFromTheDevicesConfigurationStructure) {
    const struct {
        const char* name;
        int channelId;
        uint8_t location[6];
        const char* locationText;
    } cases[] = {
        {"ordinary values", 0x0102, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}, "A1B2C3D4E5F6"},
        {"bytes are only stored", 0xFFFF, {0x00, 0xFF, 0x00, 0x27, 0x3B, 0x2F}, "00FF00273B2F"},
    };
    // kPlainId ends in 0x63, so the two cases run with 0x64 and 0x65. Each has its own device and
    // document, and a value read for the first cannot satisfy the second.
    uint8_t id[6];
    std::memcpy(id, kPlainId, sizeof id);
    LonDriverTestAccess::setManagementService(*s.f.driver, false);
    for (const auto& c : cases) {
        ++id[5];
        LtSimDevice d = configured(id, kPlainProgramId, 4, 7);
        // The channel id goes in through its setter, the location as six raw bytes at offset 2 of
        // the same structure. Both are set before the device joins the network.
        d.config.setChannelId(c.channelId);
        (void)d.config.fromLonTalk(c.location, 2, 6);
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, d));
        DriverDevice& device = external(c.name, id);
        // readChannelId only has its result compared; the stored value is looked at after
        // checkChannelId.
        EXPECT_EQ(c.channelId, device.readChannelId()) << c.name;
        device.checkChannelId();
        EXPECT_EQ(c.channelId, device.getChannelId()) << c.name << ": stored without management service";
        device.readLocation();
        ASSERT_NE(nullptr, device.getCfg()->getMeta().getLocation()) << c.name;
        EXPECT_EQ(c.locationText, *device.getCfg()->getMeta().getLocation()) << c.name;
    }
}

TEST_F(OnLon1, ALocalDeviceWithoutApplicationAsksNobody) {
    // The simulated device is there and able to answer. An empty list of received messages then
    // shows that nothing was sent, not that nobody was listening.
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, configured(kPlainId, kPlainProgramId, 4, 7)));
    DriverDevice& local = s.addDevice(R"({"type":"/~/type/dev/LON","label":"L","uniqueId":")" + hexOf(kPlainId) +
                                      R"(","link":{"host":"/~/20",)" + channelLink(*lon) + "}," + domainAddress(4, 7) +
                                      "}");
    ASSERT_TRUE(local.isLocal());
    // The value -1 stands for no channel id: the device is local, but no host node runs that could
    // be asked.
    EXPECT_EQ(-1, local.readChannelId());
    // Messages travel on the stack's threads, so the network is drained before the list is read.
    // Without this a request still under way would go unnoticed.
    LtSimNetwork::drain();
    EXPECT_TRUE(testing::simDevice(LtUniqueId(kPlainId)).received.empty()) << "no traffic";
}

TEST_F(OnLon1, AnExternalRoutersTypeIsReadFromItsConfigurationByte) {
    DriverDevice* nearDoc = nullptr;
    DriverDevice* farDoc = nullptr;
    externalRouter(nearDoc, farDoc);
    // Overwrites the single byte at offset 0x37 of a simulated device's configuration structure
    // and leaves the rest as it was.
    auto setTypeByte = [](const uint8_t* id, uint8_t type) {
        testing::changeSimDevice(LtUniqueId(id), [&](LtSimDevice& d) { (void)d.config.fromLonTalk(&type, 0x37, 1); });
    };
    // Near and far bytes differ in each case, so the resulting mode tells which half was read.
    // With near 2 and far 3, Bridge means the near byte was used and Repeater the far one; in the
    // third case only the far byte 1 gives Learning.
    const struct {
        const char* name;
        uint8_t nearByte;
        uint8_t farByte;
        bool nearRefuses;
        bool fromFarDoc;
        const char* mode;
    } cases[] = {
        {"the near half's byte", 2, 3, false, false, "Bridge"},
        {"a far half is read through its near half", 2, 3, false, true, "Repeater"},
        {"near half refuses: once more through its far side", 2, 1, true, false, "Learning"},
        {"a byte outside the types: an empty text", 7, 3, false, false, ""},
    };
    for (const auto& c : cases) {
        setTypeByte(kNearId, c.nearByte);
        setTypeByte(kFarId, c.farByte);
        testing::changeSimDevice(LtUniqueId(kNearId), [&](LtSimDevice& d) {
            // The simulated device lives through all cases, so a refusal set for one has to be
            // cleared before the next.
            d.rejectedCodes.clear();
            if (c.nearRefuses) d.rejectedCodes.insert(0x6D);
        });
        // No case expects Configured, so a mode left over from here cannot pass. Both documents
        // are reset because the result is expected in both, whichever half was asked.
        nearDoc->setCfgValue("routerMode", std::string("Configured"));
        farDoc->setCfgValue("routerMode", std::string("Configured"));
        (c.fromFarDoc ? farDoc : nearDoc)->checkExternalRouterType();
        EXPECT_EQ(c.mode, nearDoc->getCfgString("routerMode")) << c.name;
        EXPECT_EQ(c.mode, farDoc->getCfgString("routerMode")) << c.name;
    }
}

TEST_F(OnLon1, TheDomainIsInstalledOnTheApplicationOrOverTheNetwork) {
    // The host interface's own entries were installed at its start; equal entries stay as they
    // are (a key, which the comparison leaves out, shows it), others are written anew.
    auto* app = ni->getHostNode();
    ASSERT_NE(nullptr, app);
    const uint8_t key[12] = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0};
    // Same domain, subnet 1 and node 120 as in the NI's document, but with a key. It is written
    // directly to the application, past the device, so the key is a mark that survives only if the
    // entry is not rewritten.
    LtDomainConfiguration marked(0, LtDomain(kDomainId, 1), key, 1, 120);
    ASSERT_EQ(LT_NO_ERROR, app->updateDomainConfiguration(0, marked));
    EXPECT_TRUE(ni->setInternalDomain(true));
    LtDomainConfiguration entry;
    ASSERT_EQ(LT_NO_ERROR, app->getDomainConfiguration(0, entry));
    uint8_t kept[12];
    entry.getKey(kept);
    EXPECT_EQ(0, std::memcmp(key, kept, 6)) << "equal entry untouched";
    // Subnet 2 makes the document differ from the installed entry. The rewrite replaces the whole
    // entry, and the marking key goes with it.
    ni->setSubnet(2);
    EXPECT_TRUE(ni->setInternalDomain(true));
    ASSERT_EQ(LT_NO_ERROR, app->getDomainConfiguration(0, entry));
    entry.getKey(kept);
    EXPECT_EQ(2, entry.getSubnet());
    EXPECT_NE(0, std::memcmp(key, kept, 6)) << "a different entry is written whole";
    EXPECT_EQ(LT_STATE_CONFIGURED, app->getModeAndState() & 0x07);

    // A far half is configured through its near half; a near half that its own address does
    // not reach is reached through the far side of its other half.
    DriverDevice* nearDoc = nullptr;
    DriverDevice* farDoc = nullptr;
    externalRouter(nearDoc, farDoc);
    // Only the document changes; the simulated far half still holds subnet 9. Finding 11 there
    // afterwards proves that the entry travelled to the device.
    farDoc->setSubnet(11);
    EXPECT_TRUE(farDoc->setInternalDomain(true));
    EXPECT_EQ(11, testing::simDevice(LtUniqueId(kFarId)).domains[0].getSubnet()) << "through the near half";
    // The test domain's byte is 0x42. With 0x43 the near half sits in another domain and no longer
    // answers to the address in its document.
    const uint8_t otherDomain[1] = {0x43};
    testing::changeSimDevice(LtUniqueId(kNearId), [&](LtSimDevice& d) {
        d.domains[0] = LtDomainConfiguration(0, LtDomain(otherDomain, 1), nullptr, 4, 1);
    });
    // The list is emptied so that its last entry below belongs to the near half's installation and
    // not to the earlier one.
    testing::changeSimDevice(LtUniqueId(kFarId), [](LtSimDevice& d) { d.received.clear(); });
    EXPECT_TRUE(nearDoc->setInternalDomain(true));
    const LtSimDevice nearDevice = testing::simDevice(LtUniqueId(kNearId));
    EXPECT_EQ(0x42, nearDevice.domains[0].getDomain().getData()[0]) << "installed through the other half";
    // The subnet was 4 before as well; the domain byte checked above is what shows the write.
    EXPECT_EQ(4, nearDevice.domains[0].getSubnet());
    const auto received = testing::simDevice(LtUniqueId(kFarId)).received;
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(0x7E, received.back().code) << "the second try: the other half's Neuron ID, far-side flag";
    EXPECT_EQ(0x63, received.back().data[0]);
}

TEST_F(OnLon1, GoingOnline) {
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, configured(kPlainId, kPlainProgramId, 4, 7)));
    // One device serves all the cases in turn, so the loop sets each condition anew. In the first
    // case the device stays offline although it would answer, and a status query is requested
    // instead.
    const struct {
        const char* name;
        bool standalone;
        bool byNeuronId;
        bool mute;
        bool busyCommand;
        bool online;
        bool queryRequested;
    } cases[] = {
        {"commission in error: a status query is asked for", true, true, false, true, false, true},
        {"standalone: the subnet is learnt", true, true, false, false, true, false},
        {"by Neuron ID", false, true, false, false, true, false},
        {"by subnet and node", false, false, false, false, true, false},
        {"no answer", false, true, true, false, false, false},
    };
    DriverDevice& device = external("D", kPlainId);
    for (const auto& c : cases) {
        LonDriverTestAccess::setManagementService(*s.f.driver, c.standalone);
        testing::changeSimDevice(LtUniqueId(kPlainId), [&](LtSimDevice& d) { d.mute = c.mute; });
        // An empty Neuron ID leaves the device only its subnet and node as an address.
        device.setNeuronId(c.byNeuronId ? NeuronId(kPlainId) : NeuronId());
        device.getStatusTimer().stop();
        // Starting from offline with the status timer stopped, an online state seen below comes
        // from tryGoOnline itself.
        device.setOnline(false);
        driver::CmdTableWrapper commands(&device.getCommandTable());
        (void)commands["queryStatus"].setDone();
        // The failed commission of the first case must not carry over into the later ones. The
        // hasCommand check leaves a table without that command alone.
        if (c.busyCommand) {
            (void)commands["commission"].setError("failed");
        } else if (commands.hasCommand("commission")) {
            (void)commands["commission"].setDone();
        }
        device.tryGoOnline();
        EXPECT_EQ(c.online, device.getOnline()) << c.name;
        EXPECT_EQ(c.queryRequested, device.isCommandRequested("queryStatus")) << c.name;
    }
}

TEST_F(OnLon1, RouterLinksThatNameNoOtherHalf) {
    DriverDevice& plain = external("P", kPlainId);
    DriverDevice& self = external("S", kNearId, R"(,"programId":"80:00:01:01:01:00:04:01")");
    // Without a check for this, a device would be taken for its own other half. The driver's
    // partner search has to come to the same result as the device's own.
    self.getCfgChangeable()->getMeta().getLink()["router"] = self.getUri().toString();
    plain.getCfgChangeable()->getMeta().getLink()["router"] = "/~/99999";
    EXPECT_EQ(nullptr, self.getRouterFar()) << "a link to the device itself";
    EXPECT_EQ(nullptr, plain.getRouterFar()) << "a link to a missing document";
    EXPECT_EQ(nullptr, s.f.driver->getRouterPartner(self));
}

TEST_F(OnLon1, AFarHalfBesideTheNiGetsANewChannelWithTheLowestFreeIdOfAnyType) {
    (void)s.addChannel("IP-852", R"("handle":1,"hardwareType":"Ethernet")");
    DriverDevice* nearDoc = nullptr;
    DriverDevice* farDoc = nullptr;
    externalRouter(nearDoc, farDoc);
    // The type path expected below ends in this subtype.
    farDoc->getCfgChangeable()->getMeta().setHardwareSubType("FT-10");
    // The far half's document was linked to the NI's channel when it was created, so this call has
    // to move it. Id 1 belongs to a channel of another type; counting only FT-10 channels would
    // wrongly give 1 instead of 3.
    farDoc->checkChannelId();
    auto* moved = dynamic_cast<DriverChannel*>(farDoc->getChannel());
    ASSERT_NE(nullptr, moved);
    EXPECT_NE(lon, moved) << "not beside the NI any more";
    EXPECT_EQ(3, moved->getChannelId()) << "ids 1 (IP-852) and 2 (FT-10) are taken";
    EXPECT_EQ("/~/type/channel/LON/FT-10", moved->getType());
    EXPECT_EQ(moved->getUri().toString(), farDoc->getChannelLink());
}

TEST_F(OnLon1, ReopeningAnInterfaceRestartsTheDevicesOfItsIfaceLink) {
    // One device names LON1 by its own "iface" link, one only through its channel.
    s.useTestResources();
    DriverDevice& byLink = s.addDevice(R"({"type":"/~/type/dev/LON/Maker/plain.xif","label":"ByLink","interface":"x",)"
                                       R"("link":{"iface":"/~/40"},)" + domainAddress(4, 20) + "}");
    DriverDevice& byChannel = s.addDevice(R"({"type":"/~/type/dev/LON/Maker/plain.xif","label":"ByChannel",)"
                                          R"("interface":"x","link":{)" + channelLink(*lon) + "}," +
                                          domainAddress(4, 21) + "}");
    // Creating a device already arms a delayed start. Clearing it makes a pending restart seen
    // below the work of reopenLtChannel.
    for (DriverDevice* d : {&byLink, &byChannel}) {
        d->getStartDelayTimer().stop();
        d->setRestartPending(false);
    }
    EXPECT_FALSE(s.f.driver->reopenLtChannel("LON1")) << "a device that ran nothing reports no stop";
    EXPECT_TRUE(byLink.isRestartPending());
    EXPECT_FALSE(byChannel.isRestartPending()) << "only the iface link counts";
    EXPECT_EQ(1, testing::refCountOf(s, "LON1")) << "the interface stays while a device names it";

    // Now both devices run a host node, so the second reopening has something to stop and returns
    // true.
    byLink.start();
    byChannel.start();
    ASSERT_NE(nullptr, byLink.getHostNode());
    EXPECT_TRUE(s.f.driver->reopenLtChannel("LON1"));
    // The node is stopped at once but not started again by the call; the restart waits 10000 ms on
    // the start delay timer.
    EXPECT_EQ(nullptr, byLink.getHostNode());
    EXPECT_TRUE(byLink.isRestartPending());
    EXPECT_EQ(10000, byLink.getStartDelayTimer().getMillis());
    EXPECT_NE(nullptr, byChannel.getHostNode()) << "untouched";
    // The armed restart is cancelled so that it cannot fire while the fixture is taken down.
    byLink.getStartDelayTimer().stop();
}

}  // namespace
}  // namespace tesk::lon_driver
