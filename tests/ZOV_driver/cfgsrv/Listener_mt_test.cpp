/*
 * Tests the listener with its thread running, over real loopback sockets. The fixture starts the
 * listener that the channel owns; a Peer plays the router, and a test then queues commands or
 * sends datagrams and waits for what the thread does. Device and channel fields are shared with
 * that thread, so tests reach them through locked() or between Lock and Unlock. Most tests first
 * wait for the version request that the start sends to the routers, so that later traffic can be
 * told from it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ListenerPeer_testutil.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "platform/LonStack/ip/LtIpPktHeader.h"
#include "support/LogCapture.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

using namespace tesk::lon_ltip_config_server;
using cfgsrv_test::eventually;
using cfgsrv_test::kLoopback;
using cfgsrv_test::Peer;
using cfgsrv_test::typesOf;
using tesk::base::Logger;
using tesk::testing::logOf;

namespace {

// A served channel on 127.0.0.1 whose listener thread runs; the routers are peers.
struct RunningListener : ::testing::Test {
    // The driver queue outlives the channel: the listener thread posts its last records when the
    // channel stops it.
    std::unique_ptr<tesk::base::MessageQueue> queue{tesk::base::MessageQueue::create(1000)};
    std::unique_ptr<CLtipChannel> channel = std::make_unique<CLtipChannel>();
    Peer a;

    // Looks the listener up at each call, so it stays right after a test has replaced the
    // channel's listener object.
    CChannelListener& listener() { return *channel->m_pListener; }

    void SetUp() override {
        channel->m_strName = "ch";
        channel->m_dwIpAddress = kLoopback;
        channel->m_bStandardMode = 1;
    }

    CLtipDev* router(const Peer& p, const char* name, int32_t id) {
        auto* dev = new CLtipDev(channel.get());
        dev->m_dwIpAddress = kLoopback;
        dev->m_wPort = p.port;
        dev->m_strName = name;
        dev->m_iDeviceId = id;
        channel->m_devices.append(dev);
        return dev;
    }

    // Starts the thread on a kernel-chosen port, which the channel then holds.
    void start() {
        channel->m_bDynamicPort = 1;
        // The queue must be set before SetupListener starts the thread that posts to it. Routers
        // are added before start() for a similar reason: the start notifies those already in the
        // channel.
        listener().m_pDriverQueue = queue.get();
        ASSERT_TRUE(listener().SetupListener(channel.get()));
        ASSERT_NE(0, channel->m_wPort);
    }

    // Runs f under the channel lock and returns its result by value, so nothing shared is read
    // after Unlock. f has to return something, which is why callers that just write fields end
    // with return 0. It must not throw, as Unlock would then be skipped.
    template <typename F>
    auto locked(F f) {
        channel->Lock();
        auto r = f();
        channel->Unlock();
        return r;
    }
};

}  // namespace

TEST_F(RunningListener, DynamicPortIsStoredAndEveryRouterNotified) {
    router(a, "A", 1);
    start();
    uint32_t address = 0;
    uint16_t bound = 0;
    ASSERT_TRUE(listener().m_socket.GetSockName(address, bound));
    EXPECT_EQ(bound, locked([&] { return channel->m_wPort; }));
    EXPECT_TRUE(listener().isRunning());
    // The notification of the routers asks each for its version.
    EXPECT_TRUE(a.waitForType(PKTTYPE_REQECHVERSION, 3000));
    EXPECT_EQ(0u, locked([&] { return channel->m_dwTick1; }));
    // Nothing set up twice.
    EXPECT_FALSE(listener().SetupListener(channel.get()));
}

TEST_F(RunningListener, QueuedCommandsRunOnePerPassInOrder) {
    CLtipDev* dev = router(a, "A", 1);
    start();
    ASSERT_TRUE(a.waitForType(PKTTYPE_REQECHVERSION, 3000));  // the start's notification
    a.drain(300);
    // The lock is held across the three calls so that the thread cannot take up the first command
    // before the others are queued. The first goes into the free slot and returns true. The other
    // two return false, which means they wait in the queue and not that they are refused, since
    // all three requests reach the router.
    channel->Lock();
    const bool first = listener().QueueCommand(CChannelListener::eCmdDevConfigure, dev);
    const bool second = listener().QueueCommand(CChannelListener::eCmdStats, dev);
    const bool third = listener().QueueCommand(CChannelListener::eCmdEchConfig, dev);
    channel->Unlock();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(third);
    std::vector<std::vector<uint8_t>> seen;
    ASSERT_TRUE(a.waitForType(PKTTYPE_REQECHCONFIG, 3000, &seen));
    std::vector<uint8_t> requests;
    // Other packet types may arrive in between, so just the three requests that the commands cause
    // are compared, in their order.
    for (uint8_t t : typesOf(seen))
        if (t == PKTTYPE_REQDEVCONFIG || t == PKTTYPE_REQSTATISTICS || t == PKTTYPE_REQECHCONFIG) requests.push_back(t);
    const std::vector<uint8_t> expected{PKTTYPE_REQDEVCONFIG, PKTTYPE_REQSTATISTICS, PKTTYPE_REQECHCONFIG};
    EXPECT_EQ(expected, requests);
    EXPECT_TRUE(eventually([&] { return listener().queuedCommands() == 0 && listener().commandInSlot() == 0; }));
}

// Follows the verification of a router from eVrsDelay over eVrsWaitForConfigResponse to eVrsDone.
// Up to the last step the router is shown as "out", although its fields would already allow
// "normal".
TEST_F(RunningListener, RouterShowsNormalOnlyAfterConfirmingThisServer) {
    CLtipDev* dev = router(a, "A", 1);
    start();
    ASSERT_TRUE(a.waitForType(PKTTYPE_REQECHVERSION, 3000));
    a.drain(300);
    const uint32_t configured = LtIpPktHeader::getDateTime();
    locked([&] {
        // A router that knows everything already: its answer changes nothing and asks nothing.
        dev->m_trans.Clear();
        dev->m_bTransPending = 0;
        dev->m_iSupportedVersion = 2;
        dev->m_iCompatibility = 2;
        dev->m_bConfigNeeded1 = 0;
        dev->m_bConfigNeeded2 = 0;
        dev->m_iRoutingReqCountdown = 0;
        dev->m_bRoutingRequest = 0;
        // The answer below carries this same date-time. An equal value marks the configuration as
        // unchanged; a different one could start a new exchange and keep the router from settling.
        dev->m_dwConfigDateTime = configured;
        dev->m_dwCfgServerAddress = kLoopback;
        dev->m_wCfgServerPort = channel->m_wPort;
        dev->m_bInService = 1;
        dev->m_iLastError = 0;
        dev->m_verifyState = eVrsIdle;
        dev->m_status.clear();
        listener().DoUIDevUpdate(dev);
        return 0;
    });
    EXPECT_TRUE(locked([&] { return dev->m_status.has("out") && dev->m_verifyState == eVrsDelay; }));
    // About 500 ms later the router is asked for its configuration.
    ASSERT_TRUE(a.waitForType(PKTTYPE_REQDEVCONFIG, 3000));
    EXPECT_TRUE(locked([&] { return dev->m_verifyState == eVrsWaitForConfigResponse && !dev->m_status.has("normal"); }));

    LtIpDevRegister answer;
    answer.m_packetType = PKTTYPE_DEVCONFIGURE;
    answer.m_dateTime = configured;
    // The expected values are copied out under the lock, because the thread may be working on the
    // same device. The packet is then built and sent without it.
    locked([&] {
        const NtpIpAddrsEx& ntp = dev->GetNtpInfo();
        answer.m_timeServer1 = ntp.m_list.address1;
        answer.m_timeServer2 = ntp.m_list.address2;
        answer.m_timeServerPort1 = ntp.m_list.port1;
        answer.m_timeServerPort2 = ntp.m_list.port2;
        answer.m_chanMembersDateTime = channel->m_dwMembershipDateTime;
        answer.m_channelTimeout = static_cast<uint16_t>(channel->m_iChannelTimeout);
        return 0;
    });
    answer.m_cfgServerAddress = kLoopback;
    answer.m_cfgServerPort = locked([&] { return channel->m_wPort; });
    answer.m_ipUnicastAddress = kLoopback;
    answer.m_ipUnicastPort = a.port;
    answer.m_name = {'A', 0};
    std::vector<uint8_t> bytes(static_cast<size_t>(answer.size()));
    ASSERT_GT(answer.build(bytes.data(), static_cast<int>(bytes.size())), 0);
    a.sendTo(answer.m_cfgServerPort, bytes);
    // The lock is taken anew for each poll and released in between, so the thread can process the
    // answer. The text streamed after the check is evaluated only on failure and shows the status
    // words and the open transaction.
    EXPECT_TRUE(eventually([&] { return locked([&] { return dev->m_status.has("normal"); }); }))
        << locked([&] {
               std::string w;
               for (const auto& x : dev->m_status.words()) w += x.first + " ";
               return w + " error " + std::to_string(dev->m_iLastError) + " pending " +
                      std::to_string(dev->m_bTransPending) + " expects " + std::to_string(dev->m_trans.m_expectedType);
           });
    EXPECT_EQ(eVrsDone, locked([&] { return dev->m_verifyState; }));
}

TEST_F(RunningListener, BindFailureLeavesNoThread) {
    channel->m_dwIpAddress = 0xC0000201;  // 192.0.2.1: no local address, so the bind fails
    // The failed bind must be reported by the return value and in the log, and must come before
    // any thread is left running.
    const std::string log = logOf(Logger::ERROR, [&] { EXPECT_FALSE(listener().SetupListener(channel.get())); });
    EXPECT_NE(std::string::npos, log.find("UDP: Socket creation error: "));
    EXPECT_FALSE(listener().isRunning());
}

TEST_F(RunningListener, ReplacedListenerStopsPromptly) {
    router(a, "A", 1);
    start();
    // Deleting the listener leaves the channel with a dangling pointer, so a new one is put in
    // place at once. The channel is then destroyed with a listener that was never started, which
    // must not block.
    delete channel->m_pListener;  // joins the thread
    channel->m_pListener = new CChannelListener();
    EXPECT_FALSE(listener().isRunning());
    channel.reset();
}

TEST_F(RunningListener, FullDriverQueueDoesNotHoldTheChannelLock) {
    // The queue is replaced before start(), which hands its raw pointer to the listener. With room
    // for one message, a single filler is enough to block the next record.
    queue.reset(tesk::base::MessageQueue::create(1));
    CLtipDev* dev = router(a, "A", 6);
    start();
    ASSERT_TRUE(a.waitForType(PKTTYPE_REQECHVERSION, 3000));
    // Fill the queue, then make the thread post a record (the deletion of a router).
    while (tesk::base::StaticMessage* r = queue->receive(0, tesk::base::MessageQueue::low)) delete r;
    ASSERT_TRUE(queue->send(new UpdateMsg(), 0, tesk::base::MessageQueue::normal));
    listener().QueueCommand(CChannelListener::eCmdDelete, dev);
    // The members packet shows that the deletion is under way while the queue is still full. From
    // here on dev must not be used, since the command deletes it.
    ASSERT_TRUE(a.waitForType(PKTTYPE_CHNMEMBERS, 3000));  // the deletion runs
    const auto before = std::chrono::steady_clock::now();
    // Taking the lock must succeed quickly even though the record cannot be posted yet. If the
    // thread waited for room in the queue while holding the lock, this would stall with it.
    channel->Lock();
    channel->Unlock();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // Once there is room the record arrives.
    bool deleted = false;
    // Each poll empties the queue, the filler first, which makes room for the waiting record. The
    // flag lives outside the lambda, so a record found in one poll is not forgotten in the next.
    ASSERT_TRUE(eventually([&] {
        while (tesk::base::StaticMessage* r = queue->receive(0, tesk::base::MessageQueue::low)) {
            if (auto* m = dynamic_cast<UpdateMsg*>(r->getDynamicMessage()))
                deleted = deleted || m->kind == UpdateMsg::eDeleteRouter;
            delete r;
        }
        return deleted;
    }));
}
