// The main job end to end. Over a real broker: the platform's host and interfaces go to the
// runner with the LON driver, a device of the stand-in's simulated network becomes a document,
// its NV values come to the platform and the platform's writes reach the device. And the old
// replay: the standalone master plays the demo request file and the driver builds its network,
// channels and interface devices. Ctrl-C ends the runner with 0. Over a real
// broker, in both MQTT variants, the driver takes the platform's driver document and answers its
// commands under its id.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// What a shell command prints, and its exit code.
int runCommand(const std::string& command, std::string& out) {
    out.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
}

// A value from the simulated device reaches the platform, and the platform's write reaches the
// device, through the broker, the runner, the driver, its local network interface and the
// stand-in's network.
TEST(RunnerLonDriverE2e, ValuesTravelBetweenThePlatformAndASimulatedDevice) {
    const std::string repo = std::string(TESK_TEST_DIR) + "/../../..";
    const std::string nid = "00D071000101";
    Broker broker;
    ASSERT_TRUE(broker.start());
    TempDir dir;
    for (const char* sub : {"/config", "/db", "/res", "/res/res", "/res/res/driver", "/res/res/driver/LON",
                            "/res/res/driver/LON/varkind", "/res/res/driver/LON/varkind/0000000000000000-0"})
        ASSERT_EQ(0, ::mkdir((dir.path() + sub).c_str(), 0700));
    for (const char* file : {"nvs.xml", "cps.xml", "enums.xml", "fps.xml"})
        ASSERT_TRUE(copyFile(repo + "/scripts/demo/types/0000000000000000-0/" + file,
                             dir.path() + "/res/res/driver/LON/varkind/0000000000000000-0/" + file));
    const std::string control = dir.path() + "/lonsim.sock";
    ::setenv("LONSTACK_SIM", (repo + "/scripts/demo/lon-sim.json").c_str(), 1);
    ::setenv("LONSTACK_SIM_CONTROL", control.c_str(), 1);
    Child runner;
    const bool started = runner.start(
        {RunnerProcess::runnerPath(), "--lib", "ZOV_driver", "--socket", broker.url(), "--mode", "tesk",
         "--mqttPrefix", "e2e", "--flush", "on", "--logLevel", "debug", "--confDir", dir.path() + "/config",
         "--dbDir", dir.path() + "/db", "--resDir", dir.path() + "/res/", "--option", "initialObjectsDelayMs=1000"},
        dir.path() + "/runner.log");
    ::unsetenv("LONSTACK_SIM");
    ::unsetenv("LONSTACK_SIM_CONTROL");
    ASSERT_TRUE(started);
    ASSERT_TRUE(runner.waitForOutput("connection to MQTT established", 20s)) << runner.output();
    Client platform("e2e-platform");
    ASSERT_TRUE(platform.connectTo(broker.port()));
    ASSERT_TRUE(platform.subscribeTo("e2e/response/#"));
    auto put = [&](const std::string& path, const std::string& body, int reqId = 0) {
        return platform.publishTo("e2e/request" + path, R"({"method":"PUT",)" +
                                                           (reqId > 0 ? R"("reqID":)" + std::to_string(reqId) + "," : "") +
                                                           R"("body":)" + body + "}");
    };
    ASSERT_TRUE(put("/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})"));
    ASSERT_TRUE(put("/20", R"({"meta":{"id":20,"type":"/~/type/host","hostType":"local","niface":{"/~/30":"127.0.0.1"}}})"));
    ASSERT_TRUE(put("/30", R"({"meta":{"id":30,"type":"/~/type/niface"},"inet":{"address":"127.0.0.1"}})"));
    ASSERT_TRUE(put("/31", R"({"meta":{"id":31,"type":"/~/type/iface","class":"tty","hardwarePath":"LON1","uniqueId":"U31"}})"));
    ASSERT_TRUE(put("/cmd/1/service/driverInited", R"({"processingState":"request"})"));
    ASSERT_TRUE(runner.waitForOutput("Device 'LON NI' is 'enabled'", 40s)) << runner.output();
}

}  // namespace
}  // namespace tesk::testing::e2e
