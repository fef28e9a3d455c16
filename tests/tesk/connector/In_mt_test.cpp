#include "tesk/connector/In.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SocketTestSupport.h"
#include "TransportFakes.h"
#include "tesk/connector/TcpServerSocket.h"
#include "tesk/connector/UnixClientSocket.h"
#include "tesk/driver/ControlMessage_terminate.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::connector {
namespace {

using namespace std::chrono_literals;
using base::Logger;
using base::MessageQueue;
using driver::RestRequest;
using testing::CapturingRouter;
using testing::countOf;
using testing::LoopbackClient;
using testing::logOf;
using testing::UnixListener;

std::string put(const std::string& url, const std::string& body) {
    return R"({"method":"PUT","url":")" + url + R"(","body":)" + body + "}";
}

// One peer sends requests however the bytes fall, with bad texts among them; it closes and a
// second peer is served. Every good request reaches the router once, in order, stamped.
TEST(InThreadTest, ServesPeersOneAfterAnotherAndSkipsBadTexts) {
    TcpServerSocket server;
    ASSERT_TRUE(server.open(0));
    CapturingRouter router;
    const std::string bigBody = "{\"v\":\"" + std::string(2500, 'x') + "\"}";
    const std::string big = put("/~/3", bigBody);

    const std::string log = logOf(Logger::WARN, [&] {
        In in;
        in.setSocket(&server);
        in.setMessageRouter(&router);
        ASSERT_TRUE(in.start("-in"));

        LoopbackClient first(server.getPort());
        ASSERT_TRUE(first.isOpen());
        ASSERT_TRUE(first.send(std::string("\0\n ", 3) + put("/~/1", "{}") + put("/~/2", "{}")));
        for (size_t at = 0; at < big.size(); at += 900) {
            ASSERT_TRUE(first.send(big.substr(at, 900)));
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(first.send(put("/~/4", R"({"s":"}{"})")));
        ASSERT_TRUE(first.send(R"({"method":"BOGUS","url":"/~/9"})" R"({"method":"PUT","url":})"));
        ASSERT_TRUE(first.send(put("/~/5", "{}")));
        ASSERT_TRUE(router.waitFor(5));
        first.close();

        LoopbackClient second(server.getPort());
        ASSERT_TRUE(second.isOpen());
        ASSERT_TRUE(second.send(put("/~/6", "{}")));
        ASSERT_TRUE(router.waitFor(6));
        // The in task is now reading from the second peer; deleting it must end that wait.
    });

    ASSERT_EQ(6u, router.size());
    const struct {
        const char* url;
        std::string body;
    } expected[] = {{"/~/1", "{}"}, {"/~/2", "{}"}, {"/~/3", bigBody}, {"/~/4", R"({"s":"}{"})"}, {"/~/5", "{}"},
                    {"/~/6", "{}"}};
    for (size_t i = 0; i < 6; ++i) {
        auto* request = router.at<RestRequest>(i);
        ASSERT_NE(nullptr, request) << i;
        EXPECT_EQ(RestRequest::PUT, request->getMethod()) << i;
        EXPECT_EQ(expected[i].url, request->getUri().toString()) << i;
        EXPECT_EQ(expected[i].body, static_cast<const RestRequest*>(request)->getBody().stringify()) << i;
        EXPECT_NE(0, request->getReceiveTime().tv_sec + request->getReceiveTime().tv_nsec) << i;
        EXPECT_EQ(MessageQueue::msg_timeout_default, router.entry(i).timeoutMs) << i;
        EXPECT_EQ(MessageQueue::normal, router.entry(i).prio) << i;
    }
    EXPECT_EQ(2, countOf(log, "[In::run] cannot create request\n")) << log;
}

// In socket mode the main process going away ends the driver: after the last request the
// in task asks for termination once and then only idles.
TEST(InThreadTest, LostMainProcessSendsOneTerminate) {
    UnixListener main;
    ASSERT_TRUE(main.isOpen());
    UnixClientSocket socket;
    ASSERT_TRUE(socket.open(main.path()));
    ASSERT_GE(main.accept(), 0);
    CapturingRouter router;

    const std::string log = logOf(Logger::INFO, [&] {
        In in;
        in.setSocket(&socket);
        in.setMessageRouter(&router);
        ASSERT_TRUE(in.start("-in"));
        ASSERT_TRUE(main.send(put("/~/1", "{}")));
        ASSERT_TRUE(router.waitFor(1));
        main.closePeer();
        ASSERT_TRUE(router.waitFor(2));
        std::this_thread::sleep_for(1200ms);
        EXPECT_EQ(2u, router.size()) << "terminated: nothing more is sent";
    });
    EXPECT_NE(nullptr, router.at<RestRequest>(0));
    EXPECT_NE(nullptr, router.at<driver::ControlMessage_terminate>(1));
    EXPECT_EQ(MessageQueue::normal, router.entry(1).prio);
    EXPECT_EQ(1, countOf(log, "No connection to main process - terminating\n")) << log;
}

// Stopping the task while it waits for a peer ends the wait; it is no lost connection and
// sends nothing.
TEST(InThreadTest, StopWhileWaitingForAPeerSendsNothing) {
    TcpServerSocket server;
    ASSERT_TRUE(server.open(0));
    CapturingRouter router;
    {
        In in;
        in.setSocket(&server);
        in.setMessageRouter(&router);
        ASSERT_TRUE(in.start("-in"));
        std::this_thread::sleep_for(50ms);
        in.stop();
    }
    EXPECT_EQ(0u, router.size());
}

}  // namespace
}  // namespace tesk::connector
