/*
 * Exercises the strategy that queues bus reads and writes in a high and a low list, merges calls
 * for the same datapoint and pauses when the bus refuses a call. Most tests begin in such a pause,
 * fill the lists, then continue and compare the calls that the fake bus noted. The refused read of
 * x stays at the head of the high list, so it is part of the high counts taken during the pause.
 * The last test puts in the base strategy, which keeps no queue.
 */
#include "tesk/driver/BusCommunicationStrategy_HiLoPrio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DpTestSupport.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/BusCallbackMessage_writeAcknowledge.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/DriverImpl.h"

namespace tesk::driver {
namespace {

using testing::BusFixture;
using Calls = std::vector<std::string>;

// A device block with datapoints a, b, c, d and x; the strategy is paused behind a refused read
// of x, so that what is queued can be looked at before it runs.
struct Paused : BusFixture {
    // Setting refuse to 1 makes the bus turn down just the next call, the read of x. The noted
    // refusal is cleared afterwards, so that tests see only what happens from then on.
    Paused() {
        fb = &addFb("fb", R"({"dp":{"a":{"cfg":{}},"b":{"cfg":{}},"c":{"cfg":{}},"d":{"cfg":{}},"x":{"cfg":{}}}})");
        bus->refuse = 1;
        strategy->readFromBus(dp("x"), false);
        EXPECT_TRUE(strategy->isWaitingForContinue());
        bus->calls.clear();
    }
    // The name must belong to a datapoint that still exists, as the lookup result is dereferenced
    // at once.
    Dp& dp(const char* name) { return *fb->getDpByName(name); }
    void read(const char* name, bool low) { strategy->readFromBus(dp(name), low); }
    void write(const char* name, bool low, int value, int32_t limit = -1) {
        strategy->writeToBus(dp(name), low, limit, json::Value(value));
    }
    // Continues and returns the calls after the refused head.
    Calls run() {
        // Continuing tries x again and then works through the lists. Only the successful read of x
        // is left out of the result; everything else keeps its order.
        strategy->continueCalls();
        Calls out;
        for (const std::string& call : bus->calls)
            if (call != "read x") out.push_back(call);
        return out;
    }
    Fb* fb = nullptr;
};

TEST(BusStrategy, ReadsMergePerDatapoint) {
    Paused p;
    p.read("a", true);
    p.read("a", true);
    EXPECT_EQ(p.strategy->getLoCount(), 1u) << "two low reads queue one";
    p.read("a", false);
    EXPECT_EQ(p.strategy->getLoCount(), 0u) << "a high read moves it up";
    // The two are the read of x from the pause and the read of a that has moved up from the low
    // list.
    EXPECT_EQ(p.strategy->getHiCount(), 2u);
    p.read("a", false);
    p.read("a", true);
    EXPECT_EQ(p.strategy->getHiCount(), 2u) << "further reads are dropped";
    EXPECT_EQ(p.run(), Calls{"read a"});
}

TEST(BusStrategy, WritesMergePerDatapoint) {
    // A low write is dropped when any write of the same datapoint waits, so the older value wins:
    // 3 then 4 sends 3. A high write removes a waiting low one, so 1 then 2 sends 2. High writes
    // never replace each other.
    const struct {
        const char* name;
        std::vector<std::pair<bool, int>> writes;  // (low, value) of datapoint a
        Calls expected;
    } cases[] = {
        {"LowWriteWhileAHighOneWaitsIsDropped", {{false, 1}, {true, 2}}, {"write a 1"}},
        {"SecondLowWriteIsDropped", {{true, 3}, {true, 4}}, {"write a 3"}},
        {"HighWriteReplacesTheLowOne", {{true, 1}, {false, 2}}, {"write a 2"}},
        {"HighWritesAllGoInOrder", {{false, 1}, {false, 2}, {false, 3}}, {"write a 1", "write a 2", "write a 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Paused p;
        for (const auto& w : c.writes) p.write("a", w.first, w.second);
        EXPECT_EQ(p.run(), c.expected);
        // Nothing of a is left queued: a new low write is taken again.
        p.bus->calls.clear();
        // The pause is over by now, so the write goes straight to the bus; a leftover write of a
        // would have caused it to be dropped.
        p.write("a", true, 9);
        EXPECT_EQ(p.bus->calls, Calls{"write a 9"});
    }
}

// What the shutdown reports as not executed: every write still queued, high and low, and
// neither reads nor writes that merging dropped.
TEST(BusStrategy, QueuedWritesAreCounted) {
    Paused p;
    p.write("a", false, 1);
    p.write("a", false, 2);
    p.write("a", true, 3);  // dropped: a write of a waits
    p.write("b", true, 4);
    p.read("c", false);
    p.read("d", true);
    // The three are the writes of a with 1 and 2 and the write of b with 4. The run then makes
    // five calls, these three and the reads of c and d, with the read of x filtered out.
    EXPECT_EQ(p.strategy->getQueuedWriteCount(), 3u);
    EXPECT_EQ(p.run().size(), 5u);
    EXPECT_EQ(p.strategy->getQueuedWriteCount(), 0u);
    EXPECT_EQ(BusCommunicationStrategy().getQueuedWriteCount(), 0u) << "the base keeps nothing";
}

TEST(BusStrategy, AWriteCancelsTheQueuedReadWithoutReport) {
    Paused p;
    p.read("a", true);
    p.read("b", false);
    p.write("a", true, 5);
    // A low write is enough to cancel the read of a, while the read of b stays because merging
    // looks at one datapoint at a time.
    EXPECT_EQ(p.run(), (Calls{"read b", "write a 5"}));
    EXPECT_EQ(p.pump(), 0) << "nothing is reported for the cancelled read";
    p.read("c", false);
    p.write("c", false, 6);
    // Outside a pause the read of c has already gone to the bus when the write arrives, so there
    // is nothing left to cancel and both calls appear in order.
    EXPECT_EQ(p.bus->calls.back(), "write c 6");
    EXPECT_EQ(p.bus->calls[p.bus->calls.size() - 2], "read c");
}

TEST(BusStrategy, TheHighListRunsBeforeTheLowOne) {
    Paused p;
    p.read("a", true);
    p.write("b", true, 1);
    p.read("c", false);
    p.write("d", false, 2);
    // Calls of the two priorities were queued in turns; within each list reads and writes keep the
    // order in which they were queued.
    EXPECT_EQ(p.run(), (Calls{"read c", "write d 2", "read a", "write b 1"}));
}

TEST(BusStrategy, ARefusedCallPausesTheQueueAndStaysAtItsHead) {
    Paused p;
    p.read("a", false);
    EXPECT_TRUE(p.bus->calls.empty()) << "paused: only queued";
    // Continuing meets a second refusal of x, so a is not tried at all and both stay queued, which
    // gives the high count of 2.
    p.bus->refuse = 1;
    p.strategy->continueCalls();
    EXPECT_EQ(p.bus->calls, Calls{"refused read x"});
    EXPECT_TRUE(p.strategy->isWaitingForContinue());
    EXPECT_EQ(p.strategy->getHiCount(), 2u);
    p.bus->calls.clear();
    EXPECT_EQ(p.run(), Calls{"read a"});
    EXPECT_EQ(p.bus->calls.front(), "read x") << "the same element is tried again";
    EXPECT_FALSE(p.strategy->isWaitingForContinue());
}

TEST(BusStrategy, RemoveForRidReportsEachRemovedCallAsFailed) {
    Paused p;
    p.read("a", true);
    p.write("a", false, 3);  // cancels the read
    p.read("a", false);
    p.write("a", false, 4);  // cancels that read too
    p.read("b", true);
    // Of the four calls for a, both reads were cancelled by the writes that followed, so two
    // writes are left. That is why two failed acknowledgements and no failed value are expected.
    p.strategy->removeForRID(p.dp("a").getRID());
    EXPECT_TRUE(p.strategy->isWaitingForContinue()) << "removal does not end the pause...";
    EXPECT_TRUE(p.bus->calls.empty()) << "...nor run the queue";
    std::vector<std::string> reports;
    // The reports are taken straight from the driver's queue instead of being pumped, so their
    // type and success can be seen. With a timeout of 0 the loop ends as soon as nothing is
    // waiting.
    while (base::StaticMessage* record = p.driver->getMessageQueue()->receive(0, base::MessageQueue::low)) {
        base::Message* message = record->getDynamicMessage();
        if (auto* value = dynamic_cast<BusCallbackMessage_valueReceived*>(message))
            reports.push_back("value " + std::to_string(value->getSuccess()));
        if (auto* ack = dynamic_cast<BusCallbackMessage_writeAcknowledge*>(message))
            reports.push_back("ack " + std::to_string(ack->getSuccess()));
        EXPECT_EQ(static_cast<BusCallbackMessage*>(message)->getRID(), p.dp("a").getRID());
        delete record;
    }
    EXPECT_EQ(reports, (Calls{"ack 0", "ack 0"}));
    EXPECT_EQ(p.run(), Calls{"read b"}) << "other datapoints stay queued";

    Paused q;
    q.read("a", false);
    q.write("b", true, 1);
    q.strategy->removeForRID(q.dp("a").getRID());
    q.strategy->removeForRID(q.dp("b").getRID());
    // The failed value takes the device offline, which drops the read still queued for x.
    EXPECT_EQ(q.pump(), 3) << "one failed value, one failed acknowledgement, the dropped read of x";
    EXPECT_TRUE(q.dp("a").dat()->getStatus().find("offline") != q.dp("a").dat()->getStatus().end());
    EXPECT_FALSE(q.device->getOnline());
    EXPECT_TRUE(q.run().empty());
}

TEST(BusStrategy, ElementsOfGoneDatapointsAndExpiredWritesAreDropped) {
    Paused p;
    p.read("a", false);
    p.write("b", false, 1, 1);
    p.write("c", false, 2, 0);
    ASSERT_TRUE(p.fb->deleteDp("a"));
    // Sleeping 5 ms while the queue is paused takes the write of b past its limit of 1 ms. The
    // limit therefore covers the time spent waiting in the queue, and a late write is dropped when
    // its turn comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(p.run(), Calls{"write c 2"}) << "a is gone, b's limit of 1 ms has run out, 0 means none";
    EXPECT_EQ(p.pump(), 0) << "dropped silently";
}

TEST(BusStrategy, ACallThatFinishesAtOnceLeavesTheQueueConsistent) {
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({"dp":{"a":{"cfg":{}},"b":{"cfg":{}}}})");
    Dp& a = *fb.getDpByName("a");
    Dp& b = *fb.getDpByName("b");
    f.bus->answerAtOnce = true;
    // The read of a answers at once (and so cancels itself) and queues a write of b.
    int reentries = 0;
    // The counter lets only the first read of a add a write. Without it the second read would add
    // another one, and the expected list would have a fourth call.
    f.bus->onRead = [&](Dp& dp) {
        if (&dp == &a && reentries++ == 0) f.strategy->writeToBus(b, false, -1, json::Value(1));
    };
    f.strategy->readFromBus(a, false);
    f.strategy->readFromBus(a, true);
    EXPECT_EQ(f.bus->calls, (Calls{"read a", "write b 1", "read a"})) << "each call once, then a read again";
    // Both lists must be empty: an element answered during its own bus call may neither stay
    // queued nor take the newly queued write with it.
    EXPECT_EQ(f.strategy->getHiCount() + f.strategy->getLoCount(), 0u);
}

TEST(BusStrategy, TheBaseStrategyCallsTheBusAtOnce) {
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({"dp":{"a":{"cfg":{}}}})");
    auto* base = new BusCommunicationStrategy();
    f.driver->setBusCommunicationStrategy(base);
    // The newly made strategy has to be given the bus itself before it is used.
    base->setBusInterface(f.bus);
    // The first two calls, the read and the write, are turned down and the third goes through. A
    // strategy that kept refused calls would show them again after the last read.
    f.bus->refuse = 2;
    base->readFromBus(*fb.getDpByName("a"), true);
    base->writeToBus(*fb.getDpByName("a"), false, 5, json::Value(1));
    base->readFromBus(*fb.getDpByName("a"), false);
    EXPECT_EQ(f.bus->calls, (Calls{"refused read a", "refused write a", "read a"})) << "a refusal is not retried";
}

}  // namespace
}  // namespace tesk::driver
