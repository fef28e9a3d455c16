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

std::string deviceDocument(int id, const std::string& label, const std::string& uniqueId, const std::string& channel,
                           int node) {
    return R"({"method":"PUT","body":{"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON","label":")" +
           label + R"(","uniqueId":")" + uniqueId + R"(","link":{"channel":")" + channel +
           R"("},"address":{"domain":{"0":{"subnet":200,"nodeId":)" + std::to_string(node) +
           R"(}}}},"fb":{"fb0":{"dp":{"nvoTemp":{"cfg":{"type":"/~/type/dpCfg",)"
           R"("valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p","direction":"out","handle":0}},)"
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
    void addMute(int first, int count, const std::string& channel) {
        for (int i = first; i < first + count; ++i) {
            char id[24];
            std::snprintf(id, sizeof id, "00D0710EEE%02X", static_cast<unsigned>(i & 0xFF));
            (void)put("/" + std::to_string(200 + i), deviceDocument(200 + i, "mute" + std::to_string(i), id, channel, 10 + i));
            // A commissioned device: its failed status query takes it offline.
            (void)put("/cmd/" + std::to_string(200 + i) + "/state/commission",
                      R"({"method":"PUT","body":{"processingState":"done","arg":{"desired":"commission"}}})");
        }
    }

    LonWorld world;
    Broker broker;
    Child runner;
    Client platform{"mute-platform"};
    bool ready = false;
};

TEST(RunnerLonMuteDevicesE2e, RequestsAndValuesKeepTheirPaceBesideTwentyMuteDevices) {
    MuteWorld w;
    ASSERT_TRUE(w.ready) << w.runner.output();
    std::string failure;
    ASSERT_TRUE(w.world.setUpDevice(w.platform, "0.5", failure)) << failure << "\n" << w.runner.output();
    std::string channel;
    std::string niId;
    for (const Client::Received& r : w.platform.received())
        if (r.payload.find(R"("label":"LON NI")") != std::string::npos && channel.empty()) {
            channel = jsonMember(r.payload, "channel");
            niId = jsonMember(r.payload, "id");
        }
    ASSERT_FALSE(channel.empty()) << w.runner.output();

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
    ASSERT_TRUE(w.world.putScanner(w.platform, niId));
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

}  // namespace
}  // namespace tesk::testing::e2e
