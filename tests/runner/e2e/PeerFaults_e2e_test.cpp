// What a TCP peer does to the runner: it half-closes after its requests, sends stray bytes that
// open an object, or connects while another peer is served; and what the runner keeps as it
// is: one peer at a time, integers clamped to 64 bits, debug logging without --logLevel,
// repeated --option, SIGTERM as Ctrl-C. The runner is a child process with the echo plug-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "TcpPeerSupport.h"

namespace tesk::testing::e2e {
namespace {

// True when the runner closed the connection: the peer reads the end of the stream.
bool closedByRunner(LoopbackClient& client) {
    if (!client.waitReadable(10000)) return false;
    char byte;
    return ::recv(client.descriptor(), &byte, 1, 0) == 0;
}

class PeerFaults : public ::testing::Test {
protected:
    void startRunner(std::vector<std::string> extra = {}) {
        port = freePort();
        std::vector<std::string> args = {"--port", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(runner.start(args));
    }

    int32_t port = 0;
    RunnerProcess runner;
};

// A peer that half-closes after its requests still gets every answer, then the runner closes
// the connection and serves the next peer.
TEST_F(PeerFaults, HalfClosedPeerGetsItsAnswers) {
    startRunner({"--logLevel", "info"});
    struct Case {
        const char* name;
        int requests;
    };
    const Case cases[] = {{"one request", 1}, {"many requests", 300}};
    int reqId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackClient peer;
        ASSERT_TRUE(connectWhenListening(peer, port)) << runner.child().output();
        std::string requests;
        const int first = reqId + 1;
        for (int i = 0; i < c.requests; ++i) requests += put("/~/h/" + std::to_string(i), ++reqId, "{}");
        ASSERT_TRUE(peer.send(requests));
        ASSERT_EQ(0, ::shutdown(peer.descriptor(), SHUT_WR));
        for (int i = 0; i < c.requests; ++i) {
            std::string frame;
            ASSERT_TRUE(peer.readFrame(frame)) << i << runner.child().output();
            EXPECT_EQ(echo("/~/h/" + std::to_string(i), first + i, "{}"), frame);
        }
        EXPECT_TRUE(closedByRunner(peer));
    }
    // What ended inside an object is no request, and nothing is answered.
    LoopbackClient cut;
    ASSERT_TRUE(connectWhenListening(cut, port));
    ASSERT_TRUE(cut.send(put("/~/ok", 900, "{}") + R"({"method":"PUT","url":)"));
    ASSERT_EQ(0, ::shutdown(cut.descriptor(), SHUT_WR));
    std::string frame;
    ASSERT_TRUE(cut.readFrame(frame));
    EXPECT_EQ(echo("/~/ok", 900, "{}"), frame);
    EXPECT_TRUE(closedByRunner(cut));
    EXPECT_TRUE(runner.child().running());
}

// Stray bytes that open an object do not leave the connection deaf: after the object timeout
// without input the unfinished object is dropped with one warning, and requests are read again.
TEST_F(PeerFaults, IdleUnfinishedObjectIsDropped) {
    startRunner({"--socketObjectTimeout", "1", "--logLevel", "info"});
    LoopbackClient peer;
    ASSERT_TRUE(connectWhenListening(peer, port)) << runner.child().output();
    ASSERT_TRUE(peer.send("\x01{{\"noise\":"));
    ASSERT_TRUE(runner.child().waitForOutput("[Socket::read] unfinished object of 10 bytes dropped after 1000 ms "
                                             "without input"))
        << runner.child().output();
    ASSERT_TRUE(peer.send(put("/~/after", 1, "{}")));
    std::string frame;
    ASSERT_TRUE(peer.readFrame(frame)) << runner.child().output();
    EXPECT_EQ(echo("/~/after", 1, "{}"), frame);
    // An object that keeps arriving, slower than the bound in total but never idle that long,
    // is kept.
    const std::string slow = put("/~/slow", 2, "{}");
    for (size_t at = 0; at < slow.size(); at += 4) {
        ASSERT_TRUE(peer.send(slow.substr(at, 4)));
        std::this_thread::sleep_for(150ms);
    }
    ASSERT_TRUE(peer.readFrame(frame)) << runner.child().output();
    EXPECT_EQ(echo("/~/slow", 2, "{}"), frame);
    EXPECT_EQ(1, runner.child().countInOutput("unfinished object")) << runner.child().output();
}

// One peer at a time: a second one waits unanswered until the first has gone.
TEST_F(PeerFaults, SecondPeerWaitsForTheFirst) {
    startRunner({"--logLevel", "info"});
    LoopbackClient first;
    ASSERT_TRUE(connectWhenListening(first, port)) << runner.child().output();
    std::string frame;
    ASSERT_TRUE(first.send(put("/~/one", 1, "{}")));
    ASSERT_TRUE(first.readFrame(frame));
    LoopbackClient second;
    ASSERT_TRUE(second.connect(port)) << "the connection waits in the backlog";
    ASSERT_TRUE(second.send(put("/~/two", 2, "{}")));
    EXPECT_FALSE(second.waitReadable(500)) << "answered while the first peer is served";
    ASSERT_TRUE(first.send(put("/~/three", 3, "{}")));
    ASSERT_TRUE(first.readFrame(frame));
    EXPECT_EQ(echo("/~/three", 3, "{}"), frame);
    first.close();
    ASSERT_TRUE(second.readFrame(frame)) << runner.child().output();
    EXPECT_EQ(echo("/~/two", 2, "{}"), frame);
}

// Kept as they are: integers beyond 64 bits clamp; without --logLevel the runner logs at debug;
// --option may be given several times, one key=value each.
TEST_F(PeerFaults, ClampsDebugLogAndRepeatedOptions) {
    startRunner({"--option", "channel=LON2", "--option", "scale=a=b", "--option", "channel=LON3"});
    LoopbackClient peer;
    ASSERT_TRUE(connectWhenListening(peer, port)) << runner.child().output();
    std::string frame;
    ASSERT_TRUE(peer.send(put("/~/n", 1, R"({"big":123456789012345678901234567890,"small":-99999999999999999999})")));
    ASSERT_TRUE(peer.readFrame(frame));
    EXPECT_EQ(echo("/~/n", 1, R"({"big":9223372036854775807,"small":-9223372036854775808})"), frame);
    ASSERT_TRUE(peer.send(R"({"method":"GET","url":"/~/test/options","reqID":2})"));
    ASSERT_TRUE(peer.readFrame(frame));
    EXPECT_EQ(echo("/~/test/options", 2, R"({"channel":"LON3","scale":"a=b"})"), frame);
    EXPECT_NE(std::string::npos, runner.child().output().find("DEBUG - ")) << runner.child().output();
}

// SIGTERM is Ctrl-C: the driver is asked to end in order and the process ends with 0.
TEST_F(PeerFaults, SigtermEndsInOrder) {
    startRunner({"--logLevel", "info"});
    LoopbackClient peer;
    ASSERT_TRUE(connectWhenListening(peer, port)) << runner.child().output();
    std::string requests;
    for (int i = 1; i <= 200; ++i) requests += put("/~/t", i, "{}");
    ASSERT_TRUE(peer.send(requests));
    std::string frame;
    ASSERT_TRUE(peer.readFrame(frame));
    runner.child().signal(SIGTERM);
    EXPECT_EQ(0, runner.child().wait(15s)) << runner.child().output();
    EXPECT_EQ(1, runner.child().countInOutput("exiting with 0\n")) << runner.child().output();
}

}  // namespace
}  // namespace tesk::testing::e2e
