/*
 * Drives the MQTT out task on the test's own thread by passing messages straight to process, with
 * a scripted sender standing in for the broker. The sender answers each attempt with a preset
 * result code and records the text it was given. The tests compare those texts, the captured log
 * and the number of pauses with what each case expects. Between them they cover retrying and
 * giving up, masking in the log, running without a sender, and which messages reach the sender.
 */
#include "tesk/connector/MqttOut.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TransportFakes.h"
#include "tesk/driver/ControlResponse_terminate.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/driver/ThrottleRequest.h"

namespace tesk::connector {
namespace {

using base::Logger;
using driver::RestRequest;
using testing::countOf;
using testing::logOf;
using testing::makeRest;
using testing::ScriptedSender;

// The out task without its thread and without real pauses: process runs on the test's thread.
class TestMqttOut : public MqttOut {
public:
    using MqttOut::process;
    // Counts the calls of pauseAfterFailure, so a test can check the waits without spending the
    // time.
    int pauses = 0;

protected:
    void pauseAfterFailure() override { ++pauses; }
};

// One script of sender answers and the outcome it must lead to.
struct RetryCase {
    const char* name;
    std::vector<int32_t> results;  // one per attempt the sender answers
    size_t attempts;
    // One per failed attempt, the final one included: 31 failures give 31 pauses but only 30 retry
    // lines.
    int pauses;
    std::vector<std::string> retryLines;  // the first and the last retry line, when there are any
    bool lost;
};

// Builds a run of equal failure codes, with a closing 0 for success on request: failures(30, 4,
// true) gives thirty 4s and then 0, which is 31 answers.
std::vector<int32_t> failures(size_t count, int32_t code, bool thenSuccess) {
    std::vector<int32_t> results(count, code);
    if (thenSuccess) results.push_back(0);
    return results;
}

class MqttOutRetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(MqttOutRetryTest, RetriesFailedPublicationsThenGivesUp) {
    const RetryCase& c = GetParam();
    // Declared before the task, so it is destroyed after it and the pointer given to setSender
    // stays valid.
    ScriptedSender sender(c.results);
    TestMqttOut out;
    out.setSender(&sender);
    std::unique_ptr<RestRequest> request(makeRest(RestRequest::PUT, "/~/7/fb/0/dp/x/dat", R"({"value":1})"));
    const std::string text = request->toString();

    const std::string log = logOf(Logger::DEBUG, [&] { out.process(*request); });

    const std::vector<std::string> sent = sender.texts();
    // Stops here on a wrong count; the loop below then shows that a retry sends the same text
    // again, unchanged.
    ASSERT_EQ(c.attempts, sent.size());
    for (const std::string& s : sent) EXPECT_EQ(text, s);
    EXPECT_EQ(c.pauses, out.pauses);
    // The first attempt is no retry, so 3 attempts log 2 lines. When the message is lost, the 31st
    // failure logs the loss line in place of another retry line.
    EXPECT_EQ(static_cast<int>(c.attempts) - 1, countOf(log, "[OUT] MQTT send failed ("));
    for (const std::string& line : c.retryLines) EXPECT_NE(std::string::npos, log.find(line + "\n")) << log;
    EXPECT_EQ(c.lost ? 1 : 0,
              countOf(log, "[OUT] failed to send MQTT message after 30 retries - message lost: " + text + "\n"))
        << log;
}

// The limit is 30 retries after the first attempt, so the last two cases sit on either side of it:
// success at attempt 31, or loss. The case names become part of the test names and must stay
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Attempts, MqttOutRetryTest,
    ::testing::Values(RetryCase{"sentAtFirstAttempt", {0}, 1, 0, {}, false},
                      RetryCase{"sentAtThirdAttempt",
                                {5, 7, 0},
                                3,
                                2,
                                {"[OUT] MQTT send failed (5) - retrying (1/30)",
                                 "[OUT] MQTT send failed (7) - retrying (2/30)"},
                                false},
                      RetryCase{"sentAtLastAttempt",
                                failures(30, 4, true),
                                31,
                                30,
                                {"[OUT] MQTT send failed (4) - retrying (1/30)",
                                 "[OUT] MQTT send failed (4) - retrying (30/30)"},
                                false},
                      RetryCase{"lostAfterThirtyRetries",
                                failures(31, 14, false),
                                31,
                                31,
                                {"[OUT] MQTT send failed (14) - retrying (30/30)"},
                                true}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST(MqttOutTest, LogsOfTheRequestMaskSecrets) {
    // 31 failures use up all the retries, which is what brings the request into the loss line as
    // well.
    ScriptedSender sender(failures(31, 14, false));
    TestMqttOut out;
    out.setSender(&sender);
    std::unique_ptr<RestRequest> request(
        makeRest(RestRequest::PUT, "/~/7", R"({"meta":{"credentials":{"user":"u","password":"s3cret"}}})"));

    const std::string log = logOf(Logger::DEBUG, [&] { out.process(*request); });

    EXPECT_EQ(std::string::npos, log.find("s3cret")) << log;
    // Once in the write line, once in the loss line.
    EXPECT_EQ(2, countOf(log, R"("password":"***")")) << log;
    EXPECT_EQ(1, countOf(log, "message lost: {")) << log;
}

TEST(MqttOutTest, WithoutSenderEveryRequestIsDroppedWithOnlyTheWriteLine) {
    TestMqttOut out;
    std::unique_ptr<RestRequest> request(makeRest(RestRequest::DELETE, "/~/7"));

    const std::string log = logOf(Logger::DEBUG, [&] { out.process(*request); });

    // Exactly two lines in all, the two checked below, which rules out any retry or loss line.
    EXPECT_EQ(2, countOf(log, "\n")) << log;
    EXPECT_EQ(1, countOf(log, "DEBUG - [OutBase::process]\n")) << log;
    EXPECT_EQ(1, countOf(log, "DEBUG - [MqttOut::processRequest] write [" + request->toString() + "]\n")) << log;
    // A missing sender is not handled as a failed send, so nothing is retried.
    EXPECT_EQ(0, out.pauses);
}

// Every request reaches the sender (which decides what it can publish); other messages on the
// queue, such as control messages the driver's router passes on, are ignored.
TEST(MqttOutTest, OnlyRequestsReachTheSender) {
    struct Case {
        const char* name;
        std::unique_ptr<base::Message> message;
        bool sent;
    };
    auto subscription = std::make_unique<driver::SubscriptionRequest>();
    subscription->setMethod(driver::SubscriptionRequest::SM_changedFull);
    subscription->setUrl("/~/7");
    // A plain array, since the unique_ptr members can be moved in but not copied.
    Case cases[] = {
        {"restRequest", std::unique_ptr<base::Message>(makeRest(RestRequest::PUT, "/~/7")), true},
        {"subscriptionRequest", std::move(subscription), true},
        {"throttleRequest", std::make_unique<driver::ThrottleRequest>("1"), true},
        {"controlResponse", std::make_unique<driver::ControlResponse_terminate>(), false},
    };
    for (Case& c : cases) {
        // A new sender and task for each case keep the counts apart; exactly 1 text also shows
        // that the request was not sent twice.
        ScriptedSender sender;
        TestMqttOut out;
        out.setSender(&sender);
        out.process(*c.message);
        EXPECT_EQ(c.sent ? 1u : 0u, sender.texts().size()) << c.name;
    }
}

}  // namespace
}  // namespace tesk::connector
