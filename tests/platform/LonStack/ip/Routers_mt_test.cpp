// Router halves of the stack between the in-process IP-852 segment and the simulated LON
// channel LON1: what they forward, the answers that come back, and the network's time scale.
// IP channels claim ports of 127.0.0.2 that the kernel chooses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/LonStack/LtDeviceStack.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtRoutingMap.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "platform/LonStack/ip/LtRouterApp.h"

namespace {

constexpr uint32_t kAddress = 0x7F000002;  // 127.0.0.2
const uint8_t kDomainId[1] = {0x42};
const uint8_t kOtherDomainId[1] = {0x43};
const uint8_t kDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x53};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(kAddress);
    ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    socklen_t l = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &l);
    ::close(fd);
    return ntohs(s.sin_port);
}

// A domain entry for table index 0 with a one-byte domain id and no key.
LtDomainConfiguration entry(const uint8_t* domain, int subnet, int node) {
    return LtDomainConfiguration(0, LtDomain(domain, 1), nullptr, subnet, node);
}

// A node that sends requests and records their answers; its callbacks run on the network's
// thread.
class Sender : public LtDeviceStack, public LtApplication {
public:
    // The code stays at -1 when no response came in, which keeps silence apart from every real
    // response code.
    struct Outcome {
        bool completed = false;
        bool success = false;
        int code = -1;
    };

    Sender(int index, LtLogicalChannel* channel) : LtDeviceStack(channel) {
        setDirectCallbackMode(true);
        const uint8_t pid[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
        // The constructor cannot return an error, so the registration result is kept for the
        // fixture to check. The node then takes subnet 1, node 1 and goes configured and online,
        // so it is ready to send once built.
        result = registerApplication(index, this, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 3, nullptr, LtProgramId(pid));
        (void)updateDomainConfiguration(0, entry(kDomainId, 1, 1));
        (void)goConfigured();
        (void)setOffline(false);
    }
    // Shuts the stack down while the mutex, condition and map still exist, because callbacks from
    // the network's thread use them.
    ~Sender() override { shutDown(); }

    // code and data as a request to the address; waits up to waitMs for the completion.
    Outcome request(const LtOutgoingAddress& address, int code, const std::vector<uint8_t>& data, int waitMs = 3000) {
        LtMsgOut* msg = msgAlloc();
        EXPECT_NE(nullptr, msg);
        if (msg == nullptr) return Outcome{};
        msg->getAddress() = address;
        msg->setServiceType(LT_REQUEST);
        msg->setCode(code);
        msg->setData(data.data(), static_cast<int>(data.size()));
        // Each request gets a new number, so an answer that comes after its wait has ended lands
        // in its own entry and not in that of the next request.
        const int tag = ++_nextTag;
        msg->setTag(new LtMsgTag(tag));
        EXPECT_EQ(LT_NO_ERROR, send(msg));
        // The mutex is taken after the send, so callbacks can run in the meantime. The wait tests
        // the completed flag first, which means a completion that came before it is not missed.
        std::unique_lock<std::mutex> lock(_mutex);
        _cond.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return _done[tag].completed; });
        // A copy made under the lock. After a timeout it still has completed at false.
        return _done[tag];
    }

    LtErrorType result;

private:
    void respArrives(LtMsgTag* tag, LtRespIn* response) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Just records the code. The waiting thread is woken by the completion, so the tag is left
        // alone here for msgCompletes to use.
        _done[tag->getIndex()].code = response->getCode();
    }
    void msgCompletes(LtMsgTag* tag, bool success) override {
        std::lock_guard<std::mutex> lock(_mutex);
        Outcome& o = _done[tag->getIndex()];
        o.completed = true;
        o.success = success;
        // The tag was allocated in request and is freed here, once its index has been used for the
        // last time.
        delete tag;
        _cond.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _cond;
    std::map<int, Outcome> _done;
    int _nextTag = 0;
};

LtOutgoingAddress toSubnetNode(int subnet, int node) {
    LtOutgoingAddress a;
    // 1024 is the transaction timer in milliseconds and 1 the number of retries, so a silent
    // target gets two tries.
    a.setSubnetNode(0, subnet, node, 1024, 1);
    return a;
}

// Joins two networks: the sender and the IP half each have a channel on the IP segment, while the
// LON half shares the simulated LON with a device at subnet 5, node 3. A request goes from the
// sender to the IP half, across to its partner and on to the device, and the answer takes the same
// way back.
struct RouterHalves : ::testing::Test {
    RouterHalves() {
        // The simulated network is static state shared by the whole process, so it is cleared
        // before the setup and again after it.
        LtSimNetwork::reset();
        // Unanswered requests end after their timers: a sixteenth of the time here.
        LtSimNetwork::setTimeScale(16);
        LtSimDevice device{LtUniqueId(kDeviceId), LtProgramId(kProgramId)};
        device.nodeState = LT_STATE_CONFIGURED;
        // The device is in the sender's domain but on subnet 5, while the sender is on subnet 1;
        // what a half does with the two decides whether they meet.
        device.domains[0] = entry(kDomainId, 5, 3);
        EXPECT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, device));
        senderChannel = std::make_unique<LtIpLogicalChannel>(1, kAddress, freePort(), nullptr, nullptr, 0, nullptr);
        ipChannel = std::make_unique<LtIpLogicalChannel>(11, kAddress, freePort(), nullptr, nullptr, 0, nullptr);
        lonChannel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        EXPECT_EQ(0, senderChannel->getStartError());
        EXPECT_EQ(0, ipChannel->getStartError());
        EXPECT_EQ(0, lonChannel->getStartError());
        sender = std::make_unique<Sender>(1, senderChannel.get());
        EXPECT_EQ(LT_NO_ERROR, sender->result);
        ipHalf = std::make_unique<LtRouterApp>(11, ipChannel.get(), 1);
        lonHalf = std::make_unique<LtRouterApp>(10, lonChannel.get(), 1);
        EXPECT_EQ(LT_NO_ERROR, ipHalf->getRegistrationResult());
        EXPECT_EQ(LT_NO_ERROR, lonHalf->getRegistrationResult());
        // Set in both directions: the IP half passes requests on through its partner, and the LON
        // half knows its way back.
        ipHalf->setPartner(lonHalf.get());
        lonHalf->setPartner(ipHalf.get());
    }
    ~RouterHalves() override {
        // The stacks go first because they were given plain pointers to the channels, which are
        // destroyed as members after this body. The network is reset once no stack uses it.
        ipHalf.reset();
        lonHalf.reset();
        sender.reset();
        LtSimNetwork::reset();
    }

    // A half in the domain with the type and a subnet table that forwards only subnet.
    static void setUp(LtRouterApp& half, const uint8_t* domain, int node, int type, int forwardedSubnet, bool configured,
                      bool online) {
        (void)half.updateDomainConfiguration(0, entry(domain, 1, node));
        half.setRouterType(type);
        LtRoutingMap map;
        // Both tables are cleared explicitly, so a half forwards just what the next line allows.
        std::memset(map.subnets, 0, sizeof map.subnets);
        std::memset(map.groups, 0, sizeof map.groups);
        // One bit per subnet, lowest bit first: subnet 5 is bit 5 of byte 0, value 0x20. With -1
        // the table stays empty.
        if (forwardedSubnet >= 0) map.subnets[forwardedSubnet / 8] |= static_cast<uint8_t>(1u << (forwardedSubnet % 8));
        (void)half.setRoute(0, true, map);
        (void)(configured ? half.goConfigured() : half.goUnconfigured());
        (void)half.setOffline(!online);
    }

    std::unique_ptr<LtIpLogicalChannel> senderChannel;
    std::unique_ptr<LtIpLogicalChannel> ipChannel;
    std::unique_ptr<LtLtLogicalChannel> lonChannel;
    std::unique_ptr<Sender> sender;
    std::unique_ptr<LtRouterApp> ipHalf;
    std::unique_ptr<LtRouterApp> lonHalf;
};

TEST_F(RouterHalves, WhatAHalfForwardsByTypeTableDomainAndState) {
    const struct {
        const char* name;
        int type;
        int tableSubnet;          // the one subnet the receiving half's table forwards (-1: none)
        bool otherDomain;         // the halves are in a domain the request is not in
        bool receiverConfigured;  // the IP half
        bool partnerOnline;       // the LON half
        bool uniqueIdSubnet0;     // addressed by Neuron ID with subnet 0 instead of 5/3
        bool answered;
    } cases[] = {
        {"configured, subnet in the table", LT_CONFIGURED_ROUTER, 5, false, true, true, false, true},
        {"configured, another subnet in the table", LT_CONFIGURED_ROUTER, 6, false, true, true, false, false},
        {"configured, by Neuron ID with subnet 0", LT_CONFIGURED_ROUTER, -1, false, true, true, true, true},
        {"configured, other domain", LT_CONFIGURED_ROUTER, 5, true, true, true, false, false},
        {"learning, empty table", LT_LEARNING_ROUTER, -1, false, true, true, false, true},
        {"learning, other domain", LT_LEARNING_ROUTER, -1, true, true, true, false, false},
        {"bridge, empty table", LT_BRIDGE, -1, false, true, true, false, true},
        {"bridge, other domain", LT_BRIDGE, -1, true, true, true, false, false},
        {"repeater, other domain", LT_REPEATER, -1, true, true, true, false, true},
        {"repeater, receiving half unconfigured", LT_REPEATER, -1, false, false, true, false, false},
        {"repeater, partner offline", LT_REPEATER, -1, false, true, false, false, false},
    };
    // All cases run on the same two halves, so setUp rewrites domain, type, table and state each
    // time and nothing carries over from the case before.
    for (const auto& c : cases) {
        const uint8_t* domain = c.otherDomain ? kOtherDomainId : kDomainId;
        setUp(*ipHalf, domain, 20, c.type, c.tableSubnet, c.receiverConfigured, true);
        // The LON half's table is empty in every case, yet the first case is answered. The
        // receiving half's table decides about the request, and the answer does not need an entry
        // for the sender's subnet.
        setUp(*lonHalf, domain, 21, c.type, -1, true, c.partnerOnline);
        // The counter keeps running across the cases, so each one is judged by its increase.
        const uint64_t before = ipHalf->getForwardCount();
        LtOutgoingAddress address = toSubnetNode(5, 3);
        // Replaces the subnet and node address. Subnet 0 names no table entry, and a configured
        // router is expected to forward it even with an empty table.
        if (c.uniqueIdSubnet0) address.setUniqueId(0, 0, LtUniqueId(kDeviceId), 1024, 1);
        const Sender::Outcome o = sender->request(address, 0x51, {});
        EXPECT_TRUE(o.completed) << c.name;
        EXPECT_EQ(c.answered, o.success) << c.name;
        // A request 0x51 is answered with 0x31, which is its low five bits 0x11 plus 0x20. Without
        // an answer the code is still the initial -1.
        EXPECT_EQ(c.answered ? 0x31 : -1, o.code) << c.name << ": the device's answer comes back";
        EXPECT_EQ(before + (c.answered ? 1 : 0), ipHalf->getForwardCount()) << c.name;
        // The answer passes through the LON half without raising its counter, so the counters tell
        // about forwarded requests alone.
        EXPECT_EQ(0u, lonHalf->getForwardCount()) << c.name << ": answers travel with their request";
    }
}

TEST_F(RouterHalves, AFarSideRequestIsAnsweredByThePartnerAndNodesOnTheSegmentMeetDirectly) {
    setUp(*ipHalf, kDomainId, 20, LT_REPEATER, -1, true, true);
    setUp(*lonHalf, kDomainId, 21, LT_REPEATER, -1, true, true);
    LtOutgoingAddress toIpHalf;
    toIpHalf.setSubnetNode(0, 1, 20, 1024, 1);
    // A router table query (domain 0, subnets, quarter 0) through the IP half reaches the LON
    // half's table; a repeater's halves are not even configured routers.
    LtRoutingMap map;
    std::memset(map.subnets, 0, sizeof map.subnets);
    // Gives the LON half a table of its own for the query to read; the IP half's table is still
    // empty from setUp.
    map.subnets[0] = 0xA5;
    (void)lonHalf->setRoute(0, true, map);
    // Code 0x7E wraps another command, here 0x7B. The answer 0x3B is the low five bits of 0x7B,
    // 0x1B, plus 0x20, so it belongs to the inner command and not to the wrapper.
    Sender::Outcome far = sender->request(toIpHalf, 0x7E, {0x7B, 0x00});
    EXPECT_EQ(0x3B, far.code) << "the partner's table answers";
    // The same address without the 0x7E wrapper stays with the IP half, which replies like any
    // other node.
    Sender::Outcome own = sender->request(toIpHalf, 0x51, {});
    EXPECT_EQ(0x31, own.code) << "the IP half answers for itself on the IP-852 segment";

    ipHalf->setPartner(nullptr);
    // 0x1E is the low five bits of 0x7E without the added 0x20: the wrapper itself is turned down,
    // and the inner 0x51 is not answered.
    EXPECT_EQ(0x1E, sender->request(toIpHalf, 0x7E, {0x51}).code) << "a half without partner refuses";
}

TEST_F(RouterHalves, TheIpSegmentIsNoLonInterfaceAndTheTimeScaleShortensEveryTimer) {
    // The IP segment has an interface name in the simulation, but opening a LON channel on it must
    // fail as if the interface did not exist.
    LtLtLogicalChannel onIpSegment(LtSimNetwork::IP852_INTERFACE, nullptr, nullptr, true, false);
    EXPECT_EQ(LT_INTERFACE_NOT_FOUND, onIpSegment.getStartError());
    EXPECT_EQ(154, ipChannel->getXcvrId());

    LtSimDevice device;
    ASSERT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), device));
    // Changes a local copy; the simulated device falls silent once setDevice writes the copy back.
    device.mute = true;
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    setUp(*ipHalf, kDomainId, 20, LT_REPEATER, -1, true, true);
    setUp(*lonHalf, kDomainId, 21, LT_REPEATER, -1, true, true);
    LtOutgoingAddress slow;
    // Unscaled, four tries of 1024 ms take 4096 ms and would outlast the 2000 ms wait below.
    // Divided by 16 they take 256 ms, so the request can end in time only if the scale is applied.
    slow.setSubnetNode(0, 5, 3, 1024, 3);  // four tries of a second each, unscaled
    const Sender::Outcome o = sender->request(slow, 0x51, {}, 2000);
    EXPECT_TRUE(o.completed) << "the scaled timers end the request within the wait";
    // Completed without success means the stack gave up by itself; a wait that ran out would have
    // left completed at false.
    EXPECT_FALSE(o.success);
}

}  // namespace
