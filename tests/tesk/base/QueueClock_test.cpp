#include "tesk/base/QueueClock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace tesk::base {
namespace {

int64_t monotonic() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Whichever source it reads, the clock stays within a few microseconds of CLOCK_MONOTONIC, before
// and after it took the counter's rate, and it measures a sleep as CLOCK_MONOTONIC does.
TEST(QueueClock, FollowsTheMonotonicClock) {
    constexpr int64_t kSlackNs = 20000;
    auto expectBetweenMonotonicReadings = [&](const char* when) {
        const int64_t before = monotonic();
        const int64_t ours = QueueClock::nowNs();
        const int64_t after = monotonic();
        EXPECT_GE(ours, before - kSlackNs) << when;
        EXPECT_LE(ours, after + kSlackNs) << when;
    };
    expectBetweenMonotonicReadings("first reading");
    std::this_thread::sleep_for(std::chrono::nanoseconds(QueueClock::kCalibrationNs + 10000000));
    expectBetweenMonotonicReadings("calibration ends");
    expectBetweenMonotonicReadings("after calibration");
    RecordProperty("counter", QueueClock::usesCounter() ? "yes" : "no");

    const int64_t ours0 = QueueClock::nowNs();
    const int64_t mono0 = monotonic();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t ours1 = QueueClock::nowNs();
    const int64_t mono1 = monotonic();
    // The rate within 0.01 %: 20 us over the sleep.
    EXPECT_NEAR(static_cast<double>(ours1 - ours0), static_cast<double>(mono1 - mono0), 20000.0);
    expectBetweenMonotonicReadings("a while later");
}

}  // namespace
}  // namespace tesk::base
