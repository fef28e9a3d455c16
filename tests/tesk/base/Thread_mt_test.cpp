/*
 * Checks, with a thread that counts its runs, that run() executes once on a new thread and that a
 * second start changes neither the count nor the name.
 */
#include "tesk/base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tesk::base {
namespace {

class CountingThread : public Thread {
public:
    ~CountingThread() override { join(); }
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    void waitForEnd() { join(); }

protected:
    void run() override {
        ranOn = std::this_thread::get_id();
        ++runs;
    }
};

TEST(Thread, StartRunsOnceOnANewThreadAndKeepsTheName) {
    CountingThread thread;
    EXPECT_FALSE(thread.isStarted());
    ASSERT_TRUE(thread.start("~Ti"));
    EXPECT_TRUE(thread.start("other"));  // already started: nothing else happens
    // ranOn is not atomic; the join makes the write in run() visible to the checks below.
    thread.waitForEnd();
    EXPECT_EQ(thread.runs, 1);
    EXPECT_NE(thread.ranOn, std::this_thread::get_id());
    EXPECT_EQ(thread.getName(), "~Ti");
    EXPECT_TRUE(thread.isStarted());
}

}  // namespace
}  // namespace tesk::base
