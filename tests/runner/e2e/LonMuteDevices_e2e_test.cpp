// Devices of the platform whose Neuron IDs are on no segment of the network (switched off,
// unplugged, a wrong Neuron ID) beside a live device, through the real runner and a real broker:
// while the driver's checks and status queries of twenty mute devices wait for their time-outs,
// the platform's requests are answered and the live device's values reach the platform at their
// pace, also during a scan of the channel; the mute devices end as their failed status queries
// leave them; Ctrl-C ends the runner with 0 while their exchanges are out. The bounds are wide
// for a loaded machine, far below what one wait of a mute device takes (about 4 s); the figures
// come from bench/lon_mute_bench.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"

namespace tesk::testing::e2e {
namespace {

using Clock = std::chrono::steady_clock;

int runCommand(const std::string& command, std::string& out) {
    out.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string member(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    size_t at = json.find(marker);
    if (at == std::string::npos) return std::string();
    at += marker.size();
    if (at < json.size() && json[at] == '"') {
        const size_t end = json.find('"', at + 1);
        return end == std::string::npos ? std::string() : json.substr(at + 1, end - at - 1);
    }
    size_t end = at;
    while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
    return json.substr(at, end - at);
}

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
}

std::string deviceDocument(int id, const std::string& label, const std::string& uniqueId, const std::string& channel,
                           int node, bool polled) {
    return R"({"method":"PUT","body":{"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON","label":")" +
           label + R"(","uniqueId":")" + uniqueId + R"(","link":{"channel":")" + channel +
           R"("},"address":{"domain":{"0":{"subnet":200,"nodeId":)" + std::to_string(node) +
           R"(}}}},"fb":{"fb0":{"dp":{"nvoTemp":{"cfg":{"type":"/~/type/dpCfg",)"
           R"("valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p","direction":"out","handle":0)" +
           (polled ? R"(,"pollRate":0.5)" : "") + R"(}},)"
           R"("nviSetpoint":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p",)"
           R"("direction":"in","handle":1}}}}}}})";
}

struct MuteWorld {
    MuteWorld() {
        const std::string repo = std::string(TESK_TEST_DIR) + "/../../..";
        if (!broker.start()) return;
        for (const char* sub : {"/config", "/db", "/res", "/res/res", "/res/res/driver", "/res/res/driver/LON",
                                "/res/res/driver/LON/varkind", "/res/res/driver/LON/varkind/0000000000000000-0"})
            if (::mkdir((dir.path() + sub).c_str(), 0700) != 0) return;
        for (const char* file : {"nvs.xml", "cps.xml", "enums.xml", "fps.xml"})
            if (!copyFile(repo + "/scripts/demo/types/0000000000000000-0/" + file,
                          dir.path() + "/res/res/driver/LON/varkind/0000000000000000-0/" + file))
                return;
        control = dir.path() + "/lonsim.sock";
        ::setenv("LONSTACK_SIM", (repo + "/scripts/demo/lon-sim.json").c_str(), 1);
        ::setenv("LONSTACK_SIM_CONTROL", control.c_str(), 1);
        const bool started =
            runner.start({RunnerProcess::runnerPath(), "--lib", "ZOV_driver", "--socket", broker.url(), "--mode", "tesk",
                          "--mqttPrefix", "mute", "--flush", "on", "--logLevel", "info", "--confDir", dir.path() + "/config",
                          "--dbDir", dir.path() + "/db", "--resDir", dir.path() + "/res/", "--option",
                          "initialObjectsDelayMs=1000"},
                         dir.path() + "/runner.log");
        ::unsetenv("LONSTACK_SIM");
        ::unsetenv("LONSTACK_SIM_CONTROL");
        ready = started && runner.waitForOutput("connection to MQTT established", 20s) &&
                platform.connectTo(broker.port()) && platform.subscribeTo("mute/response/#");
    }
    bool put(const std::string& path, const std::string& payload) {
        return platform.publishTo("mute/request" + path, payload);
    }
    // A request that the driver answers, and its round trip; negative without an answer in 20 s.
    double roundTrip() {
        const size_t from = platform.receivedCount();
        const auto start = Clock::now();
        if (!put("/cmd/1/service/ping", R"({"method":"PUT","body":{"processingState":"request"}})")) return -1;
        if (!platform.waitFor("mute/response/cmd/1/service/ping", R"("processingState":"done")", nullptr, 20s, from))
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    // A new value of the live device, and how long until the platform has it; negative after 20 s.
    double valueTrip(int raw) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(raw & 0xFFFF));
        const size_t from = platform.receivedCount();
        const auto start = Clock::now();
        std::string out;
        if (runCommand(lonsim + "set 00D071000101 0 " + hex, out) != 0) return -1;
        for (size_t seen = from; Clock::now() - start < 20s; std::this_thread::sleep_for(5ms)) {
            const std::vector<Client::Received> received = platform.received();
            for (; seen < received.size(); ++seen) {
                const Client::Received& r = received[seen];
                const std::string value = member(r.payload, "value");
                if (r.topic == "mute/response/100/fb/fb0/dp/nvoTemp/dat" && !value.empty() &&
                    std::abs(std::strtod(value.c_str(), nullptr) - raw / 100.0) < 0.001)
                    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
        }
        return -1;
    }
    void addMute(int first, int count, const std::string& channel) {
        for (int i = first; i < first + count; ++i) {
            char id[24];
            std::snprintf(id, sizeof id, "00D0710EEE%02X", static_cast<unsigned>(i & 0xFF));
            (void)put("/" + std::to_string(200 + i), deviceDocument(200 + i, "mute" + std::to_string(i), id, channel, 10 + i, false));
            // A commissioned device: its failed status query takes it offline.
            (void)put("/cmd/" + std::to_string(200 + i) + "/state/commission",
                      R"({"method":"PUT","body":{"processingState":"done","arg":{"desired":"commission"}}})");
        }
    }

    Broker broker;
    TempDir dir;
    std::string control;
    std::string lonsim;
    Child runner;
    Client platform{"mute-platform"};
    bool ready = false;
};

TEST(RunnerLonMuteDevicesE2e, RequestsAndValuesKeepTheirPaceBesideTwentyMuteDevices) {
    MuteWorld w;
    ASSERT_TRUE(w.ready) << w.runner.output();
    w.lonsim = std::string(TESK_BINARY_DIR) + "/bin/lonsim --socket " + w.control + " ";
    ASSERT_TRUE(w.put("/1", R"({"method":"PUT","body":{"meta":{"id":1,"type":"/~/type/driver/LON"}}})"));
    ASSERT_TRUE(w.put("/20", R"({"method":"PUT","body":{"meta":{"id":20,"type":"/~/type/host","hostType":"local","niface":{"/~/30":"127.0.0.1"}}}})"));
    ASSERT_TRUE(w.put("/30", R"({"method":"PUT","body":{"meta":{"id":30,"type":"/~/type/niface"},"inet":{"address":"127.0.0.1"}}})"));
    ASSERT_TRUE(w.put("/31", R"({"method":"PUT","body":{"meta":{"id":31,"type":"/~/type/iface","class":"tty","hardwarePath":"LON1","uniqueId":"U31"}}})"));
    ASSERT_TRUE(w.put("/cmd/1/service/driverInited", R"({"method":"PUT","body":{"processingState":"request"}})"));
    ASSERT_TRUE(w.runner.waitForOutput("Device 'LON NI' is 'enabled'", 40s)) << w.runner.output();
    std::string channel;
    std::string niId;
    for (int i = 0; i < 100 && channel.empty(); ++i) {
        for (const Client::Received& r : w.platform.received())
            if (r.payload.find(R"("label":"LON NI")") != std::string::npos && channel.empty()) {
                channel = member(r.payload, "channel");
                niId = member(r.payload, "id");
            }
        if (channel.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(channel.empty()) << w.runner.output();
    ASSERT_TRUE(w.put("/100", deviceDocument(100, "sensor", "00D071000101", channel, 1, true)));
    Client::Received address;
    ASSERT_TRUE(w.platform.waitFor("mute/response/100/meta", R"("subnet":)", &address, 20s)) << w.runner.output();
    std::string out;
    ASSERT_EQ(0, runCommand(w.lonsim + "config 00D071000101 - " + member(address.payload, "subnet") + " " +
                                member(address.payload, "nodeId"),
                            out))
        << out;

    // Ten mute devices from the start, ten more while the first ones' checks are out.
    w.addMute(0, 10, channel);
    std::vector<double> requests;
    std::vector<double> values;
    int raw = 2000;
    auto measure = [&](int rounds, bool withValues) {
        for (int i = 0; i < rounds; ++i) {
            requests.push_back(w.roundTrip());
            if (withValues) values.push_back(w.valueTrip(++raw));
            std::this_thread::sleep_for(700ms);  // the new value stays longer than a poll period
        }
    };
    measure(4, true);
    w.addMute(10, 10, channel);
    measure(6, true);
    // A scan of the channel with the mute devices on it.
    ASSERT_FALSE(niId.empty());
    std::string dps;
    for (const char* name : {"scan", "executing", "ready", "error", "progress", "found", "existing", "blacklist",
                             "count", "population", "servicePinMessages", "autoMember", "unconfiguredOnly",
                             "zeroLengthDomain", "ownDomain", "ISIDRUMDomain", "createFromISIDRUM",
                             "createFromServicePin"})
        dps += std::string(dps.empty() ? "" : ",") + "\"" + name + R"(":{"cfg":{"type":"/~/type/dpCfg"},"dat":{}})";
    ASSERT_TRUE(w.put("/" + niId + "/fb/scanner",
                      R"({"method":"PUT","body":{"meta":{"type":"/~/type/fb/LON/scanner","label":"scanner"},"dp":{)" + dps + "}}}"));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(w.put("/" + niId + "/fb/scanner/dp/scan/dat/value", R"({"method":"PUT","body":true})"));
    // The framework leaves the channel's polls out while it is scanned: requests only.
    measure(6, false);
    EXPECT_TRUE(w.platform.waitFor("mute/response/" + niId + "/fb/scanner/dp/executing/dat", R"("value":true)"));
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_GE(requests[i], 0) << "request " << i << " unanswered";
        EXPECT_LT(requests[i], 1000) << "request " << i;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_GE(values[i], 0) << "value " << i << " never published";
        EXPECT_LT(values[i], 1500) << "value " << i << ": the poll period is 500 ms";
    }

    // A mute device's status query fails: it goes offline and its command says why.
    EXPECT_TRUE(w.platform.waitFor("mute/response/cmd/200/state/queryStatus", "Device does not respond!", nullptr, 60s))
        << w.runner.output();
    EXPECT_TRUE(w.platform.waitFor("mute/response/200/meta/status/offline", R"("body":true)", nullptr, 20s));

    const auto sigint = Clock::now();
    w.runner.signal(SIGINT);
    EXPECT_EQ(0, w.runner.wait(20s)) << w.runner.output();
    EXPECT_LT(Clock::now() - sigint, 3s) << "the exchanges out do not hold up the end";
}

}  // namespace
}  // namespace tesk::testing::e2e
