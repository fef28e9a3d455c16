#include "tesk/base/Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "TimerTestSupport.h"
#include "tesk/base/Logger.h"
#include "tesk/base/TimerProxy.h"
#include "tesk/base/TimerProxyImpl.h"
#include "tesk/base/TimerRegistry.h"

namespace tesk::base {
namespace {

using namespace std::chrono_literals;
using testing::DriverStandIn;
using testing::RecordingListener;

int64_t nowMs() { return TimerThread::monotonicMs(); }

// A one-time gate: wait blocks until open (or 10 s passed).
class Gate {
public:
    void open() { _opened.set_value(); }
    bool wait() { return _future.wait_for(10s) == std::future_status::ready; }

private:
    std::promise<void> _opened;
    std::shared_future<void> _future{_opened.get_future().share()};
};

// Every test runs a fresh stand-in of the driver: its init sets the registry's target queue and
// starts the timer thread; at the end the timer thread is paused before the queue goes away.
class TimerMtTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setLogLevel("warn");
        ASSERT_TRUE(driver->start("-main"));
        ASSERT_TRUE(driver->runOnTask([] {}));
    }
    void TearDown() override {
        driver->shutDown();
        TimerProxyImpl::getInstance().getTick().stop();
        TimerProxy::setResolution(100);
        Logger::setLogLevel("info");
        EXPECT_EQ(TimerRegistry::getInstance().getTimerThread().getDueCount(), 0u) << "a timer was left running";
    }
    std::unique_ptr<DriverStandIn> driver = std::make_unique<DriverStandIn>();
};

TEST_F(TimerMtTest, TimersFireOnTheTaskThatOwnsTheTargetQueue) {
    RecordingListener oneShotListener, recurrentListener;
    Timer oneShot, recurrent;
    // Started from the test's thread and from the driver task itself.
    ASSERT_TRUE(oneShot.start(&oneShotListener, 20, false));
    ASSERT_TRUE(driver->runOnTask([&] { EXPECT_TRUE(recurrent.start(&recurrentListener, 10, true)); }));

    ASSERT_TRUE(recurrentListener.waitFor(3));
    ASSERT_TRUE(oneShotListener.waitFor(1));
    recurrent.stop();
    ASSERT_TRUE(driver->runOnTask([] {}));  // flushes events queued before the stop

    EXPECT_EQ(oneShotListener.count(), 1u);
    EXPECT_FALSE(oneShot.getRunning());
    int64_t previous = 0;
    for (const auto& call : recurrentListener.calls()) {
        EXPECT_EQ(call.thread, driver->threadId());
        EXPECT_GT(call.lastTimestamp, previous);
        previous = call.lastTimestamp;
    }
    EXPECT_EQ(oneShotListener.calls()[0].thread, driver->threadId());
}

TEST_F(TimerMtTest, TimerStartedBeforeTheTargetQueueIsSetNeverFiresUntilStartedAgain) {
    driver->shutDown();
    RecordingListener listener;
    Timer timer;
    ASSERT_TRUE(timer.start(&listener, 5, true));
    driver = std::make_unique<DriverStandIn>();
    ASSERT_TRUE(driver->start("-main"));
    ASSERT_TRUE(driver->runOnTask([] {}));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener.count(), 0u);
    ASSERT_TRUE(timer.start(&listener, 5, true));
    EXPECT_TRUE(listener.waitFor(2));
    timer.stop();
}

TEST_F(TimerMtTest, OneShotRestartedFromItsOwnOnTimerFiresAgainWithANewId) {
    RecordingListener listener;
    Timer timer;
    std::vector<int32_t> ids;
    listener.inOnTimer = [&](Timer& t) {
        if (ids.size() == 1) {
            EXPECT_TRUE(t.start(&listener, 10, false));
            ids.push_back(TimerTestAccess::idOf(t));
        }
    };
    ASSERT_TRUE(driver->runOnTask([&] {
        EXPECT_TRUE(timer.start(&listener, 10, false));
        ids.push_back(TimerTestAccess::idOf(timer));
    }));
    ASSERT_TRUE(listener.waitFor(2));
    ASSERT_TRUE(driver->runOnTask([] {}));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(listener.count(), 2u);
    EXPECT_FALSE(timer.getRunning());
}

TEST_F(TimerMtTest, BlockedListenerGetsAtMostTwoEventsThenTheTimerReturnsToItsPeriod) {
    RecordingListener listener;
    Timer timer;
    int64_t blockEnd = 0;
    listener.inOnTimer = [&](Timer&) {
        if (blockEnd != 0) return;
        std::this_thread::sleep_for(300ms);
        blockEnd = nowMs();
    };
    ASSERT_TRUE(timer.start(&listener, 10, true));
    // At most two of the calls come from the block; the rest are the timer's own periods after it.
    const size_t wanted = 12;
    ASSERT_TRUE(listener.waitFor(wanted));
    timer.stop();
    ASSERT_TRUE(driver->runOnTask([] {}));

    // Each event carries the timer thread's time of sending; the block's end is on the same clock.
    const auto calls = listener.calls();
    ASSERT_GE(calls.size(), wanted);
    size_t sentDuringBlock = 0;
    for (const auto& call : calls)
        if (call.lastTimestamp < blockEnd) ++sentDuringBlock;
    // The event being processed and one waiting; the other periods were skipped.
    EXPECT_GE(sentDuringBlock, 1u);
    EXPECT_LE(sentDuringBlock, 2u);
    // No backlog is worked off afterwards: the events come in the order they were sent, and
    // any two that are k calls apart were sent more than (k - 1) periods apart, because each
    // due time lies at least one period after the previous one, and the one after a sent
    // event lies after its sending.
    for (size_t i = 0; i < calls.size(); ++i)
        for (size_t j = i + 1; j < calls.size(); ++j) {
            const int64_t apart = calls[j].lastTimestamp - calls[i].lastTimestamp;
            EXPECT_GT(apart, static_cast<int64_t>(j - i - 1) * 10) << "calls " << i << " and " << j;
        }
}

TEST_F(TimerMtTest, StoppingATimerWhileItsEventIsQueuedDropsTheEvent) {
    RecordingListener listener;
    Timer timer;
    Gate entered, release;
    driver->post([&] {
        entered.open();
        release.wait();
    });
    ASSERT_TRUE(entered.wait());
    ASSERT_TRUE(timer.start(&listener, 5, false));
    const int32_t id = TimerTestAccess::idOf(timer);
    // Wait until the event has been posted behind the blocking call.
    for (int i = 0; i < 1000 && driver->getMessageQueue()->getSize() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(driver->getMessageQueue()->getSize(), 1u);
    EXPECT_EQ(TimerRegistry::getInstance().getTimerThread().getPendingCount(id), 1);

    ASSERT_TRUE(timer.stop());
    EXPECT_EQ(TimerRegistry::getInstance().getTimerThread().getPendingCount(id), -1);
    release.open();
    ASSERT_TRUE(driver->runOnTask([] {}));
    EXPECT_EQ(listener.count(), 0u);
}

// Stopping or destroying a timer or proxy from another thread while its listener runs on the
// driver waits for the listener; afterwards it is never called again.
struct RacingCase {
    const char* name;
    bool proxy;
    bool recurrent;
    bool destroy;
};

TEST_F(TimerMtTest, StopOrDestroyFromAnotherThreadWaitsForTheRunningListener) {
    TimerProxy::setResolution(5);
    const RacingCase cases[] = {
        {"destroy a recurrent timer", false, true, true},
        {"destroy a one-shot timer", false, false, true},
        {"stop a recurrent timer", false, true, false},
        {"stop a one-shot timer", false, false, false},
        {"destroy a recurrent proxy", true, true, true},
        {"destroy a one-shot proxy", true, false, true},
        {"stop a recurrent proxy", true, true, false},
        {"stop a one-shot proxy", true, false, false},
    };
    for (const RacingCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingListener listener;
        Gate entered, release;
        std::atomic<bool> returned{false};
        listener.inOnTimer = [&](Timer&) {
            if (listener.count() == 0) {
                entered.open();
                release.wait();
                returned = true;
            }
        };
        std::unique_ptr<Timer> timer = c.proxy ? std::make_unique<TimerProxy>() : std::make_unique<Timer>();
        ASSERT_TRUE(timer->start(&listener, 5, c.recurrent));
        ASSERT_TRUE(entered.wait());

        std::atomic<bool> finished{false};
        bool listenerDoneFirst = false;
        std::thread other([&] {
            if (c.destroy)
                timer.reset();
            else
                timer->stop();
            listenerDoneFirst = returned.load();
            finished = true;
        });
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(finished.load());
        release.open();
        other.join();
        EXPECT_TRUE(listenerDoneFirst);

        ASSERT_TRUE(driver->runOnTask([] {}));
        std::this_thread::sleep_for(20ms);  // a few more periods: no further call
        ASSERT_TRUE(driver->runOnTask([] {}));
        EXPECT_EQ(listener.count(), 1u);
        timer.reset();
    }
}

TEST_F(TimerMtTest, ProxiesFireOnTheDriverTaskAndTheTickStopsAfterTheLast) {
    TimerProxy::setResolution(5);
    RecordingListener listener;
    TimerProxy recurrent, oneShot;
    ASSERT_TRUE(recurrent.start(&listener, 15, true));
    ASSERT_TRUE(oneShot.start(&listener, 10, false));
    ASSERT_TRUE(listener.waitFor(4));
    recurrent.stop();
    for (const auto& call : listener.calls()) EXPECT_EQ(call.thread, driver->threadId());
    Timer& tick = TimerProxyImpl::getInstance().getTick();
    for (int i = 0; i < 1000 && tick.getRunning(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(tick.getRunning());
}

TEST_F(TimerMtTest, PausedTimerThreadFiresNothingUntilStartedAgain) {
    TimerThread& thread = TimerRegistry::getInstance().getTimerThread();
    EXPECT_TRUE(TimerRegistry::getInstance().startTimerThread());
    thread.stop();
    RecordingListener listener;
    Timer timer;
    ASSERT_TRUE(timer.start(&listener, 5, true, 0));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(listener.count(), 0u);
    EXPECT_TRUE(TimerRegistry::getInstance().startTimerThread());
    EXPECT_TRUE(listener.waitFor(2));
    timer.stop();
}

}  // namespace
}  // namespace tesk::base
