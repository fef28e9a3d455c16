#include "runner/MqttConnector.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "RunnerFakes.h"
#include "tesk/connector/TcpServerSocket.h"
#include "tesk/driver/ControlMessage_terminate.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/ThrottleRequest.h"
#include "tesk/json/Value.h"

namespace tesk::runner {
namespace {

using base::Logger;
using base::MessageQueue;
using driver::RestRequest;
using testing::ConnectorHarness;
using testing::logOf;

class MqttConnectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mosqpp::lib_init(); }
};

TEST_F(MqttConnectorTest, TopicsAndUrls) {
    ConnectorHarness h("p");
    EXPECT_EQ("p/request", h.connector.getRequestTopic());
    EXPECT_EQ("p/response", h.connector.getResponseTopic());
    EXPECT_EQ("p/event", h.connector.getEventTopic());
    struct Case {
        const char* topic;
        const char* url;
    };
    const std::vector<Case> cases = {
        {"p/request/a/b", "/~/a/b"}, {"p/request", "/~"}, {"p/request/", "/~/"}, {"q/request/a", ""},
        {"p/respons", ""},           {"", ""},
        // The request topic differs only in its last character.
        {"p/requesx/a", ""},         {"p/reques", ""},
    };
    for (const Case& c : cases) {
        std::string url;
        const std::string log = logOf(Logger::WARN, [&] { url = h.connector.topicToUrl(c.topic); });
        EXPECT_EQ(c.url, url) << c.topic;
        EXPECT_EQ(url.empty(), log.find("url does not start with correct prefix") != std::string::npos) << c.topic;
    }
}

TEST_F(MqttConnectorTest, EmptyPrefixAndBadPortAreRepaired) {
    std::string log = logOf(Logger::INFO, [] {
        MqttConnector connector("h", 70000, "", "id", true);
        EXPECT_EQ(1883, connector.getPort());
        EXPECT_EQ("/request", connector.getRequestTopic());
    });
    EXPECT_NE(std::string::npos, log.find("mqttPrefix is empty")) << log;
    EXPECT_NE(std::string::npos, log.find("[MqttConnector::MqttConnector] port 1883")) << log;
}

TEST_F(MqttConnectorTest, ClientIdAndKeepAlive) {
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"ZOV_driver", "ZOV.0"},        {"/opt/x/libZOV_driver", "ZOV.0"}, {"a_driver_driver", "a_driver.0"},
        {"echo_driver", "echo.0"},      {"plain", "plain.0"},              {"dir/lib", ".0"},
    };
    for (const auto& [library, id] : ids) EXPECT_EQ(id, MqttConnector::makeMqttClientId(library)) << library;
    EXPECT_EQ(60, MqttConnector::effectiveKeepAlive(0));
    EXPECT_EQ(60, MqttConnector::effectiveKeepAlive(30));
    EXPECT_EQ(120, MqttConnector::effectiveKeepAlive(120));
}

// Messages on the request topics become requests for the driver; the URL always comes from the
// topic; what is no request is dropped with a warning.
TEST_F(MqttConnectorTest, IncomingMessages) {
    ConnectorHarness h("p");
    std::string log = logOf(Logger::WARN, [&] {
        h.deliver("p/request/a/b", R"({"method":"GET","url":"/~/elsewhere","reqID":3})");
        h.deliver("p/request/a", "{not json");
        h.deliver("p/request/a", R"({"method":"FETCH"})");
        h.deliver("q/request/a", R"({"method":"GET"})");
        h.deliver("p/request", R"({"method":"PUT","body":{"x":1}})");
    });
    ASSERT_EQ(2u, h.toDriver.size());
    auto* first = h.toDriver.at<RestRequest>(0);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("/~/a/b", first->getUri().toString());
    EXPECT_EQ(RestRequest::GET, first->getMethod());
    EXPECT_EQ(3, first->getReqId());
    EXPECT_NE(0, first->getReceiveTime().tv_sec + first->getReceiveTime().tv_nsec);
    EXPECT_EQ(MessageQueue::normal, h.toDriver.entry(0).prio);
    EXPECT_EQ(10000, h.toDriver.entry(0).timeoutMs);
    auto* second = h.toDriver.at<RestRequest>(1);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ("/~", second->getUri().toString());
    EXPECT_EQ(2, testing::countOf(log, "[MqttConnector::on_message] cannot create request from msg"));
    EXPECT_EQ(1, testing::countOf(log, "url does not start with correct prefix"));
}

TEST_F(MqttConnectorTest, ThrottleTopicGivesThrottleRequests) {
    ConnectorHarness h("p");
    h.connector.setThrottleTopic("p/throttle");
    h.deliver("p/throttle", "1");
    h.deliver("p/throttle", "0");
    ASSERT_EQ(2u, h.toDriver.size());
    auto* on = h.toDriver.at<driver::ThrottleRequest>(0);
    auto* off = h.toDriver.at<driver::ThrottleRequest>(1);
    ASSERT_TRUE(on != nullptr && off != nullptr);
    EXPECT_EQ(1, on->getData());
    EXPECT_EQ(0, off->getData());
    EXPECT_EQ(MessageQueue::syncResp, h.toDriver.entry(0).prio);
}

TEST_F(MqttConnectorTest, LoopRequestIsTheEmptyRestRequest) {
    struct Case {
        const char* name;
        std::function<void(RestRequest&)> change;
        bool loop;
    };
    const std::vector<Case> cases = {
        {"empty", [](RestRequest&) {}, true},
        {"empty object body", [](RestRequest& r) { r.setBody(json::Value(json::JT_Object)); }, true},
        {"message id", [](RestRequest& r) { r.setMsgId(1); }, false},
        {"request id", [](RestRequest& r) { r.setReqId(1); }, false},
        {"method", [](RestRequest& r) { r.setMethod(RestRequest::GET); }, false},
        {"url", [](RestRequest& r) { r.setUri(base::Uri("/~/1")); }, false},
        {"body", [](RestRequest& r) {
             json::Value body(json::JT_Object);
             body["a"] = 1;
             r.setBody(body);
         }, false},
    };
    for (const Case& c : cases) {
        RestRequest request;
        c.change(request);
        EXPECT_EQ(c.loop, MqttConnector::isLoopRequest(request)) << c.name;
    }
    EXPECT_FALSE(MqttConnector::isLoopRequest(driver::ThrottleRequest("1")));
}

// Low 2, high 4: the fifth unconfirmed publication throttles, confirmations down to one pending
// id release; confirmations of ids never tracked change nothing.
TEST_F(MqttConnectorTest, PublishWindow) {
    ConnectorHarness h;
    h.connector.setMinMaxMsgCount(2, 4);
    std::vector<int32_t> results;
    (void)logOf(Logger::ERROR, [&] {
        for (int32_t mid = 1; mid <= 6; ++mid) results.push_back(h.connector.trackPublished(mid));
        results.push_back(h.connector.trackConfirmed(99));
        for (int32_t mid = 1; mid <= 5; ++mid) results.push_back(h.connector.trackConfirmed(mid));
    });
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2}), results);
}

// Without a window nothing is tracked; switching the window off releases a throttled driver.
TEST_F(MqttConnectorTest, WindowOffTracksNothingAndReleasesAThrottledDriver) {
    ConnectorHarness h;
    for (int32_t mid = 1; mid <= 10; ++mid) EXPECT_EQ(0, h.connector.trackPublished(mid));
    h.connector.setMinMaxMsgCount(1, 2);
    const std::string log = logOf(Logger::INFO, [&] {
        for (int32_t mid = 30; mid <= 32; ++mid) h.connector.handleThreshold(h.connector.trackPublished(mid));
        h.connector.setMinMaxMsgCount(0, 0);
        h.connector.on_publish(31);
    });
    ASSERT_EQ(2u, h.toDriver.size()) << log;
    EXPECT_EQ(1, h.toDriver.at<driver::ThrottleRequest>(0)->getData());
    EXPECT_EQ(0, h.toDriver.at<driver::ThrottleRequest>(1)->getData());
    EXPECT_EQ(MessageQueue::syncResp, h.toDriver.entry(1).prio);
    EXPECT_NE(std::string::npos, log.find("[MqttConnector::send]High Threshold for publishing is reached")) << log;
    EXPECT_NE(std::string::npos, log.find("[MqttConnector::send]Low Threshold for publishing is reached")) << log;
}

TEST_F(MqttConnectorTest, LoopResultLines) {
    struct Case {
        int32_t result;
        int errorNumber;
        const char* line;
    };
    const std::vector<Case> cases = {
        {0, 0, ""},
        {1, 0, "[MqttConnector::fallbackThread] An out of memory condition occurred.\n"},
        {2, 0, "[MqttConnector::fallbackThread] There is a protocol error communicating with the broker.\n"},
        {3, 0, "[MqttConnector::fallbackThread] The input parameters were invalid.\n"},
        {4, 0, "[MqttConnector::fallbackThread] The client isn\xE2\x80\x99t connected to a broker.\n"},
        {7, 0, "[MqttConnector::fallbackThread] The connection to the broker was lost.\n"},
        {14, ENOENT, "[MqttConnector::fallbackThread] syscall error (14): No such file or directory\n"},
        {99, 0, "[MqttConnector::fallbackThread] unknown loop() result code: 99\n"},
    };
    for (const Case& c : cases) {
        const std::string log = logOf(Logger::WARN, [&] { MqttConnector::fallbackThread(c.result, c.errorNumber); });
        if (*c.line == '\0')
            EXPECT_TRUE(log.empty()) << log;
        else
            EXPECT_NE(std::string::npos, log.find(c.line)) << c.result << ": " << log;
    }
}

// Without a broker: a throttle request is not published, and a failed publication counts as sent
// while the connector's QoS is 1 (the out task does not retry it).
TEST_F(MqttConnectorTest, SendWithoutBroker) {
    ConnectorHarness h;
    driver::ThrottleRequest throttle("1");
    std::string log = logOf(Logger::WARN, [&] { EXPECT_EQ(0, h.connector.send(&throttle)); });
    EXPECT_NE(std::string::npos, log.find("[MqttConnector::send] cannot send message, unhandled type")) << log;
    RestRequest request;
    request.setMethod(RestRequest::PUT);
    request.setUri(base::Uri("/~/1"));
    request.setQos(0);
    request.setBody(json::Value(json::JT_Object));
    EXPECT_EQ(0, h.connector.send(&request));
    EXPECT_TRUE(h.connector.isIdle());
}

// A request that a database task keeps goes out at QoS 1 at least, so that the client keeps it
// while there is no connection, and its id is told back once the library reports it confirmed,
// or at once when the client refuses it for good. Requests nobody keeps are never told back.
TEST_F(MqttConnectorTest, KeptRequestsAreToldBackOnceConfirmed) {
    ConnectorHarness h;
    std::vector<int64_t> told;
    h.connector.setPublishedListener([&](int64_t id) { told.push_back(id); });
    auto make = [](const char* url, int64_t id) {
        auto request = std::make_unique<RestRequest>();
        request->setMethod(RestRequest::PUT);
        if (url != nullptr) request->setUri(base::Uri(url));
        request->setQos(0);
        request->setBody(json::Value(json::JT_Object));
        request->setDatabaseId(id);
        return request;
    };
    auto polled = make("/~/1/fb/f/dp/d/dat", 7);
    auto plain = make("/~/2/fb/f/dp/d/dat", 0);
    auto noTopic = make(nullptr, 8);
    EXPECT_EQ(0, h.connector.send(polled.get()));
    EXPECT_EQ(1, h.connector.getUnconfirmedCount()) << "kept by the client until it is connected";
    EXPECT_EQ(0, h.connector.send(plain.get()));
    EXPECT_EQ(1, h.connector.getUnconfirmedCount()) << "QoS 0 without connection is not kept";
    EXPECT_TRUE(told.empty());
    const std::string log = logOf(Logger::WARN, [&] { EXPECT_EQ(0, h.connector.send(noTopic.get())); });
    EXPECT_NE(std::string::npos, log.find("[MqttConnector::send] not published - err")) << log;
    EXPECT_EQ((std::vector<int64_t>{8}), told);
    for (int mid = 1; mid <= 5; ++mid) h.connector.on_publish(mid);
    EXPECT_EQ((std::vector<int64_t>{8, 7}), told);
}

// What the library reports of a connection the broker accepted.
void connected(ConnectorHarness& h) { (void)logOf(Logger::ERROR, [&] { h.connector.on_connect(0); }); }

// A lost broker asks the driver to shut down when the connector was told so, else it is only
// logged. An attempt that failed without a connection before it lost nothing.
TEST_F(MqttConnectorTest, LostConnection) {
    ConnectorHarness h;
    h.connector.setTerminateOnDisconnect(true);
    std::string log = logOf(Logger::INFO, [&] { h.connector.on_disconnect(14); });
    EXPECT_EQ(std::string::npos, log.find("lost connection")) << log;
    EXPECT_EQ(0u, h.toDriver.size());
    h.connector.setTerminateOnDisconnect(false);
    connected(h);
    log = logOf(Logger::INFO, [&] { h.connector.on_disconnect(7); });
    EXPECT_NE(std::string::npos, log.find("lost connection to MQTT 127.0.0.1:1883\n")) << log;
    EXPECT_EQ(0u, h.toDriver.size());
    h.connector.setTerminateOnDisconnect(true);
    connected(h);
    log = logOf(Logger::INFO, [&] { h.connector.on_disconnect(7); });
    EXPECT_NE(std::string::npos, log.find("lost connection to MQTT 127.0.0.1:1883 - terminating now")) << log;
    ASSERT_EQ(1u, h.toDriver.size());
    EXPECT_NE(nullptr, h.toDriver.at<driver::ControlMessage_terminate>(0));
    EXPECT_EQ(MessageQueue::normal, h.toDriver.entry(0).prio);
}

// A connection the broker closes while it still listens was most likely taken by another client
// with the same id: one error per process names the id. A broker that went away (nothing
// listens), a failed read of another kind and our own disconnect are no such case.
TEST_F(MqttConnectorTest, TakenOverClientIdIsNamedOnce) {
    connector::TcpServerSocket listening;
    ASSERT_TRUE(listening.open(0));
    const int32_t closedPort = [] {
        connector::TcpServerSocket gone;
        EXPECT_TRUE(gone.open(0));
        return gone.getPort();
    }();
    struct Case {
        const char* name;
        int32_t port;
        std::vector<int> losses;
        int errors;
    };
    const std::vector<Case> cases = {
        {"broker listens", listening.getPort(), {7, 7, 7}, 1},
        {"broker gone", closedPort, {7}, 0},
        {"keep-alive timeout", listening.getPort(), {MOSQ_ERR_KEEPALIVE}, 0},
        {"own disconnect", listening.getPort(), {0}, 0},
    };
    for (const Case& c : cases) {
        ConnectorHarness h("p", c.port);
        std::string log;
        for (int rc : c.losses) {
            connected(h);
            log += logOf(Logger::ERROR, [&] { h.connector.on_disconnect(rc); });
        }
        EXPECT_EQ(c.errors, testing::countOf(log, "closed the connection of client id 'test.0' while it still "
                                                  "accepts connections"))
            << c.name << ": " << log;
    }
}

// The client id names the prefix, so that runners with different prefixes share a broker.
TEST_F(MqttConnectorTest, ClientIdWithPrefix) {
    EXPECT_EQ("ZOV.0", MqttConnector::clientIdForPrefix("ZOV.0", ""));
    EXPECT_EQ("ZOV.0@site/a", MqttConnector::clientIdForPrefix("ZOV.0", "site/a"));
    EXPECT_EQ("zov.driver.lon.0@p", MqttConnector::clientIdForPrefix("zov.driver.lon.0", "p"));
}

// A refused connection before the first one fails the start (exit 1), except for a broker that
// is only unavailable for now; after a first connection the client goes on trying.
TEST_F(MqttConnectorTest, RefusedConnectionFailsOnlyTheStart) {
    struct Case {
        const char* name;
        bool connectedBefore;
        int rc;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"bad login", false, 4, 1},      {"not authorised", false, 5, 1}, {"id rejected", false, 2, 1},
        {"old protocol", false, 1, 1},   {"unavailable", false, 3, -1},   {"after a connection", true, 5, -1},
    };
    for (const Case& c : cases) {
        testing::ExitRecorder::reset();
        ConnectorHarness h;
        h.connector.setExitFunction(&testing::ExitRecorder::record);
        if (c.connectedBefore) connected(h);
        const std::string log = logOf(Logger::INFO, [&] { h.connector.on_connect(c.rc); });
        EXPECT_EQ(c.exitCode, testing::ExitRecorder::code.load()) << c.name;
        EXPECT_NE(std::string::npos, log.find("[MqttConnector::on_connect]Error " + std::to_string(c.rc))) << log;
        EXPECT_EQ(c.exitCode == 1, log.find("refused client id 'test.0'") != std::string::npos) << c.name << log;
    }
}

// A payload above the bound is refused with one warning and goes nowhere; one at the bound is
// read as usual.
TEST_F(MqttConnectorTest, PayloadsAboveTheBoundAreRefused) {
    ConnectorHarness h("p");
    const std::string head = R"({"method":"PUT","body":")";
    const std::string atBound = head + std::string(MqttConnector::maxPayloadSize - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(MqttConnector::maxPayloadSize, atBound.size());
    const std::string log = logOf(Logger::TRACE, [&] { h.deliver("p/request/big", atBound + " "); });
    EXPECT_EQ(1, testing::countOf(log, "payload of 16777217 bytes on topic p/request/big refused")) << log.size();
    EXPECT_EQ(1, testing::countOf(log, "\n")) << "more than the warning: " << log.size() << " bytes";
    EXPECT_EQ(0u, h.toDriver.size());
    (void)logOf(Logger::WARN, [&] { h.deliver("p/request/ok", atBound); });
    ASSERT_EQ(1u, h.toDriver.size());
    EXPECT_EQ("/~/ok", h.toDriver.at<RestRequest>(0)->getUri().toString());
}

TEST_F(MqttConnectorTest, LibraryLogLinesPassByLevel) {
    struct Case {
        int32_t mqttLevel;
        int bits;
        bool written;
    };
    const std::vector<Case> cases = {
        {0, MOSQ_LOG_ERR, false},  {1, MOSQ_LOG_ERR, true},   {1, MOSQ_LOG_INFO, true},  {1, MOSQ_LOG_DEBUG, false},
        {2, MOSQ_LOG_DEBUG, false}, {3, MOSQ_LOG_DEBUG, true}, {1, MOSQ_LOG_NOTICE, true}, {1, MOSQ_LOG_WARNING, true},
    };
    for (const Case& c : cases) {
        ConnectorHarness h("p", 1);
        testing::IdleTask out;
        h.connector.setLoopQueue(out.getMessageQueue());
        // The level is taken by initMqtt; nothing listens on port 1, so the connect only warns.
        (void)logOf(Logger::ERROR, [&] { h.connector.initMqtt(60, c.mqttLevel); });
        const std::string log = logOf(Logger::INFO, [&] { h.connector.on_log(c.bits, "library line"); });
        EXPECT_EQ(c.written, log.find("[MQTT] library line\n") != std::string::npos)
            << c.mqttLevel << " " << c.bits << ": " << log;
    }
}

}  // namespace
}  // namespace tesk::runner
