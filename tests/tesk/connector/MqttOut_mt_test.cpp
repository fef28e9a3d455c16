#include "tesk/connector/MqttOut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransportFakes.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/ControlResponse_terminate.h"

namespace tesk::connector {
namespace {

using base::Logger;
using base::MessageQueue;
using driver::RestRequest;
using testing::logOf;
using testing::makeRest;
using testing::ScriptedSender;

// On its own thread the out task publishes in queue order; a sender that throws costs only the
// request it was given (the loop logs the exception and goes on), and other messages are skipped.
TEST(MqttOutThreadTest, PublishesInOrderAndSurvivesAThrowingSender) {
    ScriptedSender sender({ScriptedSender::throws, 0, 0});
    std::vector<std::string> expected;
    const std::string log = logOf(Logger::ERROR, [&] {
        MqttOut out;
        out.setSender(&sender);
        ASSERT_TRUE(out.start("-out"));
        MessageQueue* queue = out.getMessageQueue();
        for (const char* url : {"/~/1", "/~/2", "/~/3"}) {
            RestRequest* request = makeRest(RestRequest::PUT, url, R"({"v":1})");
            expected.push_back(request->toString());
            ASSERT_TRUE(queue->send(request, MessageQueue::msg_timeout_default, MessageQueue::normal));
            if (expected.size() == 2) {
                ASSERT_TRUE(queue->send(new driver::ControlResponse_terminate(), MessageQueue::msg_timeout_default,
                                        MessageQueue::normal));
            }
        }
        ASSERT_TRUE(sender.waitFor(3));
        out.stop();
    });
    EXPECT_EQ(expected, sender.texts());
    EXPECT_NE(std::string::npos, log.find("exception in process: broker gone\n")) << log;
}

}  // namespace
}  // namespace tesk::connector
