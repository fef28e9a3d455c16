#include "tesk/base/TimeChangeWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "StdoutCapture_testutil.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::base {
namespace {

// A wall clock that plays a script of readings, then runs on normally (one second a reading).
std::vector<int64_t> script;
std::atomic<size_t> readings{0};
int64_t scriptedClock() {
    const size_t n = readings.fetch_add(1);
    if (n < script.size()) return script[n];
    return script.back() + static_cast<int64_t>(n - script.size() + 1) * 1000;
}

class TimeChangeWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        readings = 0;
        Logger::setLogLevel("info");
    }
    // The deltas of the clock-change records that arrive within `wait` ms each, until none does.
    std::vector<int64_t> takeChanges(int32_t wait) {
        std::vector<int64_t> deltas;
        while (StaticMessage* record = queue->receive(wait, MessageQueue::low)) {
            EXPECT_EQ(record->getType(), StaticMessage::ST_TimeChanged);
            if (const TimeChanged* change = record->getTimeChanged()) deltas.push_back(change->delta);
            delete record;
        }
        return deltas;
    }
    std::unique_ptr<MessageQueue> queue{MessageQueue::create(0)};
};

TEST_F(TimeChangeWatcherTest, StepsOutside900To1100AreReportedWithTheWholeStep) {
    // Steps: 1000, 900, 1100 (normal, bounds included), 899, 1101, +11000 (clock set 10 s
    // ahead), -9000 (set 10 s back), then normal again.
    script = {0, 1000, 1900, 3000, 3899, 5000, 16000, 7000};
    test::StdoutCapture capture;
    {
        TimeChangeWatcher watcher(&scriptedClock, 1);
        ASSERT_TRUE(watcher.start(queue.get()));
        EXPECT_TRUE(watcher.start(queue.get()));  // already running: nothing happens
        while (readings.load() < script.size() + 20) std::this_thread::yield();
    }
    EXPECT_EQ(takeChanges(0), (std::vector<int64_t>{899, 1101, 11000, -9000}));
    const std::string log = capture.take();
    for (const char* line : {"INFO  - Detected a time change of: 899 ms\n", "INFO  - Detected a time change of: 1101 ms\n",
                             "INFO  - Detected a time change of: 11000 ms\n",
                             "INFO  - Detected a time change of: -9000 ms\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("of: 900 ms"), std::string::npos);
    EXPECT_EQ(log.find("of: 1100 ms"), std::string::npos);
}

TEST_F(TimeChangeWatcherTest, WithoutATargetQueueTheWatcherMeasuresButNeverLogs) {
    script = {0, 60000, 0};
    test::StdoutCapture capture;
    {
        TimeChangeWatcher watcher(&scriptedClock, 1);
        ASSERT_TRUE(watcher.start(nullptr));
        while (readings.load() < 10) std::this_thread::yield();
    }
    EXPECT_EQ(capture.take().find("Detected a time change"), std::string::npos);
}

TEST_F(TimeChangeWatcherTest, DestroyingTheWatcherDoesNotWaitForItsPause) {
    // The real clock and pause: ends at once, without a reading after the pause.
    auto watcher = std::make_unique<TimeChangeWatcher>();
    ASSERT_TRUE(watcher->start(queue.get()));
    watcher.reset();
    EXPECT_EQ(queue->getSize(), 0u);
}

}  // namespace
}  // namespace tesk::base
