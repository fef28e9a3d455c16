#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "RunnerFakes.h"
#include "runner/MqttConnector.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/connector/TcpServerSocket.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/ThrottleRequest.h"

namespace tesk::runner {
namespace {

using testing::ConnectorHarness;

// Publications tracked on one thread (the out task) while their confirmations arrive on another
// (the library's), each confirmation right after its publication: the throttle requests that
// reach the driver alternate on and off and the driver is released at the end.
TEST(MqttConnectorThreadsTest, WindowStaysConsistentAcrossThreads) {
    mosqpp::lib_init();
    ConnectorHarness h;
    h.connector.setMinMaxMsgCount(3, 8);
    constexpr int32_t count = 20000;
    std::atomic<int32_t> published{0};
    base::Logger::_logLevel.store(base::Logger::ERROR);
    std::thread out([&] {
        for (int32_t mid = 1; mid <= count; ++mid) {
            h.connector.handleThreshold(h.connector.trackPublished(mid));
            published.store(mid, std::memory_order_release);
        }
    });
    std::thread library([&] {
        for (int32_t mid = 1; mid <= count; ++mid) {
            while (published.load(std::memory_order_acquire) < mid) std::this_thread::yield();
            h.connector.on_publish(mid);
        }
    });
    out.join();
    library.join();
    base::Logger::_logLevel.store(base::Logger::DEBUG);

    int32_t last = 0;
    for (size_t i = 0; i < h.toDriver.size(); ++i) {
        auto* throttle = h.toDriver.at<driver::ThrottleRequest>(i);
        ASSERT_NE(nullptr, throttle);
        EXPECT_NE(last, throttle->getData()) << "at " << i;
        last = throttle->getData();
    }
    EXPECT_EQ(0, last) << "left throttled";
    EXPECT_TRUE(h.connector.isIdle());
}

// The message-driven loop without broker: each step waits up to 100 ms for traffic, and wake-ups
// from another thread (the driver's router) cut that wait short. 300 steps against a stream of
// wake-ups end far sooner than the 30 s they would take waiting.
TEST(MqttConnectorThreadsTest, WakeUpsCutTheLoopStepShort) {
    mosqpp::lib_init();
    const int32_t closedPort = [] {
        connector::TcpServerSocket gone;
        EXPECT_TRUE(gone.open(0));
        return gone.getPort();
    }();
    ConnectorHarness h("p", closedPort);
    testing::IdleTask out(0);
    h.connector.setLoopQueue(out.getMessageQueue());
    base::Logger::_logLevel.store(base::Logger::ERROR);
    h.connector.initMqtt(60, 0);
    std::atomic<bool> looping{true};
    std::thread router([&] {
        while (looping.load()) {
            h.connector.wakeLoop();
            std::this_thread::yield();
        }
    });
    driver::RestRequest step;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) EXPECT_EQ(0, h.connector.send(&step));
    const auto took = std::chrono::steady_clock::now() - start;
    looping.store(false);
    router.join();
    base::Logger::_logLevel.store(base::Logger::DEBUG);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(301u, out.getMessageQueue()->getSize()) << "each step queues the next";
}

}  // namespace
}  // namespace tesk::runner
