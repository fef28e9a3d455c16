#include "tesk/connector/Out.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SocketTestSupport.h"
#include "TransportFakes.h"
#include "tesk/connector/TcpServerSocket.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::connector {
namespace {

using base::Logger;
using driver::RestRequest;
using testing::LoopbackClient;
using testing::logOf;
using testing::makeRest;

// The out task without its thread: processRequest runs on the test's thread.
class TestOut : public Out {
public:
    using Out::processRequest;
};

// Every request reaches the peer as its wire text and exactly one NUL, nothing more; the debug
// line masks secrets.
TEST(OutTest, WritesEachRequestAsItsTextAndOneNul) {
    TcpServerSocket server;
    ASSERT_TRUE(server.open(0));
    LoopbackClient peer(server.getPort());
    ASSERT_TRUE(server.reconnect());
    TestOut out;
    out.setSocket(&server);

    std::unique_ptr<RestRequest> put(makeRest(RestRequest::PUT, "/~/5", R"({"password":"s3cret","v":"{}"})"));
    std::unique_ptr<RestRequest> del(makeRest(RestRequest::DELETE, "/~/6"));
    const std::string log = logOf(Logger::DEBUG, [&] {
        out.processRequest(*put);
        out.processRequest(*del);
    });

    std::string frame;
    ASSERT_TRUE(peer.readFrame(frame));
    EXPECT_EQ(put->toString(), frame);
    ASSERT_TRUE(peer.readFrame(frame));
    EXPECT_EQ(R"({"method":"DELETE","url":"/~/6"})", frame);
    EXPECT_FALSE(peer.waitReadable(50)) << "nothing after the second NUL";
    EXPECT_NE(std::string::npos, log.find("[Out::processRest] write [")) << log;
    EXPECT_EQ(std::string::npos, log.find("s3cret")) << log;
}

// Without socket, or while no peer is connected, requests are dropped without harm.
TEST(OutTest, DropsRequestsWithoutPeer) {
    std::unique_ptr<RestRequest> put(makeRest(RestRequest::PUT, "/~/5", R"({"v":1})"));
    TestOut without;
    const std::string noSocket = logOf(Logger::DEBUG, [&] { without.processRequest(*put); });
    EXPECT_EQ(std::string::npos, noSocket.find("not written")) << noSocket;

    TcpServerSocket server;
    ASSERT_TRUE(server.open(0));
    TestOut out;
    out.setSocket(&server);
    const std::string noPeer = logOf(Logger::DEBUG, [&] { out.processRequest(*put); });
    EXPECT_NE(std::string::npos, noPeer.find("[Out::processRest] not written: no peer connected\n")) << noPeer;
}

}  // namespace
}  // namespace tesk::connector
