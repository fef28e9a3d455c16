/*
 * Checks how a driver document stores, changes, returns and deletes state commands, and how it
 * sends such commands to other documents. A test usually seeds the table with putStates(), clears
 * the recorded hooks and router traffic, sends one REST request and then compares the hooks, the
 * stored fragments and what was sent. Changes that came from the platform must not be sent back on
 * commit(), while changes made by the driver must be. Several tests repeat a request in interface
 * mode 1, where the driver confirms more of what it receives.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "DriverTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/driver/PendingRestRequestHandler.h"
#include "tesk/driver/RestClient.h"

namespace tesk::driver {
namespace {

using base::Logger;
using testing::CommandDriver;
using testing::logOf;
using testing::request;
using testing::thrownBy;
using Lines = std::vector<std::string>;

// The two commands differ in state and in arguments, so a test can see which of them was changed,
// kept or removed.
const char* const kAB =
    R"({"a":{"processingState":"request","lastUpdate":"t0","arg":{"n":1}},)"
    R"("b":{"processingState":"done","lastUpdate":"t0"}})";

// This PUT addresses the whole set, so it replaces what is stored, and it runs the command hooks.
// Tests that check hooks therefore clear d.hooks after seeding.
void putStates(CommandDriver& d, const std::string& body) {
    auto r = request(RestRequest::PUT, "/~/cmd/1/state", body);
    d.processRestPutCommand(*r);
}

// Three ways to address the same set must have the same effect. Command b is missing from the new
// body and is deleted for that reason, after a has been updated. The hook reports "previous
// request" because kAB had stored a in that state.
TEST(StateCommands, AWholeSetReplacesTheStoredCommands) {
    const std::string commandDocument =
        R"({"meta":{"type":"/~/type/command"},"state":{"a":{"processingState":"request","lastUpdate":"t1","arg":{"n":2}}}})";
    const struct {
        const char* name;
        const char* url;
        std::string body;
        bool discriminator;
    } cases[] = {
        {"the state set", "/~/cmd/1/state", R"({"a":{"processingState":"request","lastUpdate":"t1","arg":{"n":2}}})",
         false},
        {"the command document", "/~/cmd/1", commandDocument, false},
        {"the document URL with the command discriminator", "/~/1", commandDocument, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDriver d;
        putStates(d, kAB);
        d.hooks.clear();
        // The last argument marks the request as one about commands. It matters for "/~/1", which
        // otherwise names the document itself and not its commands.
        auto r = request(RestRequest::PUT, c.url, c.body, c.discriminator);
        d.processRestPutCommand(*r);
        EXPECT_EQ(d.hooks, (Lines{"before a request previous request", "command a", "delete b"}));
        EXPECT_EQ(d.fragmentOf("a"), R"({"processingState":"request","lastUpdate":"t1","arg":{"n":2}})");
        EXPECT_EQ(d.stateOf("b"), "none");
        d.commit();
        EXPECT_TRUE(d.router.sent.empty()) << "what the platform sent is not echoed";
    }
}

// A body is checked in full before anything is touched: the same error text comes back for each
// row, no hook runs and both stored commands stay as they were. One bad member is enough to refuse
// the set.
TEST(StateCommands, BodiesOfTheWrongFormAreRefusedAndChangeNothing) {
    const struct {
        const char* name;
        const char* url;
        const char* body;
    } cases[] = {
        {"state set that is a number", "/~/cmd/1/state", "5"},
        {"state set without body", "/~/cmd/1/state", ""},
        {"state set with a member that is no command", "/~/cmd/1/state", R"({"a":5})"},
        {"command document without type", "/~/cmd/1", R"({"state":{}})"},
        {"command document with a state that is no command", "/~/cmd/1",
         R"({"meta":{"type":"/~/type/command"},"state":{"a":"done"}})"},
        {"service set that is an array", "/~/cmd/1/service", "[1]"},
        {"one command that is a text", "/~/cmd/1/state/a", R"("done")"},
        {"one service command without body", "/~/cmd/1/service/ping", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDriver d;
        putStates(d, kAB);
        // Both fragments are joined into one text, so a change to either command shows in a single
        // comparison.
        const std::string before = d.fragmentOf("a") + d.fragmentOf("b");
        d.hooks.clear();
        auto r = request(RestRequest::PUT, c.url, c.body);
        EXPECT_EQ(thrownBy([&] { d.processRestPutCommand(*r); }), "Doc cannot be converted");
        EXPECT_EQ(d.fragmentOf("a") + d.fragmentOf("b"), before);
        EXPECT_TRUE(d.hooks.empty());
        EXPECT_TRUE(d.router.sent.empty());
    }
}

// The rows share one driver, which works because none of them may store or send anything; the
// checks after the loop cover them all together. A DELETE for an unknown document is the exception
// among the refusals: it passes silently, shown by the empty error text.
TEST(StateCommands, UnknownDocumentsAndUriFormsAreRefused) {
    CommandDriver d;
    const char* cmd = R"({"processingState":"request"})";
    const struct {
        const char* name;
        RestRequest::Method method;
        const char* url;
        const char* body;
        const char* error;
    } cases[] = {
        {"PUT for a document that does not exist", RestRequest::PUT, "/~/cmd/99/state/a", cmd,
         "Command has no master doc"},
        {"GET for a document that does not exist", RestRequest::GET, "/~/cmd/99/state/a", "",
         "Command has no master doc"},
        {"PUT below a service command", RestRequest::PUT, "/~/cmd/1/service/a/arg", "{}", "Unexpected URI"},
        {"PUT of a command of neither kind", RestRequest::PUT, "/~/cmd/1/other/a", cmd, "Unexpected URI"},
        {"GET of the document URL", RestRequest::GET, "/~/1", "", "Unexpected URI"},
        {"DELETE for a document that does not exist", RestRequest::DELETE, "/~/cmd/99/state/a", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the row with the plain document URL needs the command discriminator; the others
        // carry "/cmd/" in their path.
        auto r = request(c.method, c.url, c.body, std::string(c.url) == "/~/1");
        const std::string error = thrownBy([&] {
            if (c.method == RestRequest::PUT) d.processRestPutCommand(*r);
            if (c.method == RestRequest::GET) d.processRestGetCommand(*r);
            if (c.method == RestRequest::DELETE) d.processRestDeleteCommand(*r);
        });
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(d.getCommandTable().getCommands().empty());
    EXPECT_TRUE(d.router.sent.empty());
}

// A driver that is not yet initialised cannot have the work behind a pending command under way, so
// the command goes back to request and that state is sent to the platform. An initialised driver
// keeps pending as it is and has nothing to send.
TEST(StateCommands, PendingWorkFromBeforeTheDriverWasReadyIsAskedForAgain) {
    for (bool initialised : {false, true}) {
        SCOPED_TRACE(initialised ? "initialised" : "not initialised");
        CommandDriver d;
        if (initialised) testing::markInitialized(d);
        auto r = request(RestRequest::PUT, "/~/cmd/1/state/a", R"({"processingState":"pending","lastUpdate":"t0"})");
        d.processRestPutCommand(*r);
        d.router.clear();
        d.commit();
        if (initialised) {
            EXPECT_EQ(d.stateOf("a"), "pending");
            EXPECT_TRUE(d.router.sent.empty());
        } else {
            EXPECT_EQ(d.stateOf("a"), "request");
            ASSERT_EQ(d.router.sent.size(), 1u);
            EXPECT_EQ(d.router.sent[0].method, "PUT");
            EXPECT_EQ(d.router.sent[0].url, "/~/cmd/1/state/a");
            EXPECT_NE(d.router.sent[0].body.find(R"("processingState":"request")"), std::string::npos);
        }
    }
}

// The router is read without a commit(), so the command must have left during the PUT itself.
// Before initialisation the same PUT stays silent, even in this mode.
TEST(StateCommands, InInterfaceMode1AStoredCommandIsSentBackAtOnceOnceInitialised) {
    for (bool initialised : {false, true}) {
        SCOPED_TRACE(initialised ? "initialised" : "not initialised");
        CommandDriver d(Driver::DIM_Oribel);
        if (initialised) testing::markInitialized(d);
        // Traffic from setting up the driver must not count, because lines() is compared as a
        // whole below.
        d.router.clear();
        auto r = request(RestRequest::PUT, "/~/cmd/1/state/a", R"({"processingState":"request","lastUpdate":"t0"})");
        d.processRestPutCommand(*r);
        EXPECT_EQ(d.router.lines(),
                  initialised ? Lines{R"(PUT /~/cmd/1/state/a {"processingState":"request","lastUpdate":"t0"})"}
                              : Lines{});
    }
}

// The path after the command name picks the member to change, and the others must survive. A null
// removes one argument or the result. A path below the result does not merge: result/a/b with 5
// yields {"a":{"b":5}} and the member "old" is gone. Single arguments take a text, while the whole
// argument set may also hold numbers.
TEST(StateCommands, AFragmentPutChangesOneMemberOfTheStoredCommand) {
    const std::string stored =
        R"({"a":{"processingState":"request","lastUpdate":"t0","arg":{"x":"1","y":"2"},"result":{"old":1}}})";
    // The closing brace is left off on purpose: rows add either a result and the brace, or the
    // brace alone when the result has been removed.
    const std::string head = R"({"processingState":"request","lastUpdate":"t0","arg":{"x":"1","y":"2"})";
    const struct {
        const char* name;
        const char* path;
        const char* body;
        std::string expected;  // the fragment afterwards, or the error text
    } cases[] = {
        {"state by its text", "processingState", R"("done")",
         R"({"processingState":"done","lastUpdate":"t0","arg":{"x":"1","y":"2"},"result":{"old":1}})"},
        {"state that is no text", "processingState", "3", "Doc cannot be converted"},
        {"last update", "lastUpdate", R"("t1")",
         R"({"processingState":"request","lastUpdate":"t1","arg":{"x":"1","y":"2"},"result":{"old":1}})"},
        {"last update that is no text", "lastUpdate", "{}", "Doc cannot be converted"},
        {"all arguments", "arg", R"({"z":3})",
         R"({"processingState":"request","lastUpdate":"t0","arg":{"z":3},"result":{"old":1}})"},
        {"arguments that are a number", "arg", "5", "Doc cannot be converted"},
        {"one argument as text", "arg/x", R"("9")",
         R"({"processingState":"request","lastUpdate":"t0","arg":{"x":"9","y":"2"},"result":{"old":1}})"},
        {"one argument removed by null", "arg/x", "null",
         R"({"processingState":"request","lastUpdate":"t0","arg":{"y":"2"},"result":{"old":1}})"},
        {"one argument that is no text", "arg/x", "5", "Doc cannot be converted"},
        {"below one argument", "arg/x/y", R"("9")", "Unexpected URI"},
        {"the result", "result", "[7]", head + R"(,"result":[7]})"},
        {"the result removed by null", "result", "null", head + "}"},
        {"a path below the result replaces it", "result/a/b", "5", head + R"(,"result":{"a":{"b":5}}})"},
        {"another word changes nothing", "progress", "50", head + R"(,"result":{"old":1}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDriver d;
        putStates(d, stored);
        const std::string before = d.fragmentOf("a");
        d.hooks.clear();
        auto r = request(RestRequest::PUT, std::string("/~/cmd/1/state/a/") + c.path, c.body);
        const std::string error = thrownBy([&] { d.processRestPutCommand(*r); });
        // A fragment begins with a brace and none of the error texts does, so the first character
        // tells which kind of outcome the row expects. An empty expected text would break this
        // test of front().
        if (c.expected.front() == '{') {
            EXPECT_EQ(error, "");
            EXPECT_EQ(d.fragmentOf("a"), c.expected);
            // The count holds for the unknown word "progress" as well: the request is accepted and
            // both hooks run although the fragment stays the same.
            EXPECT_EQ(d.hooks.size(), 2u) << "beforeCommandUpdate and afterCommandUpdate";
        } else {
            EXPECT_EQ(error, c.expected);
            EXPECT_EQ(d.fragmentOf("a"), before);
            // A refused body must be noticed before the first hook, otherwise the document would
            // react to a change that never takes place.
            EXPECT_TRUE(d.hooks.empty());
        }
        d.router.clear();
        d.commit();
        EXPECT_TRUE(d.router.sent.empty()) << "a change from the platform is not echoed";
    }
}

// A command created this way starts in state error, and that is what the hook reports as the
// previous state when "done" arrives.
TEST(StateCommands, AFragmentPutForAMissingCommandCreatesItFirst) {
    CommandDriver d;
    auto r = request(RestRequest::PUT, "/~/cmd/1/state/x/processingState", R"("done")");
    d.processRestPutCommand(*r);
    EXPECT_EQ(d.hooks, (Lines{"before x done previous error", "command x"}));
    EXPECT_EQ(d.stateOf("x"), "done");

    // Creation comes before the check of the body, so a refused PUT still leaves the new command y
    // in the table. This differs from whole sets, where a refusal changes nothing.
    auto bad = request(RestRequest::PUT, "/~/cmd/1/state/y/processingState", "1");
    EXPECT_EQ(thrownBy([&] { d.processRestPutCommand(*bad); }), "Doc cannot be converted");
    EXPECT_EQ(d.stateOf("y"), "error") << "created before the body was checked";
}

// The null value of n makes the argument set unacceptable; the password beside it is an ordinary
// text. The warning prints the refused body, so it has to mask the password there.
TEST(StateCommands, RefusedArgumentsAreLoggedWithoutTheirSecrets) {
    CommandDriver d;
    putStates(d, R"({"a":{"processingState":"request"}})");
    auto r = request(RestRequest::PUT, "/~/cmd/1/state/a/arg", R"({"password":"s3cret","n":null})");
    // Declared outside because logOf returns the log, and the exception text has to leave the
    // inner lambda another way.
    std::string error;
    const std::string log = logOf(Logger::WARN, [&] { error = thrownBy([&] { d.processRestPutCommand(*r); }); });
    EXPECT_EQ(error, "Doc cannot be converted");
    EXPECT_NE(log.find("failed to parse command args: "), std::string::npos) << log;
    EXPECT_NE(log.find("***"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

// A GET is answered by a PUT to the state URL. A service URL and the plain command URL both yield
// the whole state set, as service commands are not stored. A missing command is met with silence
// by default and with a 404 in mode 1.
TEST(StateCommands, GetSendsTheStoredState) {
    const struct {
        const char* name;
        Driver::DriverInterfaceMode mode;
        const char* url;
        Lines expected;  // method and URL of what is sent
    } cases[] = {
        {"one command", Driver::DIM_Default, "/~/cmd/1/state/a", {"PUT /~/cmd/1/state/a"}},
        {"a missing command", Driver::DIM_Default, "/~/cmd/1/state/zz", {}},
        {"a missing command in mode 1", Driver::DIM_Oribel, "/~/cmd/1/state/zz", {"PUT /~/cmd/1/state/zz"}},
        {"a service URL", Driver::DIM_Default, "/~/cmd/1/service/a", {"PUT /~/cmd/1/state"}},
        {"the state set", Driver::DIM_Default, "/~/cmd/1/state", {"PUT /~/cmd/1/state"}},
        {"the command set", Driver::DIM_Default, "/~/cmd/1", {"PUT /~/cmd/1/state"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDriver d(c.mode);
        putStates(d, kAB);
        d.router.clear();
        auto r = request(RestRequest::GET, c.url);
        d.processRestGetCommand(*r);
        Lines sent;
        for (const auto& s : d.router.sent) sent.push_back(s.method + " " + s.url);
        EXPECT_EQ(sent, c.expected);
        // The extra checks find their row by its name, so renaming a row in the table would
        // silently switch its check off.
        if (std::string(c.name) == "a missing command in mode 1") {
            EXPECT_EQ(d.router.sent[0].status, 404);
        }
        if (std::string(c.name) == "one command") {
            EXPECT_EQ(d.router.sent[0].body, R"({"processingState":"request","lastUpdate":"t0","arg":{"n":1}})");
        }
    }
}

// In mode 1 a DELETE is confirmed with status 200 on the URL that was asked for, even if the
// command did not exist; by default nothing is sent. The hook runs once for each command really
// removed, so the missing one causes none.
TEST(StateCommands, DeleteRemovesOneCommandOrAll) {
    const struct {
        const char* name;
        Driver::DriverInterfaceMode mode;
        const char* url;
        Lines hooks;
        const char* left;  // stateOf("a") + " " + stateOf("b")
        Lines sent;
    } cases[] = {
        {"one command", Driver::DIM_Default, "/~/cmd/1/state/a", {"delete a"}, "none done", {}},
        {"one command in mode 1", Driver::DIM_Oribel, "/~/cmd/1/state/a", {"delete a"}, "none done",
         {"DELETE /~/cmd/1/state/a 200 persist"}},
        {"a missing command in mode 1", Driver::DIM_Oribel, "/~/cmd/1/state/zz", {}, "request done",
         {"DELETE /~/cmd/1/state/zz 200 persist"}},
        {"the state set", Driver::DIM_Default, "/~/cmd/1/state", {"delete a", "delete b"}, "none none", {}},
        {"the command set in mode 1", Driver::DIM_Oribel, "/~/cmd/1", {"delete a", "delete b"}, "none none",
         {"DELETE /~/cmd/1 200 persist"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDriver d(c.mode);
        putStates(d, kAB);
        d.hooks.clear();
        d.router.clear();
        auto r = request(RestRequest::DELETE, c.url);
        d.processRestDeleteCommand(*r);
        EXPECT_EQ(d.hooks, c.hooks);
        // Both states are joined into one text: "none done" means that a is gone and b was left
        // alone.
        EXPECT_EQ(d.stateOf("a") + " " + d.stateOf("b"), c.left);
        Lines sent;
        for (const auto& s : d.router.sent)
            sent.push_back(s.method + " " + s.url + " " + std::to_string(s.status) + (s.persist ? " persist" : ""));
        EXPECT_EQ(sent, c.sent);
    }
}

// Deleting a part of a command is not supported. The request must fail loudly, with a warning that
// names the URI and an exception, and must not fall back to deleting the whole command a.
TEST(StateCommands, DeleteOfAFragmentIsRefusedWithAWarning) {
    CommandDriver d;
    putStates(d, kAB);
    auto r = request(RestRequest::DELETE, "/~/cmd/1/state/a/arg");
    std::string error;
    const std::string log = logOf(Logger::WARN, [&] { error = thrownBy([&] { d.processRestDeleteCommand(*r); }); });
    EXPECT_EQ(error, "Unexpected URI");
    EXPECT_NE(log.find("[Driver::processRestDeleteCommand] delete on document fragment not yet supported, uri: "
                       "/~/cmd/1/state/a/arg"),
              std::string::npos)
        << log;
    EXPECT_EQ(d.stateOf("a"), "request");
}

// A window is the pair of minimum and maximum. Texts and numbers are both accepted, missing
// arguments count as 0, and 4294967295 is capped at INT32_MAX. The third row gives no
// processingState and is carried out like a request. A command in state done or error sends no
// window, so an already finished one is not run again.
TEST(StateCommands, SetMqttMinMaxMsgCountSendsThePublishWindow) {
    using Window = std::pair<int32_t, int32_t>;
    const struct {
        const char* name;
        const char* command;
        std::vector<Window> windows;
        const char* state;
    } cases[] = {
        {"a text and a number", R"({"processingState":"request","arg":{"min":"10","max":20}})", {{10, 20}}, "done"},
        {"no arguments", R"({"processingState":"request"})", {{0, 0}}, "done"},
        {"a mark beyond the signed range", R"({"arg":{"min":1,"max":4294967295}})", {{1, INT32_MAX}}, "done"},
        {"in another state it is left alone", R"({"processingState":"done","arg":{"min":"10","max":20}})", {},
         "done"},
        {"in state error too", R"({"processingState":"error","arg":{"min":"10"}})", {}, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDriver d;
        auto r = request(RestRequest::PUT, "/~/cmd/1/state/setMqttMinMaxMsgCount", c.command);
        d.processRestPutCommand(*r);
        EXPECT_EQ(d.router.windows, c.windows);
        EXPECT_EQ(d.stateOf("setMqttMinMaxMsgCount"), c.state);
        d.router.clear();
        d.commit();
        // The driver itself set the state to done, and that change is what commit sends. Where it
        // left the command alone there is no change to report.
        EXPECT_EQ(d.router.sent.size(), c.windows.empty() ? 0u : 1u) << "the done state goes back to the platform";
    }
}

// The flag has to be set before the first PUT. Refusal must hold for both kinds of command, a
// stored set and the service command ping, and it must pass without an exception, since nothing
// here catches one.
TEST(StateCommands, ARefusedCommandObjectLeavesNothingBehind) {
    CommandDriver d;
    d.refuseCommands = true;
    putStates(d, kAB);
    auto r = request(RestRequest::PUT, "/~/cmd/1/service/ping", R"({"processingState":"request"})");
    d.processRestPutCommand(*r);
    EXPECT_TRUE(d.getCommandTable().getCommands().empty());
    EXPECT_TRUE(d.hooks.empty());
    EXPECT_TRUE(d.router.sent.empty());
}

// Three calls lead to two requests, because a null command sends nothing. The slash in the name
// "x/y" is encoded as %2F, otherwise it would add a segment to the path and address a fragment of
// a command x. A command without a state of its own goes out as request.
TEST(StateCommands, StateCommandsToOtherDocumentsLeaveThroughTheRestClient) {
    CommandDriver d;
    d.init();
    schema::fragment::Cmd cmd;
    // The password must reach the other document unmasked, as the router lines show, and yet stay
    // out of the DEBUG log.
    cmd.getArg()["password"] = "s3cret";
    cmd.setLastUpdate("t0");
    std::string log = logOf(Logger::DEBUG, [&] {
        d.postStateCommand("x/y", 57, cmd);
        d.deleteStateCommand("x", 57);
        d.sendStateCommand("x", 57, nullptr);
    });
    EXPECT_EQ(d.router.lines(),
              (Lines{R"(POST /~/cmd/57/state/x%2Fy {"processingState":"request","lastUpdate":"t0","arg":{"password":"s3cret"}})",
                     "DELETE /~/cmd/57/state/x {}"}));
    // One entry each for the POST and the DELETE; the null command must not leave a request
    // waiting for an answer that cannot come.
    EXPECT_EQ(d.getRestClient()->getPendingRequests()->getTable().size(), 2u) << "both wait for an answer";
    EXPECT_EQ(testing::countOf(log, "POST {"), 2) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "logged without the secret: " << log;
}

}  // namespace
}  // namespace tesk::driver
