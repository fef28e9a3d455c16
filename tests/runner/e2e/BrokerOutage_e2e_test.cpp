// What the platform gets of the values read while the broker is away, in MQTT-Oribel: the runner
// with the LON driver reads a simulated device's output, the broker goes away, the value changes,
// and every value the runner published is counted at the platform's subscriber. The broker keeps
// its sessions across a restart and the platform's session is persistent, so that whatever the
// broker takes is delivered to the subscriber.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "LonWorld.h"

namespace tesk::testing::e2e {
namespace {

// The "lastUpdate" of every nvoTemp value the runner handed its MQTT client, from `from` on in
// its log, in the order it did.
std::vector<std::string> sentOutputs(const Child& runner, size_t from = 0) {
    std::vector<std::string> out;
    std::istringstream lines(runner.output().substr(from));
    std::string line;
    while (std::getline(lines, line))
        if (line.find("[MqttConnector::send] {") != std::string::npos &&
            line.find("/~/100/fb/fb0/dp/nvoTemp/dat\"") != std::string::npos)
            out.push_back(jsonMember(line, "lastUpdate"));
    return out;
}

// The nvoTemp values the runner's store took, from `from` on in its log.
int keptOutputs(const Child& runner, size_t from) {
    const std::string out = runner.output();
    const std::string line = "kept: /~/100/fb/fb0/dp/nvoTemp/dat\n";
    int n = 0;
    for (size_t at = out.find(line, from); at != std::string::npos; at = out.find(line, at + line.size())) ++n;
    return n;
}

// The "lastUpdate" and "value" of every nvoTemp value the platform received, in arrival order.
struct Arrived {
    std::vector<std::string> lastUpdates;
    std::vector<std::string> values;
};
Arrived arrivedOutputs(Client& platform) {
    Arrived arrived;
    for (const Client::Received& r : platform.received())
        if (r.topic == LonWorld::outputTopic()) {
            arrived.lastUpdates.push_back(jsonMember(r.payload, "lastUpdate"));
            arrived.values.push_back(jsonMember(r.payload, "value"));
        }
    return arrived;
}

// Waits until every value of sent has arrived; false after the timeout.
bool waitArrived(Client& platform, const std::vector<std::string>& sent, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const std::vector<std::string> got = arrivedOutputs(platform).lastUpdates;
        const std::set<std::string> have(got.begin(), got.end());
        bool all = true;
        for (const std::string& s : sent) all = all && have.count(s) == 1;
        if (all) return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Each value sent arrived as often as it was sent (once, unless the driver sent the same twice),
// in the order it was read (the times are of one format, so their texts sort as the times do);
// the values named are among them.
void expectInOrderEachOnce(const Arrived& arrived, const std::vector<std::string>& sent,
                           const std::vector<std::string>& values) {
    for (size_t i = 1; i < arrived.lastUpdates.size(); ++i)
        EXPECT_LE(arrived.lastUpdates[i - 1], arrived.lastUpdates[i]) << "arrival " << i;
    std::map<std::string, int> sentCount;
    std::map<std::string, int> arrivedCount;
    for (const std::string& s : sent) ++sentCount[s];
    for (const std::string& a : arrived.lastUpdates) ++arrivedCount[a];
    for (const auto& [lastUpdate, count] : sentCount)
        EXPECT_EQ(count, arrivedCount[lastUpdate]) << "value read at " << lastUpdate;
    for (const std::string& value : values) {
        bool seen = false;
        for (const std::string& v : arrived.values) seen = seen || v == value;
        EXPECT_TRUE(seen) << value << " never arrived";
    }
}

// The runner, the world and the platform up to a first value of the device's output, polled every
// second; then the broker is stopped between two polls, so that no publication is on its way.
struct Outage {
    bool start(const std::vector<std::string>& runnerArgs, std::string& failure) {
        broker.setPersistent(true);
        if (!world.ready() || !broker.start() || !platform.connectTo(broker.port()) ||
            !platform.subscribeTo(std::string(LonWorld::prefix) + "/response/#")) {
            failure = "no world, broker or platform";
            return false;
        }
        if (!world.startRunner(runner, broker, "oribel", runnerArgs) ||
            !runner.waitForOutput("connection to MQTT established", 20s)) {
            failure = "the runner did not connect";
            return false;
        }
        return world.setUpDevice(platform, "1", failure);
    }
    // Stops the broker just after a value arrived; the offset of the runner's log from then on.
    size_t stopBroker() {
        const size_t from = platform.receivedCount();
        (void)platform.waitFor(LonWorld::outputTopic(), R"("value":)", nullptr, 10s, from);
        std::this_thread::sleep_for(300ms);
        broker.stop();
        return runner.output().size();
    }
    // Changes the output while the broker is away and waits until a poll read each value and
    // the runner's store took it.
    bool changeOutput(const std::vector<std::pair<std::string, std::string>>& changes, size_t from) {
        for (const auto& change : changes) {
            const int before = keptOutputs(runner, from);
            const std::string raw = "value=\"" + change.first.substr(0, 2) + " " + change.first.substr(2, 2) + "\"";
            if (!world.setOutput(change.first) || !runner.waitForOutput(raw, 20s, from)) return false;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (keptOutputs(runner, from) <= before) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::sleep_for(20ms);
            }
        }
        return true;
    }

    LonWorld world;
    Broker broker;
    Client platform{"platform", false};
    Child runner;
};

const std::vector<std::pair<std::string, std::string>> kChanges = {
    {"0100", "2.56"}, {"0200", "5.12"}, {"0300", "7.68"}};

struct LoopMode {
    const char* name;
    const char* threading;
};

class BrokerOutage : public ::testing::TestWithParam<LoopMode> {};

// Three changes while the broker is away all reach the platform once it is back: in order, each
// once, with the time they were read; and so does every other value the runner published.
TEST_P(BrokerOutage, ValuesReadWhileTheBrokerIsAwayArriveInOrderEachOnce) {
    Outage o;
    std::string failure;
    ASSERT_TRUE(o.start({"--mqttThreading", GetParam().threading}, failure)) << failure << o.runner.output();
    const size_t from = o.stopBroker();
    ASSERT_TRUE(o.changeOutput(kChanges, from)) << o.runner.output().substr(from);
    ASSERT_TRUE(o.broker.start());
    // What the store kept meanwhile leaves once the broker is back: then every value the runner
    // handed its client is in its log.
    ASSERT_TRUE(o.runner.waitForOutput(R"("value":7.68})", 60s, from)) << o.runner.output().substr(from);
    const std::vector<std::string> sent = sentOutputs(o.runner);
    EXPECT_TRUE(waitArrived(o.platform, sent, 60s))
        << arrivedOutputs(o.platform).lastUpdates.size() << " of " << sent.size() << " arrived";
    expectInOrderEachOnce(arrivedOutputs(o.platform), sent, {"2.56", "5.12", "7.68"});
    EXPECT_GE(sentOutputs(o.runner, from).size(), 3u);
    o.runner.signal(SIGINT);
    EXPECT_EQ(0, o.runner.wait(20s)) << o.runner.output();
}

INSTANTIATE_TEST_SUITE_P(BothLoops, BrokerOutage,
                         ::testing::Values(LoopMode{"libraryThread", "true"}, LoopMode{"messageDriven", "false"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the runner kept but could not publish before it was killed goes out after its next start on
// the same database directory: in order, each once, with the time it was read.
TEST(BrokerOutageRestart, RequestsKeptWhenKilledArePublishedAfterTheNextStart) {
    Outage o;
    std::string failure;
    ASSERT_TRUE(o.start({}, failure)) << failure << o.runner.output();
    const size_t from = o.stopBroker();
    ASSERT_TRUE(o.changeOutput({kChanges[0], kChanges[1]}, from)) << o.runner.output().substr(from);
    o.runner.signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, o.runner.wait(10s));
    std::vector<std::string> sent = sentOutputs(o.runner);
    const int kept = keptOutputs(o.runner, from);
    ASSERT_GE(kept, 2);

    ASSERT_TRUE(o.broker.start());
    Child again;
    ASSERT_TRUE(o.world.startRunner(again, o.broker, "oribel"));
    ASSERT_TRUE(again.waitForOutput(R"("value":5.12})", 60s)) << again.output();
    for (const std::string& lastUpdate : sentOutputs(again)) sent.push_back(lastUpdate);
    EXPECT_TRUE(waitArrived(o.platform, sent, 60s))
        << arrivedOutputs(o.platform).lastUpdates.size() << " of " << sent.size() << " arrived\n"
        << again.output();
    expectInOrderEachOnce(arrivedOutputs(o.platform), sent, {"2.56", "5.12"});
    const std::string out = again.output();
    const std::string marker = "documents and ";
    const size_t at = out.find(marker);
    ASSERT_NE(std::string::npos, at) << out;
    EXPECT_GE(std::stol(out.substr(at + marker.size())), static_cast<long>(kept)) << out.substr(at, 80);
    again.signal(SIGINT);
    EXPECT_EQ(0, again.wait(20s)) << again.output();
}

}  // namespace
}  // namespace tesk::testing::e2e
