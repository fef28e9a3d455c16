// The runner without broker: the TCP mode with real loopback clients, the socket mode against a
// Unix-domain listener of the test, and the standalone mode replaying a request file. The runner
// is a child process with the echo plug-in, which answers every PUT with a PUT of the same URL
// and body (status 200) and a GET with the stored body.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "TcpPeerSupport.h"
#include "tesk/connector/TcpServerSocket.h"

namespace tesk::testing::e2e {
namespace {

// One peer, then the next: requests however the bytes fall come back as exact answers, each
// ended by one NUL; a bad object is logged and skipped; Ctrl-C ends the runner with 0.
TEST(RunnerTcpE2e, ServesPeersInTurnAndEndsInOrderOnCtrlC) {
    const int32_t port = freePort();
    RunnerProcess runner;
    ASSERT_TRUE(runner.start({"--port", std::to_string(port), "--logLevel", "info"}));
    LoopbackClient first;
    ASSERT_TRUE(connectWhenListening(first, port)) << runner.child().output();

    // Two requests in one write, behind NUL and blank bytes.
    ASSERT_TRUE(first.send(std::string("\0\0 \n", 4) + put("/~/a", 1, R"({"v":1})") + put("/~/b", 2, "[]")));
    std::string frame;
    ASSERT_TRUE(first.readFrame(frame)) << runner.child().output();
    EXPECT_EQ(echo("/~/a", 1, R"({"v":1})"), frame);
    ASSERT_TRUE(first.readFrame(frame));
    EXPECT_EQ(echo("/~/b", 2, "[]"), frame);

    // One request of more than 1024 bytes over several writes.
    const std::string bigBody = R"({"text":")" + std::string(3000, 't') + R"("})";
    const std::string big = put("/~/big", 3, bigBody);
    for (size_t at = 0; at < big.size(); at += 700) {
        ASSERT_TRUE(first.send(big.substr(at, 700)));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(first.readFrame(frame));
    EXPECT_EQ(echo("/~/big", 3, bigBody), frame);

    // Braces inside a string, then a bad object and a good one in one write.
    ASSERT_TRUE(first.send(put("/~/s", 4, R"({"s":"}{ {"})")));
    ASSERT_TRUE(first.readFrame(frame));
    EXPECT_EQ(echo("/~/s", 4, R"({"s":"}{ {"})"), frame);
    ASSERT_TRUE(first.send(R"({"method":"BOGUS","url":"/~/x"})" + put("/~/c", 5, "7")));
    ASSERT_TRUE(first.readFrame(frame));
    EXPECT_EQ(echo("/~/c", 5, "7"), frame);
    EXPECT_TRUE(runner.child().waitForOutput("[In::run] cannot create request"));
    EXPECT_EQ("", first.pending()) << "nothing but the answers";

    // The first peer leaves; the next one is served by the same driver.
    first.close();
    LoopbackClient second;
    ASSERT_TRUE(connectWhenListening(second, port));
    ASSERT_TRUE(second.send(R"({"method":"GET","url":"/~/a","reqID":6})"));
    ASSERT_TRUE(second.readFrame(frame)) << runner.child().output();
    EXPECT_EQ(echo("/~/a", 6, R"({"v":1})"), frame);

    runner.child().signal(SIGINT);
    EXPECT_EQ(0, runner.child().wait(15s)) << runner.child().output();
    EXPECT_EQ(1, runner.child().countInOutput("exiting with 0\n")) << runner.child().output();
}

// The TCP transport keeps the same bound on a request's JSON values: a request over it is
// refused with one warning, and the peer is served on.
TEST(RunnerTcpE2e, RequestOverTheValueBoundIsRefused) {
    const int32_t port = freePort();
    RunnerProcess runner;
    ASSERT_TRUE(runner.start({"--port", std::to_string(port), "--logLevel", "info", "--maxRequestValues", "100"}));
    LoopbackClient peer;
    ASSERT_TRUE(connectWhenListening(peer, port)) << runner.child().output();
    // put() gives the object, method, url, reqID and the body array: n + 5 values.
    auto zeros = [](int n) {
        std::string body = "[0";
        for (int i = 1; i < n; ++i) body += ",0";
        return body + "]";
    };
    const std::string over = put("/~/big", 1, zeros(96));
    ASSERT_TRUE(peer.send(over + put("/~/big", 2, zeros(95))));
    std::string frame;
    ASSERT_TRUE(peer.readFrame(frame)) << runner.child().output();
    EXPECT_EQ(echo("/~/big", 2, zeros(95)), frame);
    EXPECT_EQ(1, runner.child().countInOutput("[In::run] request of " + std::to_string(over.size()) +
                                              " bytes refused: more than 100 JSON values\n"))
        << runner.child().output();
    EXPECT_EQ("", peer.pending());
}

// A port that another listener holds cannot be opened: the runner says so and ends with 1.
TEST(RunnerTcpE2e, PortInUseEndsWithOne) {
    connector::TcpServerSocket holder;
    ASSERT_TRUE(holder.open(0));
    RunnerProcess runner;
    ASSERT_TRUE(runner.start({"--port", std::to_string(holder.getPort())}));
    EXPECT_EQ(1, runner.child().wait(15s)) << runner.child().output();
    const std::string out = runner.child().output();
    EXPECT_NE(std::string::npos, out.find("bind: Address already in use")) << out;
    EXPECT_NE(std::string::npos, out.find("Cannot open port " + std::to_string(holder.getPort()) + "\n")) << out;
}

// In socket mode the runner is the client of the main process's Unix-domain socket; when the
// main process closes it, the driver is asked to end and the runner ends with 0.
TEST(RunnerSocketE2e, ServesTheMainProcessAndEndsWhenItCloses) {
    UnixListener main;
    ASSERT_TRUE(main.isOpen());
    RunnerProcess runner;
    ASSERT_TRUE(runner.start({"--socket", main.path(), "--logLevel", "info"}));
    ASSERT_GE(main.accept(), 0) << runner.child().output();
    ASSERT_TRUE(main.send(put("/~/u", 1, R"({"w":2})")));
    std::string answer;
    ASSERT_TRUE(main.readFrame(answer)) << runner.child().output();
    EXPECT_EQ(echo("/~/u", 1, R"({"w":2})"), answer) << runner.child().output();
    main.closePeer();
    EXPECT_EQ(0, runner.child().wait(15s)) << runner.child().output();
    const std::string out = runner.child().output();
    EXPECT_NE(std::string::npos, out.find("[Runner::initRunMode] run mode 'socket'")) << out;
    EXPECT_NE(std::string::npos, out.find("No connection to main process - terminating")) << out;
    EXPECT_NE(std::string::npos, out.find("exiting with 0")) << out;
}

// Standalone: the request file fills the master's store (ids 0 and 1, the default driver 2),
// back-references are replaced (two adjacent ones too, a missing one is warned about), the
// documents reach the driver in type order, then "driverInited"; the driver's answers are
// filed by the master; Ctrl-C ends the runner with 0.
TEST(RunnerStandaloneE2e, ReplaysTheRequestFileInTypeOrder) {
    TempDir dir;
    const std::string file = dir.path() + "/requests.json";
    {
        std::ofstream out(file);
        out << R"({"http": [
            {"method": "POST", "url": "/~", "body": {"meta": {"type": "/~/type/dev/LON/x", "label": "dev"}}},
            {"method": "POST", "url": "/~", "body": {"meta": {"type": "/~/type/channel/tesk"}}},
            {"method": "PUT", "url": "/~/$0", "body": {"meta": {"type": "/~/type/dev/LON/x",
                "label": "$1$0", "link": {"channel": "/~/$1"}, "description": "$5"}}}
        ]})";
    }
    RunnerProcess runner;
    ASSERT_TRUE(runner.start({"--cfgFile", file}));
    ASSERT_TRUE(runner.child().waitForOutput("[MasterImpl::onRestRequest]    PUT '/~/cmd/2/service/driverInited'"))
        << runner.child().output();
    const std::string out = runner.child().output();
    EXPECT_NE(std::string::npos, out.find("[Runner::initRunMode] run mode 'standalone'")) << out;
    for (const char* id : {"using new id 0\n", "using new id 1\n", "using new id 2\n"})
        EXPECT_NE(std::string::npos, out.find(id)) << id;
    EXPECT_NE(std::string::npos, out.find("backref $5  not found")) << out;
    EXPECT_NE(std::string::npos, out.find("[MasterImpl::replaceBackref] /body/meta/label '$1$0' -> '10'")) << out;

    // Sent to the driver: the driver document, the channel, the device, then driverInited.
    std::vector<size_t> at;
    for (const char* line : {"[MasterImpl::propagateAsRest]    PUT '/~/2'", "[MasterImpl::propagateAsRest]    PUT '/~/1'",
                             "[MasterImpl::propagateAsRest]    PUT '/~/0'",
                             "[MasterImpl::propagateAsRest]    PUT '/~/cmd/2/service/driverInited'"}) {
        at.push_back(out.find(line));
        EXPECT_NE(std::string::npos, at.back()) << line;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << out;
    // The echo of the device carries what the file made of it, and the default driver document.
    EXPECT_NE(std::string::npos,
              out.find(R"([MasterImpl::onRestRequest]    PUT '/~/0' {"meta":{"type":"/~/type/dev/LON/x","label":"10",)"
                       R"("link":{"channel":"/~/1"},"description":"$5","id":0}})"))
        << out;
    EXPECT_NE(std::string::npos, out.find(R"([MasterImpl::onRestRequest]    PUT '/~/2' {"meta":{"id":2,)"
                                          R"("type":"/~/type/driver")"))
        << out;

    runner.child().signal(SIGINT);
    EXPECT_EQ(0, runner.child().wait(15s)) << runner.child().output();
    EXPECT_NE(std::string::npos, runner.child().output().find("exiting with 0\n"));
}

}  // namespace
}  // namespace tesk::testing::e2e
