#include "tesk/connector/Out.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SocketTestSupport.h"
#include "TransportFakes.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/connector/In.h"
#include "tesk/connector/TcpServerSocket.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

namespace tesk::connector {
namespace {

using namespace std::chrono_literals;
using base::MessageQueue;
using driver::RestRequest;
using testing::CapturingRouter;
using testing::LoopbackClient;
using testing::makeRest;

// The out task writes without pause while peers come and go and the in task replaces the
// connection each time: every peer receives whole frames only, each a JSON object followed by
// its NUL, and no write ever reaches a descriptor that was closed under it.
TEST(OutThreadTest, WritesDuringReconnectsGiveEachPeerWholeFrames) {
    TcpServerSocket server;
    ASSERT_TRUE(server.open(0));
    CapturingRouter router;
    In in;
    Out out;
    in.setSocket(&server);
    out.setSocket(&server);
    in.setMessageRouter(&router);
    out.setMessageRouter(&router);
    ASSERT_TRUE(out.start("-out"));
    ASSERT_TRUE(in.start("-in"));

    std::atomic<bool> producing{true};
    std::thread producer([&] {
        MessageQueue* queue = out.getMessageQueue();
        // Bounded by count and by the test's end.
        for (int i = 0; i < 2000000 && producing.load(); ++i) {
            const std::string body = R"({"i":)" + std::to_string(i) + R"(,"pad":")" + std::string(i % 300, 'p') + "\"}";
            (void)queue->send(makeRest(RestRequest::PUT, "/~/" + std::to_string(i), body),
                              MessageQueue::msg_timeout_default, MessageQueue::normal);
        }
    });

    int frames = 0;
    for (int round = 0; round < 30; ++round) {
        LoopbackClient peer(server.getPort());
        ASSERT_TRUE(peer.isOpen()) << round;
        for (int n = 0; n < 20; ++n) {
            std::string frame;
            if (!peer.readFrame(frame, 5s)) break;
            json::Value value;
            json::Parser parser(&value);
            EXPECT_EQ(json::Parser::PS_Success, parser.parse(frame)) << "round " << round << ": " << frame;
            EXPECT_EQ('{', frame.front()) << round;
            ++frames;
        }
    }
    producing.store(false);
    producer.join();
    in.stop();
    out.stop();
    EXPECT_GE(frames, 30 * 20 / 2) << "peers got frames";
}

}  // namespace
}  // namespace tesk::connector
