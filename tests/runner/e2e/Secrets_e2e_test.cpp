// Keys and passwords travel to the platform and nowhere else: through the real runner and a
// real broker, at a log level that shows every request, a distinctive key per road is looked for
// afterwards in the whole log and, in MQTT-Oribel, in every file of the database directory
// (journals included). The platform must still receive what it is sent.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "LonWorld.h"

namespace tesk::testing::e2e {
namespace {

namespace fs = std::filesystem;

// The files of dir that hold text.
std::vector<std::string> filesHolding(const std::string& dir, const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
}

// The document id ("-7") of the first published document whose payload holds text; empty when
// none.
std::string publishedId(Client& platform, const std::string& text) {
    Client::Received found;
    if (!findPublished(platform, text, found, 40s)) return std::string();
    const std::string url = jsonMember(found.payload, "url");  // "/~/<id>" or "/~/<id>/meta"
    if (url.size() < 4 || url.compare(0, 3, "/~/") != 0) return std::string();
    return url.substr(3, url.find('/', 3) - 3);
}

// The LON driver in MQTT-Oribel, where it publishes what it is sent: a network key given as a
// member of the network's document, keys written as fragments whose URL names them (the
// network's, a device's and the served channel's datapoint value), and the channel key the
// driver publishes itself from the scanner's datapoint. A request is taken in order, so the
// device's key, which comes back to nobody, is handled once the request after it is answered.
TEST(RunnerSecretsE2e, LonKeysReachThePlatformAndNoLogOrStoredDocument) {
    const std::string memberKey = "5EC2E7A1000000000000000000000001";
    const std::string networkKey = "5EC2E7A2000000000000000000000002";
    const std::string deviceKey = "5EC2E7A3000000000000000000000003";
    const std::string fragmentKey = "5EC2E7A4000000000000000000000004";
    const std::string outgoingKey = "5EC2E7A5000000000000000000000005";
    Broker broker;
    ASSERT_TRUE(broker.start());
    LonWorld world;
    ASSERT_TRUE(world.ready());
    Child runner;
    ASSERT_TRUE(world.startRunner(runner, broker, "oribel"));
    ASSERT_TRUE(runner.waitForOutput("connection to MQTT established", 20s)) << runner.output();
    Client platform("e2e-platform");
    ASSERT_TRUE(platform.connectTo(broker.port()));
    ASSERT_TRUE(platform.subscribeTo(std::string(LonWorld::prefix) + "/response/#"));
    auto put = [&](const std::string& path, const std::string& body) {
        return platform.publishTo(std::string(LonWorld::prefix) + "/request" + path,
                                  R"({"method":"PUT","reqID":7,"body":)" + body + "}");
    };
    auto response = [&](const std::string& path) { return std::string(LonWorld::prefix) + "/response" + path; };
    ASSERT_TRUE(publishLonDriver(platform));
    ASSERT_TRUE(runner.waitForOutput("Device 'LON NI' is 'enabled'", 40s)) << runner.output();
    const std::string ni = publishedId(platform, R"("label":"LON NI")");
    const std::string network = publishedId(platform, R"("type":"/~/type/network/LON")");
    ASSERT_FALSE(ni.empty()) << runner.output();
    ASSERT_FALSE(network.empty()) << runner.output();

    // The served channel's scanner; left disabled, so no LonTalk/IP port is taken.
    ASSERT_TRUE(put("/" + ni + "/fb/cfgsrv",
                    R"({"meta":{"type":"/~/type/fb/LON/configServerScanner","label":"cfgsrv"},"dp":{)"
                    R"("enable":{"cfg":{},"dat":{"value":false}},"authentication":{"cfg":{},"dat":{"value":true}},)"
                    R"("authenticationKey":{"cfg":{},"dat":{"value":")" +
                        outgoingKey + R"("}}}})"));
    const std::string keyDat = "/" + ni + "/fb/cfgsrv/dp/authenticationKey/dat";
    EXPECT_TRUE(platform.waitFor(response(keyDat), outgoingKey, nullptr, 20s)) << runner.output();

    ASSERT_TRUE(put("/" + network + "/meta",
                    R"({"id":)" + network +
                        R"(,"type":"/~/type/network/LON","label":"LON","networkManagementService":"standalone",)"
                        R"("networkManagementMode":"onnet","authenticationKey":")" +
                        memberKey + R"("})"));
    EXPECT_TRUE(platform.waitFor(response("/" + network + "/meta"), memberKey, nullptr, 20s)) << runner.output();
    ASSERT_TRUE(put("/" + network + "/meta/authenticationKey", "\"" + networkKey + "\""));
    EXPECT_TRUE(platform.waitFor(response("/" + network + "/meta"), networkKey, nullptr, 20s)) << runner.output();
    ASSERT_TRUE(put("/" + ni + "/meta/authenticationKey", "\"" + deviceKey + "\""));
    ASSERT_TRUE(put(keyDat + "/value", "\"" + fragmentKey + "\""));
    EXPECT_TRUE(platform.waitFor(response(keyDat), fragmentKey, nullptr, 20s)) << runner.output();

    runner.signal(SIGINT);
    ASSERT_EQ(0, runner.wait(20s)) << runner.output();
    const std::string log = runner.output();
    // The requests were logged, with what they carry masked.
    EXPECT_NE(std::string::npos, log.find("[MqttConnector::on_message] Request: {\"method\":\"PUT\",\"url\":\"/~/" + ni +
                                          "/fb/cfgsrv/dp/authenticationKey/dat/value\",\"reqID\":7,\"body\":\"***\"}"))
        << log;
    EXPECT_NE(std::string::npos, log.find("\"url\":\"/~" + keyDat + "\",\"body\":\"***\"")) << log;
    for (const std::string& key : {memberKey, networkKey, deviceKey, fragmentKey, outgoingKey}) {
        EXPECT_EQ(std::string::npos, log.find(key)) << key << " in the log";
        EXPECT_EQ("", joined(filesHolding(world.dbDir(), key))) << key << " in the store";
    }
}

class RunnerSecretsEchoE2e : public ::testing::TestWithParam<const char*> {};

// The echo plug-in answers with what it was sent, so every secret-bearing fragment URL makes the
// round trip through the runner's own in and out roads, in both MQTT variants, at the most
// verbose level.
TEST_P(RunnerSecretsEchoE2e, FragmentsWhoseUrlNamesASecretStayOutOfLogAndStore) {
    const std::vector<std::string> paths = {
        "/40/meta/authenticationKey",
        "/40/fb/cfgsrv/dp/authenticationKey/dat/value",
        "/40/fb/cfgsrv/dp/authentication%4Bey/dat",
        "/100/meta/properties/ipAuthKey",
        "/100/meta/properties/rniAuthKey",
        "/100/meta/properties/initialAuthenticationKey",
        "/7/meta/credentials/password",
        "/100/cmd/authenticate/arg/password",
    };
    Broker broker;
    ASSERT_TRUE(broker.start());
    Client platform("platform");
    ASSERT_TRUE(platform.connectTo(broker.port()));
    ASSERT_TRUE(platform.subscribeTo("p/response/#"));
    RunnerProcess runner;
    const std::string dbDir = runner.dir() + "/db";
    ASSERT_TRUE(runner.start({"--socket", broker.url(), "--mode", GetParam(), "--mqttPrefix", "p", "--dbDir", dbDir,
                              "--logLevel", "trace2"}));
    ASSERT_TRUE(runner.waitConnected()) << runner.child().output();
    std::vector<std::string> keys;
    for (size_t i = 0; i < paths.size(); ++i) {
        keys.push_back("E40C" + std::to_string(1000 + i) + "FEEDFACE");
        const std::string body = i % 2 == 0 ? "\"" + keys.back() + "\"" : R"({"value":")" + keys.back() + "\"}";
        ASSERT_TRUE(platform.publishTo("p/request" + paths[i],
                                       R"({"method":"PUT","reqID":)" + std::to_string(i + 1) + R"(,"body":)" + body + "}"));
        EXPECT_TRUE(platform.waitFor("p/response" + paths[i], keys.back())) << paths[i] << runner.child().output();
    }

    runner.child().signal(SIGINT);
    ASSERT_EQ(0, runner.child().wait(15s)) << runner.child().output();
    const std::string log = runner.child().output();
    EXPECT_NE(std::string::npos, log.find(R"("url":"/~/100/cmd/authenticate/arg/password","reqID":8,"body":"***")"))
        << log;
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(std::string::npos, log.find(keys[i])) << paths[i] << " in the log";
        EXPECT_EQ("", joined(filesHolding(dbDir, keys[i]))) << paths[i] << " in the store";
    }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, RunnerSecretsEchoE2e, ::testing::Values("tesk", "oribel"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tesk::testing::e2e
