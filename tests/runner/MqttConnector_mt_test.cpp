#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RunnerFakes.h"
#include "runner/MqttConnector.h"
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

}  // namespace
}  // namespace tesk::runner
