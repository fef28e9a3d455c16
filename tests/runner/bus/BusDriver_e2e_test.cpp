// The framework's own document, datapoint and bus roads through the real runner and a real
// broker, in both MQTT variants, with the bus driver plug-in: the platform's requests go in as
// MQTT messages, the scripted bus sees the reads and writes, and the test reads what the
// platform receives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BusDriverSupport.h"

namespace tesk::testing::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class BusDriverE2e : public ::testing::TestWithParam<Variant> {
protected:
    // The runner with the driver's documents and device 10 holding the datapoints; each
    // datapoint's bus value is set first.
    void startWith(const std::vector<DpSpec>& dps, const std::vector<std::string>& busValues,
                   const std::vector<std::string>& options = {}, const std::string& channelMeta = "") {
        ASSERT_TRUE(p.start(options)) << p.output();
        ASSERT_TRUE(p.createBasics(channelMeta));
        for (const std::string& command : busValues) ASSERT_TRUE(p.bus().send(command));
        ASSERT_TRUE(p.bus().sync());
        ASSERT_TRUE(p.put("/10", deviceDocument(10, dps)));
    }

    // Reads of a datapoint on the bus, from event index from on.
    int reads(const std::string& dp, size_t from = 0) { return p.bus().count(R"({"read":")" + dp + "\"}", from); }
    // Waits until n more reads of dp happened after event index from.
    bool waitReads(const std::string& dp, int n, size_t from) {
        const auto deadline = Clock::now() + 10s;
        while (reads(dp, from) < n && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return reads(dp, from) >= n;
    }

    BusPlatform p{GetParam()};
};

// Polled values go out as the datapoint's value document, by the datapoint's rules: an
// unchanged value is not sent again, a change within the threshold waits until the changes
// add up beyond it, raw bus bytes are decoded by the configured type and scaled, a value given
// in another type keeps that type, and an invalid value is marked.
TEST_P(BusDriverE2e, PolledValuesPropagateByTheirRules) {
    const std::string u16 = R"(,"valueType":"/~/type/test/u16")";
    startWith({{"plain", R"(,"pollRate":0.2)"},
               {"threshold", R"(,"pollRate":0.2,"propagationThreshold":1.0)"},
               {"scaled", u16 + R"(,"factor":0.1,"pollRate":0.2)"},
               {"typed", u16 + R"(,"pollRate":0.2)"},
               {"invalid", R"(,"pollRate":0.2)"}},
              {R"({"op":"set","addr":"plain","value":21.5})", R"({"op":"set","addr":"threshold","value":10})",
               R"({"op":"set","addr":"scaled","hex":"00D7"})",
               R"({"op":"set","addr":"typed","hex":"FFFF","valueType":"/~/type/test/s16"})",
               R"({"op":"set","addr":"invalid","value":99,"invalid":true})"});
    struct Expected {
        const char* dp;
        const char* text;
    };
    for (const Expected& e : {Expected{"plain", R"("value":21.5)"}, Expected{"threshold", R"("value":10)"},
                              Expected{"scaled", R"("value":21.5)"},
                              Expected{"typed", R"("value":-1)"}, Expected{"typed", R"("valueType":"/~/type/test/s16")"},
                              Expected{"invalid", R"("invalid":true)"}})
        EXPECT_NE("", p.waitPublished(BusPlatform::datTopic(10, e.dp), e.text)) << e.dp << "\n" << p.output();

    // Unchanged values, and a change below the threshold, stay home over several polls.
    size_t events = p.bus().size();
    const size_t published = p.published();
    ASSERT_TRUE(p.bus().send(R"({"op":"set","addr":"threshold","value":10.5})"));
    ASSERT_TRUE(waitReads("plain", 3, events));
    ASSERT_TRUE(waitReads("threshold", 3, events));
    EXPECT_EQ(0, p.countPublished(BusPlatform::datTopic(10, "plain"), "", published));
    EXPECT_EQ(0, p.countPublished(BusPlatform::datTopic(10, "threshold"), "", published));
    // Measured against the value last sent (10), not the last one received.
    ASSERT_TRUE(p.bus().send(R"({"op":"set","addr":"threshold","value":11.25})"));
    EXPECT_NE("", p.waitPublished(BusPlatform::datTopic(10, "threshold"), R"("value":11.25)", published));
    EXPECT_EQ(0, p.countPublished(BusPlatform::datTopic(10, "threshold"), R"("value":10.5)", published));
}

// With the minimum propagation threshold switched off by the driver flag, every polled value
// goes out, also an unchanged one.
TEST_P(BusDriverE2e, WithoutTheMinimumThresholdEveryPolledValueGoesOut) {
    startWith({{"plain", R"(,"pollRate":0.2)"}}, {R"({"op":"set","addr":"plain","value":4})"}, {"driverFlags=5"});
    ASSERT_NE("", p.waitPublished(BusPlatform::datTopic(10, "plain"), R"("value":4)")) << p.output();
    const auto deadline = Clock::now() + 10s;
    while (p.countPublished(BusPlatform::datTopic(10, "plain"), R"("value":4)") < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(p.countPublished(BusPlatform::datTopic(10, "plain"), R"("value":4)"), 3);
}

// A value the platform writes reaches the bus, encoded by the configured type; the heartbeat
// repeats the stored value; the throttle keeps writes apart and writes only the last of those
// it held back; a busy bus gets the write once it can take calls again, whether it says so
// itself or leaves that to the driver's timer.
TEST_P(BusDriverE2e, WrittenValuesReachTheBusByTheirRules) {
    startWith({{"raw", R"(,"valueType":"/~/type/test/u16")"},
               {"heartbeat", R"(,"propagationHeartbeat":0.3)"},
               {"throttle", R"(,"propagationThrottle":1.0)"},
               {"busy", ""}},
              {});
    auto write = [&](const std::string& dp, const std::string& value) {
        return p.put("/10/fb/f/dp/" + dp + "/dat", R"({"value":)" + value + "}");
    };
    ASSERT_TRUE(write("raw", "300"));
    EXPECT_GE(p.bus().waitFor(R"({"write":"raw","value":"01 2C"})"), 0) << p.output();

    const size_t beforeHeartbeat = p.bus().size();
    ASSERT_TRUE(write("heartbeat", "3"));
    const auto deadline = Clock::now() + 10s;
    while (p.bus().count(R"({"write":"heartbeat","value":3})", beforeHeartbeat) < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(p.bus().count(R"({"write":"heartbeat","value":3})", beforeHeartbeat), 3);

    const size_t beforeThrottle = p.bus().size();
    for (const char* value : {"1", "2", "3"}) ASSERT_TRUE(write("throttle", value));
    EXPECT_GE(p.bus().waitFor(R"({"write":"throttle","value":3})", beforeThrottle), 0) << p.output();
    EXPECT_EQ(1, p.bus().count(R"({"write":"throttle","value":1})", beforeThrottle));
    EXPECT_EQ(0, p.bus().count(R"({"write":"throttle","value":2})", beforeThrottle));

    for (const char* continuation : {"callback", "timer"}) {
        const size_t before = p.bus().size();
        ASSERT_TRUE(p.bus().send(std::string(R"({"op":"busy","count":3,"continue":")") + continuation + "\"}"));
        ASSERT_TRUE(p.bus().sync());
        const std::string value = continuation == std::string("callback") ? "11" : "12";
        ASSERT_TRUE(write("busy", value));
        EXPECT_GE(p.bus().waitFor(R"({"write":"busy","value":)" + value + "}", before), 0)
            << continuation << "\n" << p.output();
    }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, BusDriverE2e, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesk::testing::e2e
