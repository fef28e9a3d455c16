#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../database/DatabaseFakes.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/ControlMessage_terminate.h"
#include "tesk/driver/ControlResponse_terminate.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/RestResponseHandler.h"
#include "tesk/json/Value.h"

namespace tesk::driver {
namespace {

using namespace std::chrono_literals;
using base::MessageQueue;

// What left the driver, one line per message: "PUT /~/12/... status=200 reqID=7" or the
// message's kind. Safe from any thread.
class LoopRouter : public base::MessageRouter {
public:
    bool send(base::Message* message, int32_t, MessageQueue::MessagePrio) override {
        std::unique_ptr<base::Message> owned(message);
        std::string line;
        if (auto* request = dynamic_cast<RestRequest*>(message)) {
            line = request->getMethodAsString() + " " + request->getUri().toString() +
                   " status=" + std::to_string(request->getHttpStatus()) +
                   " reqID=" + std::to_string(request->getReqId());
            if (request->hasMsgId()) lastMsgId.store(request->getMsgId());
        } else if (dynamic_cast<ControlResponse_terminate*>(message) != nullptr) {
            line = "terminate response";
        } else {
            line = "other";
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.push_back(line);
        }
        _changed.notify_all();
        return true;
    }
    int64_t getMessageCount() override { return static_cast<int64_t>(lines().size()); }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, 10s, [&] { return _lines.size() >= count; });
    }

    std::atomic<int64_t> lastMsgId{-1};

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
};

// Waits for the answers to the requests the driver sends of its own.
class Answers : public RestResponseHandler {
public:
    void handleMsg(RestRequest&) override { received.fetch_add(1); }
    std::atomic<int> received{0};
};

// A driver whose device handlers stand for a plug-in's: a PUT is answered (status 201, which
// goes out as 200), a PUT of ".../fail" throws an exception that is no error text, and a GET
// sends a request of the driver's own whose answer goes to `answers`.
class LoopDriver : public Driver {
public:
    ~LoopDriver() override { stop(); }

    void commit() override {
        Driver::commit();
        commits.fetch_add(1);
    }

    Answers answers;
    std::atomic<int> commits{0};
    std::atomic<bool> onDriverThread{false};

protected:
    void init() override {
        Driver::init();
        _loopThread = std::this_thread::get_id();
    }
    void processRestPutDevice(RestRequest& request) override {
        onDriverThread.store(std::this_thread::get_id() == _loopThread && _loopThread != _creator);
        if (request.getUri().toString().find("/fail") != std::string::npos) throw std::runtime_error("device gone");
        RestRequest* response = request.createResponse();
        response->setMethod(RestRequest::PUT);
        response->setHttpStatus(201);
        respondResult(response);
    }
    void processRestGetDevice(RestRequest&) override {
        auto* own = new RestRequest();
        own->setMethod(RestRequest::GET);
        own->setUri(base::Uri("/~/type/dev/LON/x"));
        (void)getRestClient()->send(own, &answers);
    }

private:
    const std::thread::id _creator = std::this_thread::get_id();
    std::thread::id _loopThread;
};

RestRequest* request(RestRequest::Method method, const std::string& url, int64_t reqId = -1, int64_t msgId = -1) {
    auto* r = new RestRequest();
    r->setMethod(method);
    if (!url.empty()) {
        base::Uri uri;
        (void)uri.parse(url);
        r->setUri(uri);
    }
    r->setReqId(reqId);
    r->setMsgId(msgId);
    r->setReceiveTime(nullptr);
    if (method == RestRequest::PUT) r->setBody(json::Value(21.5));
    return r;
}

bool post(Driver& driver, base::Message* message) {
    return driver.getMessageQueue()->send(message, MessageQueue::msg_timeout_default, MessageQueue::normal);
}

struct LoopFixture {
    LoopFixture() {
        driver.setMessageRouter(&router);
        driver.getImpl()->addDocType("12", DT_Device);
    }
    LoopRouter router;
    LoopDriver driver;
};

// The driver task runs on its own thread: requests are handled there one by one, every
// record is committed, and a failing handler costs only its own request.
TEST(DriverLoopTest, RequestsAreHandledOnTheDriverThreadAndCommittedOneByOne) {
    LoopFixture f;
    ASSERT_TRUE(f.driver.start("-main"));
    ASSERT_TRUE(post(f.driver, request(RestRequest::PUT, "/~/12/fb/3/dp/x/dat/value", 7)));
    ASSERT_TRUE(post(f.driver, request(RestRequest::PUT, "/~/12/fb/3/dp/fail/dat/value", 8)));
    ASSERT_TRUE(post(f.driver, request(RestRequest::POST, "/~/12", 9)));
    ASSERT_TRUE(post(f.driver, request(RestRequest::PUT, "/~/12/fb/3/dp/y/dat/value", 10)));
    ASSERT_TRUE(f.router.waitFor(2));
    ASSERT_TRUE(post(f.driver, new ControlMessage_terminate()));
    ASSERT_TRUE(f.router.waitFor(3));
    f.driver.stop();

    EXPECT_EQ(f.router.lines(), (std::vector<std::string>{"PUT /~/12/fb/3/dp/x/dat/value status=200 reqID=7",
                                                           "PUT /~/12/fb/3/dp/y/dat/value status=200 reqID=10",
                                                           "terminate response"}));
    EXPECT_TRUE(f.driver.onDriverThread.load());
    EXPECT_EQ(f.driver.commits.load(), 5) << "one commit per record, the failing ones included";
}

// The driver's own request leaves with a fresh message id; the platform's answer under that id
// reaches the waiting handler, whatever its URL, and a repeat of it finds nobody waiting.
TEST(DriverLoopTest, AnAnswerToTheDriversOwnRequestReachesItsHandler) {
    LoopFixture f;
    ASSERT_TRUE(f.driver.start("-main"));
    ASSERT_TRUE(post(f.driver, request(RestRequest::GET, "/~/12")));
    ASSERT_TRUE(f.router.waitFor(1));
    const int64_t msgId = f.router.lastMsgId.load();
    ASSERT_GE(msgId, 0);

    ASSERT_TRUE(post(f.driver, request(RestRequest::PUT, "", -1, msgId)));
    ASSERT_TRUE(post(f.driver, request(RestRequest::PUT, "", -1, msgId)));  // dropped: nothing waits
    ASSERT_TRUE(post(f.driver, new ControlMessage_terminate()));
    ASSERT_TRUE(f.router.waitFor(2));
    f.driver.stop();

    EXPECT_EQ(f.driver.answers.received.load(), 1);
    EXPECT_EQ(f.router.lines(),
              (std::vector<std::string>{"GET /~/type/dev/LON/x status=0 reqID=-1", "terminate response"}));
}

// The road of the MQTT-Oribel mode: the driver's answers pass the database task, whose report
// initialises the driver.
class PersistingRouter : public base::MessageRouter {
public:
    explicit PersistingRouter(base::Task& database) : _database(database) {}
    bool send(base::Message* message, int32_t timeoutMs, MessageQueue::MessagePrio prio) override {
        if (auto* request = dynamic_cast<RestRequest*>(message))
            return _database.getMessageQueue()->send(new database::PersistMsg(request, request->getPersistDB()),
                                                     timeoutMs, prio);
        delete message;
        return true;
    }
    int64_t getMessageCount() override { return 0; }

private:
    base::Task& _database;
};

// Delivers to the driver's queue, as the host program's in-router does.
class ToDriver : public base::MessageRouter {
public:
    explicit ToDriver(Driver& driver) : _driver(driver) {}
    bool send(base::Message* message, int32_t timeoutMs, MessageQueue::MessagePrio prio) override {
        return _driver.getMessageQueue()->send(message, timeoutMs, prio);
    }
    int64_t getMessageCount() override { return 0; }

private:
    Driver& _driver;
};

// Unwraps the delegated requests the database task hands back.
class OutRouter : public LoopRouter {
public:
    bool send(base::Message* message, int32_t timeoutMs, MessageQueue::MessagePrio prio) override {
        if (auto* delegated = dynamic_cast<database::DelegateOutMsg*>(message)) {
            base::Message* inner = delegated->releasePayload();
            delete delegated;
            return LoopRouter::send(inner, timeoutMs, prio);
        }
        return LoopRouter::send(message, timeoutMs, prio);
    }
};

TEST(DriverLoopTest, TheDatabaseReportInitialisesTheDriverAndAnswersPassTheDatabase) {
    OutRouter out;
    LoopDriver driver;
    driver.setInterfaceMode(Driver::DIM_Oribel);
    driver.getImpl()->addDocType("12", DT_Device);
    testing::FakeDatabase database;
    PersistingRouter persisting(database);
    ToDriver toDriver(driver);
    driver.setMessageRouter(&persisting);
    database.setMessageRouter(&toDriver);
    ASSERT_TRUE(database.start("-DB"));
    ASSERT_TRUE(driver.start("-main"));

    ASSERT_TRUE(database.getMessageQueue()->send(new database::InitDatabaseMsg("/db/", &out),
                                                 MessageQueue::msg_timeout_default, MessageQueue::normal));
    ASSERT_TRUE(post(driver, request(RestRequest::PUT, "/~/12/fb/3/dp/x/dat/value", 4)));
    // The answer and the about document that the initialisation reports, in either order.
    ASSERT_TRUE(out.waitFor(2));
    driver.stop();
    database.stop();

    EXPECT_TRUE(driver.isDriverInitialized());
    std::vector<std::string> lines = out.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"PUT /~/12/fb/3/dp/x/dat/value status=200 reqID=4",
                                               "PUT /~/about status=200 reqID=-1"}));
    EXPECT_EQ(database.calls(), (std::vector<std::string>{"init /db/", "persist on", "persist on"}));
}

}  // namespace
}  // namespace tesk::driver
