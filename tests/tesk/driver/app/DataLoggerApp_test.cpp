/*
 * Takes a data logger block through the life of a log transfer, with the test playing the
 * platform. A forwarded log is captured by the router as a POST, the test queues an answer under
 * the same message id, and the transfer moves on until it is done or failed. Timers are fired by
 * hand through the access class, so a test decides when the loop or the configuration check runs.
 * Results are read from the status map, the transfers still held and the captured posts. The later
 * tests follow the forward configuration that logged datapoints receive and the input value that
 * goes with it.
 */
#include "tesk/driver/app/DataLoggerApp.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../RegistryTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/app/DataLoggerAppImpl.h"

namespace tesk::driver::app {

// The app's timers, handles and transfers, open for tests.
class DataLoggerAppTestAccess {
public:
    static DataLoggerAppImpl& impl(DataLoggerApp& app) { return *app._impl; }
    // True selects the timer that drives the transfers, false the one that runs the configuration
    // check.
    static base::Timer& timer(DataLoggerApp& app, bool loop) {
        return loop ? impl(app)._loopTimer : impl(app)._configTimer;
    }
    // As the timer thread would: a one-shot timer is stopped before its listener runs.
    static void fire(DataLoggerApp& app, bool loop) {
        base::Timer& t = timer(app, loop);
        (void)t.stop();
        impl(app).onTimer(t);
    }
    // The counter is static and so shared by the apps of the whole process. A test that expects
    // exact handles has to set it first; the others use the handle they are given.
    static int& nextHandle() { return DataLoggerAppImpl::s_nextHandle; }
    // Returned by reference, so that tests can plant entries for transfers that do not exist.
    static DataLoggerApp::TransferStatusMap& statusMap(DataLoggerApp& app) { return impl(app)._transferStatus; }
    static size_t transferCount(DataLoggerApp& app) { return impl(app)._transfers.size(); }
};

namespace {

using base::Logger;
using testing::cfgOf;
using testing::json;
using testing::logOf;
using testing::Registry;
using Access = DataLoggerAppTestAccess;
using App = DataLoggerApp;

const char* const s_importUrl = "/~/5/fb/log/rest/import/dat/value";
const char* const s_tempUrl = "/~/5/fb/sensor/dp/temp";
// The input member key that the temperature forwards to.
const std::string s_tempTarget = "/~/5/fb/log/dp/input/dat/value/%2F~%2F5%2Ffb%2Fsensor%2Fdp%2Ftemp%2Fdat";

// A router that also notes the message id of every request it takes.
class IdRouter : public testing::CapturingRouter {
public:
    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override {
        // The id is read before the base class gets the message, so nothing here touches the
        // message after it is handed over.
        auto* request = dynamic_cast<RestRequest*>(message);
        const int64_t id = request != nullptr ? request->getMsgId() : -1;
        const bool taken = CapturingRouter::send(message, timeoutMs, prio);
        // A refused request leaves no id, so the last id belongs to a request that was taken and
        // can be answered.
        if (taken && id >= 0) ids.push_back(id);
        return taken;
    }
    std::vector<int64_t> ids;
};

// Makes data loggers for their types and plain blocks for the rest; handles records as its
// loop does.
class LoggerDriver : public Driver {
public:
    using Driver::init;
    using Driver::process;
    Fb* createFb(Device&, const std::string&, const schema::fragment::DeviceFb* cfg) override {
        // The type in the fragment's meta picks the class; a block added without a fragment is a
        // plain one.
        if (cfg != nullptr && App::isApplicableType(cfg->getMeta().getType())) return new App();
        return new Fb();
    }
};

// A started driver's REST client, a device "/~/5" with a data logger "log" (datapoint
// "input") and a block "sensor" (datapoints "temp" and "hum").
struct Fixture {
    // Both parameters are JSON texts pasted into the block fragments: the datapoints of the sensor
    // and the "dat" part of the logger's input. Tests use them to start with forwards or input
    // values already in place.
    explicit Fixture(const std::string& sensorDps = R"({"temp":{"cfg":{"dynamicType":"virtual"}},
                                                        "hum":{"cfg":{"dynamicType":"virtual"}}})",
                     const std::string& inputDat = "{}") {
        driver->setMessageRouter(&router);
        driver->init();
        auto* channel = new Channel();
        channel->setCfg(cfgOf<schema::Channel>(R"({"meta":{"id":3,"type":"/~/type/channel","label":"ch"}})"), true);
        channel->setUri(base::Uri("/~/3"));
        EXPECT_EQ(Registry::addInternalChannel(*driver, channel), "3");
        device = new Device();
        device->setCfg(cfgOf<schema::Device>(R"({"meta":{"id":5,"type":"/~/type/dev","label":"dev"}})"), true);
        device->setUri(base::Uri("/~/5"));
        EXPECT_EQ(Registry::addInternalDevice(*driver, device), "5");
        device->setChannel(channel);
        sensor = addFb("sensor", R"({"meta":{"label":"sensor"},"dp":)" + sensorDps + "}");
        // The type has to satisfy isApplicableType, or createFb makes a plain block, the cast
        // gives null and the tests have no app.
        app = dynamic_cast<App*>(addFb("log", R"({"meta":{"type":"/~/type/fb/lon/dataLogger","label":"log"},
                                                  "dp":{"input":{"cfg":{"dynamicType":"virtual"},"dat":)" +
                                                  inputDat + "}}}"));
        EXPECT_NE(app, nullptr);
        // The set-up itself queues records and sends changes. They are handled here, and origin,
        // change flag and router are reset afterwards, so that a test sees only what its own steps
        // cause.
        pump();
        device->Document::getImpl().resetOrigin();
        device->setCfgChanged(false);
        router.clear();
        router.ids.clear();
    }
    // Channel, device and blocks were handed to the driver and are not deleted here; the raw
    // pointers below are of no use once it is gone.
    ~Fixture() { driver.reset(); }

    Fb* addFb(const std::string& id, const std::string& fragmentJson) {
        schema::fragment::DeviceFb fragment;
        base::JsonParsingStack stack;
        EXPECT_TRUE(fragment.fromJson(json(fragmentJson), stack)) << stack.getErrorString();
        return device->addFb(id, &fragment);
    }

    // Reads with a timeout of 0 until the queue is empty, including records that are queued while
    // others are processed. Received records belong to the caller and are deleted here. The count
    // lets a test prove with 0 that nothing was reported.
    int pump() {
        int n = 0;
        while (base::StaticMessage* record = driver->getMessageQueue()->receive(0, base::MessageQueue::low)) {
            driver->process(*record);
            delete record;
            ++n;
        }
        return n;
    }

    // The platform answers the request of message id.
    void answer(int64_t msgId, int32_t httpStatus, const std::string& bodyJson) {
        // The message id ties the answer to its request. The answer goes through the driver's
        // queue like other records, and the pump at the end delivers and deletes it, so its
        // effects are visible when this returns.
        auto* response = new RestRequest();
        response->setMethod(RestRequest::PUT);
        response->setMsgId(msgId);
        response->setHttpStatus(httpStatus);
        response->setBody(json(bodyJson));
        response->setReceiveTime(nullptr);
        ASSERT_TRUE(driver->getMessageQueue()->send(response, 0, base::MessageQueue::normal));
        pump();
    }

    App::Status forward(App::Log* log, int& handle, App::IdleHook* hook = nullptr) {
        return app->forwardLog(log, handle, hook);
    }
    // Forwards a log of one entry per URL and expects it sent; its handle.
    int send(std::initializer_list<const char*> urls = {s_tempUrl}) {
        // Starts at -1 so that a positive handle can only have been written by forwardLog.
        int handle = -1;
        EXPECT_EQ(forward(logOf(urls), handle), App::S_Ok);
        EXPECT_GT(handle, 0);
        return handle;
    }
    // Allocates the log and leaves it to forwardLog; no test deletes one. Value and time are
    // fixed, so two logs of the same URLs give equal bodies, which the tests of repeated sending
    // rely on.
    static App::Log* logOf(std::initializer_list<const char*> urls) {
        auto* log = new App::Log();
        for (const char* url : urls) {
            auto* series = new App::LogSeries();
            series->dp = url;
            series->entries.push_back(App::LogEntry{"2024-05-01T10:00:00.000Z", json::Value(21.5), {}});
            log->series.push_back(series);
        }
        return log;
    }
    App::TransferStatus statusOf(int handle) const {
        auto it = app->getTransferStatus().find(handle);
        EXPECT_NE(it, app->getTransferStatus().end()) << handle;
        // An unknown handle has already failed the test above; -1 equals none of the named states
        // and avoids reading past the end of the map.
        return it != app->getTransferStatus().end() ? it->second : static_cast<App::TransferStatus>(-1);
    }
    // The POSTs the router took (the commits send the device's changes beside them).
    std::vector<testing::Sent> posts() const {
        std::vector<testing::Sent> out;
        for (const testing::Sent& s : router.sent)
            if (s.method == "POST") out.push_back(s);
        return out;
    }
    // Clearing the router does not touch the ids, so this may still name a request from before the
    // clear.
    int64_t lastId() const { return router.ids.empty() ? -1 : router.ids.back(); }

    // Members are destroyed in reverse order, so the router, declared first, outlives the driver
    // that points to it.
    IdRouter router;
    std::unique_ptr<LoggerDriver> driver{new LoggerDriver()};
    Device* device = nullptr;
    Fb* sensor = nullptr;
    App* app = nullptr;
};

// Notes how often it was told; may hand over a log of its own when told.
struct Hook : App::IdleHook {
    void onIdle(App& app) override {
        ++told;
        if (handOver) {
            // Reset before the call, so that the hook hands over a single log even if it is told
            // again.
            handOver = false;
            int handle = 0;
            status = app.forwardLog(Fixture::logOf({s_tempUrl}), handle, nullptr);
        }
    }
    int told = 0;
    bool handOver = false;
    // Starts as an error, so S_Ok later proves that the log handed over from inside the callback
    // was accepted.
    App::Status status = App::S_Error;
};

// After "fb" comes one segment of free choice and then exactly "dataLogger"; what follows is
// ignored. "/~/type/fb/dataLogger" fails because the free segment is missing. A "schema" segment
// before "fb" is allowed.
TEST(DataLoggerApp, ApplicableTypes) {
    const struct {
        const char* type;
        bool applicable;
    } cases[] = {
        {"/~/type/schema/fb/device/dataLogger/local.js", true},
        {"/~/type/fb/lon/dataLogger", true},
        {"/~/type/fb/any/dataLogger/more/segments", true},
        {"/~/type/fb/dataLogger", false},
        {"/~/type/fb/lon/datalogger", false},
        {"/~/type/fb/lon/other", false},
        {"/x/type/fb/lon/dataLogger", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(App::isApplicableType(c.type), c.applicable) << c.type;
}

TEST(DataLoggerApp, StatusTexts) {
    EXPECT_EQ(toString(App::S_Ok), "Ok");
    EXPECT_EQ(toString(App::S_Busy), "Busy");
    EXPECT_EQ(toString(static_cast<App::Status>(7)), "invalid");
    // The position in this list is the number of the state, so the loop checks both directions: 3
    // gives "Done" and "Done" gives 3.
    const char* const names[] = {"Initial", "LogSent", "WaitForCompletion", "Done", "Error"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(toString(static_cast<App::TransferStatus>(i)), names[i]);
        EXPECT_EQ(toTransferStatus(names[i]), i);
    }
    EXPECT_EQ(toString(static_cast<App::TransferStatus>(5)), "(invalid)");
    EXPECT_EQ(toString(static_cast<App::TransferStatus>(-1)), "(invalid)");
    // The match is case-sensitive, and an unknown text becomes the initial state, not an error.
    EXPECT_EQ(toTransferStatus("done"), App::TS_Initial);
}

// Two series with three entries become three flat objects, each repeating the dp of its series.
// The status names of an entry turn into members with the value true, and an entry without any
// gets an empty object.
TEST(DataLoggerApp, TheLogGoesOutAsOnePostOfEveryEntry) {
    Fixture f;
    auto* log = new App::Log();
    auto* first = new App::LogSeries();
    first->dp = s_tempUrl;
    first->entries.push_back(App::LogEntry{"t1", json::Value(1), {"alarm", "invalid"}});
    first->entries.push_back(App::LogEntry{"t2", json::Value("x"), {}});
    auto* second = new App::LogSeries();
    second->dp = "/~/9/fb/b/dp/other";
    second->entries.push_back(App::LogEntry{"t3", json("{\"a\":true}"), {"offline"}});
    // The null series in the middle is skipped and leaves no gap in the data.
    log->series = {first, nullptr, second};
    int handle = 0;
    ASSERT_EQ(f.forward(log, handle), App::S_Ok);
    ASSERT_EQ(f.posts().size(), 1u);
    const testing::Sent post = f.posts()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.url, s_importUrl);
    // The body is compared as text, which fixes the order of the members as well as their values.
    EXPECT_EQ(post.body,
              R"({"header":{"source":"/~/5/fb/log","format":"generic","uniqueTimestamps":true},"data":[)"
              R"({"dp":"/~/5/fb/sensor/dp/temp","timestamp":"t1","value":1,"status":{"alarm":true,"invalid":true}},)"
              R"({"dp":"/~/5/fb/sensor/dp/temp","timestamp":"t2","value":"x","status":{}},)"
              R"({"dp":"/~/9/fb/b/dp/other","timestamp":"t3","value":{"a":true},"status":{"offline":true}}]})");
    EXPECT_EQ(f.statusOf(handle), App::TS_LogSent);
    EXPECT_EQ(f.app->getCurrentProcessingLogsCount(), 1u);
    EXPECT_TRUE(Access::timer(*f.app, true).getRunning()) << "the loop is armed";
}

TEST(DataLoggerApp, HandlesAreNewPositiveAndSkipThoseInUse) {
    Fixture f;
    Access::nextHandle() = 1000;
    // A handle counts as in use while it is in the status map, even if its transfer has ended.
    // After 1000 the counter therefore passes over 1001 and 1002 and gives 1003.
    Access::statusMap(*f.app)[1001] = App::TS_Done;
    Access::statusMap(*f.app)[1002] = App::TS_Error;
    EXPECT_EQ(f.send(), 1000);
    EXPECT_EQ(f.send(), 1003);
    // Two transfers are unfinished by now, and with the limit of 1 the next log would be refused
    // as busy.
    f.app->setMaxParallelLogs(10);
    Access::nextHandle() = INT_MAX;
    EXPECT_EQ(f.send(), INT_MAX);
    EXPECT_EQ(f.send(), 1) << "the counter wraps to the first positive handle";
    // A counter that is not positive starts over at 1, as it does after the wrap.
    Access::nextHandle() = -5;
    EXPECT_EQ(f.send(), 2) << "1 is in use";
}

// In the last case the answer to the import already lists its own token as done, so the transfer
// goes straight from sent to done without a status request. BUSY is no failure: the transfer
// returns to its initial state and waits for the loop.
TEST(DataLoggerApp, TheImportAnswerDecidesTheTransfer) {
    const struct {
        const char* name;
        int32_t httpStatus;
        const char* body;
        App::TransferStatus status;
        // Initial, sent and waiting transfers count as unfinished; done and failed ones do not,
        // which makes room for further logs.
        unsigned int unfinished;
    } cases[] = {
        {"OK with a token", 200, R"({"status":"OK","token":7})", App::TS_WaitForCompletion, 1},
        {"no HTTP status counts as ok", 0, R"({"status":"OK","token":7})", App::TS_WaitForCompletion, 1},
        {"HTTP 404", 404, R"({"status":"OK","token":7})", App::TS_Error, 0},
        {"OK without token", 200, R"({"status":"OK"})", App::TS_Error, 0},
        {"OK with a text token", 200, R"({"status":"OK","token":"7"})", App::TS_Error, 0},
        {"BUSY", 200, R"({"status":"BUSY"})", App::TS_Initial, 1},
        {"ERROR", 200, R"({"status":"ERROR"})", App::TS_Error, 0},
        {"status texts are exact", 200, R"({"status":"ok","token":7})", App::TS_Error, 0},
        {"status no text", 200, R"({"status":1})", App::TS_Error, 0},
        {"no status", 200, R"({"token":7})", App::TS_Error, 0},
        {"body no object", 200, R"([{"status":"OK","token":7}])", App::TS_Error, 0},
        {"OK whose token is already done", 200, R"({"status":"OK","token":7,"done":[7]})", App::TS_Done, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const int handle = f.send();
        (void)Access::timer(*f.app, true).stop();
        // Sending had armed the loop timer, and it has just been stopped, so finding it running
        // below can only be due to the answer.
        f.answer(f.lastId(), c.httpStatus, c.body);
        EXPECT_EQ(f.statusOf(handle), c.status);
        EXPECT_EQ(f.app->getCurrentProcessingLogsCount(), c.unfinished);
        // A failed transfer keeps its log, which allows the same log to be handed over again.
        EXPECT_EQ(Access::transferCount(*f.app), c.status == App::TS_Done ? 0u : 1u) << "only done transfers go";
        EXPECT_TRUE(Access::timer(*f.app, true).getRunning()) << "each answer arms the loop";
    }
}

// The first answer moves the transfer on to waiting for completion. An import answer is not
// expected in that state, so the second one fails it although its content is valid.
TEST(DataLoggerApp, AnAnswerInTheWrongStateFailsTheTransfer) {
    Fixture f;
    const int handle = f.send();
    const int64_t id = f.lastId();
    f.answer(id, 200, R"({"status":"OK","token":7})");
    // The same transfer answered again, as if sent anew under the same id.
    RestRequest again;
    again.setMsgId(id);
    again.setBody(json(R"({"status":"OK","token":8})"));
    // Goes straight to the implementation, past the driver's queue, so that only the check of the
    // state is tested.
    Access::impl(*f.app).handleMsg(again);
    EXPECT_EQ(f.statusOf(handle), App::TS_Error);
}

TEST(DataLoggerApp, ABusyLogIsSentAgainAtTheNextLoopUnderANewHandle) {
    Fixture f;
    const int first = f.send();
    f.answer(f.lastId(), 200, R"({"status":"BUSY"})");
    // The BUSY answer alone sends nothing; the log goes out again only when the loop runs.
    Access::fire(*f.app, true);
    const std::vector<testing::Sent> posts = f.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].url, s_importUrl);
    EXPECT_EQ(posts[1].body, posts[0].body) << "the same log";
    EXPECT_EQ(f.statusOf(first), App::TS_Error) << "the old handle";
    ASSERT_EQ(f.app->getTransferStatus().size(), 2u);
    // The map is sorted by handle and the new handle is the larger of the two, so the last entry
    // belongs to the repeated sending.
    const int second = f.app->getTransferStatus().rbegin()->first;
    EXPECT_NE(second, first);
    EXPECT_EQ(f.statusOf(second), App::TS_LogSent);
    // The transfer moved to the new handle. The old one lives on only as an entry in the status
    // map.
    EXPECT_EQ(Access::transferCount(*f.app), 1u);
    f.answer(f.lastId(), 200, R"({"status":"OK","token":3,"done":[3]})");
    EXPECT_EQ(f.statusOf(second), App::TS_Done);
}

TEST(DataLoggerApp, AWaitingTransferIsAskedAboutUntilItsTokenIsDone) {
    Fixture f;
    const int handle = f.send();
    f.answer(f.lastId(), 200, R"({"status":"OK","token":7})");
    f.router.clear();
    Access::fire(*f.app, true);
    ASSERT_EQ(f.posts().size(), 1u);
    EXPECT_EQ(f.posts()[0].method, "POST");
    EXPECT_EQ(f.posts()[0].url, s_importUrl);
    // Asking for the status is an import with the same header and no data.
    EXPECT_EQ(f.posts()[0].body,
              R"({"header":{"source":"/~/5/fb/log","format":"generic","uniqueTimestamps":true},"data":[]})");
    const int64_t statusId = f.lastId();

    // The request just sent has no answer yet, so this loop must only log that it is waiting.
    std::string log = logOf(Logger::DEBUG, [&] { Access::fire(*f.app, true); });
    EXPECT_EQ(f.posts().size(), 1u) << "one status request at a time";
    EXPECT_NE(log.find("still waiting for answer to GetImportStatus"), std::string::npos);

    // A failed status answer changes nothing; the next loop asks again.
    f.answer(statusId, 500, R"({"done":[7]})");
    // The HTTP status outweighs the body: token 7 is listed as done there, yet the transfer goes
    // on waiting.
    EXPECT_EQ(f.statusOf(handle), App::TS_WaitForCompletion);
    Access::fire(*f.app, true);
    ASSERT_EQ(f.posts().size(), 2u);

    // One bad element does not end the list: 3 belongs to no transfer and is ignored, "x" at index
    // 1 is reported, and 7 still completes the transfer.
    log = logOf(Logger::DEBUG, [&] { f.answer(f.lastId(), 200, R"({"done":[3,"x",7]})"); });
    EXPECT_NE(log.find("[DataLoggerAppImpl::tokenCompleted] nothing found - IGNORING"), std::string::npos) << log;
    EXPECT_NE(log.find("[DataLoggerAppImpl::handleStatusUpdates] [ix=1] not an integer"), std::string::npos);
    EXPECT_EQ(f.statusOf(handle), App::TS_Done);
    EXPECT_EQ(Access::transferCount(*f.app), 0u);
    EXPECT_EQ(f.app->getCurrentProcessingLogsCount(), 0u);

    f.router.clear();
    Access::fire(*f.app, true);
    EXPECT_TRUE(f.posts().empty()) << "nothing left to ask about";
    // A sent entry is planted beside the finished one to show that clearing removes the finished
    // one and keeps the pending one.
    Access::statusMap(*f.app)[1] = App::TS_LogSent;
    f.app->clearNonPendingTransferStatus();
    EXPECT_EQ(f.app->getTransferStatus(), (App::TransferStatusMap{{1, App::TS_LogSent}}));
}

// These answers come with HTTP 200 but without a usable list. They are logged and the transfer
// keeps waiting, so a later answer can still complete it.
TEST(DataLoggerApp, MalformedStatusAnswersAreIgnored) {
    const struct {
        const char* body;
        const char* line;
    } cases[] = {
        {"[7]", "[DataLoggerAppImpl::handleStatusUpdates] body is not an object"},
        {R"({"done":7})", "[DataLoggerAppImpl::handleStatusUpdates] body.done is not an arry"},
        {"{}", "[DataLoggerAppImpl::handleStatusUpdates] body.done is not an arry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Fixture f;
        const int handle = f.send();
        f.answer(f.lastId(), 200, R"({"status":"OK","token":7})");
        // The loop has to run first: it sends the status request whose id the answer below uses.
        Access::fire(*f.app, true);
        const std::string log = logOf(Logger::DEBUG, [&] { f.answer(f.lastId(), 200, c.body); });
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(f.statusOf(handle), App::TS_WaitForCompletion);
    }
}

// The limit is compared with the transfers already unfinished: with a limit of 1, the counts 0 and
// 1 let a log in and 2 gives busy. A hook is told at once if there is still room after its own
// log, as for a but not for b; otherwise it waits for the loop.
TEST(DataLoggerApp, AtMostOneMoreThanTheLimitIsUnfinishedAndWaitingHooksAreToldOnce) {
    Fixture f;
    EXPECT_EQ(f.app->getMaxParallelLogs(), 1u);
    Hook a, b, c, gone;
    int handle = 0;
    ASSERT_EQ(f.forward(Fixture::logOf({s_tempUrl}), handle, &a), App::S_Ok);
    EXPECT_EQ(a.told, 1) << "room for one more: told at once";
    const int64_t firstId = f.lastId();
    ASSERT_EQ(f.forward(Fixture::logOf({s_tempUrl}), handle, &b), App::S_Ok);
    EXPECT_EQ(b.told, 0);
    EXPECT_EQ(f.app->getCurrentProcessingLogsCount(), 2u);
    EXPECT_EQ(f.forward(Fixture::logOf({s_tempUrl}), handle, &c), App::S_Busy);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(f.forward(Fixture::logOf({s_tempUrl}), handle, &gone), App::S_Busy);
    // The app was given only a pointer to the hook, so a hook that goes away has to be withdrawn
    // or it would be told later.
    f.app->hookDeleted(&gone);
    EXPECT_EQ(f.posts().size(), 2u) << "a busy log is not sent";

    Access::fire(*f.app, true);
    EXPECT_EQ(b.told + c.told, 0) << "still two unfinished";
    f.answer(firstId, 200, R"({"status":"ERROR"})");
    // The failed first transfer leaves one unfinished, which is room again. The loop tells both b
    // and c, although the log that c hands over from its callback brings the count back to two.
    c.handOver = true;
    Access::fire(*f.app, true);
    EXPECT_EQ(b.told, 1);
    EXPECT_EQ(c.told, 1);
    EXPECT_EQ(c.status, App::S_Ok) << "a told hook may hand over its log at once";
    EXPECT_EQ(gone.told, 0);
    Access::fire(*f.app, true);
    EXPECT_EQ(b.told + c.told, 2) << "a told hook is forgotten";
    EXPECT_EQ(a.told, 1);

    // A limit of 0 does not take effect; at least 1 remains.
    f.app->setMaxParallelLogs(0);
    EXPECT_EQ(f.app->getMaxParallelLogs(), 1u);
    f.app->setMaxParallelLogs(3);
    EXPECT_EQ(f.app->getMaxParallelLogs(), 3u);
}

TEST(DataLoggerApp, RefusedLogsAndUnsentRequests) {
    Fixture f;
    int handle = -1;
    std::string log = logOf(Logger::WARN, [&] { EXPECT_EQ(f.forward(nullptr, handle), App::S_Error); });
    // The handle was -1 before the call, so a refused log sets it to 0 and does not leave the
    // caller with an old value.
    EXPECT_EQ(handle, 0);
    EXPECT_NE(log.find("[DataLoggerAppImpl::forwardLog] log parameter is nullptr"), std::string::npos);

    // Not sent: accepted, but without handle, and failed under the handle it was given.
    f.router.refuse = true;
    handle = -1;
    log = logOf(Logger::DEBUG, [&] { EXPECT_EQ(f.forward(Fixture::logOf({s_tempUrl}), handle), App::S_Ok); });
    EXPECT_EQ(handle, 0);
    EXPECT_NE(log.find("[DataLoggerAppImpl::sendLog] sending failed"), std::string::npos);
    ASSERT_EQ(f.app->getTransferStatus().size(), 1u);
    // The caller got no handle, so the failure can be seen only in the status map.
    EXPECT_EQ(f.app->getTransferStatus().begin()->second, App::TS_Error);
    EXPECT_EQ(f.app->getCurrentProcessingLogsCount(), 0u);

    // A block without device has nowhere to send to.
    App lonely;
    log = logOf(Logger::WARN, [&] { EXPECT_EQ(lonely.forwardLog(Fixture::logOf({s_tempUrl}), handle, nullptr), App::S_Error); });
    EXPECT_NE(log.find("[DataLoggerAppImpl::forwardLog] no object"), std::string::npos);
}

TEST(DataLoggerApp, AFailedLogHandedOverAgainRestartsItsTransfer) {
    Fixture f;
    App::Log* log = Fixture::logOf({s_tempUrl});
    int first = 0;
    ASSERT_EQ(f.forward(log, first), App::S_Ok);
    f.answer(f.lastId(), 200, R"({"status":"ERROR"})");
    // The app still holds the failed log; the same log again is sent again, not freed.
    int second = 0;
    ASSERT_EQ(f.forward(log, second), App::S_Ok);
    EXPECT_NE(second, first);
    // The app knows the log by its pointer and restarts the transfer that holds it. A second
    // transfer for the same pointer would give one log two holders.
    EXPECT_EQ(Access::transferCount(*f.app), 1u);
    EXPECT_EQ(f.statusOf(second), App::TS_LogSent);
    ASSERT_EQ(f.posts().size(), 2u);
    EXPECT_EQ(f.posts()[1].body, f.posts()[0].body);
}

TEST(DataLoggerApp, TheDumpListsEveryTransfer) {
    Fixture f;
    // A fixed counter lets the expected text name the handle.
    Access::nextHandle() = 2000;
    (void)f.send();
    ::testing::internal::CaptureStdout();
    f.app->printDebug();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The whole output has to match; only the address of the log may vary. The token is 0 because
    // no answer has come yet.
    const std::regex expected(
        "============\n DataLogger\n============\n status: OK\n \n current log transfers \\(1\\):\n"
        "  TransferContext \\{ log: 0x[0-9a-f]+, status: LogSent, handle: 2000, token: 0\\}\n"
        "============================================================\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(DataLoggerApp, AFailedStatusRequestIsRetriedByTheNextLoop) {
    Fixture f;
    (void)f.send();
    f.answer(f.lastId(), 200, R"({"status":"OK","token":7})");
    f.router.refuse = true;
    const std::string log = logOf(Logger::DEBUG, [&] { Access::fire(*f.app, true); });
    EXPECT_NE(log.find("[DataLoggerAppImpl::loop] failed to send GetImportStatus"), std::string::npos);
    EXPECT_TRUE(Access::timer(*f.app, true).getRunning()) << "no answer will arm it";
    f.router.refuse = false;
    f.router.clear();
    // The failed attempt must not count as a request under way, or this loop would only report
    // that it is still waiting.
    Access::fire(*f.app, true);
    EXPECT_EQ(f.posts().size(), 1u);
}

// Gives an empty string if the configuration has no "forward" member, and "{}" if the member is
// there but empty.
std::string forwardJson(const Dp& dp) {
    json::Value cfg;
    dp.getCfg()->getCfg().toJson(cfg);
    const json::Value* forward = cfg.findProperty("forward");
    return forward != nullptr ? forward->stringify(0) : "";
}

TEST(DataLoggerApp, LoggedDatapointsOfTheOwnDeviceForwardToTheInput) {
    Fixture f;
    int handle = 0;
    const std::string log = logOf(Logger::DEBUG, [&] {
        // Only the first URL can be given a forward. The others fail one by one: another device,
        // no datapoint part, an unknown datapoint, and a segment too many.
        EXPECT_EQ(f.forward(Fixture::logOf({s_tempUrl, "/~/9/fb/sensor/dp/temp", "/~/5/fb/sensor", "/~/5/fb/sensor/dp/nope",
                                            "/~/5/fb/sensor/dp/temp/dat"}),
                            handle),
                  App::S_Ok);
    });
    // The newline after "/~/5/fb/sensor" matters: without it the line about the longer URL ending
    // in "dat" would match too.
    for (const char* line : {"can only set forward from own device (5)", "incorrect dp url /~/5/fb/sensor\n",
                             "no such dp: /~/5/fb/sensor/dp/nope", "incorrect dp url /~/5/fb/sensor/dp/temp/dat"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(f.posts().size(), 1u) << "the log is sent all the same";

    const Dp& temp = *f.sensor->getDpByName("temp");
    // The last segment of the target is the datapoint's own "dat" URL with its slashes written as
    // %2F, which keeps it one segment. The value of "propagate" is a text, not a boolean.
    EXPECT_EQ(forwardJson(temp), R"({"/dat":{")" + s_tempTarget + R"(":{"propagate":"false"}}})");
    EXPECT_EQ(forwardJson(*f.sensor->getDpByName("hum")), "{}") << "not logged";
    EXPECT_TRUE(f.device->getCfgChanged());

    f.pump();
    // The input gets one member per forwarded datapoint, named by the unescaped URL and null as
    // long as no value has come.
    const json::Value expected = json(R"({"/~/5/fb/sensor/dp/temp/dat":null})");
    const Dp& input = *f.app->getDpByName("input");
    EXPECT_EQ(input.getCurrentValue(), expected);
    EXPECT_EQ(input.getCfg()->getCfg().getDefault(), expected);

    // Nothing more to do for the same datapoints.
    f.driver->commit();
    // Without this reset the change made by the first log would hide whether the second one
    // changes anything.
    f.device->setCfgChanged(false);
    (void)f.send();
    EXPECT_FALSE(f.device->getCfgChanged());
    EXPECT_EQ(f.pump(), 0) << "the input is not reported again";
}

// Only the target that points to this logger's input is adapted. The second target, on another
// device, has to come through unchanged, as does "driver" where it is already set.
TEST(DataLoggerApp, AnExistingForwardTargetIsKeptOrTurnedIntoALocalOne) {
    const struct {
        const char* name;
        const char* target;
        const char* after;
    } cases[] = {
        {"propagate true becomes false", R"({"propagate":"true"})", R"({"propagate":"false"})"},
        {"propagate driver stays", R"({"propagate":"driver"})", R"({"propagate":"driver"})"},
        {"a simple target becomes complex", "true", R"({"propagate":"false"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(R"({"temp":{"cfg":{"dynamicType":"virtual","forward":{"/dat":{")" + s_tempTarget + "\":" +
                  c.target + ",\"/~/7/fb/x/dp/y\":true}}}}}");
        (void)f.send();
        EXPECT_EQ(forwardJson(*f.sensor->getDpByName("temp")),
                  R"({"/dat":{")" + s_tempTarget + "\":" + c.after + R"(,"/~/7/fb/x/dp/y":true}})");
    }
}

// Works from the configuration instead of a log: the forward is already there, and the check adds
// the missing input member for it. "hum" has no forward and so gets no member.
TEST(DataLoggerApp, TheConfigurationCheckCompletesTheInput) {
    const struct {
        const char* name;
        const char* inputDat;
        const char* after;
    } cases[] = {
        {"no value", "{}", R"({"/~/5/fb/sensor/dp/temp/dat":null})"},
        {"a value that is no object is replaced", R"({"value":5})", R"({"/~/5/fb/sensor/dp/temp/dat":null})"},
        {"other members stay", R"({"value":{"k":1}})", R"({"k":1,"/~/5/fb/sensor/dp/temp/dat":null})"},
        {"a present member keeps its value", R"({"value":{"/~/5/fb/sensor/dp/temp/dat":3}})",
         R"({"/~/5/fb/sensor/dp/temp/dat":3})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(R"({"temp":{"cfg":{"dynamicType":"virtual","forward":{"/dat":{")" + s_tempTarget +
                      R"(":{"propagate":"false"}}}}},"hum":{"cfg":{"dynamicType":"virtual"}}})",
                  c.inputDat);
        EXPECT_TRUE(Access::timer(*f.app, false).getRunning()) << "scheduled by the creation";
        Access::fire(*f.app, false);
        // The check only queues the new input value; the pump applies it.
        f.pump();
        EXPECT_EQ(f.app->getDpByName("input")->getCurrentValue(), json(c.after));
        // Checked again only after a change.
        Access::fire(*f.app, false);
        EXPECT_EQ(f.pump(), 0);
    }
}

TEST(DataLoggerApp, AnswersForADeletedLoggerReachNobody) {
    Fixture f;
    (void)f.send();
    const int64_t id = f.lastId();
    // The argument names the blocks to keep, so the logger is deleted while its request is still
    // unanswered. The fixture's app pointer must not be used from here on.
    f.device->cleanupFbs({"sensor"});
    f.answer(id, 200, R"({"status":"OK","token":1,"done":[1]})");
    EXPECT_EQ(f.device->getFbByName("log"), nullptr);
}

}  // namespace
}  // namespace tesk::driver::app
