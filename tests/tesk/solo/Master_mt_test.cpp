#include "tesk/solo/Master.h"

#include <gtest/gtest.h>

#include <string>

#include "tesk/base/MessageQueue.h"
#include "tesk/connector/TransportFakes.h"
#include "tesk/driver/ControlResponse_terminate.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::solo {
namespace {

using base::MessageQueue;
using driver::RestRequest;
using testing::CapturingRouter;
using testing::makeRest;

// Started as a task, the master replays its file as its first piece of work, ends with the
// initialised command, then takes what the driver sends outward; deleting it stops it.
TEST(MasterThreadTest, ReplaysTheFileOnItsThreadThenFilesWhatArrives) {
    CapturingRouter router;
    {
        Master master(std::string(TESK_TEST_DIR) + "/type_order.json");
        master.setMessageRouter(&router);
        ASSERT_TRUE(master.start("-inout"));
        ASSERT_TRUE(router.waitFor(9));
        MessageQueue* queue = master.getMessageQueue();
        ASSERT_TRUE(queue->send(makeRest(RestRequest::PUT, "/~/9", R"({"a":1})"), MessageQueue::msg_timeout_default,
                                MessageQueue::normal));
        ASSERT_TRUE(queue->send(new driver::ControlResponse_terminate(), MessageQueue::msg_timeout_default,
                                MessageQueue::normal));
    }
    ASSERT_EQ(9u, router.size()) << "the master answers nothing";
    EXPECT_EQ("/~/0", router.at<RestRequest>(0)->getUri().toString());
    EXPECT_EQ("/~/cmd/1/service/driverInited", router.at<RestRequest>(8)->getUri().toString());
}

}  // namespace
}  // namespace tesk::solo
