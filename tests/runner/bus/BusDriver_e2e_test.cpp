// The framework's own document, datapoint and bus roads through the real runner and a real
// broker, in both MQTT variants, with the bus driver plug-in: the platform's requests go in as
// MQTT messages, the scripted bus sees the reads and writes, and the test reads what the
// platform receives.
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

// A device whose bus stops answering is reported offline only after the channel's offline
// delay, and online again with the next good answer; a write that failed meanwhile is made
// again then. A datapoint that receives nothing within its maximum receive time makes its
// device offline and writes its default to the bus.
TEST_P(BusDriverE2e, OfflineAfterTheDelayAndAfterTheMaximumReceiveTime) {
    startWith({{"o", R"(,"pollRate":0.2)"}, {"w", ""}}, {R"({"op":"set","addr":"o","value":1})"}, {},
              R"(,"offlineDelay":1.0)");
    ASSERT_NE("", p.waitPublished(BusPlatform::datTopic(10, "o"), R"("value":1)")) << p.output();

    // MQTT-Tesk reports status entries one by one, MQTT-Oribel the status map whole.
    const bool oribel = GetParam().oribel();
    auto statusTopic = [&](int device) {
        return "p/response/" + std::to_string(device) + (oribel ? "/meta/status" : "/meta/status/offline");
    };
    const char* offlineText = oribel ? R"("body":{"offline":true})" : R"("body":true)";
    const char* onlineText = oribel ? R"("body":{})" : R"("method":"DELETE")";

    size_t published = p.published();
    const auto failed = Clock::now();
    ASSERT_TRUE(p.bus().send(R"({"op":"fail","addr":"w","on":true})"));
    ASSERT_TRUE(p.bus().send(R"({"op":"fail","addr":"o","on":true})"));
    ASSERT_TRUE(p.bus().sync());
    ASSERT_TRUE(p.put("/10/fb/f/dp/w/dat", R"({"value":5})"));
    ASSERT_GE(p.bus().waitFor(R"({"write":"w","value":5})"), 0) << p.output();
    EXPECT_NE("", p.waitPublished(statusTopic(10), offlineText, published)) << p.output();
    EXPECT_GE(Clock::now() - failed, 900ms) << "the offline status waits for the channel's delay";
    published = p.published();
    const size_t events = p.bus().size();
    ASSERT_TRUE(p.bus().send(R"({"op":"fail","addr":"w","on":false})"));
    ASSERT_TRUE(p.bus().send(R"({"op":"fail","addr":"o","on":false})"));
    EXPECT_NE("", p.waitPublished(statusTopic(10), onlineText, published)) << p.output();
    EXPECT_GE(p.bus().waitFor(R"({"write":"w","value":5})", events), 0) << "the failed write again\n" << p.output();

    // A device that stops reporting: one value, then nothing within the maximum receive time.
    ASSERT_TRUE(p.bus().send(R"({"op":"set","addr":"m","value":9})"));
    ASSERT_TRUE(p.put("/11", deviceDocument(11, {{"m", R"(,"maxRcvTime":0.5,"default":5)"}})));
    ASSERT_TRUE(p.request("GET", "/11/fb/f/dp/m/dat"));
    ASSERT_NE("", p.waitPublished(BusPlatform::datTopic(11, "m"), R"("value":9)")) << p.output();
    EXPECT_GE(p.bus().waitFor(R"({"write":"m","value":5})"), 0) << "the default goes to the bus\n" << p.output();
    EXPECT_NE("", p.waitPublished(statusTopic(11), offlineText)) << p.output();
}

// A channel and a device that the platform first knows under temporary ids move to the ids the
// platform gives them: the device's link to the channel follows, and the device's values go
// out under its new id.
TEST_P(BusDriverE2e, TemporaryIdsMoveToThePlatformsIdsAndLinksFollow) {
    ASSERT_TRUE(p.start()) << p.output();
    ASSERT_TRUE(p.createBasics());
    ASSERT_TRUE(p.bus().send(R"({"op":"set","addr":"r","value":7})"));
    ASSERT_TRUE(p.put("/-5", R"({"meta":{"id":-5,"type":"/~/type/channel/test","link":{"network":"/~/2"}}})"));
    ASSERT_TRUE(p.put("/-6", deviceDocument(-6, {{"r", R"(,"pollRate":0.3)"}}, "/~/-5")));
    ASSERT_NE("", p.waitPublished(BusPlatform::datTopic(-6, "r"), R"("value":7)")) << p.output();

    const size_t renamed = p.published();
    ASSERT_TRUE(p.put("/-5", R"({"meta":{"id":40,"type":"/~/type/channel/test","link":{"network":"/~/2"}}})"));
    EXPECT_NE("", p.waitPublished("p/response/-6/meta", R"("channel":"/~/40")", renamed)) << p.output();
    ASSERT_TRUE(p.put("/-6", deviceDocument(-6, {{"r", R"(,"pollRate":0.3)"}}, "/~/40", 41)));
    ASSERT_TRUE(p.barrier());
    const size_t moved = p.published();
    ASSERT_TRUE(p.bus().send(R"({"op":"push","addr":"r","value":8})"));
    EXPECT_NE("", p.waitPublished(BusPlatform::datTopic(41, "r"), R"("value":8)", moved)) << p.output();
    EXPECT_EQ(0, p.countPublished(BusPlatform::datTopic(-6, "r"), "", moved));
}

// What a platform asks of datapoints: a GET reads the bus unless the stored value is young
// enough for its "tesk-maxage"; a GET may ask for the value in another type, raw bytes
// included; a value whose datapoint, block, device and network carry fast-path ids goes out
// on the fast-path topic instead.
TEST_P(BusDriverE2e, DatapointRequestsMaxAgeValueTypesAndFastPath) {
    const std::string u16 = R"(,"valueType":"/~/type/test/u16")";
    startWith({{"c", ""}, {"raw", u16}, {"fast", R"(,"eid":"+","pollRate":0.2)"}},
              {R"({"op":"set","addr":"c","value":5})", R"({"op":"set","addr":"raw","hex":"FF FE"})",
               R"({"op":"set","addr":"fast","value":3})"});
    const std::string cDat = BusPlatform::datTopic(10, "c");
    ASSERT_TRUE(p.request("GET", "/10/fb/f/dp/c/dat"));
    ASSERT_NE("", p.waitPublished(cDat, R"("value":5)")) << p.output();
    ASSERT_TRUE(p.bus().send(R"({"op":"set","addr":"c","value":6})"));
    ASSERT_TRUE(p.bus().sync());

    struct Case {
        const char* name;
        const char* headers;
        const char* answer;
        int reads;  // bus reads the GET makes
    };
    const Case cases[] = {
        {"young enough", R"({"tesk-maxage":"60"})", R"("value":5)", 0},
        {"maxage 0 always reads", R"({"tesk-maxage":"0"})", R"("value":6)", 1},
    };
    for (const Case& c : cases) {
        const size_t events = p.bus().size();
        const size_t published = p.published();
        ASSERT_TRUE(p.request("GET", "/10/fb/f/dp/c/dat", "", c.headers));
        EXPECT_NE("", p.waitPublished(cDat, c.answer, published)) << c.name << "\n" << p.output();
        ASSERT_TRUE(p.bus().sync());
        EXPECT_EQ(c.reads, reads("c", events)) << c.name;
    }

    struct TypeCase {
        const char* valueType;
        const char* value;
    };
    const std::string rawDat = BusPlatform::datTopic(10, "raw");
    ASSERT_TRUE(p.request("GET", "/10/fb/f/dp/raw/dat"));
    ASSERT_NE("", p.waitPublished(rawDat, R"("value":65534)")) << p.output();
    for (const TypeCase& c : {TypeCase{"/~/type/test/s16", R"("value":-2)"},
                              TypeCase{"/~/type/value/rawHex", R"("value":"FF FE")"}}) {
        const size_t published = p.published();
        ASSERT_TRUE(p.request("GET", "/10/fb/f/dp/raw/dat", "",
                              std::string(R"({"tesk-valuetype":")") + c.valueType + "\"}"));
        const std::string answer = p.waitPublished(rawDat, c.value, published);
        EXPECT_NE("", answer) << c.valueType << "\n" << p.output();
        EXPECT_NE(std::string::npos, answer.find(c.valueType)) << answer;
    }

    const std::string fast = p.waitPublished("qmx/0/sid7/ev/data", R"("message":"fast/value")");
    EXPECT_NE(std::string::npos, fast.find(R"("topic":"qmx/0/sid7/fb/dev/lon/dev10/if/fb1")")) << fast;
    EXPECT_NE(std::string::npos, fast.find(R"("data":3)")) << fast;
    EXPECT_EQ(0, p.countPublished(BusPlatform::datTopic(10, "fast"), R"("value":3)"));
}

// Documents beside devices: web services and networks answer GETs and are deleted (MQTT-Oribel
// reports it, and answers 404 for them afterwards); a PUT of the about document is of no type
// the driver takes (400 in MQTT-Oribel).
TEST_P(BusDriverE2e, WebServicesNetworksAndTheAboutDocument) {
    ASSERT_TRUE(p.start()) << p.output();
    ASSERT_TRUE(p.createBasics());
    ASSERT_TRUE(p.put("/50", R"({"meta":{"id":50,"type":"/~/type/ws/test","host":"127.0.0.1","port":8443}})"));
    const bool oribel = GetParam().oribel();
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        const char* body;
        const char* topic;   // where the answer goes, in MQTT-Oribel also in MQTT-Tesk unless
        const char* answer;  // oribelOnly
        bool oribelOnly;
    };
    const Case cases[] = {
        {"whole web service", "GET", "/50", "", "p/response/50", R"("port":8443)", false},
        {"web service meta", "GET", "/50/meta", "", "p/response/50/meta", R"("host":"127.0.0.1")", true},
        {"whole network", "GET", "/2", "", "p/response/2", R"("eid":"sid7")", false},
        {"network meta", "GET", "/2/meta", "", "p/response/2/meta", R"("eid":"sid7")", true},
        {"web service deleted", "DELETE", "/50", "", "p/response/50", R"("status":200)", true},
        {"deleted web service unknown", "GET", "/50", "", "p/response/50", R"("status":404)", true},
        {"network deleted", "DELETE", "/2", "", "p/response/2", R"("status":200)", true},
        {"deleted network unknown", "GET", "/2", "", "p/response/2", R"("status":404)", true},
        {"about document", "PUT", "/about", R"({"version":"9"})", "p/response/about", R"("status":400)", true},
    };
    for (const Case& c : cases) {
        const size_t published = p.published();
        ASSERT_TRUE(p.request(c.method, c.path, c.body));
        ASSERT_TRUE(p.barrier()) << c.name << "\n" << p.output();
        const int answers = p.countPublished(c.topic, c.answer, published);
        EXPECT_EQ(oribel || !c.oribelOnly ? 1 : 0, answers) << c.name << "\n" << p.output();
        if (std::string(c.method) != "GET") {
            EXPECT_EQ(oribel ? 1 : 0, p.countPublished(c.topic, "", published)) << c.name << ": nothing else";
        }
        if (std::string(c.answer).find("404") != std::string::npos) {
            EXPECT_EQ(0, p.countPublished(c.topic, R"("meta")", published)) << c.name << ": it is gone";
        }
    }
}

// Device commands: "requestTemplate" asks the platform for the device type's template and the
// answer replaces the device's function blocks; "addObject" adds a function block and is
// never answered; a clock step reaches the driver, and polling goes on after it.
TEST_P(BusDriverE2e, DeviceCommandsTemplatesAndAClockStep) {
    startWith({{"a", R"(,"pollRate":0.2)"}}, {R"({"op":"set","addr":"a","value":1})"});
    ASSERT_NE("", p.waitPublished(BusPlatform::datTopic(10, "a"), R"("value":1)")) << p.output();

    size_t published = p.published();
    ASSERT_TRUE(p.put("/cmd/10/service/addObject",
                      R"({"processingState":"request","arg":{"objectName":"a/b","objectType":"/~/type/fb/test/x",)"
                      R"("objectIndex":"3"}})"));
    EXPECT_NE("", p.waitPublished("p/response/10/fb/a_b", R"("label":"a/b")", published)) << p.output();

    const std::string templateTopic = "p/response/type/dev/test/sensor?responseFormat=instance";
    ASSERT_TRUE(p.put("/cmd/10/service/requestTemplate", R"({"processingState":"request"})"));
    const std::string ask = p.waitPublished(templateTopic, R"("method":"GET")", published);
    ASSERT_NE("", ask) << p.output();
    const size_t at = ask.find(R"("msgID":)");
    ASSERT_NE(std::string::npos, at) << ask;
    const std::string msgId = ask.substr(at + 8, ask.find_first_of(",}", at) - at - 8);
    EXPECT_NE("", p.waitPublished("p/response/cmd/10/service/requestTemplate", R"("processingState":"done")",
                                  published));
    EXPECT_EQ(0, p.countPublished("p/response/cmd/10/service/addObject", "", published)) << "addObject is never answered";

    published = p.published();
    const std::string templ =
        R"({"meta":{"id":0,"type":"/~/type/dev/test/sensor","description":"from the template"},)"
        R"("fb":{"g":{"meta":{"type":"/~/type/fb/test/sensor","label":"G"},"dp":{"h":{"cfg":{"type":"/~/type/dpCfg",)"
        R"("valueType":"number","direction":"in-out","address":{"reg":"h"}},"dat":{}}}}}})";
    ASSERT_TRUE(p.request("PUT", "/type/dev/test/sensor", templ, "", msgId));
    EXPECT_NE("", p.waitPublished("p/response/10/fb/g", R"("label":"G")", published)) << p.output();
    EXPECT_NE("", p.waitPublished("p/response/10/fb/f", "", published)) << "the old block goes\n" << p.output();
    EXPECT_NE("", p.waitPublished("p/response/cmd/10/state/requestTemplate", R"("processingState":"done")",
                                  published));

    const size_t events = p.bus().size();
    ASSERT_TRUE(p.bus().send(R"({"op":"clock","delta":5000})"));
    EXPECT_GE(p.bus().waitFor(R"({"timeChanged":5000})", events), 0) << p.output();
    ASSERT_TRUE(p.put("/12", deviceDocument(12, {{"after", R"(,"pollRate":0.2)"}})));
    EXPECT_TRUE(waitReads("after", 2, events)) << p.output();
}

// A bus interface that answers a poll with more values than the driver's queue holds, on the
// driver thread itself, and then hangs, leaves the queue full when the bus thread reports: the
// runner ends at once with exit code 1 and says why.
TEST_P(BusDriverE2e, AFullDriverQueueEndsTheRunner) {
    startWith({{"a", R"(,"pollRate":0.2)"}}, {R"({"op":"set","addr":"a","value":1})"});
    ASSERT_NE("", p.waitPublished(BusPlatform::datTopic(10, "a"), R"("value":1)")) << p.output();
    ASSERT_TRUE(p.bus().send(R"({"op":"flood","count":25000,"holdMs":4000})"));
    EXPECT_EQ(1, p.runner().child().wait(20s)) << p.output();
    EXPECT_NE(std::string::npos, p.output().find("Driver exiting due to message queue overflow in main task"))
        << p.output();
}

// Writes the platform made that still wait for a bus that takes no calls are named in one
// warning when SIGTERM ends the runner, which still ends with exit code 0.
TEST_P(BusDriverE2e, ShutdownNamesTheWritesLeftForTheBus) {
    startWith({{"w", ""}, {"v", ""}}, {});
    ASSERT_TRUE(p.bus().send(R"({"op":"busy","count":1000000,"continue":"timer"})"));
    ASSERT_TRUE(p.bus().sync());
    for (const char* value : {"1", "2", "3"}) ASSERT_TRUE(p.put("/10/fb/f/dp/w/dat", std::string(R"({"value":)") + value + "}"));
    ASSERT_TRUE(p.put("/10/fb/f/dp/v/dat", R"({"value":4})"));
    ASSERT_TRUE(p.barrier()) << p.output();
    p.runner().child().signal(SIGTERM);
    EXPECT_EQ(0, p.runner().child().wait(15s)) << p.output();
    EXPECT_EQ(1, p.runner().child().countInOutput("[Driver::handleTerminate] 4 writes still queued for the bus are "
                                                  "not executed\n"))
        << p.output();
    EXPECT_EQ(0, p.bus().count(R"({"write":)"));
}

INSTANTIATE_TEST_SUITE_P(BothVariants, BusDriverE2e, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesk::testing::e2e
