#include "tesk/base/MessageQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "QueueTestSupport.h"
#include "tesk/base/Logger.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::base {
namespace {

using namespace std::chrono_literals;
using testing::CountedMessage;

class CountingOverflow : public MessageQueue::OverflowHandler {
public:
    void handle() override { ++calls; }
    std::atomic<int> calls{0};
};

class MessageQueueThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::setLogLevel("error"); }
    void TearDown() override {
        Logger::setLogLevel("info");
        EXPECT_EQ(CountedMessage::live, 0);
    }
    // A queue of capacity 1 that this thread owns, already full.
    static std::unique_ptr<MessageQueue> fullQueue() {
        std::unique_ptr<MessageQueue> queue(MessageQueue::create(1));
        queue->setOwnerThread(std::this_thread::get_id());
        EXPECT_TRUE(queue->send(new CountedMessage(1), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
        return queue;
    }
};

TEST_F(MessageQueueThreadsTest, WaitingSenderGetsTheRoomATakeMakes) {
    std::unique_ptr<MessageQueue> queue = fullQueue();
    // Back-pressure of a full list is 1000 ms, then the sender waits for room.
    auto sent = std::async(std::launch::async, [&queue] {
        return queue->send(new CountedMessage(2), MessageQueue::msg_timeout_default, MessageQueue::normal);
    });
    std::this_thread::sleep_for(1500ms);
    delete queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low);
    // Well before its 10 s timeout; a sender left waiting would fail instead.
    ASSERT_EQ(sent.wait_for(8s), std::future_status::ready);
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(queue->getSize(), 1u);
}

TEST_F(MessageQueueThreadsTest, SenderThatFindsNoRoomWithinItsTimeoutOverflows) {
    std::unique_ptr<MessageQueue> queue = fullQueue();
    CountingOverflow overflow;
    queue->setOverflowHandler(&overflow);
    auto sent = std::async(std::launch::async, [&queue] {
        return queue->send(new CountedMessage(2), 100, MessageQueue::normal);
    });
    ASSERT_EQ(sent.wait_for(8s), std::future_status::ready);
    EXPECT_FALSE(sent.get());
    EXPECT_EQ(overflow.calls, 1);
    EXPECT_EQ(CountedMessage::live, 1);
    EXPECT_EQ(queue->getStatistics(false).overflows[MessageQueue::normal], 1u);
}

TEST_F(MessageQueueThreadsTest, WaitingReceiveTakesWhatArrivesAndTimesOutOtherwise) {
    std::unique_ptr<MessageQueue> queue(MessageQueue::create(100));
    queue->setOwnerThread(std::this_thread::get_id());
    EXPECT_EQ(queue->receive(50, MessageQueue::low), nullptr);

    std::thread sender([&queue] {
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(queue->send(new CountedMessage(7), MessageQueue::msg_timeout_default, MessageQueue::normal));
    });
    std::unique_ptr<StaticMessage> record(queue->receive(MessageQueue::msg_timeout_default, MessageQueue::low));
    sender.join();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(static_cast<CountedMessage*>(record->getDynamicMessage())->value, 7);
}

// Senders racing into one list, part of it held back while the receiver waits to start (so the
// list outgrows what the receiver keeps ready), part while it takes: each sender's records come
// out in its own order, none lost or doubled, and the counters add up.
// Takes `total` records on the calling thread, whose values are sender * perSender + index;
// inOrder stays true while every sender's values arrive in the order they were sent.
struct OrderCheck {
    int received = 0;
    bool inOrder = true;
};
OrderCheck takeInSenderOrder(MessageQueue& queue, int senders, int perSender) {
    OrderCheck check;
    std::vector<int> next(static_cast<std::size_t>(senders), 0);
    for (; check.received < senders * perSender; ++check.received) {
        std::unique_ptr<StaticMessage> record(queue.receive(MessageQueue::msg_tiemout_forever, MessageQueue::low));
        if (!record) break;
        const int value = static_cast<CountedMessage*>(record->getDynamicMessage())->value;
        const int sender = value / perSender;
        check.inOrder = check.inOrder && next[static_cast<std::size_t>(sender)] == value % perSender;
        ++next[static_cast<std::size_t>(sender)];
    }
    return check;
}

TEST_F(MessageQueueThreadsTest, ConcurrentSendersKeepTheirOrderAndCounts) {
    constexpr int kSenders = 8;
    constexpr int kEach = 4000;
    constexpr int kBeforeTaking = 2500;  // per sender, sent before the receiver starts
    for (uint32_t capacity : {0u, 1000000u}) {
        SCOPED_TRACE(capacity);
        std::unique_ptr<MessageQueue> queue(MessageQueue::create(capacity));
        std::atomic<int> holdingBack{kSenders};
        OrderCheck taken;
        std::thread receiver([&] {
            queue->setOwnerThread(std::this_thread::get_id());
            while (holdingBack.load() != 0) std::this_thread::yield();
            taken = takeInSenderOrder(*queue, kSenders, kEach);
        });
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; i < kEach; ++i) {
                    if (i == kBeforeTaking) holdingBack.fetch_sub(1);
                    EXPECT_TRUE(queue->send(new CountedMessage(s * kEach + i), MessageQueue::msg_timeout_default,
                                            MessageQueue::normal));
                }
            });
        }
        for (auto& sender : senders) sender.join();
        receiver.join();
        EXPECT_EQ(taken.received, kSenders * kEach);
        EXPECT_TRUE(taken.inOrder);
        const QueueStatistics stats = queue->getStatistics(false);
        EXPECT_EQ(stats.sentTotal, static_cast<uint64_t>(kSenders * kEach));
        EXPECT_EQ(stats.sendCalls, static_cast<uint64_t>(kSenders * kEach));
        EXPECT_EQ(stats.receivedTotal, static_cast<uint64_t>(kSenders * kEach));
        EXPECT_EQ(stats.actual[MessageQueue::normal], 0u);
        EXPECT_GE(stats.maximum[MessageQueue::normal], static_cast<uint32_t>(kSenders * kBeforeTaking));
        EXPECT_LE(stats.maximum[MessageQueue::normal], static_cast<uint32_t>(kSenders * kEach));
        EXPECT_EQ(queue->getSize(), 0u);
    }
}

// Half of this capacity fits the ring, so senders far below half add themselves in; near half
// and beyond they take the exact and the locked ways, and the ring wraps several times.
TEST_F(MessageQueueThreadsTest, SendersAddingThemselvesInKeepOrderAcrossHalfCapacity) {
    constexpr int kSenders = 8;
    constexpr int kEach = 5000;
    constexpr int kBeforeTaking = 7600;  // sent before the receiver starts: just below half
    std::unique_ptr<MessageQueue> queue(MessageQueue::create(16000));
    std::atomic<int> sent{0};
    OrderCheck taken;
    std::thread receiver([&] {
        queue->setOwnerThread(std::this_thread::get_id());
        while (sent.load() < kBeforeTaking) std::this_thread::yield();
        taken = takeInSenderOrder(*queue, kSenders, kEach);
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(queue->send(new CountedMessage(s * kEach + i), MessageQueue::msg_timeout_default,
                                        MessageQueue::normal));
                sent.fetch_add(1);
            }
        });
    }
    for (auto& sender : senders) sender.join();
    receiver.join();
    EXPECT_EQ(taken.received, kSenders * kEach);
    EXPECT_TRUE(taken.inOrder);
    const QueueStatistics stats = queue->getStatistics(false);
    EXPECT_EQ(stats.sentTotal, static_cast<uint64_t>(kSenders * kEach));
    EXPECT_EQ(stats.overflowsTotal, 0u);
    EXPECT_EQ(stats.receivedTotal, static_cast<uint64_t>(kSenders * kEach));
    EXPECT_GE(stats.maximum[MessageQueue::normal], static_cast<uint32_t>(kBeforeTaking));
    EXPECT_EQ(queue->getSize(), 0u);
}

}  // namespace
}  // namespace tesk::base
