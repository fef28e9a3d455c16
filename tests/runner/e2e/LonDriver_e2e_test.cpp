// The main job end to end: the runner loads the LON driver plug-in, its standalone master replays
// the demo request file (the platform's local host with its network interface on 127.0.0.1 and
// a LON interface on the simulated channel LON1), and the driver probes the interface and builds
// its network, channels and interface devices on it; Ctrl-C ends the runner with 0. Over a real
// broker, in both MQTT variants, the driver takes the platform's driver document and answers its
// commands under its id.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "E2eSupport.h"

namespace tesk::testing::e2e {
namespace {

TEST(RunnerLonDriverE2e, StartsOnTheSimulatedDefaultChannel) {
    TempDir dir;
    for (const char* sub : {"/config", "/db", "/res"}) ASSERT_EQ(0, ::mkdir((dir.path() + sub).c_str(), 0700));
    const std::string requests = std::string(TESK_TEST_DIR) + "/../../../scripts/demo/lon-standalone.json";
    Child runner;
    ASSERT_TRUE(runner.start({RunnerProcess::runnerPath(), "--lib", "ZOV_driver", "--flush", "on", "--logLevel", "debug",
                              "--cfgFile", requests, "--confDir", dir.path() + "/config", "--dbDir",
                              dir.path() + "/db", "--resDir", dir.path() + "/res"},
                             dir.path() + "/runner.log"));
    // The driver looks for its initial objects 10 s after it is initialised.
    ASSERT_TRUE(runner.waitForOutput("Device 'LON NI' is 'enabled'", 40s)) << runner.output();
    const std::string out = runner.output();
    EXPECT_NE(std::string::npos, out.find("Load library: ZOV_driver")) << out;
    EXPECT_NE(std::string::npos, out.find("Driver initialization complete")) << out;
    EXPECT_NE(std::string::npos, out.find("create new channel: SubType: FTT, ifaceLink: /~/31")) << out;
    // The IP channel's network interface address is the loopback interface's.
    EXPECT_NE(std::string::npos, out.find("[DriverChannel::onIfaceChanged] 'lo' Enter")) << out;
    // "LON NI" is the driver's own network interface, with the first subnet/node of the network.
    EXPECT_NE(std::string::npos, out.find("[LonNI::LonNI] CTOR")) << out;
    EXPECT_NE(std::string::npos, out.find("set new Subnet/Node: 200/120 for Device: LON NI")) << out;

    runner.signal(SIGINT);
    EXPECT_EQ(0, runner.wait(20s)) << runner.output();
}

struct Variant {
    const char* name;
    const char* mode;
};

class RunnerLonDriverMqtt : public ::testing::TestWithParam<Variant> {};

// MQTT-Oribel marks the driver initialised as soon as its database task is ready, before the
// platform has sent the driver document; that document must still become the driver's own.
TEST_P(RunnerLonDriverMqtt, TakesThePlatformsDriverDocumentAndAnswersItsCommands) {
    Broker broker;
    ASSERT_TRUE(broker.start()) << "mosquitto did not start";
    Client watcher("watcher");
    ASSERT_TRUE(watcher.connectTo(broker.port()));
    ASSERT_TRUE(watcher.subscribeTo("p/response/#"));
    RunnerProcess runner("ZOV_driver");
    for (const char* sub : {"/config", "/db", "/res"}) ASSERT_EQ(0, ::mkdir((runner.dir() + sub).c_str(), 0700));
    ASSERT_TRUE(runner.start({"--socket", broker.url(), "--mode", GetParam().mode, "--mqttPrefix", "p", "--logLevel",
                              "info", "--confDir", runner.dir() + "/config", "--dbDir", runner.dir() + "/db",
                              "--resDir", runner.dir() + "/res"}));
    ASSERT_TRUE(runner.waitConnected()) << runner.child().output();
    if (std::string(GetParam().mode) == "oribel") {
        ASSERT_TRUE(watcher.waitFor("p/response/about", "\"productName\"")) << runner.child().output();
    }

    Client platform("platform");
    ASSERT_TRUE(platform.connectTo(broker.port()));
    ASSERT_TRUE(platform.publishTo("p/request/1",
                                   R"({"method":"PUT","reqID":1,"body":{"meta":{"id":1,"type":"/~/type/driver/zov/lon"}}})"));
    ASSERT_TRUE(platform.publishTo("p/request/cmd/1/service/ping",
                                   R"({"method":"PUT","reqID":2,"body":{"processingState":"request"}})"));
    Client::Received answer;
    EXPECT_TRUE(watcher.waitFor("p/response/cmd/1/service/ping", "\"processingState\":\"done\"", &answer))
        << runner.child().output();
    for (const Client::Received& received : watcher.received()) {
        EXPECT_EQ(std::string::npos, received.topic.find("cmd//")) << received.topic;
    }
    EXPECT_EQ(0, runner.child().countInOutput("Command has no master doc")) << runner.child().output();

    runner.child().signal(SIGINT);
    EXPECT_EQ(0, runner.child().wait(20s)) << runner.child().output();
}

INSTANTIATE_TEST_SUITE_P(BothVariants, RunnerLonDriverMqtt,
                         ::testing::Values(Variant{"tesk", "tesk"}, Variant{"oribel", "oribel"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesk::testing::e2e
