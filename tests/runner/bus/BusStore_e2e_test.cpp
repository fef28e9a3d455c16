// What MQTT-Oribel's store keeps of the values a bus reports while the broker is away or confirms
// nothing, and how the runner ends then: the bus driver plug-in through the real runner and a
// real broker, every value counted at the platform's watcher.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BusDriverSupport.h"

namespace tesk::testing::e2e {
namespace {

using Clock = std::chrono::steady_clock;

const Variant& kOribel = kVariants[1];

// The "value" of every publication on topic from index from on, in arrival order.
std::vector<std::string> valuesOn(BusPlatform& p, const std::string& topic, size_t from) {
    std::vector<std::string> values;
    const std::vector<Client::Received> all = p.watcher().received();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].topic == topic) values.push_back(jsonMember(all[i].payload, "value"));
    return values;
}

// Waits until the runner's log holds text at least n times.
bool waitCount(BusPlatform& p, const std::string& text, int n, std::chrono::seconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (p.runner().child().countInOutput(text) < n) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The runner with device 10 whose datapoint "e" publishes every value the bus reports; true once
// the datapoint's first value document has gone out.
bool startWithEventDatapoint(BusPlatform& p, const std::vector<std::string>& options) {
    return p.start(options, {"--logLevel", "debug"}) && p.createBasics() &&
           p.put("/10", deviceDocument(10, {{"e", ""}})) && p.barrier();
}

constexpr const char* kKept = "[PersistencyTask::onPersist] request ";

// At the bound each new request costs the oldest waiting one, whatever the window: while the
// broker is away the bus reports 50 values, the store keeps the newest 10, and those are what the
// platform gets once the broker is back, in order; the warnings count the kept and the dropped.
TEST(BusStore, TheBoundKeepsTheNewestWhileTheBrokerIsAway) {
    BusPlatform p(kOribel, true);
    ASSERT_TRUE(startWithEventDatapoint(p, {"dbMaxUnpublished=10"})) << p.output();
    const std::string topic = BusPlatform::datTopic(10, "e");
    const int keptBefore = p.runner().child().countInOutput(kKept);
    const size_t logFrom = p.runner().child().output().size();
    const size_t from = p.published();
    p.broker().stop();
    ASSERT_TRUE(p.runner().child().waitForOutput("lost connection to MQTT", 10s, logFrom)) << p.output();
    ASSERT_TRUE(p.bus().send(R"({"op":"burst","addr":"e","count":50})"));
    ASSERT_TRUE(waitCount(p, kKept, keptBefore + 50)) << p.output();

    ASSERT_TRUE(p.broker().start());
    ASSERT_TRUE(p.watcher().waitForCount(topic, p.countPublished(topic) + 10, 30s)) << p.output();
    // Nothing more is on its way once the driver has answered a request made after them.
    ASSERT_TRUE(p.barrier()) << p.output();
    std::vector<std::string> expected;
    for (int value = 40; value < 50; ++value) expected.push_back(std::to_string(value));
    EXPECT_EQ(expected, valuesOn(p, topic, from));
    const std::string out = p.runner().child().output();
    EXPECT_NE(std::string::npos, out.find("10 requests wait to be published, as many as dbMaxUnpublished allows", logFrom))
        << out.substr(logFrom);
    EXPECT_NE(std::string::npos, out.find("40 requests were dropped unpublished while dbMaxUnpublished was reached",
                                          logFrom))
        << out.substr(logFrom);
}

class BusStoreShutdown : public ::testing::TestWithParam<Variant> {};

// SIGINT while the broker is frozen (it takes nothing and confirms nothing) with 30 publications
// out: the runner ends in order within its one bounded wait, and names what it did not get out.
TEST_P(BusStoreShutdown, EndsWithinItsWaitWhileNothingIsConfirmed) {
    BusPlatform p(GetParam());
    ASSERT_TRUE(startWithEventDatapoint(p, {})) << p.output();
    const std::string topic = BusPlatform::datTopic(10, "e");
    const int sentBefore = p.runner().child().countInOutput("[MqttConnector::send]Topic: " + topic);
    p.broker().pause();
    ASSERT_TRUE(p.bus().send(R"({"op":"burst","addr":"e","count":30})"));
    ASSERT_TRUE(waitCount(p, "[MqttConnector::send]Topic: " + topic, sentBefore + 30)) << p.output();
    const auto start = Clock::now();
    p.runner().child().signal(SIGINT);
    const int exitCode = p.runner().child().wait(20s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    p.broker().resume();
    EXPECT_EQ(0, exitCode) << p.output();
    EXPECT_LT(seconds, 4.0) << p.output();
    const std::string out = p.runner().child().output();
    if (GetParam().oribel())
        EXPECT_NE(std::string::npos, out.find("30 requests are not published yet: they go out after the next start"))
            << out;
    else
        EXPECT_NE(std::string::npos, out.find("30 outgoing messages not sent before exit")) << out;
}

INSTANTIATE_TEST_SUITE_P(BothVariants, BusStoreShutdown, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesk::testing::e2e
