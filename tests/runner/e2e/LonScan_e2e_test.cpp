// A scan of the live device's channel through the real runner and a real broker, on networks whose
// domain is zero-length, one byte or six bytes long: when the scan is over the NI is in the
// network's domain again, so the live device's values reach the platform and the platform's writes
// reach the device as they did before the scan.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "E2eSupport.h"
#include "LonWorld.h"

namespace tesk::testing::e2e {
namespace {

struct NetworkDomain {
    const char* name;
    const char* domain;  // hex; empty: the zero-length domain
};

class RunnerLonScanE2e : public ::testing::TestWithParam<NetworkDomain> {};

std::string topic(const std::string& path) { return std::string(LonWorld::prefix) + "/response" + path; }

// The device's output set to raw reaches the platform, and the platform's setpoint reaches the
// device; what failed, empty when both did.
std::string roadFails(LonWorld& world, Client& platform, int raw, const std::string& setpoint, const std::string& hex) {
    char value[16];
    std::snprintf(value, sizeof value, "%04X", static_cast<unsigned>(raw));
    const size_t from = platform.receivedCount();
    if (!world.setOutput(value)) return "lonsim set failed";
    std::snprintf(value, sizeof value, "\"value\":%.1f", raw / 100.0);
    if (!platform.waitFor(LonWorld::outputTopic(), value, nullptr, 10s, from)) return std::string(value) + " not published";
    if (!platform.publishTo(std::string(LonWorld::prefix) + "/request/100/fb/fb0/dp/nviSetpoint/dat/value",
                            R"({"method":"PUT","reqID":7,"body":)" + setpoint + "}"))
        return "write not published";
    std::string out;
    for (int i = 0; i < 100; ++i) {
        if (world.lonsim("get " + std::string(LonWorld::nid) + " 1", out) == 0 && out == hex + "\n") return "";
        std::this_thread::sleep_for(100ms);
    }
    return "the device holds " + out + " instead of " + hex;
}

TEST_P(RunnerLonScanE2e, TheLiveDeviceAnswersAfterTheScanAsBefore) {
    LonWorld world;
    ASSERT_TRUE(world.ready());
    Broker broker;
    ASSERT_TRUE(broker.start());
    Child runner;
    ASSERT_TRUE(world.startRunner(runner, broker, "tesk",
                                  {"--option", "scanStepMs=20", "--option", "scanQueryTimerMs=64"}, "info"));
    ASSERT_TRUE(runner.waitForOutput("connection to MQTT established", 20s)) << runner.output();
    Client platform("scan-platform");
    ASSERT_TRUE(platform.connectTo(broker.port()));
    ASSERT_TRUE(platform.subscribeTo(topic("/#")));
    std::string failure;
    ASSERT_TRUE(world.setUpDevice(platform, "0.5", failure, GetParam().domain)) << failure << "\n" << runner.output();
    Client::Received ni;
    ASSERT_TRUE(findPublished(platform, R"("label":"LON NI")", ni));
    const std::string niId = jsonMember(ni.payload, "id");

    // The NI's own commissioning would set its domain again: the scan comes after it, as on a site.
    ASSERT_TRUE(platform.waitFor(topic("/cmd/" + niId + "/state/applicationState"), R"("processingState":"done")",
                                 nullptr, 30s))
        << runner.output();
    EXPECT_EQ("", roadFails(world, platform, 2000, "21.5", "0866")) << "before the scan\n" << runner.output();

    ASSERT_TRUE(platform.publishTo(std::string(LonWorld::prefix) + "/request/" + niId + "/fb/scanner",
                                   LonWorld::scannerBlock()));
    ASSERT_TRUE(platform.waitFor(topic("/" + niId + "/fb/scanner/dp/existing/dat"), R"("value")", nullptr, 10s))
        << runner.output();
    const size_t scanStart = platform.receivedCount();
    ASSERT_TRUE(platform.publishTo(std::string(LonWorld::prefix) + "/request/" + niId + "/fb/scanner/dp/scan/dat/value",
                                   R"({"method":"PUT","body":true})"));
    ASSERT_TRUE(platform.waitFor(topic("/" + niId + "/fb/scanner/dp/ready/dat"), R"("value":true)", nullptr, 60s, scanStart))
        << "the scan did not end\n" << runner.output();

    EXPECT_EQ("", roadFails(world, platform, 2100, "22.5", "08CA")) << "after the scan\n" << runner.output();

    runner.signal(SIGINT);
    EXPECT_EQ(0, runner.wait(20s)) << runner.output();
}

INSTANTIATE_TEST_SUITE_P(Domains, RunnerLonScanE2e,
                         ::testing::Values(NetworkDomain{"ZeroLength", ""}, NetworkDomain{"OneByte", "42"},
                                           NetworkDomain{"SixBytes", "A1B2C3D4E5F6"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesk::testing::e2e
