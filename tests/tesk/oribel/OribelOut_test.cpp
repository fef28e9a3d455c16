/*
 * Checks which requests OribelOut hands to its sender, and in what form. Each test gives the
 * object a scripted sender that records the texts it receives, calls process directly and then
 * compares those texts, the captured log or the number of pauses. REST requests must arrive as
 * text with DELETE turned into PUT, other request kinds must only leave a log line, and a failed
 * send must be repeated with the same text.
 */
#include "tesk/oribel/OribelOut.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../connector/TransportFakes.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/driver/ThrottleRequest.h"

namespace tesk::oribel {
namespace {

using base::Logger;
using driver::RestRequest;
using testing::logOf;
using testing::makeRest;
using testing::ScriptedSender;

// Makes process callable from the tests and replaces the pause after a failed send with a counter,
// so the retry test can tell how often it was reached.
class TestOribelOut : public OribelOut {
public:
    using OribelOut::process;
    int pauses = 0;

protected:
    void pauseAfterFailure() override { ++pauses; }
};

// A DELETE leaves as a PUT with the same URL and body; every other method leaves as it is.
TEST(OribelOutTest, DeleteIsPublishedAsPut) {
    struct Case {
        const char* name;
        RestRequest::Method method;
        const char* body;
        RestRequest::Method published;
    };
    const Case cases[] = {
        {"deleteOfDevice", RestRequest::DELETE, R"({"meta":{"type":"/~/type/dev"}})", RestRequest::PUT},
        {"deleteWithoutBody", RestRequest::DELETE, "", RestRequest::PUT},
        {"put", RestRequest::PUT, R"({"value":1})", RestRequest::PUT},
        {"get", RestRequest::GET, "", RestRequest::GET},
        {"post", RestRequest::POST, R"({"a":1})", RestRequest::POST},
    };
    for (const Case& c : cases) {
        // Declared before out and therefore destroyed after it, as out is given its address.
        ScriptedSender sender;
        TestOribelOut out;
        out.setSender(&sender);
        std::unique_ptr<RestRequest> request(makeRest(c.method, "/~/12", c.body));
        request->setMsgId(5);
        // Built like the request, with the same URL, body and message id, so that only the method
        // may differ when the whole texts are compared.
        std::unique_ptr<RestRequest> expected(makeRest(c.published, "/~/12", c.body));
        expected->setMsgId(5);

        out.process(*request);

        // Fatal, because the next line reads the first text, which must exist.
        ASSERT_EQ(1u, sender.texts().size()) << c.name;
        EXPECT_EQ(expected->toString(), sender.texts()[0]) << c.name;
    }
}

TEST(OribelOutTest, OnlyRestRequestsArePublished) {
    auto subscription = std::make_unique<driver::SubscriptionRequest>();
    subscription->setMethod(driver::SubscriptionRequest::SM_changedFull);
    subscription->setUrl("/~/7");
    std::unique_ptr<driver::Request> requests[] = {std::move(subscription),
                                                   std::make_unique<driver::ThrottleRequest>("1")};
    for (auto& request : requests) {
        ScriptedSender sender;
        TestOribelOut out;
        out.setSender(&sender);
        const std::string log = logOf(Logger::DEBUG, [&] { out.process(*request); });
        EXPECT_TRUE(sender.texts().empty()) << request->toString();
        // The write line is logged even though nothing reaches the sender, and the
        // MqttOut::processRequest line must not show up.
        EXPECT_NE(std::string::npos, log.find("[OribelOut::processRest] write [")) << log;
        EXPECT_EQ(std::string::npos, log.find("[MqttOut::processRequest]")) << log;
    }
}

TEST(OribelOutTest, RetriesAsTheMqttOutTask) {
    // The script gives one result per send: 3 makes the first one fail, and 0 lets the second
    // succeed and ends the retry.
    ScriptedSender sender({3, 0});
    TestOribelOut out;
    out.setSender(&sender);
    std::unique_ptr<RestRequest> request(makeRest(RestRequest::DELETE, "/~/12"));

    out.process(*request);

    ASSERT_EQ(2u, sender.texts().size());
    // The repeat must carry the same text, so turning DELETE into PUT may not alter the message
    // between attempts.
    EXPECT_EQ(sender.texts()[0], sender.texts()[1]);
    EXPECT_EQ(1, out.pauses);
}

}  // namespace
}  // namespace tesk::oribel
