// Rules of one queue (back-pressure, owner bypass, priorities, statistics, destruction); in the
// concurrency program so that they also run under ThreadSanitizer.
#include "tesk/base/MessageQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QueueTestSupport.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueueImpl.h"
#include "tesk/base/QueueRegistry.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::base {
namespace {

using testing::CountedMessage;
using testing::ReleaseRecorder;
using Prio = MessageQueue::MessagePrio;

// Counts calls in a plain int, which is enough here because the one test that installs the handler
// makes all its sends on its own thread.
class CountingOverflow : public MessageQueue::OverflowHandler {
public:
    void handle() override { ++calls; }
    int calls = 0;
};

// Priority mode and statistics switch every live queue: each test starts from the defaults.
class MessageQueueTest : public ::testing::Test {
protected:
    // Both switches go through the registry, so a value left by another test would otherwise
    // decide how this test's queues order and count records.
    void SetUp() override {
        Logger::setLogLevel("error");
        QueueRegistry::getInstance().setPriorityMode(false);
        QueueRegistry::getInstance().enableStatistics(true);
    }
    // Restores the global switches even when a test changed them through one of its queues,
    // because the setting outlives the queue it was made on.
    void TearDown() override {
        QueueRegistry::getInstance().setPriorityMode(false);
        QueueRegistry::getInstance().enableStatistics(true);
        Logger::setLogLevel("info");
        // The test body's locals are destroyed before this runs, so the check also covers messages
        // that a queue still held when it was destroyed. A test may therefore leave records behind
        // without draining them.
        EXPECT_EQ(CountedMessage::live, 0);
    }

    // The calling thread becomes the owner, so its sends are accepted beyond the capacity and a
    // single-threaded test can neither block nor be refused by a full list. Tests that need a
    // foreign sender move the ownership to another thread id afterwards.
    static std::unique_ptr<MessageQueue> ownedQueue(uint32_t capacity) {
        std::unique_ptr<MessageQueue> queue(MessageQueue::create(capacity));
        queue->setOwnerThread(std::this_thread::get_id());
        return queue;
    }
    // Receives everything without waiting; the values of the messages in receive order.
    static std::vector<int> drain(MessageQueue& queue) {
        std::vector<int> values;
        // The loop goes by the size and not by the result of receive, because a stored null record
        // also comes back as null and would end the loop too early.
        while (queue.getSize() > 0) {
            // The received record belongs to the caller. The minimum priority low admits every
            // list, so no record can stay behind and keep the size above zero.
            std::unique_ptr<StaticMessage> record(queue.receive(MessageQueue::msg_timeout_nowait, MessageQueue::low));
            // A null record shows up as -1 in the result, so its place in the order is kept.
            values.push_back(record ? static_cast<CountedMessage*>(record->getDynamicMessage())->value : -1);
        }
        return values;
    }
};

// The expected values fit integer arithmetic on (length - capacity / 2) * 1000 / (capacity -
// capacity / 2), limited to 0 to 1000. For 5004 of 10000 that is 4 * 1000 / 5000 = 0, for 5005 it
// is 1. Capacity 3 has the half 1, so two records give 1 * 1000 / 2 = 500. A length of 5000000
// makes the product exceed 32 bits, and the result must still be 1000. Capacity 0 means no limit
// and never sleeps.
TEST(BackPressure, SleepGrowsFromHalfToFullCapacity) {
    const struct {
        const char* name;
        uint32_t length, capacity, sleepMs;
    } cases[] = {
        {"empty list", 0, 10000, 0},
        {"half full", 5000, 10000, 0},
        {"just above half rounds down", 5004, 10000, 0},
        {"first millisecond", 5005, 10000, 1},
        {"three quarters", 7500, 10000, 500},
        {"full", 10000, 10000, 1000},
        {"owner filled beyond capacity", 30000, 10000, 1000},
        {"far beyond capacity does not wrap", 5000000, 10000, 1000},
        {"capacity 1 with one record", 1, 1, 1000},
        {"capacity 2 with one record", 1, 2, 0},
        {"capacity 3 with two records", 2, 3, 500},
        {"unbounded", 123456, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageQueueImpl::backPressureSleepMs(c.length, c.capacity), c.sleepMs) << c.name;
}

// Nanoseconds are cut to microseconds on each side before subtracting. Across seconds this gives
// 1000000 + 0 - 999999 = 1, although only one nanosecond has passed. A time whose seconds are 0
// counts as not taken and makes the difference 0, whatever its nanoseconds are. An hour is
// 3600000000 us, which less 2^32 gives -694967296.
TEST(QueueTiming, MicrosecondDifferenceTruncatesEachPart) {
    const struct {
        const char* name;
        timespec earlier, later;
        int32_t us;
    } cases[] = {
        {"same second", {10, 1000}, {10, 5999}, 4},
        {"across seconds", {10, 999999999}, {11, 0}, 1},
        {"no earlier time", {0, 5000}, {11, 0}, 0},
        {"no later time", {10, 0}, {0, 9000}, 0},
        {"an hour wraps in 32 bits", {100, 0}, {3700, 0}, -694967296},
    };
    // The cast comes before the multiplication so that the product is formed in 64 bits; 3700
    // seconds are already 3700000000000 ns.
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageQueueImpl::microsBetween(c.earlier, c.later), c.us) << c.name;
        // The nanosecond form must agree with the timespec form in every case. The earlier time
        // {0, 5000} arrives here as 5000, which is not zero but still less than a second, and has
        // to count as no time as well.
        EXPECT_EQ(MessageQueueImpl::microsBetween(ns(c.earlier), ns(c.later)), c.us) << c.name << " (ns)";
    }
}

// The same thread plays both roles, first as the owner and then as a foreign sender, so the two
// capacity rules are compared on one list without a second thread.
TEST_F(MessageQueueTest, OwnerBypassesCapacityWhileForeignSenderIsRefusedAtOnce) {
    std::unique_ptr<MessageQueue> queue = ownedQueue(2);
    CountingOverflow overflow;
    queue->setOverflowHandler(&overflow);

    // Five records go into a capacity of 2. Each send must succeed at once, since an owner waiting
    // for room would wait for itself to receive.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(queue->send(new CountedMessage(i), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    EXPECT_EQ(queue->getSize(), 5u);
    // The maximum follows the real length of the list and is not cut to the capacity.
    EXPECT_EQ(queue->getStatistics(false).maximum[MessageQueue::normal], 5u);

    // Now this thread is a foreign sender: the full list refuses it without waiting for room
    // (after the back-pressure sleep of a full list), and the refused message is gone.
    queue->setOwnerThread(testing::otherThreadId());
    EXPECT_FALSE(queue->send(new CountedMessage(99), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    // Send takes over the message even when it fails. The five stored messages are alive and the
    // refused one has been deleted, so a caller must not delete or reuse it after a false result.
    EXPECT_EQ(CountedMessage::live, 5);
    EXPECT_EQ(overflow.calls, 1);
    const QueueStatistics stats = queue->getStatistics(false);
    EXPECT_EQ(stats.overflows[MessageQueue::normal], 1u);
    EXPECT_EQ(stats.overflowsTotal, 1u);
    // A refused send still counts as a call: five accepted and one refused make six calls, but
    // only five records sent.
    EXPECT_EQ(stats.sendCalls, 6u);
    EXPECT_EQ(stats.sentTotal, 5u);

    // This thread takes the queue back before it receives. The refused value 99 must not appear
    // among the five records.
    queue->setOwnerThread(std::this_thread::get_id());
    EXPECT_EQ(drain(*queue), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(MessageQueueTest, UnboundedQueueTakesForeignSendsWithoutLimit) {
    // No owner is set, so the sends do not profit from the owner's bypass; it is capacity 0 alone
    // that admits them.
    std::unique_ptr<MessageQueue> queue(MessageQueue::create(0));
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(queue->send(new CountedMessage(i), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    // The records are left in the queue on purpose of the check in TearDown: its destruction has
    // to delete all 3000 messages.
    EXPECT_EQ(queue->getSize(), 3000u);
}

// Sends one message per priority in the given order; values are the priorities.
std::vector<int> receiveOrder(MessageQueue& queue, const std::vector<int>& sendOrder) {
    // All records are stored before the first one is received, otherwise none could overtake
    // another and the result would equal the send order.
    for (int p : sendOrder)
        EXPECT_TRUE(queue.send(new CountedMessage(p), MessageQueue::msg_timeout_nowait, static_cast<Prio>(p)));
    std::vector<int> order;
    while (queue.getSize() > 0) {
        std::unique_ptr<StaticMessage> record(queue.receive(MessageQueue::msg_timeout_nowait, MessageQueue::low));
        order.push_back(static_cast<CountedMessage*>(record->getDynamicMessage())->value);
    }
    return order;
}

// The enumerators serve as message values here: low is 0, normal 1, high 2, timer 3 and syncResp
// 4. The send order 1, 2, 0, 3, 4 is neither rising nor falling, so a FIFO and a sorted result
// cannot be mistaken for each other.
TEST_F(MessageQueueTest, PriorityModeDecidesWhichRecordsOvertake) {
    const std::vector<int> sent = {MessageQueue::normal, MessageQueue::high, MessageQueue::low, MessageQueue::timer,
                                   MessageQueue::syncResp};
    // One queue serves both halves. The first receiveOrder call empties it, so the mode is
    // switched while no record is stored under the old rule.
    std::unique_ptr<MessageQueue> queue = ownedQueue(100);

    // Off: everything but syncResp is one FIFO.
    EXPECT_EQ(receiveOrder(*queue, sent), (std::vector<int>{4, 1, 2, 0, 3}));
    // On (switched through any queue, for all of them): each priority keeps its own list.
    queue->setPriorityMode(true);
    EXPECT_EQ(receiveOrder(*queue, sent), (std::vector<int>{4, 3, 2, 1, 0}));
}

// The priority selects a list only while priority mode is on, so only then does a value outside
// low to syncResp have nowhere to go. The refusal must still dispose of what was passed in.
TEST_F(MessageQueueTest, OutOfRangePriorityIsRefusedOnlyInPriorityMode) {
    // Declared before the queue so that it is destroyed after it and can record releases up to the
    // queue's end.
    ReleaseRecorder released;
    std::unique_ptr<MessageQueue> queue = ownedQueue(100);

    // Off: any priority but syncResp is stored as normal, 7 included.
    EXPECT_TRUE(queue->send(new CountedMessage(7), MessageQueue::msg_timeout_nowait, static_cast<Prio>(7)));
    // The statistics name the list the record was stored in and not the priority the caller
    // passed.
    EXPECT_EQ(queue->getStatistics(false).sent[MessageQueue::normal], 1u);
    EXPECT_EQ(drain(*queue), std::vector<int>{7});

    queue->setPriorityMode(true);
    // One value lies above the range and one below it; a check of the upper bound alone would let
    // -1 through as an index.
    for (int prio : {7, -1}) {
        EXPECT_FALSE(queue->send(new CountedMessage(prio), MessageQueue::msg_timeout_nowait, static_cast<Prio>(prio)));
        // The refused message is deleted inside send, before it returns.
        EXPECT_EQ(CountedMessage::live, 0) << prio;
    }
    // A refused timer record has to release its event instead of a dynamic message; 42 is the id
    // under which the recorder counts it.
    EXPECT_FALSE(queue->send(new StaticMessage(TimerEvent(42, 1)), MessageQueue::msg_timeout_nowait,
                             static_cast<Prio>(9)));
    EXPECT_EQ(released.count(42), 1);
    // The three refusals are the priorities 7, -1 and 9. The send with 7 before the mode was
    // switched on succeeded and is not among them.
    EXPECT_EQ(queue->getStatistics(false).sendErrors, 3u);
    EXPECT_EQ(queue->getSize(), 0u);
}

// The wait depends on the whole queue being empty, not on whether a record qualifies. An
// implementation that waited here would hang the test, because nobody else sends.
TEST_F(MessageQueueTest, ReceiveBelowMinimumPriorityReturnsAtOnce) {
    std::unique_ptr<MessageQueue> queue = ownedQueue(100);
    ASSERT_TRUE(queue->send(new CountedMessage(1), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    // A long timeout does not matter: the queue is not empty, only empty at and above syncResp.
    EXPECT_EQ(queue->receive(MessageQueue::msg_tiemout_forever, MessageQueue::syncResp), nullptr);
    // Priority 5 lies above syncResp, the highest list, so no record can qualify; the call returns
    // null like the one before.
    EXPECT_EQ(queue->receive(MessageQueue::msg_tiemout_forever, static_cast<Prio>(5)), nullptr);
    // The two failed receives must not have removed the normal record.
    EXPECT_EQ(drain(*queue), std::vector<int>{1});
    // Empty and no wait: null at once.
    EXPECT_EQ(queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low), nullptr);
}

// A null result from receive can mean either that nothing qualified or that a null record was
// taken. Size and counters are what tells them apart, so they are checked on both sides of the
// receive.
TEST_F(MessageQueueTest, NullRecordIsReceivedAsNullAndCounted) {
    std::unique_ptr<MessageQueue> queue = ownedQueue(100);
    // The cast gives the null pointer a type and so selects the form of send that takes a ready
    // StaticMessage.
    ASSERT_TRUE(queue->send(static_cast<StaticMessage*>(nullptr), MessageQueue::msg_timeout_nowait,
                            MessageQueue::syncResp));
    EXPECT_EQ(queue->getSize(), 1u);
    EXPECT_EQ(queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low), nullptr);
    const QueueStatistics stats = queue->getStatistics(false);
    EXPECT_EQ(stats.sent[MessageQueue::syncResp], 1u);
    EXPECT_EQ(stats.received[MessageQueue::syncResp], 1u);
    EXPECT_EQ(queue->getSize(), 0u);
}

// The processing time of a record runs from its receive to the next receive, so the sleep has to
// lie between two receives to be measured.
TEST_F(MessageQueueTest, StatisticsAveragesAndReset) {
    std::unique_ptr<MessageQueue> queue = ownedQueue(100);
    QueueStatistics stats = queue->getStatistics(false);
    // Nothing has been received yet, and an average over no samples is 0.
    EXPECT_EQ(stats.avgTimeInQueue, 0);
    EXPECT_EQ(stats.avgTimeProcessing, 0);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue->send(new CountedMessage(i), MessageQueue::msg_timeout_nowait, MessageQueue::high));
    // The result is deleted directly since only the counters matter. This receive opens the
    // processing interval that the second one closes.
    delete queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    delete queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low);

    // The returned copy holds the values from before the reset; the counters start again only
    // afterwards.
    stats = queue->getStatistics(true);
    EXPECT_EQ(stats.sendCalls, 3u);
    EXPECT_EQ(stats.sent[MessageQueue::normal], 3u);  // priority mode off
    EXPECT_EQ(stats.received[MessageQueue::normal], 2u);
    EXPECT_EQ(stats.receiveCalls, 2u);
    // Three records were sent and two received, so one is left. The maximum stays at 3, the length
    // before the first receive.
    EXPECT_EQ(stats.actual[MessageQueue::normal], 1u);
    EXPECT_EQ(stats.maximum[MessageQueue::normal], 3u);
    // One closed processing interval of at least the 2 ms sleep; the open one is not averaged.
    EXPECT_GE(stats.maxTimeProcessing, 2000);
    EXPECT_GE(stats.avgTimeProcessing, 2000);
    EXPECT_GE(stats.maxTimeInQueue, stats.avgTimeInQueue);

    // After the reset: counters from zero, maximum from the current length.
    stats = queue->getStatistics(false);
    EXPECT_EQ(stats.sendCalls, 0u);
    EXPECT_EQ(stats.receivedTotal, 0u);
    EXPECT_EQ(stats.maxTimeProcessing, 0);
    // The one record still stored makes the maximum restart at 1. Starting from 0 would put it
    // below the actual length.
    EXPECT_EQ(stats.maximum[MessageQueue::normal], 1u);
    drain(*queue);
}

// Switching statistics off also switches timing off. Records must pass through unchanged, with
// only the counting left out.
TEST_F(MessageQueueTest, StatisticsOffCountsNothing) {
    std::unique_ptr<MessageQueue> queue = ownedQueue(100);
    queue->enableStatistics(false);
    EXPECT_FALSE(queue->getOptions().statistics);
    EXPECT_FALSE(queue->getOptions().timing);
    ASSERT_TRUE(queue->send(new CountedMessage(1), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    drain(*queue);
    const QueueStatistics stats = queue->getStatistics(false);
    EXPECT_EQ(stats.sendCalls, 0u);
    EXPECT_EQ(stats.receivedTotal, 0u);
}

TEST_F(MessageQueueTest, DestroyingQueueDeletesHeldMessagesAndReleasesTimerEvents) {
    // Lives outside the inner block because the releases to be counted happen while the queue is
    // being destroyed at the end of that block.
    ReleaseRecorder released;
    {
        std::unique_ptr<MessageQueue> queue = ownedQueue(100);
        // With priority mode on, the four records lie in four different lists, so the destructor
        // has to clear each of them and not just one.
        queue->setPriorityMode(true);
        ASSERT_TRUE(queue->send(new CountedMessage(1), MessageQueue::msg_timeout_nowait, MessageQueue::low));
        ASSERT_TRUE(queue->send(new CountedMessage(2), MessageQueue::msg_timeout_nowait, MessageQueue::syncResp));
        ASSERT_TRUE(queue->send(new StaticMessage(TimerEvent(5, 0)), MessageQueue::msg_timeout_nowait,
                                MessageQueue::timer));
        // The wake-up record carries neither a counted message nor a timer event, so it must
        // change neither the live count nor the release total.
        ASSERT_TRUE(queue->send(StaticMessage::wakeUp(), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
        EXPECT_EQ(CountedMessage::live, 2);
    }
    EXPECT_EQ(CountedMessage::live, 0);
    EXPECT_EQ(released.count(5), 1);
    // The total shows that the only release was that of timer event 5, and that it happened once.
    EXPECT_EQ(released.total(), 1);
}

// The receiver takes records without the senders' lock: what it has not taken yet must still be
// stored for size, statistics, forEach and capacity, and records of a higher priority sent
// meanwhile must still come first.
TEST_F(MessageQueueTest, RecordsReceivedAfterPartOfTheirListWasTakenKeepOrderAndCount) {
    // Capacity 6 leaves exactly one free place after five sends, one receive and one more send. A
    // list length that is off by one changes the outcome of the foreign sends below.
    std::unique_ptr<MessageQueue> queue = ownedQueue(6);
    queue->setPriorityMode(true);
    for (int v = 10; v < 15; ++v)
        ASSERT_TRUE(queue->send(new CountedMessage(v), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    // This receive makes the list partly taken: record 10 goes to the caller, while 11 to 14 may
    // already be on the receiver's side and still count as stored.
    std::unique_ptr<StaticMessage> first(queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low));
    ASSERT_TRUE(first);
    EXPECT_EQ(static_cast<CountedMessage*>(first->getDynamicMessage())->value, 10);
    first.reset();

    EXPECT_EQ(queue->getSize(), 4u);
    EXPECT_EQ(queue->getStatistics(false).actual[MessageQueue::normal], 4u);
    // A list that was taken in part and then grew: one list to forEach, its length the sum.
    ASSERT_TRUE(queue->send(new CountedMessage(15), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    // Each visit is written as value@index/count, so that one comparison covers the order, the
    // position and the length reported to the visitor.
    std::vector<std::string> visits;
    queue->forEach(
        [&](StaticMessage* record, const int32_t& index, const uint32_t& count) {
            visits.push_back(std::to_string(static_cast<CountedMessage*>(record->getDynamicMessage())->value) + "@" +
                             std::to_string(index) + "/" + std::to_string(count));
            return true;
        },
        true);
    EXPECT_EQ(visits, (std::vector<std::string>{"11@0/5", "12@1/5", "13@2/5", "14@3/5", "15@4/5"}));
    // The length went from 5 to 4 and back to 5. A 6 here would mean that the taken record was
    // still being counted.
    EXPECT_EQ(queue->getStatistics(false).maximum[MessageQueue::normal], 5u);

    // The fifth and sixth record fill the list for a foreign sender, whatever the receiver took.
    queue->setOwnerThread(testing::otherThreadId());
    // The list holds five records, so the sixth is accepted from a foreign sender and the next one
    // finds it full.
    EXPECT_TRUE(queue->send(new CountedMessage(16), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    EXPECT_FALSE(queue->send(new CountedMessage(99), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    // In priority mode the capacity applies to each list separately, so the full normal list does
    // not stop records for high and syncResp.
    EXPECT_TRUE(queue->send(new CountedMessage(30), MessageQueue::msg_timeout_nowait, MessageQueue::high));
    EXPECT_TRUE(queue->send(new CountedMessage(40), MessageQueue::msg_timeout_nowait, MessageQueue::syncResp));
    queue->setOwnerThread(std::this_thread::get_id());

    // Only records at or above high: the normal ones stay.
    std::unique_ptr<StaticMessage> top(queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::high));
    ASSERT_TRUE(top);
    EXPECT_EQ(static_cast<CountedMessage*>(top->getDynamicMessage())->value, 40);
    top.reset();
    // Record 30 was sent last but one and comes first; the normal records follow in send order,
    // and the refused 99 is missing.
    EXPECT_EQ(drain(*queue), (std::vector<int>{30, 11, 12, 13, 14, 15, 16}));
    const QueueStatistics stats = queue->getStatistics(false);
    // Seven normal records are 10 to 16, counting the one received at the start. Records 30 and 40
    // make the total nine.
    EXPECT_EQ(stats.received[MessageQueue::normal], 7u);
    EXPECT_EQ(stats.receivedTotal, 9u);
    EXPECT_EQ(stats.actual[MessageQueue::normal], 0u);
}

// Far more records than a list keeps ready for the receiver: the rest wait behind them and must
// come out in send order, counted and walked as one list, with higher priorities still first.
TEST_F(MessageQueueTest, LongListKeepsSendOrderAcrossEveryRefill) {
    constexpr int kCount = 2500;
    std::unique_ptr<MessageQueue> queue = ownedQueue(0);
    // Next is both the value of the next message and the number of messages sent so far, so the
    // values run without gaps from 0.
    int next = 0;
    for (; next < kCount; ++next)
        ASSERT_TRUE(queue->send(new CountedMessage(next), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    std::vector<int> order;
    // The assertion inside leaves only this lambda and not the test. A missing record then shows
    // in the final comparison, because order stays too short.
    auto take = [&](int n) {
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<StaticMessage> record(queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low));
            ASSERT_TRUE(record);
            order.push_back(static_cast<CountedMessage*>(record->getDynamicMessage())->value);
        }
    };
    take(700);
    // Sends while part of the list waits behind the rest go to its end.
    for (int i = 0; i < 300; ++i, ++next)
        ASSERT_TRUE(queue->send(new CountedMessage(next), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    // 2800 records were sent and 700 received, which leaves 2100.
    EXPECT_EQ(queue->getSize(), static_cast<uint32_t>(next - 700));
    // The maximum dates from before the first receive: 1800 remaining records plus 300 new ones
    // reach only 2100, below 2500.
    EXPECT_EQ(queue->getStatistics(false).maximum[MessageQueue::normal], static_cast<uint32_t>(kCount));

    int expected = 700;
    bool inOrder = true;
    uint32_t length = 0;
    // The visitor gathers its findings in one flag instead of checking each record, so a wrong
    // order gives one failure and not thousands. Indexes start at 0 with the oldest record still
    // stored, which is value 700.
    queue->forEach(
        [&](StaticMessage* record, const int32_t& index, const uint32_t& count) {
            inOrder = inOrder && static_cast<CountedMessage*>(record->getDynamicMessage())->value == expected &&
                      index == expected - 700;
            ++expected;
            length = count;
            return true;
        },
        true);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(length, static_cast<uint32_t>(next - 700));

    take(1000);
    // Priority mode is off here, yet syncResp keeps its own list and must pass the 1100 normal
    // records still waiting.
    ASSERT_TRUE(queue->send(new CountedMessage(-7), MessageQueue::msg_timeout_nowait, MessageQueue::syncResp));
    take(1);
    EXPECT_EQ(order.back(), -7);
    // The overtaking record is removed again, so that order holds only the normal values and can
    // be compared with the full sequence.
    order.pop_back();
    const std::vector<int> rest = drain(*queue);
    order.insert(order.end(), rest.begin(), rest.end());
    // 1700 values were taken one by one and 1100 drained; joined together they must be exactly 0
    // to 2799, with none lost, repeated or moved.
    std::vector<int> sent(static_cast<size_t>(next));
    for (int i = 0; i < next; ++i) sent[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, sent);
}

TEST_F(MessageQueueTest, ForEachWalksPrioritiesDownAndSkipsNullRecords) {
    std::unique_ptr<MessageQueue> queue = ownedQueue(100);
    queue->setPriorityMode(true);
    for (int v : {10, 11, 12})
        ASSERT_TRUE(queue->send(new CountedMessage(v), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    // The null record is the only one in the high list. No visit may appear for it, since the
    // visitors use the record without checking it.
    ASSERT_TRUE(queue->send(static_cast<StaticMessage*>(nullptr), MessageQueue::msg_timeout_nowait,
                            MessageQueue::high));
    ASSERT_TRUE(queue->send(new CountedMessage(40), MessageQueue::msg_timeout_nowait, MessageQueue::syncResp));

    // The index gives the position from the oldest record in both directions, so the backward walk
    // starts with 12@2/3. A false answer ends the current list only, and the answer of the last
    // visit becomes the result: stopping at 40 still ends in true from 12, while stopping at 11
    // ends in false.
    const struct {
        const char* name;
        bool forward;
        int stopAt;  // the visitor answers false for this value
        std::vector<std::string> visits;
        bool result;
    } cases[] = {
        {"forward", true, -1, {"40@0/1", "10@0/3", "11@1/3", "12@2/3"}, true},
        {"backward", false, -1, {"40@0/1", "12@2/3", "11@1/3", "10@0/3"}, true},
        {"false ends only that list", true, 40, {"40@0/1", "10@0/3", "11@1/3", "12@2/3"}, true},
        {"false on the last visit is the result", true, 11, {"40@0/1", "10@0/3", "11@1/3"}, false},
    };
    // A walk removes nothing, so all cases run over the same stored records.
    for (const auto& c : cases) {
        std::vector<std::string> visits;
        const bool result = queue->forEach(
            [&](StaticMessage* record, const int32_t& index, const uint32_t& count) {
                const int value = static_cast<CountedMessage*>(record->getDynamicMessage())->value;
                visits.push_back(std::to_string(value) + "@" + std::to_string(index) + "/" + std::to_string(count));
                return value != c.stopAt;
            },
            c.forward);
        EXPECT_EQ(visits, c.visits) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
    std::unique_ptr<MessageQueue> empty = ownedQueue(1);
    // Without a visit there is no answer to pass on, and the result is true although this visitor
    // would say false.
    EXPECT_TRUE(empty->forEach([](StaticMessage*, const int32_t&, const uint32_t&) { return false; }, true));
    drain(*queue);
}

TEST_F(MessageQueueTest, RegistryNamesUnnamedQueuesInOrderAndSwitchesAll) {
    std::unique_ptr<MessageQueue> named = ownedQueue(10);
    named->setName("-main");
    std::unique_ptr<MessageQueue> a = ownedQueue(10);
    std::unique_ptr<MessageQueue> b = ownedQueue(10);
    ASSERT_TRUE(named->send(new CountedMessage, MessageQueue::msg_timeout_nowait, MessageQueue::normal));

    auto report = QueueRegistry::getInstance().collectStatistics(true);
    std::vector<std::string> names;
    for (const auto& entry : report) names.push_back(entry.first);
    // Exactly three entries means that queues of earlier tests have left the registry when they
    // were destroyed.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "-main"), 1);
    // The unnamed entries are compared in report order. The numbers go to them alone: the named
    // queue was created first and does not use up number 1. Where the named queue stands in the
    // report is left open.
    std::vector<std::string> unnamed;
    for (const auto& name : names)
        if (name != "-main") unnamed.push_back(name);
    EXPECT_EQ(unnamed, (std::vector<std::string>{"1", "2"}));
    for (const auto& entry : report) {
        if (entry.first == "-main") {
            EXPECT_EQ(entry.second.sentTotal, 1u);
        }
    }
    // The report reset the counters.
    EXPECT_EQ(named->getStatistics(false).sentTotal, 0u);

    // The switch is made through one queue and read through the two others, which shows that it is
    // shared.
    a->enableStatistics(false);
    EXPECT_FALSE(b->getOptions().statistics);
    EXPECT_FALSE(named->getOptions().timing);
    drain(*named);
}

}  // namespace
}  // namespace tesk::base
