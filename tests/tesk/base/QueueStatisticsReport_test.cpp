/*
 * Checks the statistics report that QueueRegistry gathers from all live queues, as a JSON value
 * and as text. Each test creates named or unnamed queues, sends and receives a few records, and
 * compares the counters reported. The registry is shared by the whole program, so a queue still
 * alive from elsewhere would change the results; here unique_ptr ends each queue with its test.
 * The flag passed to the report calls decides whether the counters restart once they have been
 * read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/QueueRegistry.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/json/Value.h"

namespace tesk::base {
namespace {

// Queues with counters of their own: `stored` records sent and left in the queue; timing off,
// so the times are 0.
std::unique_ptr<MessageQueue> queueWith(const std::string& name, int stored) {
    std::unique_ptr<MessageQueue> queue(MessageQueue::create(0));
    queue->setName(name);
    queue->setOptions(QueueOptions{true, false, false});
    // A failed send is reported but does not stop the helper, so the queue may then hold fewer
    // records than asked.
    for (int i = 0; i < stored; ++i)
        EXPECT_TRUE(queue->send(StaticMessage::wakeUp(), MessageQueue::msg_timeout_nowait, MessageQueue::normal));
    return queue;
}

// Gives -1 when the report has no queue of that name, which can't be confused with a real count of
// 0. An entry that exists must have the property, since the inner lookup is not checked.
int64_t sentOf(const json::Value& report, const std::string& name) {
    const json::Value* queue = report.findProperty(name);
    return queue ? queue->findProperty("sent messages")->asInt64() : -1;
}

// Raises the log level for the length of a test. TearDown sets "info" whatever the level was
// before.
class QueueStatisticsReportTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::setLogLevel("warn"); }
    void TearDown() override { Logger::setLogLevel("info"); }
};

TEST_F(QueueStatisticsReportTest, NoLiveQueueGivesNull) {
    // Checked first, so that a leftover queue is named as the cause before the text comparison
    // fails.
    ASSERT_TRUE(QueueRegistry::getInstance().collectStatistics(false).empty()) << "a queue outlived its test";
    EXPECT_EQ(QueueRegistry::getInstance().toString(false), "null");
}

TEST_F(QueueStatisticsReportTest, QueuesOfOneNameAppearOnceAndUnnamedOnesAreNumberedInVisitingOrder) {
    // Keeps the queues alive to the end of the test, since a destroyed queue drops out of the
    // report.
    std::vector<std::unique_ptr<MessageQueue>> queues;
    queues.push_back(queueWith("dup", 1));
    queues.push_back(queueWith("dup", 2));
    queues.push_back(queueWith("", 3));
    queues.push_back(queueWith("", 4));
    queues.push_back(queueWith("-main", 5));
    // The registry visits queues by identity: the later of the two "dup" queues wins, and the
    // unnamed ones are "1" and "2" in that order.
    auto byAddress = [&](size_t a, size_t b) { return queues[a].get() < queues[b].get(); };
    // If the first "dup" queue has the lower address, the second is visited later and overwrites
    // its entry, leaving 2; otherwise the first one wins with 1.
    const int64_t dupSent = byAddress(0, 1) ? 2 : 1;
    const int64_t firstUnnamed = byAddress(2, 3) ? 3 : 4;

    json::Value report;
    // Asking a single queue yields the report over all of them.
    queues[0]->getAllStatistics(report, false);
    // Five queues make four entries, because the two "dup" queues share one.
    EXPECT_EQ(report.getSize(), 4u);
    EXPECT_EQ(sentOf(report, "dup"), dupSent);
    EXPECT_EQ(sentOf(report, "1"), firstUnnamed);
    // The unnamed queues sent 3 and 4, which add up to 7, so this is the count of the other one.
    EXPECT_EQ(sentOf(report, "2"), 7 - firstUnnamed);
    EXPECT_EQ(sentOf(report, "-main"), 5);

    // Numbering starts again with every report.
    QueueRegistry::getInstance().toJson(report, false);
    EXPECT_EQ(sentOf(report, "1"), firstUnnamed);
    // The same value was filled a second time; its entries were replaced, not added to.
    EXPECT_EQ(report.getSize(), 4u);
}

TEST_F(QueueStatisticsReportTest, ReportTextListsEveryPriorityThenTheTotals) {
    auto queue = queueWith("-main", 2);
    ASSERT_TRUE(queue->send(StaticMessage::wakeUp(), MessageQueue::msg_timeout_nowait, MessageQueue::syncResp));
    // Though sent last, the syncResp record comes out before the two normal ones. The caller
    // deletes what receive returns.
    delete queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low);  // the syncResp record

    // Builds the block for one priority. Overflows are fixed at 0, as no send in this test fails.
    auto prio = [](int actual, int maximum, int received, int sent) {
        return "      \"actual message count\" : " + std::to_string(actual) + ",\n" +
               "      \"maximum message count\" : " + std::to_string(maximum) + ",\n" +
               "      \"received messages\" : " + std::to_string(received) + ",\n" +
               "      \"sent messages\" : " + std::to_string(sent) + ",\n" + "      \"queue overflows\" : 0\n";
    };
    // Two normal records stay queued, while syncResp is back at 0 with a maximum of 1. The totals
    // follow: 2 + 1 = 3 sent and 1 received in one call. The escapes \xC2\xB5 are the micro sign
    // in UTF-8; the "s" after them is no hex digit, so the escape ends there.
    const std::string expected = "{\n  \"-main\" : {\n    \"prio low\" : {\n" + prio(0, 0, 0, 0) +
                                 "    },\n    \"prio normal\" : {\n" + prio(2, 2, 0, 2) +
                                 "    },\n    \"prio high\" : {\n" + prio(0, 0, 0, 0) +
                                 "    },\n    \"prio timer\" : {\n" + prio(0, 0, 0, 0) +
                                 "    },\n    \"prio syncResp\" : {\n" + prio(0, 1, 1, 1) +
                                 "    },\n"
                                 "    \"sent messages\" : 3,\n"
                                 "    \"queue overflows\" : 0,\n"
                                 "    \"send errors\" : 0,\n"
                                 "    \"receive calls\" : 1,\n"
                                 "    \"received messages\" : 1,\n"
                                 "    \"maximum time in queue [\xC2\xB5s]\" : 0,\n"
                                 "    \"average time in queue [\xC2\xB5s]\" : 0,\n"
                                 "    \"maximum time for processing [\xC2\xB5s]\" : 0,\n"
                                 "    \"average time for processing [\xC2\xB5s]\" : 0\n"
                                 "  }\n}";
    EXPECT_EQ(QueueRegistry::getInstance().toString(false), expected);
}

TEST_F(QueueStatisticsReportTest, ResetRestartsCountersAndMaximaAtTheCurrentLengths) {
    auto queue = queueWith("-main", 3);
    // Leaves two of the three records queued, which makes the current length differ from the
    // maximum of 3 reached before.
    delete queue->receive(MessageQueue::msg_timeout_nowait, MessageQueue::low);
    json::Value report;
    // The report still carries the counts from before the reset, as the check for 3 shows; the
    // restart takes effect after they are read.
    QueueRegistry::getInstance().toJson(report, true);
    EXPECT_EQ(sentOf(report, "-main"), 3);

    QueueRegistry::getInstance().toJson(report, false);
    const json::Value& after = report["-main"];
    EXPECT_EQ(after.findProperty("sent messages")->asInt64(), 0);
    EXPECT_EQ(after.findProperty("received messages")->asInt64(), 0);
    EXPECT_EQ(after.findProperty("receive calls")->asInt64(), 0);
    const json::Value& normal = *after.findProperty("prio normal");
    EXPECT_EQ(normal.findProperty("actual message count")->asInt64(), 2);
    // The maximum restarts at the 2 records still queued. Zero would put it below the current
    // length, and 3 would be the old peak.
    EXPECT_EQ(normal.findProperty("maximum message count")->asInt64(), 2);
}

}  // namespace
}  // namespace tesk::base
