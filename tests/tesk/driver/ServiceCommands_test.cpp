/*
 * Checks how a driver document handles commands that arrive under its service URL, and the message
 * rate report that one state command starts. A test builds a CommandDriver, hands it a PUT through
 * processRestPutCommand and reads the effect from d.router.sent, d.hooks or the command table.
 * serve() wraps the request and the pick-up of the answer, and resultOf() cuts the result out of
 * it, so a table row needs little more than arguments and expected JSON. Service commands are
 * answered during the call, while a state command is stored and its changes leave on commit().
 * Logger settings outlive a driver, so the test that changes them restores them through a fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommandTestSupport.h"
#include "DriverTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/schema/Host.h"

namespace tesk::driver {
namespace {

using base::Logger;
using testing::CommandDriver;
using testing::json;
using testing::logOf;
using testing::request;
using Lines = std::vector<std::string>;

// Sends one service command to the driver document as the platform does; returns the body of
// the one answer (empty when nothing or more was sent).
std::string serve(CommandDriver& d, const std::string& name, const std::string& cmd) {
    // Records of earlier calls on the same driver would spoil the count below, so they go first. A
    // caller that wants to look at d.router.sent afterwards finds just this command's traffic
    // there.
    d.router.clear();
    auto r = request(RestRequest::PUT, "/~/cmd/1/service/" + name, cmd);
    d.processRestPutCommand(*r);
    if (d.router.sent.size() != 1) return std::string();
    EXPECT_EQ(d.router.sent[0].url, "/~/cmd/1/service/" + name);
    return d.router.sent[0].body;
}

// The text "none" stands for an answer without a result, which keeps that case apart from a result
// that is there but empty, such as {}.
std::string resultOf(const std::string& answer) {
    const json::Value v = json(answer);
    const json::Value* result = v.findProperty("result");
    return result != nullptr ? result->stringify(0) : "none";
}

// The answer repeats lastUpdate as it came and changes the state alone. The commit at the end
// shows that nothing was left to send: a service command that had entered the command table could
// go out a second time there.
TEST(ServiceCommands, PingIsAnsweredDoneOnItsServiceUrlAndNotStored) {
    CommandDriver d;
    serve(d, "ping", R"({"processingState":"request","lastUpdate":"t0"})");
    ASSERT_EQ(d.router.sent.size(), 1u);
    const testing::Sent& answer = d.router.sent[0];
    EXPECT_EQ(answer.method, "PUT");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"processingState":"done","lastUpdate":"t0"})");
    EXPECT_TRUE(d.getCommandTable().getCommands().empty());
    d.router.clear();
    d.commit();
    EXPECT_TRUE(d.router.sent.empty());
}

// The unknown member stands first on purpose: ping is still answered after it, so a command that
// no handler takes does not end the walk through the set. The unknown one shows up as a hook and
// sends no answer of its own.
TEST(ServiceCommands, AServiceSetRunsEachCommandInBodyOrder) {
    CommandDriver d;
    auto r = request(RestRequest::PUT, "/~/cmd/1/service",
                     R"({"unknown":{"processingState":"request"},"ping":{"processingState":"request"}})");
    d.processRestPutCommand(*r);
    EXPECT_EQ(d.hooks, (Lines{"service unknown"})) << "a command the driver does not know goes to the document";
    ASSERT_EQ(d.router.sent.size(), 1u);
    EXPECT_EQ(d.router.sent[0].url, "/~/cmd/1/service/ping");
}

// The arg column is pasted into the body as raw JSON, so its inner quotes decide the type: "1" is
// a text and 1 an integer. A lookup that fails still ends in state done; the difference lies in
// the result. 1.5 must not be cut down to document 1.
TEST(ServiceCommands, GetDocAnswersTheConfigurationOfTheNamedDocument) {
    const struct {
        const char* name;
        const char* arg;
        bool found;
    } cases[] = {
        {"id as text", R"("1")", true},
        {"id as integer", "1", true},
        {"id as number", "1.5", false},
        {"id as boolean", "true", false},
        {"id of no document", R"("99")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDriver d;
        const std::string answer = serve(d, "getDoc", std::string(R"({"arg":{"id":)") + c.arg + "}}");
        EXPECT_NE(answer.find(R"("processingState":"done")"), std::string::npos) << answer;
        // One comparison serves both outcomes: the search for the id must succeed exactly when the
        // row says the document is found.
        EXPECT_EQ(resultOf(answer).find(R"("id":1)") != std::string::npos, c.found) << answer;
    }
}

// Two secrets take different ways into the answer: ipAuthKey comes from the document's
// configuration in the result, password from the request's own arguments, which the answer
// repeats. Both must be masked in what is sent, while the stored configuration keeps its real
// value, because masking that in place would destroy the key.
TEST(ServiceCommands, AnswersCarryNoSecrets) {
    CommandDriver d;
    d.getCfgChangeable()->addExtension()["ipAuthKey"] = "0011223344";
    const std::string answer = serve(d, "getDoc", R"({"arg":{"id":"1","password":"s3cret"}})");
    EXPECT_NE(answer.find(R"("ipAuthKey":"***")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("password":"***")"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("0011223344"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("s3cret"), std::string::npos) << answer;
    EXPECT_EQ(d.getCfg()->getExtension()->find("ipAuthKey")->second, "0011223344") << "the document keeps it";
}

// A stored state command is read back through a service command. Failed lookups must end without a
// result and without an exception, which would fail the test here since nothing catches it.
TEST(ServiceCommands, GetStateCmdAnswersAStoredCommand) {
    const struct {
        const char* name;
        const char* args;
        std::string result;
    } cases[] = {
        {"by text id", R"({"id":"1","cmd":"a"})", R"({"processingState":"pending","lastUpdate":"t0"})"},
        {"by integer id", R"({"id":1,"cmd":"a"})", R"({"processingState":"pending","lastUpdate":"t0"})"},
        {"a command the document lacks", R"({"id":"1","cmd":"zz"})", "none"},
        {"a command name that is no text", R"({"id":"1","cmd":5})", "none"},
        {"a document that does not exist", R"({"id":"2","cmd":"a"})", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDriver d;
        // A pending command that reaches a driver before it is initialised is turned back into a
        // request, so without this line the pending state expected above would not be dependable.
        testing::markInitialized(d);
        auto put = request(RestRequest::PUT, "/~/cmd/1/state/a", R"({"processingState":"pending","lastUpdate":"t0"})");
        d.processRestPutCommand(*put);
        EXPECT_EQ(resultOf(serve(d, "getStateCmd", std::string(R"({"arg":)") + c.args + "}")), c.result);
    }
}

// The type and form of the id choose the kind of search. The URL text "/~/7" picks that one object
// and leaves out "/~/7/meta", whereas the document id 7 picks both. A missing id and an empty one
// select the whole cache.
TEST(ServiceCommands, GetRelatedAnswersCachedObjectsByUrl) {
    CommandDriver d;
    RelatedObjectTable& table = *d.getRelatedObjectTable();
    for (const char* url : {"/~/7", "/~/7/meta", "/~/8"}) {
        schema::Host host;
        // The label repeats the URL, so the loop below can tell that an object is listed under its
        // own key and not under a neighbour's. The host itself ends with each round, before the
        // queries read the cache.
        host.getMeta().setLabel(url);
        table.updateCache(url, &host);
    }
    const struct {
        const char* name;
        const char* arg;
        Lines urls;
    } cases[] = {
        {"no id: all", "{}", {"/~/7", "/~/7/meta", "/~/8"}},
        {"an empty id: all", R"({"id":""})", {"/~/7", "/~/7/meta", "/~/8"}},
        {"a URL: that one", R"({"id":"/~/7"})", {"/~/7"}},
        {"a URL not cached", R"({"id":"/~/9"})", {}},
        {"a document id as number: all of it", R"({"id":7})", {"/~/7", "/~/7/meta"}},
        {"a document id as text", R"({"id":"8"})", {"/~/8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value result = json(resultOf(serve(d, "getRelated", std::string(R"({"arg":)") + c.arg + "}")));
        Lines urls;
        for (const auto& member : result.getPropertyMap()) {
            urls.push_back(member.first);
            EXPECT_EQ(member.second["meta"]["label"].asString(), member.first);
        }
        // Vectors compare in order, so a row has to list its URLs in the order in which the
        // property map yields them.
        EXPECT_EQ(urls, c.urls);
    }
}

// Saves the static logger settings and puts them back, so that a changed level does not leak into
// tests that run later in the same process. The member initialisers run while the fixture is
// built, before the test body; TearDown also runs after a failed assertion.
class LoggerState : public ::testing::Test {
protected:
    void TearDown() override {
        Logger::_logLevel.store(level);
        Logger::setShowThreads(threads);
    }
    int32_t level = Logger::_logLevel.load();
    bool threads = Logger::_showThreads.load();
};

// Level and thread names are set independently, and a missing or unusable value leaves its setting
// alone. The steps build on each other: the last one expects the WARN that the second one set.
TEST_F(LoggerState, SetLogLevelSetsTheLevelAndThreadNames) {
    CommandDriver d;
    Logger::_logLevel.store(Logger::INFO);
    Logger::setShowThreads(false);
    EXPECT_NE(serve(d, "setLogLevel", R"({"arg":{"threads":"yes"}})"), "");
    EXPECT_TRUE(Logger::_showThreads.load());
    EXPECT_EQ(Logger::_logLevel.load(), Logger::INFO) << "no level given: it stays";
    serve(d, "setLogLevel", R"({"arg":{"level":"warn","threads":"off"}})");
    EXPECT_EQ(Logger::_logLevel.load(), Logger::WARN);
    EXPECT_FALSE(Logger::_showThreads.load());
    serve(d, "setLogLevel", R"({"arg":{"level":5}})");
    EXPECT_EQ(Logger::_logLevel.load(), Logger::WARN) << "a level that is no text is ignored";
}

// The processingState carries the meaning here: request sets the initialised state and cancel
// takes it back. Both go to the same driver, so the second call really has something to reset.
TEST(ServiceCommands, DriverInitedSetsOrResetsTheInitialisedState) {
    CommandDriver d;
    const std::string answer = serve(d, "driverInited", R"({"processingState":"request"})");
    EXPECT_NE(answer.find(R"("processingState":"done")"), std::string::npos);
    EXPECT_TRUE(d.isDriverInitialized());
    serve(d, "driverInited", R"({"processingState":"cancel"})");
    EXPECT_FALSE(d.isDriverInitialized());
}

// The note is part of the result in every row, while the enable member appears when the argument
// was given. Among texts, "true" switches tracking on and "yes" switches it off.
TEST(ServiceCommands, DebugMemAnswersWithANote) {
    const struct {
        const char* name;
        const char* args;
        const char* result;
    } cases[] = {
        {"no arguments", "{}", R"({"note":"memory statistics printed to console"})"},
        {"enable as text true", R"({"enable":"true"})",
         R"({"enable":"enabled tracking memory","note":"memory statistics printed to console"})"},
        {"enable as another text", R"({"enable":"yes"})",
         R"({"enable":"disabled tracking memory","note":"memory statistics printed to console"})"},
        {"enable as boolean false", R"({"enable":false})",
         R"({"enable":"disabled tracking memory","note":"memory statistics printed to console"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDriver d;
        EXPECT_EQ(resultOf(serve(d, "debugMem", std::string(R"({"arg":)") + c.args + "}")), c.result);
    }
}

// Whether the queue hands out a high record before an older low one.
bool prioritiesOvertake(base::MessageQueue& queue) {
    // The low record goes in first, so it also comes out first unless priorities count. Both
    // records are taken out again, since one left behind would be the first to come out in the
    // next call and falsify it. The pointer is compared while first still holds its record.
    base::Message* low = new base::Message();
    base::Message* high = new base::Message();
    EXPECT_TRUE(queue.send(low, 0, base::MessageQueue::low));
    EXPECT_TRUE(queue.send(high, 0, base::MessageQueue::high));
    std::unique_ptr<base::StaticMessage> first(queue.receive(0, base::MessageQueue::low));
    std::unique_ptr<base::StaticMessage> second(queue.receive(0, base::MessageQueue::low));
    return first && first->getDynamicMessage() == high;
}

// Two queues are alive, the driver's own and one that the driver was never told about. Statistics
// are checked on the first and priorities on the second, so the commands have to reach beyond the
// driver's own queue.
TEST(ServiceCommands, QueueCommandsActOnEveryLiveQueue) {
    CommandDriver d;
    base::MessageQueue& queue = *d.getMessageQueue();
    std::unique_ptr<base::MessageQueue> other(base::MessageQueue::create(10));

    serve(d, "enableMsgQueueStatistic", R"({"arg":{"enable":false}})");
    EXPECT_FALSE(queue.getOptions().statistics);
    serve(d, "enableMsgQueueStatistic", R"({"arg":{"enable":"yes"}})");
    EXPECT_FALSE(queue.getOptions().statistics) << "only the text true switches on";
    serve(d, "enableMsgQueueStatistic", "{}");
    EXPECT_TRUE(queue.getOptions().statistics) << "on without arguments";

    // The argument is read differently from the statistics command: here the text "true" leaves
    // priorities off, "enable" or a boolean true turns them on, and no argument means off. The
    // rows alternate, so from the second row on each must change what the one before it left.
    const struct {
        const char* args;
        bool on;
    } priority[] = {
        {R"({"enable":"true"})", false},
        {R"({"enable":"enable"})", true},
        {"{}", false},
        {R"({"enable":true})", true},
        {R"({"enable":0})", false},
    };
    for (const auto& c : priority) {
        SCOPED_TRACE(c.args);
        serve(d, "enableMsgQueuePriority", std::string(R"({"arg":)") + c.args + "}");
        EXPECT_EQ(prioritiesOvertake(*other), c.on);
    }

    const json::Value statistics = json(resultOf(serve(d, "getMsgQueueStatistic", R"({"arg":{"reset":"true"}})")));
    EXPECT_TRUE(statistics.isObject());
    EXPECT_GT(statistics.getSize(), 0u);
}

// The handlers are tried in turn and each logs its name at DEBUG when asked. A count of exactly
// one per name shows that none was skipped or asked twice before the command went to the document.
TEST(ServiceCommands, OtherCommandsPassEveryHandlerToTheDocument) {
    CommandDriver d;
    const std::string log = logOf(Logger::DEBUG, [&] { serve(d, "reboot", R"({"processingState":"request"})"); });
    EXPECT_EQ(d.hooks, (Lines{"service reboot"}));
    for (const char* line :
         {"[DriverImpl::handleServiceCommand] 'reboot'", "[DriverImpl::handleSetLogLevel]", "[DriverImpl::handleDriverInited]",
          "[DriverImpl::handleDebugMem]", "[DriverImpl::handleGetMsgQueueStatistic]",
          "[DriverImpl::handleEnableMsgQueueStatistic]", "[DriverImpl::handleEnableMsgQueuePriority]"})
        EXPECT_EQ(testing::countOf(log, line), 1) << line << "\n" << log;
    EXPECT_TRUE(d.router.sent.empty()) << "the base document answers nothing";
}

// The steps share one driver and depend on their order. "2" gives 2 * 1000 = 2000 ms; 0 stops the
// timer but leaves the 2000 in place; 4294967295 s is far more milliseconds than an int32_t holds
// and is capped at INT32_MAX, which the last step still finds.
TEST(ServiceCommands, RequestMsgPerSecondStartsTheReportTimer) {
    CommandDriver d;
    const base::Timer& timer = testing::eventsPerSecondTimerOf(d);
    const struct {
        const char* name;
        bool initialised;
        const char* command;
        bool running;
        int32_t millis;
        bool reported;
    } steps[] = {
        {"every 2 s", false, R"({"processingState":"request","arg":{"updateTime":"2"}})", true, 2000, true},
        {"0 stops it and still reports", false, R"({"processingState":"request","arg":{"updateTime":0}})", false, 2000,
         true},
        {"a time beyond the timer's range", false, R"({"processingState":"request","arg":{"updateTime":4294967295}})",
         true, INT32_MAX, true},
        {"done once initialised changes nothing", true, R"({"processingState":"done","arg":{"updateTime":5}})", true,
         INT32_MAX, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.initialised && !d.isDriverInitialized()) testing::markInitialized(d);
        auto r = request(RestRequest::PUT, "/~/cmd/1/state/requestMsgPerSecond", s.command);
        d.processRestPutCommand(*r);
        EXPECT_EQ(timer.getRunning(), s.running);
        EXPECT_EQ(timer.getMillis(), s.millis);
        // The address test singles out the first step, before which no command was stored. Later
        // steps find the done state that their predecessor ended in.
        EXPECT_EQ(d.hooks.back(), "before requestMsgPerSecond " +
                                      std::string(json(s.command)["processingState"].asString()) + " previous " +
                                      (&s == steps ? "none" : "done"));
        EXPECT_EQ(d.stateOf("requestMsgPerSecond"), "done");
        EXPECT_EQ(d.fragmentOf("requestMsgPerSecond").find("msgPerSecond") != std::string::npos, s.reported);
        d.router.clear();
        d.commit();
        Lines sent;
        for (const auto& m : d.router.sent) sent.push_back(m.url);
        // Commit sends the command when the driver changed it by adding a report. The last step
        // stays as the platform sent it, so nothing goes back.
        EXPECT_EQ(sent, s.reported ? Lines{"/~/cmd/1/state/requestMsgPerSecond"} : Lines{});
    }
    EXPECT_TRUE(d.getCommandTable().getCommand("requestMsgPerSecond") != nullptr);
}

// The PUT makes a first report, and the interval measured here starts with it. The upper bound is
// 100 * 1000 / 50 = 2000 messages per second; a slow machine only lengthens the interval and
// lowers the rate, so the lower bound is merely above zero.
TEST(ServiceCommands, TheReportGivesTheRateOfMessagesSentSinceTheLastOne) {
    CommandDriver d;
    auto r = request(RestRequest::PUT, "/~/cmd/1/state/requestMsgPerSecond",
                     R"({"processingState":"request","arg":{"updateTime":1}})");
    d.processRestPutCommand(*r);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(d.router.send(new base::Message(), 0, base::MessageQueue::normal));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The timer's event: the report runs and the event needs no other handling.
    EXPECT_TRUE(d.beforeTimer(const_cast<base::Timer&>(testing::eventsPerSecondTimerOf(d))));
    const json::Value fragment = json(d.fragmentOf("requestMsgPerSecond"));
    const double rate = fragment["result"]["msgPerSecond"].asDouble();
    EXPECT_GT(rate, 0.0);
    EXPECT_LE(rate, 100 * 1000.0 / 50) << "100 messages in at least 50 ms";
    EXPECT_EQ(d.getCallContext().isTimer(), true);
}

}  // namespace
}  // namespace tesk::driver
