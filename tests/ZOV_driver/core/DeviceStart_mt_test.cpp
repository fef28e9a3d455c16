// Starting and stopping what the driver runs for its devices, on the stack stand-in's
// simulated network: the local network interface, internal devices, remote network interfaces
// and router pairs, read back from the stack's nodes and the simulated devices. The stack's
// threads answer the requests. The local NI of the IP-852 tests claims the default port 1628
// of 127.0.0.2 (the test program holds the lock of that port).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../support/LogCapture.h"
#include "../../support/SimDevices.h"
#include "StackFixture.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtRoutingMap.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "platform/LonStack/ip/LtRouterApp.h"
#include "tesk/schema/Device.h"

namespace tesk::lon_driver {
namespace {

using testing::StackFixture;

using testing::addLonDevice;
using testing::channelLink;
using testing::domainAddress;
using testing::kDomainId;
using testing::kLonDeviceId;
using testing::queryStatus;
using testing::refCountOf;

TEST(DeviceStart, TheIpLocalNiRunsTheHostInterfaceOnTheInterfaceOfItsAddress) {
    StackFixture s;
    // The document names only the address record; the interface name lo expected below has to be
    // found from 127.0.0.1.
    s.cacheNiface(30, "127.0.0.1");
    DriverChannel& channel = s.addChannel("IP-70", R"("hardwareType":"Ethernet","link":{"niface":"/~/30"})");
    DriverDevice& ni = s.addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","link":{"niface":"/~/30",)" +
                                   channelLink(channel) + "}," + domainAddress(1, 120) + "}");
    ni.start();
    auto* node = dynamic_cast<HostNI*>(ni.getHostNode());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(LT_NO_ERROR, node->getRegistrationResult());
    EXPECT_TRUE(ni.getOnline());
    EXPECT_EQ("lo", ni.getStartedIfaceName());
    // The channel belongs to the device here, unlike a LON interface's, which the driver shares
    // out among its users by reference count.
    auto* own = dynamic_cast<LtLtLogicalChannel*>(ni.getOwnChannel());
    ASSERT_NE(own, nullptr) << "an IzoT interface is the device's own channel";
    EXPECT_EQ("izot", own->getLinkType());
    EXPECT_EQ("lo", own->getName());
    LtDomainConfiguration installed;
    ASSERT_EQ(LT_NO_ERROR, node->getDomainConfiguration(0, installed));
    // Entry 0 on the node has to repeat the document's address: the test domain, subnet 1, node
    // 120, no key.
    EXPECT_TRUE(installed.equals(LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 120), true));
    // The mask keeps the low three bits, which hold the state; the upper bits are left out of the
    // comparison.
    EXPECT_EQ(LT_STATE_CONFIGURED, node->getModeAndState() & 0x07);
    EXPECT_FALSE(node->isOffline());

    ni.start();
    // Comparing the pointer shows that the node was kept and not replaced by an equal one.
    EXPECT_EQ(node, ni.getHostNode()) << "a second start on the same interface changes nothing";
    // stop returns whether anything was running, so the same call gives true here and false when
    // repeated.
    EXPECT_TRUE(ni.stop());
    EXPECT_EQ(nullptr, ni.getHostNode());
    EXPECT_EQ("", ni.getStartedIfaceName());
    EXPECT_FALSE(ni.stop()) << "nothing ran any more";
}

TEST(DeviceStart, AnInternalDeviceRunsAHostNodeOnTheBorrowedLonChannel) {
    // Each round builds its own fixture, so neither the fault nor the channel count of one round
    // reaches the other.
    for (bool held : {false, true}) {
        StackFixture s;
        s.useTestResources();
        DriverChannel& channel = s.addLon1Channel();
        // Another program holds the interface: the node's registration says so.
        if (held) {
            // The fault has to be set before the start, since the node meets it when it registers
            // on the interface.
            ASSERT_TRUE(LtSimNetwork::setInterfaceFaults(LtSimNetwork::DEFAULT_INTERFACE, false, false, true));
        }
        DriverDevice& device = s.addDevice(R"({"type":"/~/type/dev/LON/Maker/plain.xif","label":"Pump","interface":"LON1",)"
                                           R"("link":{)" + channelLink(channel) + "}," + domainAddress(3, 4) + "}");
        device.start();
        if (held) {
            // A failed registration must leave nothing behind: no node, no reference on LON1, the
            // device offline. The portConflict status is what remains to tell the reason.
            EXPECT_EQ(nullptr, device.getHostNode());
            EXPECT_TRUE(device.hasStatus("portConflict", true));
            EXPECT_FALSE(device.getOnline());
            EXPECT_EQ(0, refCountOf(s, "LON1")) << "the channel went back with the node";
            continue;
        }
        auto* node = dynamic_cast<HostDevice*>(device.getHostNode());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(0, node->getRegistrationResult());
        EXPECT_EQ(nullptr, device.getOwnChannel()) << "a LON interface's channel is the driver's";
        EXPECT_EQ(1, refCountOf(s, "LON1"));
        // The node works on the very channel object in the driver's table, not on a second one for
        // the same interface.
        EXPECT_EQ(LonDriverTestAccess::channels(*s.f.driver).at("LON1").channel.get(), node->getChannel());
        EXPECT_TRUE(device.getOnline());
        EXPECT_FALSE(device.hasStatus("portConflict", true));
        EXPECT_EQ("LON1", device.getStartedIfaceName());
        EXPECT_EQ(device.getNeuronId(), node->getNeuronId()) << "the node runs with the device's Neuron ID";
        // With a node running, the id comes from that node, and 0 is a valid answer. It differs
        // from the -1 of a local device that runs nothing.
        EXPECT_EQ(0, device.readChannelId()) << "from the node's own configuration";
        EXPECT_TRUE(device.stop());
        // The node held the only reference, so stopping it brings the count from 1 to 0.
        EXPECT_EQ(0, refCountOf(s, "LON1")) << "the last user closed the channel";
    }
}

// The kinds of devices the driver runs, each on the interfaces a device can resolve: what runs
// afterwards, on which channel, and whether the start is tried again.
TEST(DeviceStart, KindsOnInterfaces) {
    // The kind is chosen through the type path of the document; nothing else in the document
    // differs between the kinds.
    enum Kind { NI, INTERNAL, RNI };
    // An RNI runs no host node, so NONE is its normal result and does not by itself mean a failed
    // start.
    enum App { NONE, HOST_NI, HOST_DEVICE };
    // BORROWED is a driver channel counted by references, the two OWN values a channel object held
    // by the device. A channel object whose start failed counts as NO_CHANNEL.
    enum Chan { NO_CHANNEL, BORROWED, OWN_IZOT, OWN_IP };
    // The names from LON1 to IP_PORT_0 are interfaces that can work, the later ones each carry one
    // obstacle. LO is the exception for an RNI, which gets no channel there.
    enum Iface { LON1, LO, IP_PORT_0, IP_PORT_CONFLICT, IP_NO_NEURON_ID, IP_127_0_0_1, UNKNOWN_NAME, CLOSED_LINK };
    const struct {
        const char* name;
        Kind kind;
        Iface iface;
        App app;
        Chan channel;
        bool retry;
        const char* logged;  // a line of the start, or null
    } cases[] = {
        {"NI on LON1", NI, LON1, HOST_NI, BORROWED, false, "Start an NI with the following parameter:"},
        {"internal on LON1", INTERNAL, LON1, HOST_DEVICE, BORROWED, false, "Start an Lta Device with the following parameter:"},
        {"RNI on LON1", RNI, LON1, NONE, BORROWED, false, "Start an RNI with the following parameter:"},
        {"NI on lo", NI, LO, HOST_NI, OWN_IZOT, false, "DriverDevice::startNI with interface lo has error: 0"},
        {"internal on lo", INTERNAL, LO, HOST_DEVICE, OWN_IZOT, false, "Channel Start error: 0"},
        {"RNI on lo: no channel", RNI, LO, NONE, NO_CHANNEL, true, "Channel Start error: 1"},
        {"NI, port 0 takes a free port", NI, IP_PORT_0, HOST_NI, OWN_IP, false, "Start an IP NI Device"},
        {"internal, port 0 takes a free port", INTERNAL, IP_PORT_0, HOST_DEVICE, OWN_IP, false, "Start an IP Lta Device"},
        {"RNI, port 0 takes a free port", RNI, IP_PORT_0, NONE, OWN_IP, false, "IpAddress:\t127.0.0.2"},
        {"NI, port held by another device", NI, IP_PORT_CONFLICT, NONE, NO_CHANNEL, true, "Channel Start error: 1"},
        {"internal, invalid Neuron ID", INTERNAL, IP_NO_NEURON_ID, NONE, NO_CHANNEL, true, "Channel Start error: 1"},
        {"NI on 127.0.0.1", NI, IP_127_0_0_1, NONE, NO_CHANNEL, true, "Channel Start error: 1"},
        {"NI, unknown interface", NI, UNKNOWN_NAME, NONE, NO_CHANNEL, true, "could not be created"},
        {"internal, closed link", INTERNAL, CLOSED_LINK, NONE, NO_CHANNEL, true, "Can't open interface: LON1"},
    };
    for (const auto& c : cases) {
        StackFixture s;
        // 700 differs from the default of 5000, so the delay checked below can only come from the
        // option.
        s.useTestResources({{"startRetryMs", "700"}});
        s.cacheIface(40, LtSimNetwork::DEFAULT_INTERFACE);
        s.cacheIface(41, "LON9");
        s.cacheNiface(30, "127.0.0.1");
        s.cacheNiface(31, "127.0.0.2");
        DriverChannel* channel = nullptr;
        std::string address = domainAddress(3, 4);
        switch (c.iface) {
            // Both use the same channel document. CLOSED_LINK differs only through the fault set
            // on the interface further down.
            case LON1:
            case CLOSED_LINK: channel = &s.addChannel("FT-10", R"("link":{"iface":"/~/40"})"); break;
            // Record 41 names LON9, which the driver cannot create a channel for.
            case UNKNOWN_NAME: channel = &s.addChannel("FT-10", R"("link":{"iface":"/~/41"})"); break;
            case LO: channel = &s.addChannel("IP-70", R"("hardwareType":"Ethernet","link":{"niface":"/~/30"})"); break;
            case IP_127_0_0_1:
                channel = &s.addChannel("IP-852", R"("hardwareType":"Ethernet","link":{"niface":"/~/30"})");
                address = domainAddress(3, 4, R"("ipPort":)" + std::to_string(testing::freeIpPort()));
                break;
            case IP_PORT_0:
                channel = &s.addChannel("IP-852", R"("hardwareType":"Ethernet","link":{"niface":"/~/31"})");
                address = domainAddress(3, 4, R"("ipPort":0)");
                break;
            default:
                channel = &s.addChannel("IP-852", R"("hardwareType":"Ethernet","link":{"niface":"/~/31"})");
                // Serves the port conflict and the missing Neuron ID. Address and port are usable
                // by themselves, so the start fails only through the obstacle added after this
                // switch.
                address = domainAddress(3, 4, R"("ipPort":)" + std::to_string(testing::freeIpPort()));
                break;
        }
        const char* type = c.kind == NI ? "/~/type/dev/LON/NI/local.json"
                           : c.kind == RNI ? "/~/type/dev/LON/RNI"
                                           : "/~/type/dev/LON/Maker/plain.xif";
        const std::string meta = R"({"type":")" + std::string(type) + R"(","label":"D","interface":"x","link":{)" +
                                 channelLink(*channel) + "}," + address + "}";
        DriverDevice& device = s.addDevice(meta);
        if (c.iface == IP_PORT_CONFLICT) {
            // A device of the same channel has the port already.
            DriverDevice& holder = s.addDevice(R"({"type":"/~/type/dev/LON/Maker/plain.xif","label":"H","interface":"x",)"
                                               R"("link":{)" + channelLink(*channel) + "}," + address + "}");
            (void)holder;
        }
        // The id is taken away after creation, because a device whose document names none is given
        // one.
        if (c.iface == IP_NO_NEURON_ID) device.setNeuronId(NeuronId());
        LtLtLogicalChannel* other = nullptr;
        if (c.iface == CLOSED_LINK) {
            // The interface is opened first and its link closed afterwards, so the device finds a
            // channel that exists but cannot be used. This reference belongs to the test and is
            // given back at the end of the round.
            other = s.f.driver->openLtChannel(LtSimNetwork::DEFAULT_INTERFACE, true, false);
            ASSERT_NE(other, nullptr);
            ASSERT_TRUE(LtSimNetwork::setInterfaceFaults(LtSimNetwork::DEFAULT_INTERFACE, true, false, false));
        }
        // The creation armed the delayed start: it fires.
        ASSERT_TRUE(device.isRestartPending()) << c.name;
        // The timer is stopped and its handler called by hand. The start then runs inside the log
        // capture and at a known moment, not whenever 700 ms or another delay has passed.
        device.getStartDelayTimer().stop();
        const std::string log = testing::debugLog([&] { device.onTimer(device.getStartDelayTimer()); });
        const App app = dynamic_cast<HostNI*>(device.getHostNode()) != nullptr       ? HOST_NI
                        : dynamic_cast<HostDevice*>(device.getHostNode()) != nullptr ? HOST_DEVICE
                                                                                     : NONE;
        EXPECT_EQ(c.app, app) << c.name;
        // The device's own channel is looked at first, and it counts only with start error 0. The
        // driver's reference count is asked only when the device has no own channel of either
        // class.
        Chan chan = NO_CHANNEL;
        if (auto* ip = dynamic_cast<LtIpLogicalChannel*>(device.getOwnChannel())) {
            chan = ip->getStartError() == 0 ? OWN_IP : NO_CHANNEL;
        } else if (auto* izot = dynamic_cast<LtLtLogicalChannel*>(device.getOwnChannel())) {
            chan = izot->getStartError() == 0 ? OWN_IZOT : NO_CHANNEL;
        } else if (refCountOf(s, "LON1") > (other != nullptr ? 1 : 0)) {
            // The test's own reference must not count: with the interface opened above the count
            // has to exceed 1, otherwise 0.
            chan = BORROWED;
        }
        EXPECT_EQ(c.channel, chan) << c.name;
        if (c.iface == IP_PORT_0) {
            ASSERT_NE(nullptr, dynamic_cast<LtIpLogicalChannel*>(device.getOwnChannel())) << c.name;
            EXPECT_EQ(1628, dynamic_cast<LtIpLogicalChannel*>(device.getOwnChannel())->getPort()) << c.name;
        }
        // A retry needs both the pending mark and a running timer; the mark alone would never lead
        // to a start.
        EXPECT_EQ(c.retry, device.isRestartPending() && device.getStartDelayTimer().getRunning()) << c.name;
        if (c.retry) {
            EXPECT_EQ(700, device.getStartDelayTimer().getMillis()) << c.name << ": the option's delay";
        }
        EXPECT_EQ(c.app != NONE && c.kind != RNI, device.getOnline()) << c.name << ": an RNI is never online by its start";
        EXPECT_NE(std::string::npos, log.find(c.logged)) << c.name << "\n" << log;
        if (c.iface == UNKNOWN_NAME) {
            // An unknown name fails when the channel is created, before any attempt to open it, so
            // the message of a closed link must be absent.
            EXPECT_EQ(std::string::npos, log.find("Can't open interface")) << c.name;
        }
        device.getStartDelayTimer().stop();
        // Gives back the reference taken for the closed link.
        if (other != nullptr) (void)s.f.driver->closeLtChannel(other);
    }
}

TEST(DeviceStart, TheInterfaceFileOfATypePathStaysInTheResourceFolder) {
    // The type path doubles as the path of the interface file. A path that leads out of the
    // resource folder, by parent steps or from the root, has to end as an empty file name in the
    // log.
    const struct {
        const char* name;
        const char* type;
        const char* logged;
    } cases[] = {
        {"inside", "/~/type/dev/LON/Maker/plain.xif", "type/dev/LON/Maker/plain.xif'"},
        {"parent folders", "/~/type/../../../etc/hosts", "XIF File:\t''"},
        {"absolute", "/~//etc/hosts", "XIF File:\t''"},
    };
    for (const auto& c : cases) {
        StackFixture s;
        s.useTestResources();
        DriverChannel& channel = s.addLon1Channel();
        DriverDevice& device = s.addDevice(R"({"type":")" + std::string(c.type) + R"(","label":"F","interface":"x",)"
                                           R"("link":{)" + channelLink(channel) + "}," + domainAddress(3, 5) + "}");
        // The log line is the evidence here. The closing quote in the expected text pins the end
        // of the path, so extra characters after plain.xif would not match.
        const std::string log = testing::logOf(base::Logger::INFO, [&] { device.start(); });
        EXPECT_NE(std::string::npos, log.find(c.logged)) << c.name << "\n" << log;
    }
}

TEST(DeviceStart, TheDelayedStartsFollowTheOption) {
    StackFixture s;
    s.useTestResources({{"startDelayMs", "300"}});
    DriverChannel& channel = s.addLon1Channel();
    DriverDevice& device = s.addDevice(R"({"type":"/~/type/dev/LON","label":"O","interface":"x","link":{)" +
                                       channelLink(channel) + "}," + domainAddress(3, 6) + "}");
    EXPECT_TRUE(device.isRestartPending());
    // The device was never started by the test; creating its document is enough to arm the timer
    // with the option's 300 ms.
    EXPECT_EQ(300, device.getStartDelayTimer().getMillis()) << "the creation's delayed start";
    // The options are replaced while the driver exists, and the getters answer with the new state.
    // The text cannot be read as a number, so 1000 applies; the retry delay is not given at all
    // and shows its default of 5000.
    s.useTestResources({{"startDelayMs", "not a number"}});
    EXPECT_EQ(1000, s.f.driver->getStartDelayMs()) << "an unusable value keeps the default";
    EXPECT_EQ(5000, s.f.driver->getStartRetryMs());
    device.getStartDelayTimer().stop();
}

// Members are initialised in the order they are declared, not in the order of the list. The
// fixture must come first because the setup builds its documents in it, and the three pointers are
// copies taken from the finished setup.
struct Ip852 : ::testing::Test {
    Ip852() : setup(s, "", "", true), ni(setup.ni), lonHalf(setup.lonHalf), ipHalf(setup.ipHalf) {}

    StackFixture s;
    testing::Ip852Setup setup;
    DriverDevice* ni;
    DriverDevice* lonHalf;
    DriverDevice* ipHalf;
};

TEST_F(Ip852, TheNiReachesALonDeviceThroughTheRouterPair) {
    ni->start();
    ASSERT_NE(nullptr, ni->getHostNode());
    auto* niChannel = dynamic_cast<LtIpLogicalChannel*>(ni->getOwnChannel());
    ASSERT_NE(niChannel, nullptr);
    EXPECT_EQ(1628, niChannel->getPort()) << "the NI takes the default port";
    // The address as a number with its first part in the highest byte: 0x7F is 127 and the last
    // byte is 2, hence 127.0.0.2.
    EXPECT_EQ(0x7F000002u, niChannel->getIpAddress());
    EXPECT_EQ("127.0.0.2", ni->getCfgString("ipAddress"));
    // The same query is made three times in this test: without a router, with it, and after its
    // removal. Only the middle one may succeed, which shows that the answer depends on the pair.
    EXPECT_FALSE(queryStatus(5, 3)) << "no router yet";

    ipHalf->start();  // from the IP half: the pair starts on its LON half
    LtRouterApp* nearApp = lonHalf->getRouterApp();
    LtRouterApp* farApp = ipHalf->getRouterApp();
    ASSERT_NE(nearApp, nullptr);
    ASSERT_NE(farApp, nullptr);
    // The two applications must be joined to each other, or a message taken in by one half would
    // have no way out on the other side.
    EXPECT_EQ(farApp, nearApp->getPartner());
    auto* farChannel = dynamic_cast<LtIpLogicalChannel*>(ipHalf->getOwnChannel());
    ASSERT_NE(farChannel, nullptr);
    // The NI already has 1628 on the same address, so the router's IP half needs a port of its
    // own.
    EXPECT_EQ(1627, farChannel->getPort());
    // The NI runs on its IP channel, so this one reference comes from the LON half.
    EXPECT_EQ(1, refCountOf(s, "LON1"));
    // The LON device reads no bindings: a new router of the standalone driver goes by its tables.
    EXPECT_EQ("Configured", lonHalf->getCfgString("routerMode"));
    EXPECT_EQ(LT_CONFIGURED_ROUTER, nearApp->getRouterType());
    EXPECT_EQ(LT_CONFIGURED_ROUTER, farApp->getRouterType());
    EXPECT_TRUE(lonHalf->getOnline());
    EXPECT_TRUE(ipHalf->getOnline());
    EXPECT_EQ("LON1", lonHalf->getStartedIfaceName());
    EXPECT_EQ("127.0.0.2", ipHalf->getStartedIfaceName());
    // The subtype may be absent, in which case the pointer is null; an empty text then makes the
    // comparison fail instead of crashing the test.
    auto subTypeOf = [](const DriverDevice& d) {
        const std::string* t = d.getCfg()->getMeta().getHardwareSubType();
        return t != nullptr ? *t : std::string();
    };
    EXPECT_EQ("IP-852", subTypeOf(*ipHalf)) << "each half takes its channel's transceiver";
    EXPECT_EQ("TP_FT-10", subTypeOf(*lonHalf));

    // Read just before the query, so that earlier traffic does not matter. One query has to raise
    // the IP half's count by exactly one.
    const uint64_t forwarded = farApp->getForwardCount();
    EXPECT_TRUE(queryStatus(5, 3)) << "the LON device answers through the pair";
    EXPECT_EQ(forwarded + 1, farApp->getForwardCount());
    // The device's own record confirms that the query arrived on the LON side and was not answered
    // by something nearer.
    LtSimDevice lonDevice = testing::simDevice(LtUniqueId(kLonDeviceId));
    ASSERT_FALSE(lonDevice.received.empty());
    EXPECT_EQ(0x51, lonDevice.received.back().code);

    // Deleting a half stops both.
    ipHalf->onDelete();
    EXPECT_EQ(nullptr, lonHalf->getRouterApp());
    EXPECT_EQ(nullptr, ipHalf->getRouterApp());
    EXPECT_EQ(nullptr, ipHalf->getOwnChannel());
    EXPECT_EQ(0, refCountOf(s, "LON1"));
    EXPECT_FALSE(lonHalf->getOnline());
    EXPECT_FALSE(queryStatus(5, 3));
}

}  // namespace
}  // namespace tesk::lon_driver
