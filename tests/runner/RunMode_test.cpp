/*
 * Table-driven checks of how socket path, port and mode settings become a run mode and a broker
 * endpoint. The first test drives the address parser alone, the second takes a fresh Runner per
 * row through its setters and then initRunMode, and the last pins the mode names that the second
 * one also looks for in the log. Both table tests capture stdout, since part of what they expect
 * shows only in log lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/Runner.h"
#include "tesk/base/Logger.h"

namespace tesk::runner {
namespace {

TEST(AnalyzeMqttBrokerAddrTest, ReadsHostPortAndPath) {
    struct Case {
        const char* address;
        bool accepted;
        std::string host;
        int32_t port;
        std::string path;
        bool invalidPortLine;
    };
    // A port is read up to the first non-digit, so "12x" gives 12, while "abc" has no digits and
    // falls back to 1883 with a log line, as do 0 and 70000. A colon after the first slash belongs
    // to the path: "broker/p:9" keeps port 1883.
    const std::vector<Case> cases = {
        {"mqtt://broker", true, "broker", 1883, "", false},
        {"mqtt://broker:1884", true, "broker", 1884, "", false},
        {"mqtt://broker:1884/some/path", true, "broker", 1884, "/some/path", false},
        {"mqtt://broker/p:9", true, "broker", 1883, "/p:9", false},
        {"mqtt://broker:70000", true, "broker", 1883, "", true},
        {"mqtt://broker:0", true, "broker", 1883, "", true},
        {"mqtt://broker:abc", true, "broker", 1883, "", true},
        {"mqtt://broker:12x", true, "broker", 12, "", false},
        {"mqtt://broker:99999999999999999999", true, "broker", 1883, "", true},
        {"tcp://broker:1", false, "", 0, "", false},
        {"/tmp/socket", false, "", 0, "", false},
    };
    for (const Case& c : cases) {
        // Fresh for each row, with port 0, so an expected 1883 must have been written by the
        // parser.
        std::string host;
        int32_t port = 0;
        std::string path;
        ::testing::internal::CaptureStdout();
        const bool accepted = analyzeMqttBrokerAddr(c.address, host, port, path);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.accepted, accepted) << c.address;
        // Rejected rows end here; their host, port and path columns are never compared.
        if (!accepted) continue;
        EXPECT_EQ(c.host, host) << c.address;
        EXPECT_EQ(c.port, port) << c.address;
        EXPECT_EQ(c.path, path) << c.address;
        EXPECT_EQ(c.invalidPortLine, out.find("[analyzeMqttBrokerAddr] ignoring invalid port") != std::string::npos)
            << c.address;
    }
}

TEST(InitRunModeTest, SocketPathPortAndModeChooseTheRunMode) {
    struct Case {
        const char* name;
        std::string socket;
        int32_t port;
        std::string mode;
        Runner::RunMode runMode;
        int32_t finalPort;
        std::string host;
    };
    // A port option within range beats the address (1885 over 1884), but 70000 leaves 1884
    // standing. With an unknown mode name the result is standalone, yet host and port still come
    // from the address.
    const std::vector<Case> cases = {
        {"mqtt tesk default port", "mqtt://h", 0, "tesk", Runner::RM_MqttTesk, 1883, "h"},
        {"mqtt oribel", "mqtt://h:1884", 0, "oribel", Runner::RM_MqttOribel, 1884, "h"},
        {"port option wins", "mqtt://h:1884", 1885, "oribel", Runner::RM_MqttOribel, 1885, "h"},
        {"out of range port option loses", "mqtt://h:1884", 70000, "tesk", Runner::RM_MqttTesk, 1884, "h"},
        {"unknown mode name", "mqtt://h", 0, "foo", Runner::RM_Standalone, 1883, "h"},
        {"socket path", "/tmp/s", 0, "tesk", Runner::RM_Socket, 0, "127.0.0.1"},
        {"nothing", "", 0, "oribel", Runner::RM_Standalone, 0, "127.0.0.1"},
        {"port only", "", 5000, "oribel", Runner::RM_Tcp, 5000, "127.0.0.1"},
    };
    // The level is static, shared by all tests in the program. The lines searched for below are
    // expected even at ERROR.
    base::Logger::_logLevel.store(base::Logger::ERROR);
    for (const Case& c : cases) {
        Runner runner;
        runner.setSocketPath(c.socket);
        runner.setPort(c.port);
        runner.setMode(c.mode);
        runner.setMqttPrefix("pre");
        ::testing::internal::CaptureStdout();
        runner.initRunMode();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.runMode, runner.getRunMode()) << c.name;
        EXPECT_EQ(c.finalPort, runner.getPort()) << c.name;
        EXPECT_EQ(c.host, runner.getBrokerHost()) << c.name;
        // The closing newline pins the end of the path, so the rows with an empty path match only
        // an empty one.
        EXPECT_NE(std::string::npos, out.find("[Runner::initRunMode] got socket path: " + c.socket + "\n")) << out;
        EXPECT_NE(std::string::npos,
                  out.find(std::string("[Runner::initRunMode] run mode '") + Runner::runModeToString(c.runMode) + "'\n"))
            << out;
    }
    // Reached even after failed rows, because EXPECT macros do not leave the test.
    base::Logger::_logLevel.store(base::Logger::DEBUG);
}

TEST(RunModeTextTest, NamesEveryMode) {
    EXPECT_STREQ("standalone", Runner::runModeToString(Runner::RM_Standalone));
    EXPECT_STREQ("socket", Runner::runModeToString(Runner::RM_Socket));
    EXPECT_STREQ("TCP", Runner::runModeToString(Runner::RM_Tcp));
    EXPECT_STREQ("MQTT-Tesk", Runner::runModeToString(Runner::RM_MqttTesk));
    EXPECT_STREQ("MQTT-Oribel", Runner::runModeToString(Runner::RM_MqttOribel));
    // A value outside the named modes must still give a printable text.
    EXPECT_STREQ("unknown", Runner::runModeToString(static_cast<Runner::RunMode>(9)));
}

}  // namespace
}  // namespace tesk::runner
