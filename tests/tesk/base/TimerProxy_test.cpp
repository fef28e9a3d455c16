/*
 * Drives the shared proxy service by hand: a test starts proxies, then tickAt moves the fake clock
 * and runs the service's tick handler, which calls the listeners on the test's own thread. What
 * fired is read from the listener's records or from captured log text, so some tests change the
 * log level for a moment. Service, clock, resolution and log level outlive a single test; SetUp
 * and TearDown reset them, and a test must leave no proxy in the service.
 */
#include "tesk/base/TimerProxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StdoutCapture_testutil.h"
#include "TimerTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/base/TimerProxyImpl.h"

namespace tesk::base {
namespace {

using testing::fakeNow;
using testing::fakeNowMs;
using testing::RecordingListener;

constexpr int64_t kT0 = 50000;

// The service runs on the test's clock and the test plays the driver: it calls the tick handler
// itself (no target queue is set here, so the tick never fires on its own).
class TimerProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setLogLevel("warn");
        fakeNowMs = kT0;
        service().setClock(&fakeNow);
    }
    // Runs after the test body's local proxies are destroyed, so an entry still counted by size()
    // was left behind in the service. Stopping the tick makes the next test's first start begin a
    // new one with the resolution then in force.
    void TearDown() override {
        service().getTick().stop();
        service().setClock(nullptr);
        TimerProxy::setResolution(100);
        Logger::setLogLevel("info");
        EXPECT_EQ(service().size(), 0u) << "a test left a proxy running";
    }
    static TimerProxyImpl& service() { return TimerProxyImpl::getInstance(); }
    // Moves the clock to kT0 + offset and processes one tick there.
    static void tickAt(int64_t offset) {
        // The clock must move first, because the handler decides by the service's clock what is
        // due.
        fakeNowMs = kT0 + offset;
        service().onTimer(service().getTick());
    }

    // A fixture member, so it outlives the proxies, which are locals of the test bodies and hold
    // its address.
    RecordingListener listener;
};

TEST_F(TimerProxyTest, RecurrentProxyFiresOnTheFirstTickAtOrAfterEachPointOfItsGrid) {
    TimerProxy proxy;
    ASSERT_TRUE(proxy.start(&listener, 250, true));
    EXPECT_TRUE(service().getTick().getRunning());
    EXPECT_EQ(service().getTick().getMillis(), 100);

    std::vector<int64_t> firedAt;
    // Grid points lie at 250, 500, 750 and 1000, ticks at multiples of 100: 250 is noticed at 300
    // and 750 at 800, while 500 and 1000 meet a tick exactly.
    for (int64_t t = 100; t <= 1000; t += 100) {
        const size_t before = listener.count();
        tickAt(t);
        ASSERT_LE(listener.count(), before + 1) << "twice in one tick at " << t;
        if (listener.count() > before) firedAt.push_back(t);
    }
    EXPECT_EQ(firedAt, (std::vector<int64_t>{300, 500, 800, 1000}));
    std::vector<int64_t> stamps;
    for (const auto& call : listener.calls()) stamps.push_back(call.lastTimestamp - kT0);
    // lastTimestamp is the grid point, not the tick.
    EXPECT_EQ(stamps, (std::vector<int64_t>{250, 500, 750, 1000}));
    for (const auto& call : listener.calls()) EXPECT_TRUE(call.running);
}

TEST_F(TimerProxyTest, LateTickFiresOnceLogsTheMissedPointsAndKeepsTheGrid) {
    TimerProxy proxy;
    ASSERT_TRUE(proxy.start(&listener, 100, true));  // due kT0 + 100
    tickAt(100);
    ASSERT_EQ(listener.count(), 1u);

    // Due at 200 next, but the tick is processed only at 1105.
    Logger::setLogLevel("debug");
    test::StdoutCapture capture;
    // The points 200 to 1100 are ten; one call stands for them all and the other nine are logged
    // as missed.
    tickAt(1105);
    const std::string log = capture.take();
    Logger::setLogLevel("warn");
    EXPECT_EQ(listener.count(), 2u);
    const std::string missed = "(100ms) [" + std::to_string(kT0 + 1105) + "] missed 9 recurring timer events\n";
    EXPECT_NE(log.find(missed), std::string::npos) << log;

    // The next point stays on the grid at 1200. Counting 100 ms from the late tick would give
    // 1205, and the tick at 1200 would then fire nothing.
    tickAt(1199);
    EXPECT_EQ(listener.count(), 2u);
    tickAt(1200);
    EXPECT_EQ(listener.count(), 3u);
}

TEST_F(TimerProxyTest, FirstDelayAppliesToTheFirstEventOnly) {
    TimerProxy proxy;
    // The fourth argument is the delay before the first event: 0 makes it due at once, and the
    // period of 300 counts from there, so the tick at 200 is too early.
    ASSERT_TRUE(proxy.start(&listener, 300, true, 0));
    tickAt(0);
    EXPECT_EQ(listener.count(), 1u);
    EXPECT_FALSE(proxy.hasFirstRecurrentDelay());
    tickAt(200);
    EXPECT_EQ(listener.count(), 1u);
    tickAt(300);
    EXPECT_EQ(listener.count(), 2u);
}

TEST_F(TimerProxyTest, OneShotIsStoppedBeforeItsListenerAndMayStartItselfAgain) {
    TimerProxy proxy;
    listener.inOnTimer = [&](Timer& t) {
        // The listener records a call only after this action returns, so count() is still 0 in the
        // first call and 1 in the second. That limits the restart to one.
        if (listener.count() == 0) {
            EXPECT_TRUE(t.start(&listener, 300, false));
        }
    };
    ASSERT_TRUE(proxy.start(&listener, 300, false));
    tickAt(300);
    ASSERT_EQ(listener.count(), 1u);
    // The state was noted before the action restarted the proxy, so it shows the one-shot already
    // stopped, while getRunning() below sees the restart.
    EXPECT_FALSE(listener.calls()[0].running);
    EXPECT_TRUE(proxy.getRunning());
    tickAt(500);
    EXPECT_EQ(listener.count(), 1u);
    // The restart happened at 300, so the new event is due at 300 + 300 = 600.
    tickAt(600);
    EXPECT_EQ(listener.count(), 2u);
    EXPECT_FALSE(proxy.getRunning());
    EXPECT_FALSE(proxy.stop());
}

TEST_F(TimerProxyTest, ProxiesDueTogetherFireInTheSameTick) {
    TimerProxy first, second;
    ASSERT_TRUE(first.start(&listener, 200, false));
    ASSERT_TRUE(second.start(&listener, 200, true));
    tickAt(200);
    ASSERT_EQ(listener.count(), 2u);
    // Only the two timers being different is checked; the order of calls within a tick is left
    // open.
    EXPECT_NE(listener.calls()[0].timer, listener.calls()[1].timer);
    second.stop();
}

TEST_F(TimerProxyTest, RestartOfARunningProxyReplacesItsEntry) {
    TimerProxy proxy;
    ASSERT_TRUE(proxy.start(&listener, 200, false));
    Logger::setLogLevel("trace");
    test::StdoutCapture capture;
    // Moves the due time from 200 to 500. A leftover first entry would show as a size of 2 or as a
    // call at 200.
    ASSERT_TRUE(proxy.start(&listener, 500, false));
    const std::string log = capture.take();
    Logger::setLogLevel("warn");
    EXPECT_EQ(service().size(), 1u);
    EXPECT_NE(log.find("[TimerProxy::start] Listener: "), std::string::npos);
    EXPECT_NE(log.find("[TimerProxyImpl::removeTimerInternal] Timer: "), std::string::npos);
    tickAt(200);
    EXPECT_EQ(listener.count(), 0u);
    tickAt(500);
    EXPECT_EQ(listener.count(), 1u);
}

// The service hears of a proxy only while it runs: starting a fresh proxy, stopping a
// stopped one and destroying it leave no removal in the trace.
TEST_F(TimerProxyTest, OnlyARunningProxyIsRemovedFromTheService) {
    struct Step {
        const char* what;
        std::function<void()> act;
        int removals;
    };
    auto proxy = std::make_unique<TimerProxy>();
    // The steps share one proxy and build on each other, so their order matters: each begins in
    // the state the previous one left.
    const Step steps[] = {
        {"start of a fresh proxy", [&] { ASSERT_TRUE(proxy->start(&listener, 200, true)); }, 0},
        {"restart of the running proxy", [&] { ASSERT_TRUE(proxy->start(&listener, 300, true)); }, 1},
        {"stop of the running proxy", [&] { EXPECT_TRUE(proxy->stop()); }, 1},
        {"stop of the stopped proxy", [&] { EXPECT_FALSE(proxy->stop()); }, 0},
        {"destruction of the stopped proxy", [&] { proxy.reset(); }, 0},
    };
    for (const Step& step : steps) {
        const std::string log = ::tesk::testing::logOf(Logger::TRACE, step.act);
        EXPECT_EQ(::tesk::testing::countOf(log, "[imerProxyImpl::removeTimer] Timer: "), step.removals)
            << step.what << "\n" << log;
    }
    EXPECT_EQ(service().size(), 0u);
}

TEST_F(TimerProxyTest, TickStopsOnTheFirstTickAfterTheLastProxyWentAway) {
    TimerProxy proxy;
    ASSERT_TRUE(proxy.start(&listener, 1000, true));
    ASSERT_TRUE(proxy.stop());
    EXPECT_FALSE(proxy.stop());
    // Stopping the last proxy leaves the tick running; the next pass of the handler finds nothing
    // to serve and stops it.
    EXPECT_TRUE(service().getTick().getRunning());
    Logger::setLogLevel("debug");
    test::StdoutCapture capture;
    tickAt(100);
    const std::string log = capture.take();
    Logger::setLogLevel("warn");
    EXPECT_FALSE(service().getTick().getRunning());
    EXPECT_NE(log.find("DEBUG - TimerProxyImpl  STOP\n"), std::string::npos);
    EXPECT_EQ(listener.count(), 0u);
}

TEST_F(TimerProxyTest, ResolutionAboveZeroAppliesFromTheNextStartOfTheTick) {
    struct Case {
        int32_t set;
        int32_t inForce;
    };
    test::StdoutCapture capture;
    Logger::setLogLevel("info");
    // 0 and -5 leave the 100 in force and 40 replaces it. The log line is expected in all three
    // cases and names the value in force, not the one passed.
    for (const Case c : {Case{0, 100}, Case{-5, 100}, Case{40, 40}}) {
        TimerProxy::setResolution(c.set);
        EXPECT_EQ(TimerProxy::getResolution(), c.inForce);
        EXPECT_NE(capture.take().find("INFO  - TimerProxy resolution is " + std::to_string(c.inForce) + " ms\n"),
                  std::string::npos);
    }
    Logger::setLogLevel("warn");
    TimerProxy proxy;
    ASSERT_TRUE(proxy.start(&listener, 100, false));
    EXPECT_EQ(service().getTick().getMillis(), 40);
    proxy.stop();
}

// A listener that stops or destroys another proxy expired in the same tick: that proxy is not
// called any more.
TEST_F(TimerProxyTest, ProxyStoppedOrDestroyedByAnEarlierListenerOfTheTickIsNotCalled) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        // New in each round, so the count starts at 0, and declared before the proxies so that it
        // outlives them.
        RecordingListener recorder;
        auto a = std::make_unique<TimerProxy>();
        auto b = std::make_unique<TimerProxy>();
        ASSERT_TRUE(a->start(&recorder, 100, false));
        ASSERT_TRUE(b->start(&recorder, 100, true));
        recorder.inOnTimer = [&](Timer& t) {
            // Picks whichever proxy is not being called, so the test holds for either order of
            // expiry.
            std::unique_ptr<TimerProxy>& other = (&t == a.get()) ? b : a;
            if (destroy)
                other.reset();
            else
                other->stop();
        };
        // The second round starts its proxies with the clock still at 100, making them due at 200;
        // the tick at 1100 is well past that.
        tickAt(100 + (destroy ? 1000 : 0));
        EXPECT_EQ(recorder.count(), 1u);
        // In the destroy round one pointer is null by now. If the recurrent proxy was the one
        // called, it is still running and has to be stopped.
        if (a) a->stop();
        if (b) b->stop();
    }
}

}  // namespace
}  // namespace tesk::base
