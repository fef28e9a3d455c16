/*
 * Tests timers in two halves that are joined only by timer ids. The TimerTest cases start, stop,
 * copy and continue Timer objects and hand events straight to the registry's dispatch. The
 * TimerThreadTest cases work on the due list: they set fakeNowMs, run one fireDue pass and read
 * the resulting records from a plain queue. Log level, last id and fake clock are shared across
 * tests, so fixtures and tests put them back to known values. The last case runs in a child
 * process, because its ban on new threads cannot be lifted again.
 */
#include "tesk/base/Timer.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "StdoutCapture_testutil.h"
#include "TimerTestSupport.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/TimerRegistry.h"
#include "tesk/base/TimerThread.h"

namespace tesk::base {
namespace {

using testing::fakeNowMs;
using testing::ManualTimerThread;
using testing::RecordingListener;
using testing::RefusingQueue;
using testing::ReleaseReceiverScope;

// No target queue is set in this program: timers register but are never scheduled, and the
// tests hand events to the registry themselves.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::setLogLevel("warn"); }
    void TearDown() override {
        Logger::setLogLevel("info");
        // Locals of the test body are already destroyed here, so a timer that was never stopped by
        // hand must have been unregistered by its destructor for the count to be 0.
        EXPECT_EQ(TimerTestAccess::registeredCount(), 0u) << "a test left a timer registered";
    }
    RecordingListener listener;
};

struct StartCase {
    const char* name;
    bool withListener;
    int32_t millis;
    bool recurrent;
    int32_t firstDelay;
    bool started;
    // -1 stands for no first delay. The value is settled even when start fails: the row without a
    // listener is recurrent with delay 0 and still stores 0.
    int32_t storedFirstDelay;
};

TEST_F(TimerTest, StartValidatesAndKeepsTheFirstDelayOnlyForRecurrentTimers) {
    const StartCase cases[] = {
        {"one-shot", true, 50, false, -1, true, -1},
        {"one-shot ignores a first delay", true, 50, false, 30, true, -1},
        {"recurrent with first delay 0", true, 50, true, 0, true, 0},
        {"recurrent with first delay 30", true, 50, true, 30, true, 30},
        {"recurrent with negative first delay", true, 50, true, -5, true, -1},
        {"period 1 ms", true, 1, true, -1, true, -1},
        {"period 0", true, 0, true, -1, false, -1},
        {"negative period", true, -1, false, -1, false, -1},
        {"no listener", false, 50, true, 0, false, 0},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        Timer timer;
        EXPECT_EQ(timer.start(c.withListener ? &listener : nullptr, c.millis, c.recurrent, c.firstDelay), c.started);
        EXPECT_EQ(timer.getRunning(), c.started);
        // A positive id marks a registered timer; a refused start must leave none behind.
        EXPECT_EQ(TimerTestAccess::idOf(timer) > 0, c.started);
        EXPECT_EQ(timer.getFirstRecurrentDelay(), c.storedFirstDelay);
        // The period is kept even when it is the reason for the refusal, as in the rows with 0 and
        // -1.
        EXPECT_EQ(timer.getMillis(), c.millis);
        // stop answers whether it stopped a registered timer.
        EXPECT_EQ(timer.stop(), c.started);
        EXPECT_FALSE(timer.stop());
        EXPECT_EQ(TimerTestAccess::idOf(timer), -1);
    }
}

TEST_F(TimerTest, EveryStartTakesANewIdAndContinueRestartsOnlyAStoppedTimer) {
    Timer timer;
    ASSERT_TRUE(timer.start(&listener, 100, true, 0));
    const int32_t first = TimerTestAccess::idOf(timer);
    // Starting a running timer needs no stop before it. The old registration must go with the old
    // id, or TearDown would count a leftover.
    ASSERT_TRUE(timer.start(&listener, 100, true, 0));
    const int32_t second = TimerTestAccess::idOf(timer);
    EXPECT_GT(second, first);

    // Running: nothing changes.
    EXPECT_TRUE(timer.Continue());
    // The unchanged id shows that Continue did not go through another start.
    EXPECT_EQ(TimerTestAccess::idOf(timer), second);

    // Stopped: started again with its period and recurrence, without the first delay.
    ASSERT_TRUE(timer.stop());
    EXPECT_TRUE(timer.Continue());
    EXPECT_TRUE(timer.getRunning());
    EXPECT_TRUE(timer.isRecurrent());
    EXPECT_EQ(timer.getMillis(), 100);
    EXPECT_FALSE(timer.hasFirstRecurrentDelay());
    EXPECT_GT(TimerTestAccess::idOf(timer), second);
}

TEST_F(TimerTest, CopyOfARunningTimerClaimsRunningButIsNotRegistered) {
    Timer timer;
    ASSERT_TRUE(timer.start(&listener, 100, true, 20));
    Timer copy(timer);
    EXPECT_TRUE(copy.getRunning());
    EXPECT_EQ(copy.getListener(), &listener);
    EXPECT_EQ(copy.getFirstRecurrentDelay(), 20);
    EXPECT_TRUE(copy != timer);
    // The copy carries the running state but no registry entry of its own, so its stop finds
    // nothing and must not take the original's entry away.
    EXPECT_FALSE(copy.stop());
    EXPECT_TRUE(timer.getRunning());
    EXPECT_TRUE(timer.stop());
}

struct WrapCase {
    const char* name;
    // The id handed out last; the search for a free one begins at the number after it.
    int32_t lastId;
    std::vector<int32_t> liveIds;
    int32_t expected;
};

TEST_F(TimerTest, IdsWrapToOneAndSkipIdsInUse) {
    // In the last row the search tries 2147483647, finds it live, wraps to 1, finds that live too
    // and settles on 2.
    const WrapCase cases[] = {
        {"highest id", 2147483646, {}, 2147483647},
        {"wraps after the highest", 2147483647, {}, 1},
        {"wrap skips live ids", 2147483647, {1, 2}, 3},
        {"skips a live id without wrapping", 5, {6, 7}, 8},
        {"wrap skips the highest id when live", 2147483646, {2147483647, 1}, 2},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the timers registered, and so their ids in use, until the end of the row.
        std::vector<std::unique_ptr<Timer>> live;
        for (int32_t id : c.liveIds) {
            // Steers the next start to exactly `id`: the counter is set one below it, or to the
            // highest value when 1 is wanted, since only the wrap leads there.
            TimerTestAccess::setLastId(id == 1 ? 2147483647 : id - 1);
            live.push_back(std::make_unique<Timer>());
            ASSERT_TRUE(live.back()->start(&listener, 1000, true));
            ASSERT_EQ(TimerTestAccess::idOf(*live.back()), id);
        }
        // Starting the live timers moved the counter, so it is set once more for the start under
        // test.
        TimerTestAccess::setLastId(c.lastId);
        Timer timer;
        ASSERT_TRUE(timer.start(&listener, 1000, false));
        EXPECT_EQ(TimerTestAccess::idOf(timer), c.expected);
    }
    // The counter outlives this test. Left near the wrap, it would break tests that expect a later
    // id to be greater.
    TimerTestAccess::setLastId(0);
}

struct DispatchCase {
    const char* name;
    bool recurrent;
    bool consume;        // beforeTimer takes the event
    bool stopFirst;      // the timer is stopped while its event waits
    size_t onTimerCalls;
    bool runningAfter;
};

TEST_F(TimerTest, DispatchCallsTheListenerOfALiveTimerOnly) {
    const DispatchCase cases[] = {
        {"one-shot is stopped before its listener runs", false, false, false, 1, false},
        {"recurrent stays registered", true, false, false, 1, true},
        {"beforeTimer consumes the event, one-shot stopped all the same", false, true, false, 0, false},
        {"beforeTimer consumes the event of a recurrent timer", true, true, false, 0, true},
        {"event of a stopped one-shot is dropped", false, false, true, 0, false},
        {"event of a stopped recurrent timer is dropped", true, false, true, 0, false},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingListener recorder;
        recorder.consume = c.consume;
        Timer timer;
        ASSERT_TRUE(timer.start(&recorder, 50, c.recurrent));
        // Must be read before the stop below, which sets the timer's id to -1.
        const int32_t id = TimerTestAccess::idOf(timer);
        if (c.stopFirst) {
            ASSERT_TRUE(timer.stop());
        }

        TimerTestAccess::registry().dispatch(TimerEvent(id, 4242));

        EXPECT_EQ(recorder.count(), c.onTimerCalls);
        // beforeTimer is asked once about the event of a live timer, even when it then consumes
        // it; a dropped event does not get that far.
        EXPECT_EQ(recorder.beforeCount(), c.stopFirst ? 0 : 1);
        EXPECT_EQ(timer.getRunning(), c.runningAfter);
        EXPECT_EQ(TimerTestAccess::idOf(timer), c.runningAfter ? id : -1);
        // The timestamp is stored before the outcome of beforeTimer matters: rows that consume the
        // event show 4242 as well.
        EXPECT_EQ(timer.getLastTimestamp(), c.stopFirst ? 0 : 4242);
        for (const RecordingListener::Call& call : recorder.calls()) {
            // What the listener saw during the call: a one-shot is already stopped by then, which
            // leaves it free to start itself again.
            EXPECT_EQ(call.running, c.recurrent);
            EXPECT_EQ(call.lastTimestamp, 4242);
        }
        timer.stop();
    }
}

TEST_F(TimerTest, OneShotRestartedFromItsOwnOnTimerGetsANewId) {
    Timer timer;
    listener.inOnTimer = [&](Timer& t) {
        // Relies on the listener counting a call only after this hook returns: the count is 0 in
        // the first call and 1 in the second, so the timer is restarted just once.
        if (listener.count() == 0) {
            EXPECT_TRUE(t.start(&listener, 50, false));
        }
    };
    ASSERT_TRUE(timer.start(&listener, 50, false));
    const int32_t first = TimerTestAccess::idOf(timer);

    TimerTestAccess::registry().dispatch(TimerEvent(first, 1));
    ASSERT_EQ(listener.count(), 1u);
    EXPECT_TRUE(timer.getRunning());
    const int32_t second = TimerTestAccess::idOf(timer);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    // A late event of the old id is dropped; the new one fires.
    TimerTestAccess::registry().dispatch(TimerEvent(first, 2));
    EXPECT_EQ(listener.count(), 1u);
    TimerTestAccess::registry().dispatch(TimerEvent(second, 3));
    EXPECT_EQ(listener.count(), 2u);
    EXPECT_FALSE(timer.getRunning());
}

TEST_F(TimerTest, TimerDestroyedInItsOwnListenerIsNotTouchedAfterwards) {
    auto* timer = new Timer();
    listener.inOnTimer = [&](Timer& t) { delete &t; };
    // Recurrent, so dispatch has not stopped the timer before the listener deletes it. The
    // destructor has to unregister it in the middle of the dispatch, which TearDown confirms.
    ASSERT_TRUE(timer->start(&listener, 50, true));
    TimerTestAccess::registry().dispatch(TimerEvent(TimerTestAccess::idOf(*timer), 1));
    EXPECT_EQ(listener.count(), 1u);
}

// The due list driven by hand on the test's clock; records go into a plain queue.
class TimerThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setLogLevel("warn");
        fakeNowMs = 100000;
    }
    void TearDown() override { Logger::setLogLevel("info"); }

    // The timer ids of the records waiting in the queue, taken out.
    std::vector<int32_t> takeRecords(std::vector<int64_t>* stamps = nullptr) {
        std::vector<int32_t> ids;
        // With the nowait timeout an empty queue yields null at once and ends the loop. A received
        // record belongs to the receiver, hence the delete below.
        while (StaticMessage* record = queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low)) {
            EXPECT_EQ(record->getType(), StaticMessage::ST_TimerEvent);
            ids.push_back(record->getTimerEvent()->timerId);
            if (stamps) stamps->push_back(record->getTimerEvent()->timestamp);
            delete record;
        }
        return ids;
    }
    // Moves the clock to `at` and runs one pass.
    int32_t passAt(int64_t at) {
        fakeNowMs = at;
        // The result is the wait in ms until the next due entry, for example 50 at 100350 when
        // that entry is due at 100400, or 2147483647 when nothing is scheduled.
        return thread.fireDue();
    }

    ManualTimerThread thread;
    std::unique_ptr<MessageQueue> queue{MessageQueue::create(0)};
};

struct FirstDueCase {
    const char* name;
    bool recurrent;
    int32_t firstDelay;
    int64_t firstDue;   // after scheduling at 100000
    int64_t secondDue;  // after firing at firstDue; -1: not again
};

TEST_F(TimerThreadTest, FirstDueTimeFollowsTheFirstDelayOfRecurrentTimers) {
    const FirstDueCase cases[] = {
        {"recurrent, first delay 0: at once, then every period", true, 0, 100000, 100100},
        {"recurrent, no first delay: after one period", true, -1, 100100, 100200},
        {"recurrent, first delay 30", true, 30, 100030, 100130},
        {"one-shot ignores the first delay", false, 0, 100100, -1},
    };
    int32_t id = 0;
    for (const FirstDueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id per row keeps due entries and pending counts of different rows apart.
        ++id;
        fakeNowMs = 100000;
        thread.schedule(id, queue.get(), 100, c.recurrent, c.firstDelay);
        EXPECT_EQ(thread.getDueTime(id), c.firstDue);
        if (c.firstDue > 100000) {
            // One millisecond early the pass must send nothing and ask for a wait of 1.
            EXPECT_EQ(passAt(c.firstDue - 1), 1);
            EXPECT_TRUE(takeRecords().empty());
        }
        std::vector<int64_t> stamps;
        passAt(c.firstDue);
        EXPECT_EQ(takeRecords(&stamps), std::vector<int32_t>{id});
        EXPECT_EQ(stamps, std::vector<int64_t>{c.firstDue});
        EXPECT_EQ(thread.getDueTime(id), c.secondDue);
        // Taking the record out of the queue does not lower the count; that needs releasePending.
        EXPECT_EQ(thread.getPendingCount(id), 1);
        thread.unschedule(id);
    }
    EXPECT_EQ(thread.fireDue(), 2147483647);
}

TEST_F(TimerThreadTest, LateRecurrentTimerSkipsMissedPeriodsAndStaysOnItsGrid) {
    thread.schedule(7, queue.get(), 100, true, -1);  // due 100100
    std::vector<int64_t> stamps;
    // The timer was due at 100100 and the pass comes 250 ms late. The periods at 100200 and 100300
    // are dropped, one event is sent, and the next grid point 100400 is 50 ms away.
    EXPECT_EQ(passAt(100350), 50);
    EXPECT_EQ(takeRecords(&stamps), std::vector<int32_t>{7});
    // The stamp is the time of the pass, not the 100100 at which the event was due.
    EXPECT_EQ(stamps, std::vector<int64_t>{100350});
    EXPECT_EQ(thread.getDueTime(7), 100400);
    // Exactly on a grid point: the next one is a full period later.
    thread.releasePending(7);
    passAt(100400);
    EXPECT_EQ(takeRecords(), std::vector<int32_t>{7});
    EXPECT_EQ(thread.getDueTime(7), 100500);
}

TEST_F(TimerThreadTest, AtMostTwoEventsWaitThenPeriodsAreSkippedUntilReleased) {
    thread.schedule(3, queue.get(), 10, true, -1);  // due 100010
    // The listener takes the first event and blocks for a second: nothing is released.
    size_t sent = 0;
    for (int64_t t = 100010; t <= 101010; t += 10) {
        passAt(t);
        // Draining the queue on each pass shows that the limit comes from the pending count and
        // not from the queue's length. Only the passes at 100010 and 100020 send.
        sent += takeRecords().size();
    }
    EXPECT_EQ(sent, 2u);
    EXPECT_EQ(thread.getPendingCount(3), 2);
    // Skipped periods are retried 10 ms after each pass.
    EXPECT_EQ(thread.getDueTime(3), 101020);

    // The driver processes both events; the timer fires again and is back on its 10 ms grid.
    thread.releasePending(3);
    thread.releasePending(3);
    // -1 and not 0: the count is gone once the last waiting event is released.
    EXPECT_EQ(thread.getPendingCount(3), -1);
    std::vector<int64_t> stamps;
    for (int64_t t = 101020; t <= 101040; t += 10) {
        passAt(t);
        takeRecords(&stamps);
        // Without this release the third pass of the loop would find two events waiting and skip
        // its period.
        thread.releasePending(3);
    }
    EXPECT_EQ(stamps, (std::vector<int64_t>{101020, 101030, 101040}));
    EXPECT_EQ(thread.getDueTime(3), 101050);
}

TEST_F(TimerThreadTest, UnscheduleDropsTheDueEntryAndThePendingCount) {
    thread.schedule(4, queue.get(), 10, true, 0);
    passAt(100000);
    ASSERT_EQ(thread.getPendingCount(4), 1);
    thread.unschedule(4);
    EXPECT_EQ(thread.getPendingCount(4), -1);
    EXPECT_EQ(thread.getDueCount(), 0u);
    // The release of the event still queued finds nothing to lower.
    thread.releasePending(4);
    EXPECT_EQ(thread.getPendingCount(4), -1);
    EXPECT_EQ(passAt(100100), 2147483647);
    // Unscheduling does not recall a record already sent: this one stems from the pass at 100000.
    // The registry drops such an event when its timer is no longer registered.
    EXPECT_EQ(takeRecords(), std::vector<int32_t>{4});
}

TEST_F(TimerThreadTest, NoTargetQueueSchedulesNothing) {
    thread.schedule(5, nullptr, 10, true, 0);
    EXPECT_EQ(thread.getDueCount(), 0u);
    EXPECT_EQ(passAt(100000), 2147483647);
}

TEST_F(TimerThreadTest, EntriesDueAtTheSameTimeFireInTheOrderTheyWereScheduled) {
    // The ids are in neither rising nor falling order, so sorting by id could not pass for
    // scheduling order.
    for (int32_t id : {9, 2, 5}) thread.schedule(id, queue.get(), 40, false, -1);
    passAt(100040);
    EXPECT_EQ(takeRecords(), (std::vector<int32_t>{9, 2, 5}));
    EXPECT_EQ(thread.getDueCount(), 0u);
}

// A refusing queue releases the pending count from within the send, on the sending thread: the
// thread must not hold its own lock then, and the refused events must not count as waiting.
TEST_F(TimerThreadTest, RefusedSendReleasesThePendingCountAndTheTimerKeepsFiring) {
    ReleaseReceiverScope receiver(&thread);
    RefusingQueue refusing;
    thread.schedule(6, &refusing, 10, true, 0);
    thread.schedule(8, &refusing, 10, false, -1);
    test::StdoutCapture capture;
    // Six passes: timer 6 is due in each of them, timer 8 only at 100010. If a refused event still
    // counted as waiting, timer 6 would be skipped from the third pass on.
    for (int64_t t = 100000; t <= 100050; t += 10) passAt(t);
    const std::string log = capture.take();
    // Recurrent: one attempt per period, never skipped; one-shot: once.
    EXPECT_EQ(refusing.refused.load(), 6 + 1);
    EXPECT_EQ(thread.getPendingCount(6), -1);
    EXPECT_EQ(thread.getPendingCount(8), -1);
    EXPECT_NE(log.find("WARN  - Cannot send timer event message\n"), std::string::npos);
    thread.unschedule(6);
}

TEST_F(TimerThreadTest, SkippedPeriodIsLoggedAtTrace) {
    thread.schedule(11, queue.get(), 10, true, 0);
    passAt(100000);
    // The second waiting event fills the limit, so the pass at 100020 has to skip.
    passAt(100010);
    Logger::setLogLevel("trace");
    test::StdoutCapture capture;
    passAt(100020);
    const std::string log = capture.take();
    Logger::setLogLevel("warn");
    EXPECT_NE(log.find("[TimerThread::fireEvent] skipping timer [ix=11] 10ms\n"), std::string::npos);
    takeRecords();
}

// Makes every later thread creation of this process fail with EAGAIN.
bool refuseThreads() {
    // The filter loads the system call number and compares it. A match on clone3 skips two
    // instructions and a match on clone skips one, so both land on the EAGAIN return, while other
    // calls fall through to the allow. Both are listed because the C library may create threads
    // with either.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without extra privileges the kernel accepts a filter only after no_new_privs is set, so the
    // order of the two calls matters. Neither setting can be undone by the process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In a child process that may not create threads: start fails and says so.
TEST(TimerThreadStartTest, StartReportsAThreadThatCouldNotBeStarted) {
    // This style runs the test binary anew for the child instead of continuing from a bare fork,
    // so threads of the parent cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells the outcomes apart: 0 for a refused start that was logged, 1 for a start
    // that succeeded, 2 for a refusal without the log line, 3 when the filter could not be
    // installed.
    EXPECT_EXIT(
        {
            if (!refuseThreads()) std::_Exit(3);
            Logger::setLogLevel("warn");
            ManualTimerThread thread;
            test::StdoutCapture capture;
            const bool started = thread.start();
            const bool logged = capture.take().find("ERROR - Cannot start timer thread\n") != std::string::npos;
            std::_Exit(started ? 1 : logged ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesk::base
