/*
 * Tests the retry logic of one request transaction against an invented clock, then the channel
 * listener against peers on loopback UDP ports. The fixture binds the listener's socket, gives it
 * a message queue for its updates and registers routers whose port is a peer's, so whatever is
 * sent to a router can be read from that peer. Tests enter through DoUICommand for commands,
 * DoTransCheck for time-outs and ParseRxd for received packets. They then compare the peer's
 * traffic, the router's fields, the posted updates and the captured log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ListenerPeer_testutil.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CDevTrans.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "platform/LonStack/ip/LtIpChanMembers.h"
#include "platform/LonStack/ip/LtIpChanRouting.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "platform/LonStack/ip/LtIpPktHeader.h"
#include "support/LogCapture.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

using namespace tesk::lon_ltip_config_server;
using cfgsrv_test::kLoopback;
using cfgsrv_test::Peer;
using cfgsrv_test::typesOf;
using tesk::base::Logger;
using tesk::testing::logOf;

namespace {

// Steps a transaction through its schedule: each entry is the wait before the next check
// and whether that check resends.
struct Step {
    uint32_t waitMs;
    bool resend;
};

// Moves a virtual clock from the last send to each deadline in turn, so no real time passes. Every
// deadline is probed twice: one millisecond early, where nothing may be resent, and exactly on
// time. The loop ends early once m_expectedType is 0, which marks a transaction that was given up.
std::vector<Step> schedule(CDevTrans& t, int steps) {
    std::vector<Step> out;
    uint32_t now = t.m_lastSend;
    for (int i = 0; i < steps && (t.m_expectedType != 0); ++i) {
        // Read before the checks, because a check that resends moves the transaction on to its
        // next wait.
        const uint32_t wait = t.WaitTime();
        EXPECT_FALSE(t.CheckTimeout(now + wait - 1)) << "step " << i << " resent early";
        now += wait;
        out.push_back({wait, t.CheckTimeout(now)});
    }
    return out;
}

}  // namespace

TEST(CDevTransTest, NormalAndNotifiedRetrySchedules) {
    const sockaddr_in to{};
    const uint8_t payload[24] = {0, 24, 1, PKTTYPE_REQDEVCONFIG};

    CDevTrans normal;
    normal.XStart(payload, sizeof payload, to, PKTTYPE_DEVCONFIGURE, 7);
    const auto n = schedule(normal, 10);
    // The waits grow by one second and add up to 20 s. The first four end in a resend and the
    // fifth ends the transaction, hence the i < 4 below.
    const std::vector<uint32_t> waits{2000, 3000, 4000, 5000, 6000};
    ASSERT_EQ(waits.size(), n.size());
    for (size_t i = 0; i < n.size(); ++i) {
        EXPECT_EQ(waits[i], n[i].waitMs) << i;
        EXPECT_EQ(i < 4, n[i].resend) << i;
    }
    EXPECT_EQ(1, normal.m_failed);
    EXPECT_EQ(0, normal.m_expectedType);
    EXPECT_TRUE(normal.m_payload.empty());

    // A notified router: seven tries 6 s apart, the four quick ones, then every 30 s for good,
    // flagged failed from the last quick try on.
    CDevTrans notified;
    notified.XStart(payload, sizeof payload, to, PKTTYPE_DEVCONFIGURE, 7);
    notified.m_retryPhase = 1;
    // Eleven retries cover the seven 6 s waits plus the four quick ones of 2, 3, 4 and 5 s. The
    // last three of the 14 steps then show the 30 s wait repeating.
    notified.m_retriesLeft = 11;
    const auto l = schedule(notified, 14);
    const std::vector<uint32_t> longWaits{6000, 6000, 6000, 6000, 6000, 6000, 6000, 2000, 3000, 4000, 5000, 30000, 30000, 30000};
    ASSERT_EQ(longWaits.size(), l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(longWaits[i], l[i].waitMs) << i;
        EXPECT_TRUE(l[i].resend) << i;
    }
    EXPECT_EQ(1, notified.m_failed);
    // The expected type survives although the failed flag is set, unlike in the normal schedule.
    // That is also why schedule() could run through all 14 steps.
    EXPECT_EQ(PKTTYPE_DEVCONFIGURE, notified.m_expectedType);
}

TEST(CDevTransTest, MatchByTypeOrRequestId) {
    const sockaddr_in to{};
    const uint8_t payload[20] = {};
    struct Case {
        const char* name;
        uint8_t type;
        // A value of -1 stands for a packet that carries no request id.
        int32_t requestId;
        bool matches;
    } cases[] = {
        {"expected type", PKTTYPE_CHNMEMBERS, -1, true},
        {"response to the request id", PKTTYPE_RESPONSE, 42, true},
        {"other type without id", PKTTYPE_RESPONSE, -1, false},
        {"other type, other id", PKTTYPE_RESPONSE, 41, false},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh transaction, because a match ends the one it was tried on.
        CDevTrans t;
        t.XStart(payload, sizeof payload, to, PKTTYPE_CHNMEMBERS, 42);
        EXPECT_EQ(c.matches, t.Match(c.type, c.requestId)) << c.name;
        // A match closes the transaction by zeroing the expected type, while a mismatch leaves it
        // waiting. Neither outcome counts as a failure.
        EXPECT_EQ(c.matches ? 0 : PKTTYPE_CHNMEMBERS, t.m_expectedType) << c.name;
        EXPECT_EQ(0, t.m_failed) << c.name;
    }
}

namespace {

struct Listener : ::testing::Test {
    CLtipChannel channel;
    // Refers into channel, so channel has to be declared first: members are initialised in
    // declaration order.
    CChannelListener& listener = *channel.m_pListener;
    std::unique_ptr<tesk::base::MessageQueue> queue{tesk::base::MessageQueue::create(1000)};
    Peer a, b;

    void SetUp() override {
        channel.m_strName = "ch";
        channel.m_dwIpAddress = kLoopback;
        channel.m_bStandardMode = 1;
        ASSERT_TRUE(listener.m_socket.Socket(SOCK_DGRAM));
        // Port 0 lets the system choose a free port, so test runs cannot collide on a fixed one.
        // The chosen port is read back below and copied to both the channel and the listener.
        ASSERT_TRUE(listener.m_socket.Bind(0, "127.0.0.1"));
        uint32_t address = 0;
        ASSERT_TRUE(listener.m_socket.GetSockName(address, channel.m_wPort));
        listener.m_wPort = channel.m_wPort;
        listener.m_pChannel = &channel;
        listener.m_pDriverQueue = queue.get();
        listener.PrepareSegmentors();
    }

    // Adds a router at the peer's port, so packets for this router arrive at that peer. The router
    // stays in the channel's device list, and the tests do not delete it.
    CLtipDev* router(const Peer& p, const char* name, int32_t id) {
        auto* dev = new CLtipDev(&channel);
        dev->m_dwIpAddress = kLoopback;
        dev->m_wPort = p.port;
        dev->m_strName = name;
        dev->m_iDeviceId = id;
        channel.m_devices.append(dev);
        return dev;
    }

    // Empties the queue without waiting and keeps only the UpdateMsg entries, so a second call
    // would return just what was posted in between. Each update is copied before the message that
    // carries it is deleted.
    std::vector<UpdateMsg> updates() {
        std::vector<UpdateMsg> out;
        while (tesk::base::StaticMessage* r = queue->receive(0, tesk::base::MessageQueue::low)) {
            if (auto* m = dynamic_cast<UpdateMsg*>(r->getDynamicMessage())) out.push_back(*m);
            delete r;
        }
        return out;
    }

    // Fills the listener's single command slot and executes it in the calling thread. Both slot
    // fields must be set before DoUICommand, which empties them again.
    void run(int32_t command, CLtipDev* dev) {
        listener.m_iCommand = command;
        listener.m_pTargetDev = dev;
        listener.DoUICommand();
    }

    // Lets the router's transaction look as old as its next wait.
    static void age(CLtipDev* dev) { dev->m_trans.m_lastSend = tickCount() - dev->m_trans.WaitTime(); }
};

// Looks for one packet type among several, so a command may send other packets as well without
// failing its test.
bool contains(const std::vector<uint8_t>& types, uint8_t type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

TEST_F(Listener, CommandsSendTheirRequestAndEmptyTheSlot) {
    CLtipDev* dev = router(a, "A", 3);
    struct Case {
        const char* name;
        int32_t code;
        uint8_t sent;
    } cases[] = {
        {"empty membership", 3, PKTTYPE_CHNMEMBERS},
        {"time sync of one", 5, PKTTYPE_TIMESYNCHREQ},
        {"statistics", 9, PKTTYPE_REQSTATISTICS},
        {"statistics with clear", 10, PKTTYPE_REQSTATISTICS},
        {"vendor configuration", 11, PKTTYPE_REQECHCONFIG},
        {"routing", 12, PKTTYPE_REQCHNROUTING},
        {"device configuration", 13, PKTTYPE_REQDEVCONFIG},
        {"device information", 14, PKTTYPE_REQECHVERSION},
        {"version", 20, PKTTYPE_REQECHVERSION},
        {"mode", 21, PKTTYPE_REQECHMODE},
        {"reboot", 19, PKTTYPE_ECHCONTROL},
    };
    for (const auto& c : cases) {
        // The peer never answers, so the request of the previous case would still be open here
        // without this reset.
        dev->m_trans.Clear();
        run(c.code, dev);
        EXPECT_TRUE(contains(typesOf(a.drain()), c.sent)) << c.name;
        EXPECT_EQ(0, listener.m_iCommand) << c.name;
        EXPECT_EQ(nullptr, listener.m_pTargetDev) << c.name;
    }
    // Router commands without a router, and an unknown code, send nothing.
    for (int32_t code : {2, 3, 5, 13, 22, 99}) {
        run(code, nullptr);
        EXPECT_TRUE(a.drain(10).empty()) << code;
        EXPECT_EQ(0, listener.m_iCommand) << code;
    }
}

TEST_F(Listener, DisabledAndRemovedRoutersAreLeftAlone) {
    CLtipDev* dev = router(a, "A", 3);
    dev->m_bDisabled = 1;
    for (int32_t code : {2, 5, 6, 8, 9, 11, 12, 19, 20, 21}) {
        run(code, dev);
        EXPECT_TRUE(a.drain(10).empty()) << code;
    }
    // Commands that need no enabled router still reach a disabled one.
    run(13, dev);
    EXPECT_TRUE(contains(typesOf(a.drain()), PKTTYPE_REQDEVCONFIG));

    // A command queued for a router that has been removed since does nothing.
    auto* gone = new CLtipDev(&channel);
    gone->m_dwIpAddress = kLoopback;
    gone->m_wPort = b.port;
    run(13, gone);
    EXPECT_TRUE(b.drain(10).empty());
    delete gone;
}

TEST_F(Listener, DeleteCommandClearsTheRouterAndAsksTheDriver) {
    CLtipDev* dev = router(a, "A", 8);
    LtIpDevRegister reg;
    reg.m_name = {'A', 0};
    std::vector<uint8_t> bytes(static_cast<size_t>(reg.size()));
    ASSERT_GT(reg.build(bytes.data(), static_cast<int>(bytes.size())), 0);
    // The router has a stored registration packet before the command runs. The test then expects a
    // device configuration packet beside the membership packet.
    dev->m_regPacket = bytes;
    run(22, dev);
    const auto types = typesOf(a.drain());
    EXPECT_TRUE(contains(types, PKTTYPE_CHNMEMBERS));
    EXPECT_TRUE(contains(types, PKTTYPE_DEVCONFIGURE));
    const auto posted = updates();
    // Searches by kind and device id, so other updates posted by the same command do not matter.
    const bool deleted = std::any_of(posted.begin(), posted.end(), [](const UpdateMsg& m) {
        return m.kind == UpdateMsg::eDeleteRouter && m.deviceId == 8;
    });
    EXPECT_TRUE(deleted);
}

TEST_F(Listener, SilentRouterIsAskedFourTimesMoreThenNotResponding) {
    CLtipDev* dev = router(a, "A", 4);
    // Puts the router in the middle of a diagnosis, so the time-out has something to cancel.
    dev->m_iDiagState = 2;
    listener.ReqChanMembers(dev);
    // Draining here keeps the first request out of the resend count below.
    ASSERT_EQ(1u, a.drain().size());
    ASSERT_EQ(1, listener.m_bTransPending);
    int resends = 0;
    std::string log;
    // Passes one to four each resend, the fifth gives up, and the sixth shows that nothing more is
    // sent or logged afterwards. Ageing the transaction before each pass makes its current wait
    // expire at once.
    for (int pass = 0; pass < 6; ++pass) {
        age(dev);
        log += logOf(Logger::DEBUG, [&] { listener.DoTransCheck(); });
        resends += static_cast<int>(a.drain(10).size());
    }
    EXPECT_EQ(4, resends);
    EXPECT_EQ(CLtipDev::ERR_NOT_RESPONDING, dev->m_iLastError);
    EXPECT_TRUE(dev->m_status.has("notResponding"));
    EXPECT_EQ(0, dev->m_iDiagState);
    EXPECT_EQ(1, tesk::testing::countOf(log, "# # # Cancelling Diagnostics due to timeout for device"));
    EXPECT_EQ(4, tesk::testing::countOf(log, "Re-sending request to"));
    EXPECT_EQ(0, listener.m_bTransPending);
    const auto posted = updates();
    EXPECT_FALSE(posted.empty());
    EXPECT_EQ(UpdateMsg::eUpdateDeviceStatus, posted.back().kind);
}

TEST_F(Listener, TransactionOfDisabledRouterIsDropped) {
    CLtipDev* dev = router(a, "A", 4);
    listener.ReqDevConfigure(dev);
    a.drain();
    dev->m_bDisabled = 1;
    // The transaction is due for a resend at this point, so the silence checked below comes from
    // the router being disabled and not from a wait still running.
    age(dev);
    listener.DoTransCheck();
    EXPECT_TRUE(a.drain(10).empty());
    EXPECT_EQ(0, dev->m_trans.m_expectedType);
    EXPECT_EQ(0, listener.m_bTransPending);
    EXPECT_TRUE(dev->m_status.has("disable"));
}

TEST_F(Listener, DiagnosisSweepSkipsRoutersThatCannotBeDiagnosed) {
    CLtipDev* off = router(a, "Off", 1);
    off->m_bDisabled = 1;
    router(b, "B", 2);
    const std::string log = logOf(Logger::DEBUG, [&] { run(16, nullptr); });
    EXPECT_NE(std::string::npos, log.find("(Device is disabled!)"));
    EXPECT_NE(std::string::npos, log.find("# # # Starting Diagnostics for device \"B\""));
    // The disabled router has index 0 and is passed over, so the sweep stops at index 1, where the
    // diagnosis of B has started.
    EXPECT_EQ(1, listener.m_iDiagIndex);
    EXPECT_EQ(1, channel.m_devices.at(1)->m_iDiagState);
    EXPECT_FALSE(b.drain().empty());
}

namespace {

// Serialises a packet and hands it to ParseRxd as if it had just arrived from the given peer. The
// sender's address and port are put in network byte order, as a socket would report them. A packet
// that cannot be built fails the test but only leaves this helper, so the caller carries on.
template <typename P>
void deliver(CChannelListener& listener, P& packet, const Peer& from) {
    std::vector<uint8_t> buffer(CChannelListener::kBufferSize);
    std::vector<uint8_t> reply(CChannelListener::kBufferSize);
    const int size = packet.build(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_GT(size, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(kLoopback);
    s.sin_port = htons(from.port);
    listener.ParseRxd(buffer.data(), &s, reply.data(), size);
}

}  // namespace

// Follows m_iDiagState through a whole diagnosis: 1 after the command, 2 after the device
// configuration, 3 after the membership, and 0 once the last routing answer is in.
TEST_F(Listener, DiagnosisWalksTheRoutingOfEveryRouterFromTheLast) {
    CLtipDev* dev = router(a, "A", 1);
    router(b, "B", 2);
    Peer c;
    router(c, "C", 3);
    // Built before the diagnosis starts, because the test later parses this same packet to play
    // back a membership that agrees with the channel.
    channel.BuildMembersPacket();
    std::string log = logOf(Logger::DEBUG, [&] { run(6, dev); });
    EXPECT_NE(std::string::npos, log.find("# # # Starting Diagnostics for device \"A\""));
    ASSERT_EQ(1, dev->m_iDiagState);

    LtIpDevRegister cfg;
    cfg.m_packetType = PKTTYPE_DEVCONFIGURE;
    cfg.m_dateTime = LtIpPktHeader::getDateTime();
    cfg.m_name = {'A', 0};
    deliver(listener, cfg, a);
    ASSERT_EQ(2, dev->m_iDiagState);
    a.drain();

    LtIpChanMembers members;
    members.parse(channel.m_membersPacket.data(), static_cast<int>(channel.m_membersPacket.size()));
    deliver(listener, members, a);
    ASSERT_EQ(3, dev->m_iDiagState);
    // Records the index before any routing answer. With three routers it starts at 2, and each
    // answer moves it down by one. The answer for index 0 ends state 3, so nothing more is
    // recorded and the list is 2, 1, 0.
    std::vector<int32_t> asked{dev->m_nDiagIndex};
    // The limit of three rounds keeps the test finite if the state never leaves 3.
    for (int i = 0; i < 3 && dev->m_iDiagState == 3; ++i) {
        EXPECT_TRUE(contains(typesOf(a.drain()), PKTTYPE_REQCHNROUTING)) << i;
        LtIpChanRouting routing;
        routing.m_dateTime = LtIpPktHeader::getDateTime();
        routing.m_unicastAddress = kLoopback;
        // The log is replaced in every round, so after the loop it holds only the output of the
        // last answer, where the completion line is expected.
        log = logOf(Logger::DEBUG, [&] { deliver(listener, routing, a); });
        if (dev->m_iDiagState == 3) asked.push_back(dev->m_nDiagIndex);
    }
    EXPECT_EQ((std::vector<int32_t>{2, 1, 0}), asked);
    EXPECT_EQ(0, dev->m_iDiagState);
    EXPECT_NE(std::string::npos, log.find("# # # Completed Diagnostics for device \"A\""));
}
