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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "LonWorld.h"

namespace tesk::testing::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A device document of the live device's kind; polled: its nvoTemp every 0.5 s.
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

std::string topic(const std::string& kind, const std::string& path) {
    return std::string(LonWorld::prefix) + "/" + kind + path;
}

struct MuteWorld {
    MuteWorld() {
        // Debug lines of twenty devices' time-outs would only slow the runner down.
        ready = world.ready() && broker.start() && world.startRunner(runner, broker, "tesk", {}, "info") &&
                runner.waitForOutput("connection to MQTT established", 20s) && platform.connectTo(broker.port()) &&
                platform.subscribeTo(topic("response", "/#"));
    }
    bool put(const std::string& path, const std::string& payload) { return platform.publishTo(topic("request", path), payload); }
    // A request that the driver answers, and its round trip; negative without an answer in 20 s.
    double roundTrip() {
        const size_t from = platform.receivedCount();
        const auto start = Clock::now();
        if (!put("/cmd/1/service/ping", R"({"method":"PUT","body":{"processingState":"request"}})")) return -1;
        if (!platform.waitFor(topic("response", "/cmd/1/service/ping"), R"("processingState":"done")", nullptr, 20s, from))
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    // A new value of the live device, and how long until the platform has it; negative after 20 s.
    double valueTrip(int raw) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(raw & 0xFFFF));
        const size_t from = platform.receivedCount();
        const auto start = Clock::now();
        if (!world.setOutput(hex)) return -1;
        for (size_t seen = from; Clock::now() - start < 20s; std::this_thread::sleep_for(5ms)) {
            const std::vector<Client::Received> received = platform.received();
            for (; seen < received.size(); ++seen) {
                const Client::Received& r = received[seen];
                const std::string value = jsonMember(r.payload, "value");
                if (r.topic == LonWorld::outputTopic() && !value.empty() &&
                    std::abs(std::strtod(value.c_str(), nullptr) - raw / 100.0) < 0.001)
                    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
        }
        return -1;
    }
    void addMute(int first, int count, const std::string& channel, bool polled = false) {
        for (int i = first; i < first + count; ++i) {
            char id[24];
            std::snprintf(id, sizeof id, "00D0710EEE%02X", static_cast<unsigned>(i & 0xFF));
            (void)put("/" + std::to_string(200 + i),
                      deviceDocument(200 + i, "mute" + std::to_string(i), id, channel, 10 + i, polled));
            // A commissioned device: its failed status query takes it offline.
            (void)put("/cmd/" + std::to_string(200 + i) + "/state/commission",
                      R"({"method":"PUT","body":{"processingState":"done","arg":{"desired":"commission"}}})");
        }
    }

    // The live device /100 polled every 0.5 s, then the NI's channel and document id.
    bool setUpLive(std::string& channel, std::string& niId, std::string& failure) {
        if (!world.setUpDevice(platform, "0.5", failure)) return false;
        for (const Client::Received& r : platform.received())
            if (r.payload.find(R"("label":"LON NI")") != std::string::npos && channel.empty()) {
                channel = jsonMember(r.payload, "channel");
                niId = jsonMember(r.payload, "id");
            }
        if (channel.empty()) failure = "no channel of the LON NI";
        return !channel.empty();
    }
    // When each message received so far was first seen: look() every few milliseconds.
    void look() {
        for (size_t n = platform.receivedCount(); seenAt.size() < n;) seenAt.push_back(Clock::now());
    }

    LonWorld world;
    Broker broker;
    Child runner;
    Client platform{"mute-platform"};
    std::vector<Clock::time_point> seenAt;
    bool ready = false;
};

// The world with its live device, the NI's channel and document id.
struct RunnerLonMuteDevicesE2e : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(w.ready) << w.runner.output();
        std::string failure;
        ASSERT_TRUE(w.setUpLive(channel, niId, failure)) << failure << "\n" << w.runner.output();
    }

    MuteWorld w;
    std::string channel;
    std::string niId;
};

TEST_F(RunnerLonMuteDevicesE2e, RequestsAndValuesKeepTheirPaceBesideTwentyMuteDevices) {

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
    ASSERT_TRUE(w.put("/" + niId + "/fb/scanner", LonWorld::scannerBlock()));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(w.put("/" + niId + "/fb/scanner/dp/scan/dat/value", R"({"method":"PUT","body":true})"));
    // The framework leaves the channel's polls out while it is scanned: requests only.
    measure(6, false);
    EXPECT_TRUE(w.platform.waitFor(topic("response", "/" + niId + "/fb/scanner/dp/executing/dat"), R"("value":true)"));
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_GE(requests[i], 0) << "request " << i << " unanswered";
        EXPECT_LT(requests[i], 1000) << "request " << i;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_GE(values[i], 0) << "value " << i << " never published";
        EXPECT_LT(values[i], 1500) << "value " << i << ": the poll period is 500 ms";
    }

    // A mute device's status query fails: it goes offline and its command says why.
    EXPECT_TRUE(w.platform.waitFor(topic("response", "/cmd/200/state/queryStatus"), "Device does not respond!", nullptr, 60s))
        << w.runner.output();
    EXPECT_TRUE(w.platform.waitFor(topic("response", "/200/meta/status/offline"), R"("body":true)", nullptr, 20s));

    const auto sigint = Clock::now();
    w.runner.signal(SIGINT);
    EXPECT_EQ(0, w.runner.wait(20s)) << w.runner.output();
    EXPECT_LT(Clock::now() - sigint, 3s) << "the exchanges out do not hold up the end";
}

// Twenty mute devices whose outputs are polled as the live one's, made while the road runs (a
// gateway that starts with part of the building switched off): every new value of the live
// device reaches the platform at its pace, and its state command "queryStatus" is not held
// behind the mute devices' own checks. The live device's values are counted one by one at the
// platform; each stays 1.5 s, three poll periods.
TEST_F(RunnerLonMuteDevicesE2e, LiveValuesAndCommandsKeepTheirPaceBesideTwentyPolledMuteDevicesMadeWhileRunning) {
    const std::string queryTopic = topic("response", "/cmd/100/state/queryStatus");
    const char* const request = R"({"method":"PUT","body":{"processingState":"request"}})";
    // A state command waits for the device's next command pass, up to 5 s, when alone.
    auto start = Clock::now();
    size_t from = w.platform.receivedCount();
    ASSERT_TRUE(w.put("/cmd/100/state/queryStatus", request));
    ASSERT_TRUE(w.platform.waitFor(queryTopic, R"("processingState":"done")", nullptr, 30s, from)) << w.runner.output();
    const double alone = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    w.look();
    w.addMute(0, 20, channel, true);
    struct Set {
        int raw;
        Clock::time_point at;
    };
    std::vector<Set> sets;
    std::vector<double> commands;  // each state command's time, one asked after the other
    bool commandOut = false;
    size_t commandFrom = 0;
    Clock::time_point commandAt;
    const auto window = Clock::now();
    for (int raw = 3000; Clock::now() - window < 40s || commandOut;) {
        w.look();
        const std::vector<Client::Received> received = w.platform.received();
        if (commandOut) {
            for (size_t i = commandFrom; i < w.seenAt.size(); ++i)
                if (received[i].topic == queryTopic &&
                    received[i].payload.find(R"("processingState":"done")") != std::string::npos) {
                    commands.push_back(std::chrono::duration<double, std::milli>(w.seenAt[i] - commandAt).count());
                    commandOut = false;
                    break;
                }
            ASSERT_LT(Clock::now() - commandAt, 90s) << "queryStatus not done";
        } else if (Clock::now() - window < 40s) {
            commandFrom = w.seenAt.size();
            commandAt = Clock::now();
            ASSERT_TRUE(w.put("/cmd/100/state/queryStatus", request));
            commandOut = true;
        }
        if (Clock::now() - window < 40s && (sets.empty() || Clock::now() - sets.back().at >= 1500ms)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(++raw));
            sets.push_back({raw, Clock::now()});
            ASSERT_TRUE(w.world.setOutput(hex));
        }
        std::this_thread::sleep_for(5ms);
    }
    for (const auto end = Clock::now() + 2s; Clock::now() < end; std::this_thread::sleep_for(5ms)) w.look();

    const std::vector<Client::Received> received = w.platform.received();
    for (const Set& set : sets) {
        double latency = -1;
        for (size_t i = 0; i < w.seenAt.size() && latency < 0; ++i) {
            const std::string value = jsonMember(received[i].payload, "value");
            if (received[i].topic == LonWorld::outputTopic() && w.seenAt[i] >= set.at && !value.empty() &&
                std::abs(std::strtod(value.c_str(), nullptr) - set.raw / 100.0) < 0.001)
                latency = std::chrono::duration<double, std::milli>(w.seenAt[i] - set.at).count();
        }
        EXPECT_GE(latency, 0) << "value " << set.raw << " never published";
        EXPECT_LT(latency, 1500) << "value " << set.raw << ": the poll period is 500 ms";
    }
    ASSERT_FALSE(commands.empty());
    for (size_t i = 0; i < commands.size(); ++i)
        EXPECT_LT(commands[i], 2 * std::max(alone, 5000.0) + 5000) << "queryStatus " << i << " (alone " << alone << " ms)";

    w.runner.signal(SIGINT);
    EXPECT_EQ(0, w.runner.wait(20s)) << w.runner.output();
}

}  // namespace
}  // namespace tesk::testing::e2e
