/*
 * Checks how a progress estimate over an inclusive number range is started, updated and ended. A
 * recording subclass replaces the timer and the result callback, so no real time has to pass: a
 * test calls start, update, tick or stop and then reads what was captured. A start has to be
 * accepted before the first report and the first timer setting appear.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tesk/util/ProgressCalculator.h"

namespace {

struct Report {
    uint32_t percent;
    uint32_t current;
    bool done;
    uint64_t totalMs;
};

// Keeps the arguments of both callbacks in call order, so back() is the latest one. The float and
// the int64_t argument of a result are dropped and stay unchecked.
struct Recorder : tesk::util::ProgressCalculator {
    std::vector<Report> reports;
    std::vector<std::pair<uint32_t, uint32_t>> timers;
    void setTimer(uint32_t a, uint32_t b) override { timers.emplace_back(a, b); }
    void progressResult(uint32_t percent, float, uint64_t totalMs, int64_t, uint32_t current, bool done) override {
        reports.push_back({percent, current, done, totalMs});
    }
};

}  // namespace

TEST(ProgressCalculatorTest, RefusedStartsReportNothing) {
    struct Case {
        const char* name;
        float rate;
        uint32_t first, last;
    } cases[] = {{"rate 0", 0, 1, 10}, {"negative rate", -5, 1, 10}, {"first above last", 100, 11, 10}};
    for (const auto& c : cases) {
        // A fresh recorder for each case, so that anything captured can only come from the refused
        // start.
        Recorder r;
        EXPECT_FALSE(r.start(c.rate, c.first, c.last, 5000, 0)) << c.name;
        EXPECT_TRUE(r.reports.empty()) << c.name;
        EXPECT_TRUE(r.timers.empty()) << c.name;
    }
}

TEST(ProgressCalculatorTest, UpdatesReportRealProgressAndStopEndsAtHundred) {
    Recorder r;
    ASSERT_TRUE(r.start(100, 1000, 1099, 5000, 0));
    EXPECT_EQ(100u, r.getTotal());
    ASSERT_EQ(1u, r.reports.size());
    EXPECT_EQ(0u, r.reports[0].percent);
    EXPECT_EQ(std::make_pair(5000u, 0u), r.timers.back());

    // 1050 lies 50 past the first of 100 values, which gives 50 and not 51: the current value is
    // not counted as finished.
    r.update(1050);
    EXPECT_EQ(50u, r.reports.back().percent);
    EXPECT_FALSE(r.reports.back().done);
    const size_t count = r.reports.size();
    r.update(1040);  // behind the current value: nothing
    r.tick();        // the estimate lies behind the real value: nothing
    EXPECT_EQ(count, r.reports.size());

    r.update(1200);  // beyond the range: done at 100, the timer not armed again
    const size_t timers = r.timers.size();
    EXPECT_EQ(100u, r.reports.back().percent);
    EXPECT_TRUE(r.reports.back().done);
    EXPECT_EQ(timers, r.timers.size());

    Recorder one;
    ASSERT_TRUE(one.start(100, 7, 7, 5000, 0));
    EXPECT_EQ(1u, one.getTotal());
    one.stop();
    // Stopping sets the timer to 0, 0, and the last report names the last value of the range.
    EXPECT_EQ(std::make_pair(0u, 0u), one.timers.back());
    EXPECT_EQ(100u, one.reports.back().percent);
    EXPECT_TRUE(one.reports.back().done);
    EXPECT_EQ(7u, one.reports.back().current);
}

// Both ends count: 1 to 254 is 254 values, and at 100/s that takes 2540 ms. Fractions are dropped,
// so 7 at 3/s is 2333 and not 2333.3.
TEST(ProgressCalculatorTest, TheTotalTimeIsTheCountOverTheRate) {
    struct Case {
        const char* name;
        float rate;
        uint32_t first, last;
        uint64_t totalMs;
    } cases[] = {
        {"100 addresses at 100/s", 100, 1000, 1099, 1000},
        {"one address", 100, 7, 7, 10},
        {"a subnet of 254 hosts", 100, 1, 254, 2540},
        {"3 at 30/s", 30, 0, 2, 100},
        {"7 at 3/s", 3, 0, 6, 2333},
    };
    for (const auto& c : cases) {
        Recorder r;
        ASSERT_TRUE(r.start(c.rate, c.first, c.last, 5000, 0)) << c.name;
        ASSERT_FALSE(r.reports.empty()) << c.name;
        EXPECT_EQ(c.totalMs, r.reports.back().totalMs) << c.name;
        // An early stop must still report the planned total, not the time that really passed.
        r.stop();
        EXPECT_EQ(c.totalMs, r.reports.back().totalMs) << c.name;
    }
}
