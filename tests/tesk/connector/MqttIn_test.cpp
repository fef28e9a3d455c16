/*
 * Tests MqttIn::send, above all who owns the request afterwards. A null request is refused at
 * once, and without a router send deletes the request itself. With a router set beforehand, the
 * request is passed on and belongs to the router whatever it answers. An exception from the router
 * ends as a log line and a false result.
 */
#include "tesk/connector/MqttIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "TransportFakes.h"

namespace tesk::connector {
namespace {

using base::Logger;
using base::MessageQueue;
using testing::CapturingRouter;
using testing::CountedRequest;
using testing::logOf;

TEST(MqttInTest, NullRequestIsRefusedWithoutReachingTheRouter) {
    CapturingRouter router;
    MqttIn in;
    in.setMessageRouter(&router);
    EXPECT_FALSE(in.send(nullptr, MessageQueue::msg_timeout_default, MessageQueue::normal));
    EXPECT_EQ(0u, router.size());
}

TEST(MqttInTest, WithoutRouterTheRequestIsDeleted) {
    // Declared before the request is created, because the request reports its deletion here.
    std::atomic<int> deletions{0};
    MqttIn in;
    EXPECT_FALSE(in.send(new CountedRequest(deletions), MessageQueue::msg_timeout_default, MessageQueue::normal));
    EXPECT_EQ(1, deletions.load());
}

// The router gets the request with the caller's timeout and priority, and its answer is the result.
TEST(MqttInTest, PassesTheRequestToTheRouter) {
    struct Case {
        const char* name;
        bool accept;
        int32_t timeoutMs;
        MessageQueue::MessagePrio prio;
    };
    const Case cases[] = {
        {"takenAtNormal", true, MessageQueue::msg_timeout_default, MessageQueue::normal},
        {"refusedAtSyncResp", false, MessageQueue::msg_timeout_nowait, MessageQueue::syncResp},
    };
    for (const Case& c : cases) {
        std::atomic<int> deletions{0};
        CapturingRouter router;
        router.accept = c.accept;
        MqttIn in;
        in.setMessageRouter(&router);
        auto* request = new CountedRequest(deletions);
        // In the refusing row send returns false but still must not delete the request; the zero
        // count below checks that.
        EXPECT_EQ(c.accept, in.send(request, c.timeoutMs, c.prio)) << c.name;
        ASSERT_EQ(1u, router.size()) << c.name;
        EXPECT_EQ(request, router.at<CountedRequest>(0)) << c.name;
        EXPECT_EQ(c.timeoutMs, router.entry(0).timeoutMs) << c.name;
        EXPECT_EQ(c.prio, router.entry(0).prio) << c.name;
        EXPECT_EQ(0, deletions.load()) << c.name;  // the router owns it now
    }
}

// The caller is the MQTT library's callback thread: a failing router is reported, not thrown.
TEST(MqttInTest, RouterExceptionIsLoggedAndReportedAsFailure) {
    class ThrowingRouter : public base::MessageRouter {
    public:
        bool send(base::Message* message, int32_t, MessageQueue::MessagePrio) override {
            // Ownership came with the call, so the router deletes the message before throwing. A
            // second delete in send would be an error, and the count of 1 at the end guards
            // against it.
            delete message;
            throw std::runtime_error("queue gone");
        }
        int64_t getMessageCount() override { return 0; }
    };
    std::atomic<int> deletions{0};
    ThrowingRouter router;
    MqttIn in;
    in.setMessageRouter(&router);
    // Starts as true so that the false checked below can only come from send.
    bool result = true;
    const std::string log = logOf(Logger::ERROR, [&] {
        result = in.send(new CountedRequest(deletions), MessageQueue::msg_timeout_default, MessageQueue::normal);
    });
    EXPECT_FALSE(result);
    EXPECT_NE(std::string::npos, log.find("[MqttIn::send] exception: queue gone\n")) << log;
    EXPECT_EQ(1, deletions.load());
}

}  // namespace
}  // namespace tesk::connector
