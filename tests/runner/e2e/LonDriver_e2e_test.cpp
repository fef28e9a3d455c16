// The main job end to end: the runner loads the LON driver plug-in, its standalone master replays
// the demo request file (the platform's local host with its network interface on 127.0.0.1 and
// a LON interface on the simulated channel LON1), and the driver probes the interface and builds
// its network, channels and interface devices on it; Ctrl-C ends the runner with 0.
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

}  // namespace
}  // namespace tesk::testing::e2e
