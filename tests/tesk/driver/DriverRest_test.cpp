/*
 * Checks how the driver sorts the messages its loop receives, without running a thread.
 * RecordingDriver replaces the request handlers with ones that note their name in calls, and its
 * handle passes one message at a time through Driver::process, which picks the handler, logs what
 * a handler throws and commits. Answers end up in a CapturingRouter, so a test compares the
 * handlers reached, the messages sent, the number of commits and the captured log. Other tests
 * call the answering methods respondError, respondResult and sendRestResponse directly, or follow
 * the driverInited command through afterServiceCommand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/AppMessage.h"
#include "tesk/driver/BusCallbackMessage_continueCalls.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/ControlMessage.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/RestResponseHandler.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::driver {
namespace {

using base::Logger;
using base::StaticMessage;
using testing::CapturingRouter;
using testing::countOf;
using testing::json;
using testing::logOf;
using Calls = std::vector<std::string>;

// A driver that notes which handler each request reached, and throws on demand.
class RecordingDriver : public Driver {
public:
    using Driver::init;
    using Driver::process;

    // Registers one id per document type so that requests can be routed by id alone, with no
    // document behind them. Id 40 is a host, a type that GET and PUT recognise but pass to no
    // handler; ids not listed here, such as 99, have no type.
    RecordingDriver() {
        setMessageRouter(&router);
        getImpl()->addDocType("12", DT_Device);
        getImpl()->addDocType("5", DT_Network);
        getImpl()->addDocType("6", DT_Channel);
        getImpl()->addDocType("7", DT_WebService);
        getImpl()->addDocType("1", DT_Driver);
        getImpl()->addDocType("about", DT_About);
        getImpl()->addDocType("40", DT_Host);
    }

    // Runs one record as the loop does.
    void handle(base::Message* message) {
        // The record selects the loop's own overload of process, made visible by the
        // using-declaration. The override below that takes a base::Message stands for the plug-in
        // and is reached only from there.
        StaticMessage record(message);
        process(record);
    }

    // Counts before calling the base class, so an attempt is counted whatever the real commit
    // does.
    void commit() override {
        ++commits;
        Driver::commit();
    }

    CapturingRouter router;
    Calls calls;
    int commits = 0;
    // Left empty, it makes the device handler simply note the call.
    std::function<void()> thrower;  // run by processRestPutDevice

protected:
    // Does not commit, unlike the loop's handling of the kinds it knows. A message that ends up
    // here therefore leaves the commits counter unchanged.
    void process(base::Message&) override { calls.push_back("plug-in process"); }
    void processRestGetInvalid(RestRequest&) override { calls.push_back("GetInvalid"); }
    void processRestGetAbout(RestRequest&) override { calls.push_back("GetAbout"); }
    void processRestGetNetwork(RestRequest&) override { calls.push_back("GetNetwork"); }
    void processRestGetDriver(RestRequest&) override { calls.push_back("GetDriver"); }
    void processRestGetChannel(RestRequest&) override { calls.push_back("GetChannel"); }
    void processRestGetWebService(RestRequest&) override { calls.push_back("GetWebService"); }
    void processRestGetDevice(RestRequest&) override { calls.push_back("GetDevice"); }
    void processRestGetCommand(RestRequest&) override { calls.push_back("GetCommand"); }
    void processRestPutInvalid(RestRequest&) override { calls.push_back("PutInvalid"); }
    void processRestPutNetwork(RestRequest&) override { calls.push_back("PutNetwork"); }
    void processRestPutDriver(RestRequest&) override { calls.push_back("PutDriver"); }
    void processRestPutChannel(RestRequest&) override { calls.push_back("PutChannel"); }
    void processRestPutDevice(RestRequest&) override {
        // Noted before throwing, so calls shows that the handler was reached even when it fails.
        calls.push_back("PutDevice");
        if (thrower) thrower();
    }
    void processRestPutCommand(RestRequest&) override { calls.push_back("PutCommand"); }
    void processRestDeleteDevice(RestRequest&) override { calls.push_back("DeleteDevice"); }
    void processRestDeleteNetwork(RestRequest&) override { calls.push_back("DeleteNetwork"); }
    void processRestDeleteCommand(RestRequest&) override { calls.push_back("DeleteCommand"); }
    void onDriverInitialized() override { calls.push_back("onDriverInitialized"); }
};

// Empty texts leave the URL or the body unset instead of setting an empty one, and -1 stands for a
// missing reqID or message id. The caller receives a bare pointer, which the tests pass on to
// handle, send or respondResult, or keep in a unique_ptr.
RestRequest* rest(RestRequest::Method method, const std::string& url, const std::string& body = "",
                  int64_t reqId = -1, int64_t msgId = -1) {
    auto* r = new RestRequest();
    r->setMethod(method);
    if (!url.empty()) {
        base::Uri uri;
        EXPECT_TRUE(uri.parse(url)) << url;
        r->setUri(uri);
    }
    if (!body.empty()) r->setBody(json(body));
    r->setReqId(reqId);
    r->setMsgId(msgId);
    return r;
}

TEST(DriverRest, RequestsReachTheHandlerOfTheirMethodAndDocumentType) {
    const char* device = R"({"meta":{"type":"/~/type/dev/LON/x"}})";
    // The rows show the order of the decisions. A "cmd" URL wins over the type of the id, so
    // "/~/cmd/12/..." reaches the command handler although 12 is a device. Next comes the
    // registered type, and for a PUT of a whole unknown document the type in its body. Without any
    // type, GET and PUT go to their Invalid handlers, but DELETE reaches none.
    const struct {
        const char* name;
        RestRequest::Method method;
        const char* url;
        const char* body;
        Calls expected;
    } cases[] = {
        {"GET of a device", RestRequest::GET, "/~/12/fb/3", "", {"GetDevice"}},
        {"GET of a network", RestRequest::GET, "/~/5", "", {"GetNetwork"}},
        {"GET of a channel", RestRequest::GET, "/~/6/meta", "", {"GetChannel"}},
        {"GET of a web service", RestRequest::GET, "/~/7", "", {"GetWebService"}},
        {"GET of the driver", RestRequest::GET, "/~/1", "", {"GetDriver"}},
        {"GET of the about document", RestRequest::GET, "/~/about", "", {"GetAbout"}},
        {"GET of a command, whatever the id's type", RestRequest::GET, "/~/cmd/12/state/scan", "", {"GetCommand"}},
        {"GET of an id without type", RestRequest::GET, "/~/99", "", {"GetInvalid"}},
        {"GET of a host is no driver document", RestRequest::GET, "/~/40", "", {}},
        {"PUT of a datapoint value of a device", RestRequest::PUT, "/~/12/fb/3/dp/x/dat/value", "1", {"PutDevice"}},
        {"PUT of a network", RestRequest::PUT, "/~/5", "{}", {"PutNetwork"}},
        {"PUT of a command", RestRequest::PUT, "/~/cmd/12/service/ping", "{}", {"PutCommand"}},
        {"PUT of a new whole document takes its body's type", RestRequest::PUT, "/~/99", device, {"PutDevice"}},
        {"PUT of a part of an unknown document", RestRequest::PUT, "/~/99/fb/1", "{}", {"PutInvalid"}},
        {"PUT without body of an unknown document", RestRequest::PUT, "/~/99", "", {"PutInvalid"}},
        {"PUT of a host is no driver document", RestRequest::PUT, "/~/40", "{}", {}},
        {"DELETE of a device", RestRequest::DELETE, "/~/12", "", {"DeleteDevice"}},
        {"DELETE of a part of a network", RestRequest::DELETE, "/~/5/meta", "", {"DeleteNetwork"}},
        {"DELETE of a command, not of its document", RestRequest::DELETE, "/~/cmd/12/state/scan", "", {"DeleteCommand"}},
        {"DELETE of an id without type", RestRequest::DELETE, "/~/99", "", {}},
        {"no method", RestRequest::NO_METHOD, "/~/12", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh driver for each row keeps calls, answers and commits from adding up across rows.
        RecordingDriver d;
        d.handle(rest(c.method, c.url, c.body));
        EXPECT_EQ(d.calls, c.expected);
        EXPECT_TRUE(d.router.sent.empty()) << "nothing is answered in interface mode 0";
        // One commit follows even when no handler was called, as for the host or a request without
        // method.
        EXPECT_EQ(d.commits, 1);
    }
}

TEST(DriverRest, TheDocumentTypeNeedsAWholeDocumentOrAKnownId) {
    RecordingDriver d;
    const json::Value device = json(R"({"meta":{"type":"/~/type/dev/LON/x"}})");
    // A known id or the command discriminator settles the type without looking at the body. The
    // body counts only for a whole document: "/~/99" becomes a device, while "/~/99/fb/1" with the
    // same body stays invalid. The meta URL of a new document is invalid as well, but without a
    // warning.
    const struct {
        const char* name;
        const char* url;
        // A null pointer means that the request had no body.
        const json::Value* body;
        RestRequest::Discriminator discriminator;
        DocumentType expected;
        const char* warning;  // logged at warning, "" for none
    } cases[] = {
        {"a known id", "/~/5/meta/label", nullptr, RestRequest::standard, DT_Network, ""},
        {"the command discriminator", "/~/5", nullptr, RestRequest::command, DT_Command, ""},
        {"a whole new document", "/~/99", &device, RestRequest::standard, DT_Device, ""},
        {"the whole meta of a new document", "/~/99/meta", &device, RestRequest::standard, DT_invalid, ""},
        {"a part of a new document", "/~/99/fb/1", &device, RestRequest::standard, DT_invalid, "need whole document"},
        {"a new document without body", "/~/99", nullptr, RestRequest::standard, DT_invalid,
         "cannot determine doc type without doc"},
        {"no document id", "/~", &device, RestRequest::standard, DT_invalid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::Uri uri;
        ASSERT_TRUE(uri.parse(c.url));
        DocumentType type = DT_invalid;
        // The result is stored from inside the capture, so one call yields both the type and the
        // log.
        const std::string log = logOf(Logger::WARN, [&] { type = d.getDocumentType(uri, c.body, c.discriminator); });
        EXPECT_EQ(type, c.expected);
        // An empty expectation needs its own branch: the log must then be completely empty, which
        // counting occurrences of an empty text could not show.
        if (*c.warning == '\0')
            EXPECT_EQ(log, "");
        else
            EXPECT_EQ(countOf(log, c.warning), 1) << log;
    }
}

// Interface mode 1 reports rejected requests: a DELETE of an unknown document gets 404.
TEST(DriverRest, Mode1AnswersADeleteOfAnUnknownDocumentWith404) {
    RecordingDriver d;
    d.setInterfaceMode(Driver::DIM_Oribel);
    d.handle(rest(RestRequest::DELETE, "/~/99"));
    ASSERT_EQ(d.router.sent.size(), 1u);
    // The refusal is a PUT with status 404, because a DELETE sent by the driver would report that
    // the document was deleted. In mode 0 the same request is not answered at all.
    EXPECT_EQ(d.router.sent[0].method, "PUT");
    EXPECT_EQ(d.router.sent[0].url, "/~/99");
    EXPECT_EQ(d.router.sent[0].status, 404);
}

// Whatever a handler throws ends only its own request: the error is logged with the request
// (secrets masked), nothing is answered, and the commit still runs.
TEST(DriverRest, AnErrorEndsTheRequestUnansweredAndTheCommitStillRuns) {
    // The rows cover the three ways of catching: a std::string as the driver's own error text, a
    // std::exception through its what(), and any other type, of which nothing can be said but
    // "(unknown)".
    const struct {
        const char* name;
        std::function<void()> thrower;
        const char* text;
    } cases[] = {
        {"an error text", [] { throw std::string("Doc not accepted by driver"); }, "Doc not accepted by driver"},
        {"a standard exception", [] { throw std::runtime_error("bus gone"); }, "bus gone"},
        {"anything else", [] { throw 42; }, "(unknown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDriver d;
        d.thrower = c.thrower;
        const std::string log = logOf(Logger::ERROR, [&] {
            // The reqID 3 means that an answer would be possible, so the empty router below proves
            // that failures are deliberately left unanswered. The body carries a password to check
            // the masking.
            d.handle(rest(RestRequest::PUT, "/~/12/meta/credentials", R"({"user":"u","password":"geheim"})", 3));
        });
        EXPECT_EQ(countOf(log, std::string("Cannot process message: ") + c.text + "\n"), 1) << log;
        // The request is logged as JSON beside the error, so the maintainer can see which one
        // failed. This is also the place where the password would show up.
        EXPECT_EQ(countOf(log, "message: {\"method\":\"PUT\""), 1) << log;
        EXPECT_EQ(countOf(log, "geheim"), 0) << log;
        EXPECT_TRUE(d.router.sent.empty());
        EXPECT_EQ(d.commits, 1);
    }

    RecordingDriver d;
    // A POST is refused before any handler is chosen, so calls stays empty, but it takes the same
    // path of logging and committing.
    const std::string log = logOf(Logger::ERROR, [&] { d.handle(rest(RestRequest::POST, "/~/12", "{}", 3)); });
    EXPECT_EQ(countOf(log, "Cannot process message: Driver should not receive POST"), 1) << log;
    EXPECT_TRUE(d.calls.empty());
    EXPECT_EQ(d.commits, 1);
}

// Messages other than REST requests that fail are caught the same way.
class FailingControl : public ControlMessage {
public:
    // Throws a standard exception, while FailingApp throws a text, so both forms are also tried
    // outside REST requests.
    void execute(Driver&) override { throw std::logic_error("control failed"); }
};
class FailingApp : public AppMessage {
public:
    void execute(DriverImpl&) override { throw std::string("app failed"); }
};

TEST(DriverRest, AFailingMessageOfAnyKindIsLoggedAndCommitted) {
    const struct {
        const char* name;
        // A function instead of a ready message, so that each message is created just before
        // handle takes it.
        std::function<base::Message*()> make;
        const char* text;
    } cases[] = {
        {"a control message", [] { return new FailingControl(); }, "control failed"},
        {"an app message", [] { return new FailingApp(); }, "app failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDriver d;
        const std::string log = logOf(Logger::ERROR, [&] { d.handle(c.make()); });
        EXPECT_EQ(countOf(log, std::string("Cannot process message: ") + c.text), 1) << log;
        EXPECT_EQ(d.commits, 1);
    }
}

// An answer to one of the driver's own requests goes to its handler and nowhere else; an id
// that nothing waits for is dropped without URL and handled as a request with one.
class Noting : public RestResponseHandler {
public:
    void handleMsg(RestRequest& response) override { urls.push_back(response.getUri().toString()); }
    Calls urls;
};

// The pairing goes by message id alone and uses up the waiting entry. Three messages with the same
// id therefore fare differently: the first reaches the waiting handler, the second has no URL and
// is dropped, and the third is dispatched like any request.
TEST(DriverRest, AnswersWithAMessageIdArePairedBeforeAnyDispatch) {
    RecordingDriver d;
    // No loop runs in this test, so init has to be called by hand before the REST client is used.
    d.init();
    Noting waiting;
    // send puts the request on the router at once and returns the fresh message id under which the
    // answer is expected; a negative value would mean that there is none.
    const int64_t id = d.getRestClient()->send(rest(RestRequest::GET, "/~/type/dev/LON/x"), &waiting);
    ASSERT_GE(id, 0);
    ASSERT_EQ(d.router.sent.size(), 1u);

    // The URL differs from the one requested and belongs to a device, yet the waiting handler gets
    // the message. Only the last argument, the message id, decides.
    d.handle(rest(RestRequest::PUT, "/~/12/fb/3/dp/x/dat/value", "1", -1, id));
    EXPECT_EQ(waiting.urls, (Calls{"/~/12/fb/3/dp/x/dat/value"}));
    EXPECT_TRUE(d.calls.empty()) << "the device handler never sees the answer";

    std::string log = logOf(Logger::DEBUG, [&] { d.handle(rest(RestRequest::PUT, "", "1", -1, id)); });
    EXPECT_EQ(countOf(log, "[Driver::processRestRequestWithMsgId] ignoring msg without url"), 1) << log;
    EXPECT_TRUE(d.calls.empty());

    d.handle(rest(RestRequest::PUT, "/~/12/fb/3/dp/x/dat/value", "1", -1, id));
    EXPECT_EQ(d.calls, (Calls{"PutDevice"})) << "nothing waits any more: a request of the platform";
    EXPECT_EQ(waiting.urls.size(), 1u);
    // One commit for each of the three messages handled; sending the driver's own request caused
    // none.
    EXPECT_EQ(d.commits, 3);
}

TEST(DriverRest, TheCallContextNamesTheRequestBeingHandled) {
    RecordingDriver d;
    RestRequest* request = rest(RestRequest::GET, "/~/12");
    // The record lives in this scope instead of inside handle, so it still exists when the context
    // is examined. The context keeps naming the last request after process has returned.
    StaticMessage record(request);
    d.process(record);
    EXPECT_EQ(d.getCallContext().getRestRequest(), request);
    EXPECT_EQ(d.getCallContext().getMessage(), request);
    EXPECT_FALSE(d.getCallContext().isTimer());
}

// REST datapoints of a function block: without such a device the request is refused, and only
// a request with a reqID hears of it.
TEST(DriverRest, ARestDatapointOfAnUnknownDeviceIsRefusedWhenItCanBeAnswered) {
    // Runs the same request once with a reqID and once without, because an answer needs one to
    // refer to.
    for (int64_t reqId : {int64_t{17}, int64_t{-1}}) {
        SCOPED_TRACE(reqId);
        RecordingDriver d;
        // Id 12 has the type of a device but no device object. A "/dp/" URL would still reach the
        // device handler, while a "/rest/" URL needs the object first and is refused before the
        // handler is called.
        d.handle(rest(RestRequest::PUT, "/~/12/fb/3/rest/x/dat/value", "1", reqId));
        EXPECT_TRUE(d.calls.empty());
        if (reqId < 0) {
            EXPECT_TRUE(d.router.sent.empty());
            continue;
        }
        ASSERT_EQ(d.router.sent.size(), 1u);
        EXPECT_EQ(d.router.sent[0].method, "");
        EXPECT_EQ(d.router.sent[0].url, "/~/12/fb/3/rest/x/dat/value");
        EXPECT_EQ(d.router.sent[0].status, 404);
        // The text is compared exactly as it is sent, wording included.
        EXPECT_EQ(d.router.sent[0].error, "not such device");
        EXPECT_EQ(d.router.sent[0].reqId, 17);
    }
}

TEST(DriverRest, RespondErrorAnswersOnlyRequestsWithAReqId) {
    RecordingDriver d;
    // respondError takes a reference and leaves the request to its caller, hence the unique_ptr.
    std::unique_ptr<RestRequest> with(rest(RestRequest::PUT, "/~/12/fb/3/dp/x/dat/value", "1", 5));
    json::Value headers = json(R"({"tesk-maxage":"3"})");
    with->setHeaders(headers);
    d.respondError(*with, "value out of range", 400);
    ASSERT_EQ(d.router.sent.size(), 1u);
    EXPECT_EQ(d.router.sent[0].method, "") << "a response carries no method";
    EXPECT_EQ(d.router.sent[0].url, "/~/12/fb/3/dp/x/dat/value");
    EXPECT_EQ(d.router.sent[0].status, 400);
    EXPECT_EQ(d.router.sent[0].error, "value out of range");
    EXPECT_EQ(d.router.sent[0].reqId, 5);
    // Errors travel with the default timeout and normal priority, like ordinary messages, and do
    // not overtake other answers.
    EXPECT_EQ(d.router.lastTimeout, base::MessageQueue::msg_timeout_default);
    EXPECT_EQ(d.router.lastPrio, base::MessageQueue::normal);

    // rest sets the reqID to -1 when none is given, so this request cannot be answered. The
    // attempt leaves a debug line, and the count of sent messages stays at the 1 from before.
    std::unique_ptr<RestRequest> without(rest(RestRequest::PUT, "/~/12", "1"));
    const std::string log = logOf(Logger::DEBUG, [&] { d.respondError(*without, "x", 400); });
    EXPECT_EQ(countOf(log, "[Driver::respondError] cannot send response without reqID field"), 1) << log;
    EXPECT_EQ(d.router.sent.size(), 1u);
}

// respondResult is meant for results, not refusals: any status that is set leaves as 200, even
// 404, so an error has to go through respondError. A status of 0 counts as not set and stays 0.
TEST(DriverRest, RespondResultTurnsEveryStatusInto200) {
    const struct {
        const char* name;
        int64_t reqId;
        int32_t status;
        int32_t sent;  // -1: nothing sent
    } cases[] = {
        {"201 goes out as 200", 4, 201, 200},
        {"an error status goes out as 200", 4, 404, 200},
        {"no status stays without", 4, 0, 0},
        {"without reqID nothing is sent", -1, 201, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDriver d;
        RestRequest* response = rest(RestRequest::PUT, "/~/12", "{}", c.reqId);
        response->setHttpStatus(c.status);
        const std::string log = logOf(Logger::WARN, [&] { d.respondResult(response); });
        if (c.sent < 0) {
            EXPECT_TRUE(d.router.sent.empty());
            // The expected text begins with "[Device::sendResponse]" although the call is made on
            // a driver; that is the text actually logged.
            EXPECT_EQ(countOf(log, "[Device::sendResponse] cannot send response without reqID"), 1) << log;
        } else {
            ASSERT_EQ(d.router.sent.size(), 1u);
            EXPECT_EQ(d.router.sent[0].status, c.sent);
        }
    }
    RecordingDriver d;
    // A null response is accepted and ignored, so a handler without a result may pass it on
    // unchecked.
    d.respondResult(nullptr);
    EXPECT_TRUE(d.router.sent.empty());
}

// The status selects the method: 200 tells the platform with a DELETE that the document is gone,
// 404 is carried by a PUT on the same URL. Both are marked to be persisted.
TEST(DriverRest, SendRestResponseReportsOnlyInMode1) {
    const struct {
        const char* name;
        Driver::DriverInterfaceMode mode;
        int32_t status;
        const char* line;  // "" for nothing sent
        bool persist;
    } cases[] = {
        {"mode 0 sends nothing", Driver::DIM_Default, 200, "", false},
        {"200 deletes, persisted", Driver::DIM_Oribel, 200, "DELETE /~/12/meta", true},
        {"404 is a PUT carrying it", Driver::DIM_Oribel, 404, "PUT /~/12/meta", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDriver d;
        d.setInterfaceMode(c.mode);
        const bool sent = d.sendRestResponse(base::Uri("/~/12/meta"), c.status);
        // The return value tells whether a message went out, so mode 0 must yield false along with
        // an empty router.
        EXPECT_EQ(sent, *c.line != '\0');
        if (!sent) {
            EXPECT_TRUE(d.router.sent.empty());
            continue;
        }
        ASSERT_EQ(d.router.lines(), Calls{c.line});
        EXPECT_EQ(d.router.sent[0].status, c.status);
        EXPECT_EQ(d.router.sent[0].persist, c.persist);
    }
}

// The "driverInited" command of the standalone master: answered as done, it initialises the
// driver; cancelled, it takes the initialisation back without claiming it complete.
TEST(DriverRest, TheDriverInitedCommandSetsOrClearsTheInitialisedState) {
    const struct {
        const char* name;
        const char* state;
        bool initialised;
        int completeLines;
    } cases[] = {
        {"a request initialises", "request", true, 1},
        {"a cancel takes it back", "cancel", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDriver d;
        auto* cfg = new schema::Driver();
        // The id in the configuration and the URI have to agree on 1, since the answer is expected
        // under "/~/cmd/1/...".
        cfg->getMeta().setId(1);
        // The driver is a document too and here serves as its own driver.
        d.setDriver(&d);
        d.setUri(base::Uri("/~/1"));
        d.setCfg(cfg, true);
        Command first;
        first.setName("driverInited");
        first.setMasterDoc(&d);
        // Both rows start from an initialised driver. That gives the cancel something to take
        // back, and it makes the request an initialisation that is repeated.
        d.afterServiceCommand(first);  // no fragment: initialises without answer
        ASSERT_TRUE(d.isDriverInitialized());
        // Removes what the first initialisation may have sent, so the single message expected
        // below is the answer to the command.
        d.router.clear();

        Command command;
        command.setName("driverInited");
        command.setMasterDoc(&d);
        auto* cmd = new schema::fragment::Cmd();
        cmd->setProcessingState(schema::fragment::Cmd::toProcessingState(c.state));
        command.setCmd(cmd);
        const std::string log = logOf(Logger::INFO, [&] { d.afterServiceCommand(command); });
        EXPECT_EQ(d.isDriverInitialized(), c.initialised);
        // Only the second command is captured, so the 1 in the request row shows that initialising
        // again logs completion again.
        EXPECT_EQ(countOf(log, "Driver initialization complete"), c.completeLines) << log;
        ASSERT_EQ(d.router.sent.size(), 1u);
        EXPECT_EQ(d.router.sent[0].url, "/~/cmd/1/service/driverInited");
        // A cancelled command is answered with "done" as well; the result of the cancel shows in
        // isDriverInitialized, not in the answer.
        EXPECT_EQ(json(d.router.sent[0].body)["processingState"].asString(), "done");
    }
}

TEST(DriverRest, OnlyTheDriverInitedCommandIsTakenByItsHandler) {
    RecordingDriver d;
    Command other;
    other.setName("ping");
    // The false return says that the command was not taken, and the initialised state stays as it
    // was.
    EXPECT_FALSE(d.getImpl()->handleDriverInited(other));
    EXPECT_FALSE(d.isDriverInitialized());
}

// The loop's other message kinds: bus reports, subscription and app messages.
class NotingApp : public AppMessage {
public:
    // Keeps a reference to the caller's pointer and writes to it in execute, so that variable must
    // outlive the handling of the message.
    explicit NotingApp(DriverImpl*& seen) : _seen(seen) {}
    void execute(DriverImpl& impl) override { _seen = &impl; }

private:
    DriverImpl*& _seen;
};

class SubscribingDocument : public testing::TestDocument {
public:
    // Stores URL and method in one text, such as "/~/40 changedFull", so a single comparison shows
    // who was told what.
    void onSubscriptionUpdate(const std::string& url, SubscriptionRequest& message) override {
        updates.push_back(url + " " + message.getMethodAsString());
    }
    Calls updates;
};

TEST(DriverRest, AppMessagesRunOnTheImplementationObject) {
    RecordingDriver d;
    DriverImpl* seen = nullptr;
    d.handle(new NotingApp(seen));
    EXPECT_EQ(seen, d.getImpl());
    EXPECT_TRUE(d.calls.empty()) << "known kinds never reach the plug-in's process";
    EXPECT_EQ(d.commits, 1);

    // Derives directly from base::Message and so matches none of the kinds the loop knows, which
    // leaves the plug-in's process as the last resort.
    struct Unknown : base::Message {};
    d.handle(new Unknown());
    EXPECT_EQ(d.calls, (Calls{"plug-in process"}));
    EXPECT_EQ(d.commits, 1) << "the plug-in's process commits itself";
}

TEST(DriverRest, SubscriptionUpdatesReachTheSubscribedDocuments) {
    RecordingDriver d;
    SubscribingDocument full;
    SubscribingDocument delta;
    // The list of full subscribers also holds 0 and 999999 around the document's RID. Neither may
    // stop the dispatch or cause a further update.
    testing::subscriptionsOf(d, true)["/~/40"] = {0, full.getRID(), 999999};
    testing::subscriptionsOf(d, false)["/~/40"] = {delta.getRID()};

    auto update = [](SubscriptionRequest::Method method, const std::string& url) {
        auto* m = new SubscriptionRequest();
        m->setMethod(method);
        m->setUrl(url);
        return m;
    };
    const std::string log = logOf(Logger::TRACE, [&] {
        // A full change is delivered through the list of full subscribers and a delta message
        // through the other list, so each document gets exactly one of the two although both
        // follow "/~/40". An unknown or empty URL reaches nobody and causes no error.
        d.handle(update(SubscriptionRequest::SM_changedFull, "/~/40"));
        d.handle(update(SubscriptionRequest::SM_acknowledgeDelta, "/~/40"));
        d.handle(update(SubscriptionRequest::SM_changedDelta, "/~/41"));  // nobody follows it
        d.handle(update(SubscriptionRequest::SM_changedFull, ""));
    });
    EXPECT_EQ(full.updates, (Calls{"/~/40 changedFull"}));
    EXPECT_EQ(delta.updates, (Calls{"/~/40 acknowledgeDelta"}));
    EXPECT_EQ(countOf(log, "Driver::process"), 0) << "subscription messages are not logged";
    EXPECT_EQ(d.commits, 4);

    // subscribeFull asks for a subscription instead of reporting a change, so there is nobody to
    // deliver it to. It is dropped with a debug line even though "/~/40" has subscribers.
    const std::string other = logOf(Logger::DEBUG, [&] { d.handle(update(SubscriptionRequest::SM_subscribeFull, "/~/40")); });
    EXPECT_EQ(countOf(other, "[Driver::dispatchSubscriptionUpdate] could not dispatch message with method 'subscribeFull'"),
              1)
        << other;
}

TEST(DriverRest, BusReportsAreDispatchedByTheirKind) {
    RecordingDriver d;
    const std::string log = logOf(Logger::TRACE, [&] {
        d.handle(new BusCallbackMessage_continueCalls(0));
        // The message is given the address of this string, which has to stay valid until handle
        // has returned.
        std::string type = "SNVT_temp_p";
        d.handle(new BusCallbackMessage_valueReceived(77, true, false, new json::Value(21.5), &type));
        // Reports a failure with neither value nor type. The expected line below then reads
        // "value=(null) ", and the space left by the missing type is part of the comparison.
        d.handle(new BusCallbackMessage_valueReceived(78, false, true, nullptr));
    });
    // The three messages share one capture, and the name in brackets together with the dp-RID
    // tells their lines apart.
    EXPECT_EQ(countOf(log, "[Driver::processBusCallback_continueCalls]"), 1) << log;
    EXPECT_EQ(countOf(log,
                      "[Driver::processBusCallback_valueReceived] dp-RID:77, success=1, invalid=0, value=21.5 "
                      "valueType=SNVT_temp_p\n"),
              1)
        << log;
    EXPECT_EQ(countOf(log, "[Driver::processBusCallback_valueReceived] dp-RID:78, success=0, invalid=1, value=(null) \n"),
              1)
        << log;
    EXPECT_EQ(d.commits, 3) << "a report for no datapoint is dropped, the commit still runs";
}

}  // namespace
}  // namespace tesk::driver
