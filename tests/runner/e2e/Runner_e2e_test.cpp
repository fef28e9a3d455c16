// The runner as users run it: a real mosquitto broker on a free loopback port, the runner as a
// child process with the echo plug-in, and real MQTT clients on the other side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"

namespace tesk::testing::e2e {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// URL -> stored body of the database stand-in's file.
std::map<std::string, std::string> storedDocuments(const std::string& dbDir) {
    std::map<std::string, std::string> rows;
    sqlite3* db = nullptr;
    const std::string file = dbDir + "/tesk_db.sqlite";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT url, body FROM documents", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                rows[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

struct LoopMode {
    const char* name;
    const char* threading;  // the mqttThreading option
};
const LoopMode kLoopModes[] = {{"libraryThread", "true"}, {"messageDriven", "false"}};

struct ModeCase {
    const char* name;
    const char* mode;
    const char* threading;
};

// One broker and a client that watches everything below p/, for each test.
class RunnerE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.start()) << "mosquitto did not start";
        ASSERT_TRUE(watcher.connectTo(broker.port()));
        ASSERT_TRUE(watcher.subscribeTo("p/response/#"));
        ASSERT_TRUE(watcher.subscribeTo("p/event/#"));
    }

    // Starts the runner on the broker and waits until it is connected.
    // The database directory is below the runner's own directory unless one is given.
    void startRunner(RunnerProcess& runner, const std::string& mode, const std::string& threading,
                     std::vector<std::string> extra = {}, const std::string& dbDir = "") {
        std::vector<std::string> args = {"--socket",      broker.url(), "--mode",
                                         mode,            "--mqttPrefix", "p",
                                         "--dbDir",       dbDir.empty() ? runner.dir() + "/db" : dbDir,
                                         "--mqttThreading", threading};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(runner.start(args));
        ASSERT_TRUE(runner.waitConnected()) << runner.child().output();
    }

    // Publishes a request and waits for the answer that carries its reqID.
    bool roundTrip(const std::string& path, const std::string& request, const std::string& answerTopic,
                   Client::Received* answer = nullptr) {
        const size_t from = watcher.receivedCount();
        if (!sender.publishTo("p/request" + path, request)) return false;
        const std::string reqId = request.substr(request.find("\"reqID\":"));
        return watcher.waitFor(answerTopic, reqId.substr(0, reqId.find_first_of(",}")), answer, 10s, from);
    }

    void SetUpSender() { ASSERT_TRUE(sender.connectTo(broker.port())); }

    Broker broker;
    Client watcher{"watcher"};
    Client sender{"sender"};
};

class RunnerModes : public RunnerE2e, public ::testing::WithParamInterface<ModeCase> {};

// In both MQTT variants and both loop modes: requests on p/request/<path> reach the driver as
// "/~/<path>", answers leave on p/response/<path>, a status 500 on p/event/<path>, and Ctrl-C
// ends the process in order with exit code 0.
TEST_P(RunnerModes, AnswersRequestsAndEndsInOrderOnCtrlC) {
    const ModeCase& c = GetParam();
    RunnerProcess runner;
    startRunner(runner, c.mode, c.threading);
    SetUpSender();
    Client::Received answer;
    ASSERT_TRUE(roundTrip("/a/b", R"({"method":"PUT","reqID":11,"body":{"v":1}})", "p/response/a/b", &answer))
        << runner.child().output();
    EXPECT_NE(std::string::npos, answer.payload.find(R"("url":"/~/a/b")")) << answer.payload;
    EXPECT_NE(std::string::npos, answer.payload.find(R"("body":{"v":1})")) << answer.payload;
    // The URL comes from the topic, not from the payload.
    ASSERT_TRUE(roundTrip("/a/b", R"({"method":"GET","url":"/~/elsewhere","reqID":12})", "p/response/a/b", &answer));
    EXPECT_NE(std::string::npos, answer.payload.find(R"("body":{"v":1})")) << answer.payload;
    ASSERT_TRUE(roundTrip("/c", R"({"method":"PUT","reqID":13,"body":{"invalid":true}})", "p/event/c"));

    const size_t before = runner.child().output().size();
    runner.child().signal(SIGINT);
    EXPECT_EQ(0, runner.child().wait(15s)) << runner.child().output();
    const std::string tail = runner.child().output().substr(before);
    if (std::string(c.mode) == "tesk") {
        EXPECT_NE(std::string::npos, tail.find("exiting with 0\n")) << tail;
    } else {
        EXPECT_NE(std::string::npos, tail.find("[MessageRouterImpl_Driver::handleTerminated] send close to DB")) << tail;
        EXPECT_NE(std::string::npos, tail.find("[MessageRouterImpl_Driver::send] DB was closed - exiting")) << tail;
    }
}

INSTANTIATE_TEST_SUITE_P(AllModes, RunnerModes,
                         ::testing::Values(ModeCase{"teskLibraryThread", "tesk", "true"},
                                           ModeCase{"teskMessageDriven", "tesk", "false"},
                                           ModeCase{"oribelLibraryThread", "oribel", "true"},
                                           ModeCase{"oribelMessageDriven", "oribel", "false"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A payload that is no request is logged and dropped; the runner goes on serving.
TEST_F(RunnerE2e, MalformedPayloadIsLoggedAndServingGoesOn) {
    RunnerProcess runner;
    startRunner(runner, "tesk", "true");
    SetUpSender();
    ASSERT_TRUE(sender.publishTo("p/request/x", "{not json"));
    ASSERT_TRUE(sender.publishTo("p/request/x", R"({"method":"FETCH","reqID":1})"));
    EXPECT_TRUE(runner.child().waitForOutput("[MqttConnector::on_message] cannot create request from msg"))
        << runner.child().output();
    ASSERT_TRUE(roundTrip("/x", R"({"method":"PUT","reqID":2,"body":{"ok":true}})", "p/response/x"))
        << runner.child().output();
    EXPECT_TRUE(runner.child().running());
}

// MQTT-Oribel: the about document is published at start, every outgoing request passes the
// database task (whose file holds the latest documents, secrets masked), the list is answered,
// a DELETE leaves as a PUT, and a restarted runner goes on with the stored documents.
TEST_F(RunnerE2e, OribelStoresDocumentsAndSendsDeleteAsPut) {
    TempDir dbDir;
    RunnerProcess runner;
    startRunner(runner, "oribel", "true", {}, dbDir.path());
    ASSERT_TRUE(watcher.waitFor("p/response/about", "\"productName\":\"echo driver\"")) << runner.child().output();
    SetUpSender();
    ASSERT_TRUE(roundTrip("/d1", R"({"method":"PUT","reqID":1,"body":{"v":1,"password":"s3cret-pw"}})",
                          "p/response/d1"));
    ASSERT_TRUE(roundTrip("/d2", R"({"method":"PUT","reqID":2,"body":{"v":2}})", "p/response/d2"));
    ASSERT_TRUE(roundTrip("/d1", R"({"method":"PUT","reqID":3,"body":{"v":3,"password":"s3cret-pw"}})",
                          "p/response/d1"));
    Client::Received answer;
    ASSERT_TRUE(roundTrip("/d2", R"({"method":"DELETE","reqID":4})", "p/response/d2", &answer));
    EXPECT_NE(std::string::npos, answer.payload.find(R"("method":"PUT")")) << answer.payload;
    ASSERT_TRUE(roundTrip("", R"({"method":"GET","reqID":5})", "p/response", &answer));
    EXPECT_NE(std::string::npos, answer.payload.find(R"("body":["/~/d1"])")) << answer.payload;
    EXPECT_NE(std::string::npos, runner.child().output().find("[Runner::initRunMode] run mode 'MQTT-Oribel'"));

    runner.child().signal(SIGINT);
    ASSERT_EQ(0, runner.child().wait(15s)) << runner.child().output();
    const auto stored = storedDocuments(dbDir.path());
    ASSERT_EQ(1u, stored.count("/~/d1"));
    EXPECT_EQ(R"({"v":3,"password":"***"})", stored.at("/~/d1"));
    EXPECT_EQ(0u, stored.count("/~/d2"));
    ASSERT_EQ(1u, stored.count("/~/about"));
    EXPECT_NE(std::string::npos, stored.at("/~/about").find("echo driver"));

    RunnerProcess again;
    startRunner(again, "oribel", "false", {}, dbDir.path());
    EXPECT_TRUE(again.child().waitForOutput("holds " + std::to_string(stored.size()) + " documents"))
        << again.child().output();
}

// A broker that wants a password: the right one connects and serves; a wrong one is refused,
// which fails the start. The password is never in the output, and it is gone from the process's
// arguments once they are read.
TEST(RunnerE2ePassword, RightPasswordServesWrongPasswordIsRefused) {
    const std::string password = "Pw-6f1c2a9e";
    Broker broker("gateway", password);
    ASSERT_TRUE(broker.start());
    {
        RunnerProcess runner;
        ASSERT_TRUE(runner.start({"--socket", broker.url(), "--mode", "tesk", "--mqttPrefix", "p", "--username",
                                  "gateway", "--password", password}));
        ASSERT_TRUE(runner.waitConnected()) << runner.child().output();
        const std::string cmdline = readFile("/proc/" + std::to_string(runner.child().pid()) + "/cmdline");
        EXPECT_NE(std::string::npos, cmdline.find("gateway")) << "the arguments were read";
        EXPECT_EQ(std::string::npos, cmdline.find(password)) << "password still in the arguments";
        Client client("client");
        ASSERT_TRUE(client.connectTo(broker.port(), "gateway", password));
        ASSERT_TRUE(client.subscribeTo("p/response/#"));
        ASSERT_TRUE(client.publishTo("p/request/z", R"({"method":"PUT","reqID":1,"body":{}})"));
        EXPECT_TRUE(client.waitFor("p/response/z", "\"reqID\":1")) << runner.child().output();
        runner.child().signal(SIGINT);
        EXPECT_EQ(0, runner.child().wait(15s));
        EXPECT_EQ(std::string::npos, runner.child().output().find(password)) << runner.child().output();
    }
    {
        RunnerProcess runner;
        ASSERT_TRUE(runner.start({"--socket", broker.url(), "--mode", "tesk", "--mqttPrefix", "p", "--username",
                                  "gateway", "--password=" + password + "x"}));
        EXPECT_EQ(1, runner.child().wait(15s)) << runner.child().output();
        const std::string out = runner.child().output();
        EXPECT_NE(std::string::npos, out.find("[MqttConnector::on_connect]Error 5")) << out;
        EXPECT_NE(std::string::npos, out.find("refused client id 'echo.0@p'")) << out;
        EXPECT_EQ(std::string::npos, out.find("connection to MQTT established")) << out;
        EXPECT_EQ(std::string::npos, out.find(password)) << out;
    }
}

class RunnerLoopModes : public RunnerE2e, public ::testing::WithParamInterface<LoopMode> {};

// MQTT-Tesk: a lost broker ends the runner in order with exit code 0.
TEST_P(RunnerLoopModes, TeskEndsWhenTheBrokerIsLost) {
    RunnerProcess runner;
    startRunner(runner, "tesk", GetParam().threading);
    broker.stop();
    EXPECT_EQ(0, runner.child().wait(15s)) << runner.child().output();
    const std::string out = runner.child().output();
    EXPECT_NE(std::string::npos,
              out.find("lost connection to MQTT 127.0.0.1:" + std::to_string(broker.port()) + " - terminating now"))
        << out;
    EXPECT_NE(std::string::npos, out.find("exiting with 0\n")) << out;
}

// MQTT-Oribel: a lost broker is waited for; once it is back the runner reconnects, subscribes
// again and serves.
TEST_P(RunnerLoopModes, OribelReconnectsWhenTheBrokerComesBack) {
    RunnerProcess runner;
    startRunner(runner, "oribel", GetParam().threading);
    broker.stop();
    ASSERT_TRUE(runner.child().waitForOutput("lost connection to MQTT 127.0.0.1:" + std::to_string(broker.port())))
        << runner.child().output();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(runner.child().running());
    const size_t before = runner.child().output().size();
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(runner.child().waitForOutput("connection to MQTT established", 20s, before))
        << runner.child().output();
    Client watcherAgain("watcher2");
    ASSERT_TRUE(watcherAgain.connectTo(broker.port()));
    ASSERT_TRUE(watcherAgain.subscribeTo("p/response/#"));
    Client senderAgain("sender2");
    ASSERT_TRUE(senderAgain.connectTo(broker.port()));
    ASSERT_TRUE(senderAgain.publishTo("p/request/back", R"({"method":"PUT","reqID":7,"body":{"v":7}})"));
    EXPECT_TRUE(watcherAgain.waitFor("p/response/back", "\"reqID\":7")) << runner.child().output();
}

// Publications still queued when Ctrl-C comes are sent before the process ends, in both MQTT
// variants.
TEST_P(RunnerLoopModes, CtrlCLetsQueuedPublicationsLeaveFirst) {
    constexpr size_t burst = 2000;
    size_t expected = 0;
    for (const char* mode : {"tesk", "oribel"}) {
        SCOPED_TRACE(mode);
        RunnerProcess runner;
        startRunner(runner, mode, GetParam().threading);
        if (expected == 0) SetUpSender();
        const size_t before = watcher.receivedCount();
        ASSERT_TRUE(sender.publishTo("p/request/test/burst", R"({"method":"PUT","reqID":1,"body":{"count":2000}})"));
        ASSERT_TRUE(watcher.waitFor("p/response/test/burst/0", "\"i\":0", nullptr, 10s, before));
        runner.child().signal(SIGINT);
        EXPECT_EQ(0, runner.child().wait(15s)) << runner.child().output();
        expected += burst;
        EXPECT_TRUE(watcher.waitForCount("p/response/test/burst/", expected, 5s))
            << "received " << watcher.receivedCount() - before << " of " << burst;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, RunnerLoopModes, ::testing::ValuesIn(kLoopModes),
                         [](const auto& info) { return std::string(info.param.name); });

// The throttle topic switches the driver's throttling on and off.
TEST_F(RunnerE2e, ThrottleTopicReachesTheDriver) {
    RunnerProcess runner;
    startRunner(runner, "tesk", "true", {"--mqttThrottleTopic", "p/throttle"});
    SetUpSender();
    Client::Received answer;
    ASSERT_TRUE(roundTrip("/test/throttle", R"({"method":"GET","reqID":1})", "p/response/test/throttle", &answer));
    EXPECT_NE(std::string::npos, answer.payload.find(R"("throttled":false)")) << answer.payload;
    ASSERT_TRUE(sender.publishTo("p/throttle", "1"));
    ASSERT_TRUE(runner.child().waitForOutput("[MqttConnector::on_message] Msg sent"));
    ASSERT_TRUE(roundTrip("/test/throttle", R"({"method":"GET","reqID":2})", "p/response/test/throttle", &answer));
    EXPECT_NE(std::string::npos, answer.payload.find(R"("throttled":true)")) << answer.payload;
    ASSERT_TRUE(sender.publishTo("p/throttle", "0"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(roundTrip("/test/throttle", R"({"method":"GET","reqID":3})", "p/response/test/throttle", &answer));
    EXPECT_NE(std::string::npos, answer.payload.find(R"("throttled":false)")) << answer.payload;
}

// With a publish window the driver is throttled while too many publications are unconfirmed
// and released once they are confirmed; nothing is lost and it is not left throttled. In the
// message-driven loop the whole burst is published before the loop writes it, so the window is
// certainly crossed; on the library's thread that depends on speed.
TEST_P(RunnerLoopModes, PublishWindowThrottlesAndReleases) {
    RunnerProcess runner;
    startRunner(runner, "tesk", GetParam().threading);
    SetUpSender();
    ASSERT_TRUE(sender.publishTo("p/request/cmd/1/state/setMqttMinMaxMsgCount",
                                 R"({"method":"PUT","reqID":1,"body":{"arg":{"min":2,"max":5}}})"));
    ASSERT_TRUE(sender.publishTo("p/request/test/burst", R"({"method":"PUT","reqID":2,"body":{"count":300}})"));
    EXPECT_TRUE(watcher.waitForCount("p/response/test/burst/", 300)) << runner.child().output();
    if (std::string(GetParam().threading) == "false") {
        EXPECT_TRUE(runner.child().waitForOutput("[MqttConnector::send]High Threshold for publishing is reached"))
            << runner.child().output();
        EXPECT_TRUE(runner.child().waitForOutput("[MqttConnector::send]Low Threshold for publishing is reached"));
    }
    Client::Received answer;
    ASSERT_TRUE(roundTrip("/test/throttle", R"({"method":"GET","reqID":3})", "p/response/test/throttle", &answer));
    EXPECT_NE(std::string::npos, answer.payload.find(R"("throttled":false)")) << answer.payload;
    EXPECT_EQ(runner.child().countInOutput("High Threshold"), runner.child().countInOutput("Low Threshold"));
}

// Start-ups that cannot run end at once with the exit code and the line that says why.
TEST(RunnerE2eStart, FailingStartsEndWithTheirCode) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"help", {"--help"}, 0, {"Allowed options", "Could not start runner, argRes: 0"}},
        {"no lib", {"--port", "0"}, 1, {"No lib specified", "Could not start runner, argRes: 1"}},
        {"bad number", {"--lib", "echo_driver", "--port", "abc"}, 1, {"Invalid command line", "argRes: 1"}},
        {"no such library",
         {"--lib", "no_such_driver"},
         1,
         {"Load library: no_such_driver (File: no_such_driver.so)", "Could not load the no_such_driver.so",
          "Driver not started"}},
        {"no entry point", {"--lib", "libtesk.so"}, 1, {"Could not locate the function 'createTask'", "Driver not started"}},
        {"socket cannot open",
         {"--lib", "echo_driver", "--socket", "/nonexistent/dir/runner.sock"},
         1,
         {"[Runner::initRunMode] run mode 'socket'", "Cannot open socket '/nonexistent/dir/runner.sock'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Child child;
        std::vector<std::string> args = {RunnerProcess::runnerPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(child.start(args, dir.path() + "/out.log"));
        EXPECT_EQ(c.exitCode, child.wait(15s)) << child.output();
        for (const std::string& line : c.lines) EXPECT_NE(std::string::npos, child.output().find(line)) << child.output();
    }
}

}  // namespace
}  // namespace tesk::testing::e2e
