/*
 * Prints the queue statistics while a named queue is alive and checks the header, the name and the
 * closing line.
 */
#include "tesk/base/Statistics.h"

#include <gtest/gtest.h>

#include <memory>

#include "tesk/base/MessageQueue.h"

namespace {

TEST(Statistics, PrintsEveryLiveQueueBetweenMarkers) {
    std::unique_ptr<tesk::base::MessageQueue> queue(tesk::base::MessageQueue::create(10));
    queue->setName("statsProbe");
    testing::internal::CaptureStdout();
    tesk::base::Statistics::getInstance().print();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("- MsgQueueStatistics -\n", 0), 0u) << out;
    EXPECT_NE(out.find("statsProbe"), std::string::npos) << out;
    // Without this check a shorter text would make the subtraction below wrap around.
    ASSERT_GE(out.size(), 23u);
    EXPECT_EQ(out.substr(out.size() - 23), "----------------------\n");
}

}  // namespace
