#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../connector/TransportFakes.h"
#include "DatabaseFakes.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/oribel/OribelOut.h"

namespace tesk::database {
namespace {

using namespace std::chrono_literals;
using base::MessageQueue;
using driver::RestRequest;
using testing::CapturingRouter;
using testing::CountedRequest;
using testing::FakeDatabase;
using testing::makeRest;
using testing::ScriptedSender;

// The driver's side of the road as the host program wires it: REST requests detour through the
// database task, delegated requests go on to the out task, and the closed report is noted
// where the host program would end the process.
class DriverRouter : public base::MessageRouter {
public:
    DriverRouter(base::Task& database, base::Task& out) : _database(database), _out(out) {}

    bool send(base::Message* message, int32_t timeoutMs, MessageQueue::MessagePrio prio) override {
        if (auto* request = dynamic_cast<RestRequest*>(message))
            return _database.getMessageQueue()->send(new PersistMsg(request, true), timeoutMs, prio);
        if (auto* delegated = dynamic_cast<DelegateOutMsg*>(message)) {
            message = delegated->releasePayload();
            delete delegated;
        } else if (dynamic_cast<DatabaseClosedMsg*>(message)) {
            delete message;
            closed.store(true);
            return true;
        }
        return _out.getMessageQueue()->send(message, timeoutMs, prio);
    }
    int64_t getMessageCount() override { return 0; }

    std::atomic<bool> closed{false};

private:
    base::Task& _database;
    base::Task& _out;
};

// In the MQTT-Oribel mode every outgoing request passes the database task before it is
// published; the database task announces itself to the driver and closes on request.
TEST(DatabaseRoadTest, RequestsPassTheDatabaseTaskBeforeTheyArePublished) {
    std::atomic<int> deletions{0};
    std::vector<std::string> expected;
    {
        ScriptedSender sender;
        CapturingRouter inRouter;  // stands for the driver's queue
        oribel::OribelOut out;
        FakeDatabase database;
        DriverRouter driverRouter(database, out);
        out.setSender(&sender);
        out.setMessageRouter(&inRouter);
        database.setMessageRouter(&inRouter);
        ASSERT_TRUE(out.start("-out"));
        ASSERT_TRUE(database.start("-DB"));

        ASSERT_TRUE(database.getMessageQueue()->send(new InitDatabaseMsg("/db/", &driverRouter),
                                                     MessageQueue::msg_timeout_default, MessageQueue::normal));
        ASSERT_TRUE(inRouter.waitFor(1));
        EXPECT_NE(nullptr, inRouter.at<DatabaseInitedMsg>(0));

        // A DELETE, a PUT and a subscription message, as the driver sends them.
        auto* del = new CountedRequest(deletions);
        del->setMethod(RestRequest::DELETE);
        base::Uri uri;
        ASSERT_TRUE(uri.parse("/~/4"));
        del->setUri(uri);
        std::unique_ptr<RestRequest> delAsPut(makeRest(RestRequest::PUT, "/~/4"));
        expected.push_back(delAsPut->toString());
        RestRequest* put = makeRest(RestRequest::PUT, "/~/5/fb/0/dp/x/dat", R"({"value":2})");
        expected.push_back(put->toString());
        auto* subscription = new driver::SubscriptionRequest();
        subscription->setUrl("/~/4");
        ASSERT_TRUE(driverRouter.send(del, MessageQueue::msg_timeout_default, MessageQueue::normal));
        ASSERT_TRUE(driverRouter.send(subscription, MessageQueue::msg_timeout_default, MessageQueue::normal));
        ASSERT_TRUE(driverRouter.send(put, MessageQueue::msg_timeout_default, MessageQueue::normal));
        ASSERT_TRUE(sender.waitFor(2));

        ASSERT_TRUE(database.getMessageQueue()->send(new CloseDatabaseMsg(), MessageQueue::msg_timeout_default,
                                                     MessageQueue::normal));
        for (int i = 0; i < 1000 && !driverRouter.closed.load(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(driverRouter.closed.load());

        database.stop();
        out.stop();
        EXPECT_EQ(expected, sender.texts());
        EXPECT_EQ((std::vector<std::string>{"init /db/", "persist on", "persist on", "close"}), database.calls());
        EXPECT_EQ(1u, inRouter.size());
    }
    EXPECT_EQ(1, deletions.load());  // the DELETE was published once and then deleted by the out task
}

}  // namespace
}  // namespace tesk::database
