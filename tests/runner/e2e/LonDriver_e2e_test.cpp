// The main job end to end. The value road over a real broker: the platform's documents go to the
// runner with the LON driver, a device of the stand-in's simulated network becomes a document, its
// NV values come to the platform and the platform's writes reach the device. The old replay: the
// standalone master plays the demo request file and the driver builds its network, channels and
// interface devices. In both MQTT variants the driver takes the platform's driver document and
// answers its commands under its id. Ctrl-C ends the runner with 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "E2eSupport.h"
#include "LonWorld.h"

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

// A value from the simulated device reaches the platform, and the platform's write reaches the
// device, through the broker, the runner, the driver, its local network interface and the
// stand-in's network.
TEST(RunnerLonDriverE2e, ValuesTravelBetweenThePlatformAndASimulatedDevice) {
    const std::string nid = "00D071000101";
    Broker broker;
    ASSERT_TRUE(broker.start());
    LonWorld world;
    ASSERT_TRUE(world.ready());
    Child runner;
    ASSERT_TRUE(world.startRunner(runner, broker, "tesk"));
    ASSERT_TRUE(runner.waitForOutput("connection to MQTT established", 20s)) << runner.output();
    Client platform("e2e-platform");
    ASSERT_TRUE(platform.connectTo(broker.port()));
    ASSERT_TRUE(platform.subscribeTo("e2e/response/#"));
    auto put = [&](const std::string& path, const std::string& body, int reqId = 0) {
        return platform.publishTo("e2e/request" + path, R"({"method":"PUT",)" +
                                                           (reqId > 0 ? R"("reqID":)" + std::to_string(reqId) + "," : "") +
                                                           R"("body":)" + body + "}");
    };
    ASSERT_TRUE(publishLonDriver(platform));
    ASSERT_TRUE(runner.waitForOutput("Device 'LON NI' is 'enabled'", 40s)) << runner.output();
    // The LON NI's channel, as the driver published it.
    Client::Received ni;
    ASSERT_TRUE(findPublished(platform, R"("label":"LON NI")", ni)) << runner.output();
    const std::string channel = jsonMember(ni.payload, "channel");
    ASSERT_FALSE(channel.empty()) << ni.payload;
    ASSERT_TRUE(put("/100", R"({"meta":{"id":100,"type":"/~/type/dev/LON","label":"sensor","uniqueId":")" + nid +
                                R"(","link":{"channel":")" + channel +
                                R"("},"address":{"domain":{"0":{"subnet":200,"nodeId":1}}}},"fb":{"fb0":{"dp":{)"
                                R"("nvoTemp":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p",)"
                                R"("direction":"out","handle":0,"pollRate":0.5}},)"
                                R"("nviSetpoint":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p",)"
                                R"("direction":"in","handle":1}}}}}})"));
    // The simulated device takes the address the driver gave it (as commissioning would).
    Client::Received address;
    ASSERT_TRUE(platform.waitFor("e2e/response/100/meta", R"("subnet":)", &address, 20s)) << runner.output();
    const std::string subnet = jsonMember(address.payload, "subnet");
    const std::string node = jsonMember(address.payload, "nodeId");
    std::string out;
    ASSERT_EQ(0, world.lonsim("config " + nid + " - " + subnet + " " + node, out)) << out;

    // A value of the device reaches the platform (the datapoint is polled every 0.5 s).
    const size_t before = platform.receivedCount();
    ASSERT_EQ(0, world.lonsim("set " + nid + " 0 09C4", out)) << out;
    Client::Received value;
    EXPECT_TRUE(platform.waitFor("e2e/response/100/fb/fb0/dp/nvoTemp/dat", R"("value":25.0)", &value, 2s, before))
        << runner.output();

    // The platform's write reaches the device. A successful request has no answer of its own
    // (only failures are answered with their reqID): the platform reads the value back.
    ASSERT_TRUE(platform.publishTo("e2e/request/100/fb/fb0/dp/nviSetpoint/dat/value",
                                   R"({"method":"PUT","reqID":4711,"body":21.5})"));
    bool written = false;
    for (int i = 0; i < 50 && !written; ++i) {
        written = world.lonsim("get " + nid + " 1", out) == 0 && out == "0866\n";
        if (!written) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(written) << out << runner.output();
    const size_t beforeRead = platform.receivedCount();
    ASSERT_TRUE(platform.publishTo("e2e/request/100/fb/fb0/dp/nviSetpoint/dat", R"({"method":"GET","reqID":4712})"));
    Client::Received answer;
    EXPECT_TRUE(platform.waitFor("e2e/response/100/fb/fb0/dp/nviSetpoint/dat", R"("value":21.5)", &answer, 10s,
                                 beforeRead))
        << runner.output();
    EXPECT_NE(std::string::npos, answer.payload.find(R"("status":200)")) << answer.payload;

    runner.signal(SIGINT);
    EXPECT_EQ(0, runner.wait(20s)) << runner.output();
}

// The platform gets a device's values without polling: the device's output is forwarded to a
// dynamic input of the gateway's own node, and the driver makes the forward a LON binding. The
// forward comes inside the device's create PUT, before the driver knows the device's table
// sizes (they come from the interface file of its program ID a second later): the binding is
// worked out again then. The device's own update of its output reaches the platform.
TEST(RunnerLonDriverE2e, AForwardInTheCreatePutBindsTheDeviceToTheGatewaysNode) {
    const std::string repo = std::string(TESK_TEST_DIR) + "/../../..";
    const std::string nid = "00D071000101";
    const std::string temp = "/~/type/value/LON/0000000000000000-0/SNVT_temp_p";
    Broker broker;
    ASSERT_TRUE(broker.start());
    LonWorld world;
    ASSERT_TRUE(world.ready());
    // The interface files of the sensor's and of the gateway node's program IDs.
    for (const char* sub : {"/res/type", "/res/type/dev", "/res/type/dev/LON", "/res/type/dev/LON/demo"})
        ASSERT_EQ(0, ::mkdir((world.dir() + sub).c_str(), 0700));
    for (const char* file : {"sensor.xif", "gateway.xif"})
        ASSERT_TRUE(copyFile(repo + "/scripts/demo/type/dev/LON/demo/" + file,
                             world.dir() + "/res/type/dev/LON/demo/" + file));
    Child runner;
    ASSERT_TRUE(world.startRunner(runner, broker, "tesk", {"--option", "bindingMessageDelayMs=200"}));
    ASSERT_TRUE(runner.waitForOutput("connection to MQTT established", 20s)) << runner.output();
    Client platform("e2e-platform");
    ASSERT_TRUE(platform.connectTo(broker.port()));
    ASSERT_TRUE(platform.subscribeTo("e2e/response/#"));
    auto put = [&](const std::string& path, const std::string& body) {
        return platform.publishTo("e2e/request" + path, R"({"method":"PUT","body":)" + body + "}");
    };
    ASSERT_TRUE(publishLonDriver(platform));
    ASSERT_TRUE(runner.waitForOutput("Device 'LON NI' is 'enabled'", 40s)) << runner.output();
    Client::Received ni;
    ASSERT_TRUE(findPublished(platform, R"("label":"LON NI")", ni)) << runner.output();
    const std::string channel = jsonMember(ni.payload, "channel");
    ASSERT_FALSE(channel.empty()) << ni.payload;

    // The gateway's own node, run by the driver on its host, with a dynamic input.
    ASSERT_TRUE(put("/90", R"({"meta":{"id":90,"type":"/~/type/dev/LON","label":"gateway",)"
                           R"("programId":"9FFFFF0500040402","link":{"host":"/~/20","channel":")" + channel +
                           R"("}},"fb":{"fb0":{"dp":{"nviTemp":{"cfg":{"type":"/~/type/dpCfg","valueType":")" + temp +
                           R"(","direction":"in","dynamicType":"dynamic","handle":0}}}}}})"));
    // The node's address, once the driver has given it one.
    std::string gatewaySubnet, gatewayNode;
    for (int i = 0; i < 200 && gatewayNode.empty(); ++i) {
        for (const Client::Received& r : platform.received())
            if (r.topic == "e2e/response/90/meta" && !jsonMember(r.payload, "nodeId").empty() &&
                jsonMember(r.payload, "nodeId") != "0") {
                gatewaySubnet = jsonMember(r.payload, "subnet");
                gatewayNode = jsonMember(r.payload, "nodeId");
            }
        if (gatewayNode.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(gatewayNode.empty()) << runner.output();

    // The device, its output forwarded to the gateway's input in the same PUT.
    const size_t beforeDevice = platform.receivedCount();
    ASSERT_TRUE(put("/100", R"({"meta":{"id":100,"type":"/~/type/dev/LON","label":"sensor","uniqueId":")" + nid +
                                R"(","programId":"9FFFFF0500040401","link":{"channel":")" + channel +
                                R"("},"address":{"domain":{"0":{"subnet":200,"nodeId":1}}}},"fb":{"fb0":{"dp":{)"
                                R"("nvoTemp":{"cfg":{"type":"/~/type/dpCfg","valueType":")" + temp +
                                R"(","direction":"out","handle":0,"forward":{"/dat/value":{)"
                                R"("/~/90/fb/fb0/dp/nviTemp/dat/value":{"propagate":"driver"}}}}}}}}})"));
    Client::Received address;
    ASSERT_TRUE(platform.waitFor("e2e/response/100/meta", R"("subnet":)", &address, 20s, beforeDevice))
        << runner.output();
    std::string out;
    ASSERT_EQ(0, world.lonsim("config " + nid + " - " + jsonMember(address.payload, "subnet") + " " +
                                  jsonMember(address.payload, "nodeId"),
                              out))
        << out;

    // The forward comes back as a binding: the connection names its address entry.
    Client::Received bound;
    ASSERT_TRUE(platform.waitFor("e2e/response/100/fb/fb0/dp/nvoTemp/cfg", R"("addressType":"subnet_node")", &bound,
                                 20s, beforeDevice))
        << runner.output();
    EXPECT_NE(std::string::npos, bound.payload.find(R"("addressIndex":0)")) << bound.payload;
    const std::string selector = jsonMember(bound.payload, "address");
    ASSERT_FALSE(selector.empty()) << bound.payload;
    EXPECT_LE(std::stoi(selector), 12287) << "a bound selector: " << bound.payload;

    // The device's tables: address entry 0 reaches the gateway's node, NV 0 sends on the selector
    // through it.
    const std::string nv0 = " nv0=" + selector + "/out/0/";
    const std::string address0 = " address0=1/" + gatewaySubnet + "/" + gatewayNode + "/";
    bool written = false;
    for (int i = 0; i < 100 && !written; ++i) {
        written = world.lonsim("dump " + nid, out) == 0 && out.find(nv0) != std::string::npos &&
                  out.find(address0) != std::string::npos;
        if (!written) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(written) << out << "\nwanted" << nv0 << " and" << address0;

    // The device sends its value on its own: it reaches the platform as the gateway's input.
    const size_t beforeUpdate = platform.receivedCount();
    ASSERT_EQ(0, world.lonsim("propagate " + nid + " 0 09C4", out)) << out;
    Client::Received value;
    EXPECT_TRUE(platform.waitFor("e2e/response/90/fb/fb0/dp/nviTemp/dat", R"("value":25.0)", &value, 10s,
                                 beforeUpdate))
        << runner.output();

    runner.signal(SIGINT);
    EXPECT_EQ(0, runner.wait(20s)) << runner.output();
}

}  // namespace
}  // namespace tesk::testing::e2e
