/*
 * Drives the two routers on the test's thread against idle tasks, so what a router passes on stays
 * in a queue to be counted or taken out. The driver-side router sends a request to the database
 * task if one is set, otherwise to the out task; a delegated request comes back through the same
 * send and goes to the out task without its wrapper. A terminate answer ends the process, with a
 * database task only after that task reports it has closed. The exit goes through a replaceable
 * function, which the fixture points at a recorder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "RunnerFakes.h"
#include "runner/MessageRouterImpl_Driver.h"
#include "runner/MessageRouterImpl_In.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/connector/MqttOut.h"
#include "tesk/database/CloseDatabaseMsg.h"
#include "tesk/database/DatabaseClosedMsg.h"
#include "tesk/database/DelegateOutMsg.h"
#include "tesk/database/PersistMsg.h"
#include "tesk/driver/ControlResponse_terminate.h"
#include "tesk/driver/MqttControlMessage.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::runner {
namespace {

using base::Logger;
using base::MessageQueue;
using driver::RestRequest;
using testing::ExitRecorder;
using testing::IdleTask;
using testing::logOf;
using testing::makeRest;

// The message of the oldest record in the task's queue, taken out; null when empty.
template <class T>
std::unique_ptr<base::Message> takeOldest(IdleTask& task, T** typed) {
    std::unique_ptr<base::StaticMessage> record(task.getMessageQueue()->receive(0, MessageQueue::low));
    *typed = nullptr;
    if (!record) return nullptr;
    // The message is taken out of its record, which is freed on return. typed only borrows from
    // the returned owner, so callers keep that owner in a variable for as long as they use typed.
    // A message of another type is still taken out and returned, with typed null.
    std::unique_ptr<base::Message> message(record->releaseDynamicMessage());
    *typed = dynamic_cast<T*>(message.get());
    return message;
}

TEST(MessageRouterImplInTest, DeliversToTheDriverAndReportsTheQueue) {
    MessageRouterImpl_In router;
    EXPECT_FALSE(router.send(new RestRequest(), 0, MessageQueue::normal)) << "no driver";
    EXPECT_EQ(0, router.getMessageCount());
    // The queue holds one message: the first send fills it and the second fails.
    IdleTask driver(1);
    router.setDriver(&driver);
    EXPECT_TRUE(router.send(new RestRequest(), 0, MessageQueue::normal));
    // A full queue drops the message: that is no success.
    (void)logOf(Logger::ERROR, [&] { EXPECT_FALSE(router.send(new RestRequest(), 0, MessageQueue::normal)); });
    EXPECT_EQ(1u, driver.getMessageQueue()->getSize());
    // The router's count is that of the driver's queue, so the dropped message does not add to it.
    EXPECT_EQ(1, router.getMessageCount());
}

class MessageRouterImplDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ExitRecorder::reset();
        // Without the recorder a terminate answer would end the test program itself. Its counters
        // are shared by the tests, hence the reset before each one.
        router.setExitFunction(&ExitRecorder::record);
        // No wait for queued output at exit; the test of that wait sets its own time.
        router.setDrainTimeout(0);
        router.setOutTask(&out);
    }

    // Members are destroyed in reverse order, so the router goes before the two tasks it is given
    // pointers to.
    IdleTask out;
    IdleTask database;
    MessageRouterImpl_Driver router;
};

TEST_F(MessageRouterImplDriverTest, WithoutOutTaskNothingIsTaken) {
    MessageRouterImpl_Driver bare;
    EXPECT_FALSE(bare.send(new RestRequest(), 0, MessageQueue::normal));
    EXPECT_EQ(0, bare.getMessageCount());
}

TEST_F(MessageRouterImplDriverTest, WithoutDatabaseEverythingGoesOut) {
    EXPECT_TRUE(router.send(makeRest(RestRequest::PUT, "/~/1"), 10000, MessageQueue::normal));
    EXPECT_TRUE(router.send(new database::DelegateOutMsg(makeRest(RestRequest::PUT, "/~/2")), 10000,
                            MessageQueue::normal));
    EXPECT_EQ(2u, out.getMessageQueue()->getSize());
    EXPECT_EQ(2, router.getMessageCount());
}

// With a database task a request goes there first and reaches the out task only once it is
// delegated back.
TEST_F(MessageRouterImplDriverTest, RequestsPassTheDatabaseTask) {
    router.setDatabaseTask(&database);
    RestRequest* request = makeRest(RestRequest::PUT, "/~/1");
    EXPECT_TRUE(router.send(request, 10000, MessageQueue::normal));
    EXPECT_EQ(0u, out.getMessageQueue()->getSize());
    database::PersistMsg* persist = nullptr;
    auto held = takeOldest(database, &persist);
    ASSERT_NE(nullptr, persist);
    EXPECT_TRUE(persist->getPersist());
    EXPECT_EQ(request, persist->getRequest());

    // releasePayload moves the request from the PersistMsg to the new message, so held then frees
    // only the wrapper.
    EXPECT_TRUE(router.send(new database::DelegateOutMsg(persist->releasePayload()), 10000, MessageQueue::normal));
    RestRequest* delivered = nullptr;
    // The cast is to RestRequest, so delivered would be null if the DelegateOutMsg itself had been
    // queued.
    auto outHeld = takeOldest(out, &delivered);
    EXPECT_EQ(request, delivered) << "the request itself, unwrapped";
    EXPECT_EQ(0, ExitRecorder::calls.load());
}

TEST_F(MessageRouterImplDriverTest, TerminateAnswerEndsTheProcessWithoutDatabase) {
    const std::string log = logOf(Logger::DEBUG, [&] {
        EXPECT_TRUE(router.send(new driver::ControlResponse_terminate(), 10000, MessageQueue::normal));
    });
    EXPECT_EQ(1, ExitRecorder::calls.load());
    EXPECT_EQ(0, ExitRecorder::code.load());
    EXPECT_NE(std::string::npos, log.find("[MessageRouterImpl_Driver::handleTerminated] received terminate response"));
    EXPECT_NE(std::string::npos, log.find("exiting with 0\n")) << log;
    EXPECT_EQ(0u, out.getMessageQueue()->getSize()) << "the answer is not passed on";
}

// With a database task the terminate answer closes it; the process ends only when it reports
// that it has closed.
TEST_F(MessageRouterImplDriverTest, TerminateAnswerClosesTheDatabaseFirst) {
    router.setDatabaseTask(&database);
    (void)logOf(Logger::ERROR, [&] {
        EXPECT_TRUE(router.send(new driver::ControlResponse_terminate(), 10000, MessageQueue::normal));
    });
    // The answer alone must not end the process: so far only the close request is queued.
    EXPECT_EQ(0, ExitRecorder::calls.load());
    database::CloseDatabaseMsg* close = nullptr;
    auto held = takeOldest(database, &close);
    EXPECT_NE(nullptr, close);
    const std::string log = logOf(Logger::DEBUG, [&] {
        EXPECT_TRUE(router.send(new database::DatabaseClosedMsg(), 10000, MessageQueue::normal));
    });
    EXPECT_EQ(1, ExitRecorder::calls.load());
    EXPECT_EQ(0, ExitRecorder::code.load());
    EXPECT_NE(std::string::npos, log.find("[MessageRouterImpl_Driver::send] DB was closed - exiting\n")) << log;
}

// The window message sets the connector's window and goes on to the out task, which ignores it.
TEST_F(MessageRouterImplDriverTest, WindowMessageReachesTheConnector) {
    testing::ConnectorHarness h;
    connector::MqttOut mqttOut;
    mqttOut.setSender(&h.connector);
    // Takes the place of the fixture's idle task; the router finds the connector through the out
    // task's sender.
    router.setOutTask(&mqttOut);
    EXPECT_EQ(&h.connector, router.getConnector());
    EXPECT_TRUE(router.send(new driver::MqttControlMessage(10, 100), 10000, MessageQueue::normal));
    EXPECT_EQ(1u, mqttOut.getMessageQueue()->getSize());
    int32_t first = 0;
    // Nothing is confirmed, so ids 1 to 100 fill the window and 101 is the first to return 1. If
    // none did, first would stay 0 and the check below would fail.
    for (int32_t mid = 1; mid <= 101 && first == 0; ++mid)
        if (h.connector.trackPublished(mid) == 1) first = mid;
    EXPECT_EQ(101, first) << "more than 100 unconfirmed throttle";
}

// Before the process ends, what is still queued for the out task gets a bounded time.
TEST_F(MessageRouterImplDriverTest, ExitWaitsBoundedForQueuedOutput) {
    router.setDrainTimeout(200);
    // Queued directly, and nothing takes it out, so the wait has to run its full 200 ms.
    ASSERT_TRUE(out.getMessageQueue()->send(makeRest(RestRequest::PUT, "/~/1"), 0, MessageQueue::normal));
    const auto start = std::chrono::steady_clock::now();
    const std::string log = logOf(Logger::WARN, [&] { (void)router.handleTerminated(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    // The upper limit is loose, so that a slow machine does not fail the test.
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_NE(std::string::npos, log.find("1 outgoing messages not sent before exit")) << log;
    EXPECT_EQ(1, ExitRecorder::calls.load());
}

}  // namespace
}  // namespace tesk::runner
