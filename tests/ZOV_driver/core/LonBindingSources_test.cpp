// A recomputation of bindings visits only the devices with a forwarded output; on a random
// network it gives what a walk over every device gives, step by step.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/schema/Device.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {
namespace {

using testing::kTempP;

// Keeps every request the driver sends outward as "<method> <url> <body>".
class RecordingRouter : public base::MessageRouter {
public:
    bool send(base::Message* message, int32_t, base::MessageQueue::MessagePrio) override {
        std::unique_ptr<base::Message> owned(message);
        auto* request = dynamic_cast<driver::RestRequest*>(message);
        if (request == nullptr) return true;
        std::string body;
        request->getBody().stringify(body, 0);
        // The two worlds run one after the other: their clock times differ.
        static const std::regex time(R"("lastUpdate":"[^"]+")");
        body = std::regex_replace(body, time, R"("lastUpdate":"-")");
        sent.push_back(std::to_string(request->getMethod()) + " " + request->getUri().toString() + " " + body);
        return true;
    }
    int64_t getMessageCount() override { return static_cast<int64_t>(sent.size()); }
    std::vector<std::string> sent;
};

struct World : testing::LonBindingFixture {
    explicit World(bool everyDevice) {
        LonDriverTestAccess::recomputeBindingsOfEveryDevice(*driver, everyDevice);
        driver->setMessageRouter(&router);
    }
    ~World() { driver->setMessageRouter(nullptr); }

    DriverDevice* deviceOf(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }

    // One step: the document change, a recomputation as a new document starts one, the commit.
    void apply(driver::RestRequest::Method method, const std::string& url, const std::string& body, int created) {
        request(method, url, body);
        if (DriverDevice* d = created >= 0 ? deviceOf(created) : nullptr) {
            // Commissioned: an address and the table sizes of its interface file.
            d->setSubnet(1 + created % 3);
            d->setNodeId(1 + created % 120);
            d->setTableSizes(6, 4, 10);
        }
        driver->reCalculateAllBindings();
        driver->commit();
    }

    // Every device's document, tables and NV configuration, and what was sent since the last
    // call, as one text per device (and "sent").
    std::map<std::string, std::string> state() {
        std::map<std::string, std::string> out;
        for (const auto& entry : driver->getDevices()) {
            auto* d = dynamic_cast<DriverDevice*>(entry.second);
            if (d == nullptr) continue;
            json::Value cfg;
            if (d->getCfg() != nullptr) d->getCfg()->toJson(cfg);
            json::Value nvConfig;
            d->getNvConfig().toJson(nvConfig);
            std::string text = cfg.stringify(0) + "\nnv " + nvConfig.stringify(0) + "\naddresses";
            for (const std::string& a : addresses(*d)) text += " " + a;
            text += "\naliases";
            for (const auto& r : d->getAliasTable()) {
                std::string hex;
                util::BinaryUtils::bufferToString(hex, r.data(), static_cast<unsigned>(r.size()), "");
                text += " " + hex;
            }
            text += "\nnotSynced " + std::to_string(testing::bindingNotSynced(*d));
            out[entry.first] = text;
        }
        std::string sent;
        for (const std::string& s : router.sent) sent += s + "\n";
        out["sent"] = sent;
        router.sent.clear();
        out["pools"] = std::to_string(driver->getSelectorPool().getLowestFree()) + " " +
                       std::to_string(driver->getGroupIdPool().getLowestFree());
        return out;
    }

    RecordingRouter router;
};

// Documents of a random network: each device has two outputs and two inputs (one in-out);
// outputs forward to inputs and outputs of other devices, of their own device and of devices
// that do not exist, as simple targets, group connections (with and without a group) and null
// entries, or have a null forward or none.
class Network {
public:
    Network(unsigned seed, int devices) : _random(seed), _devices(devices) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(_random); }
    int deviceId() { return 100 + pick(_devices); }

    // Forwards of a datapoint of device own ("" for none).
    std::string forward(int own) {
        const int kind = pick(10);
        if (kind < 5) return "";
        if (kind == 5) return R"({"/dat/value":null})";
        static const char* const names[] = {"i2", "i3", "o0", "o1"};
        static const char* const values[] = {"true",
                                             "true",
                                             "true",
                                             R"({"connection":{"addressType":"group"}})",
                                             R"({"connection":{"addressType":"group","group":7}})",
                                             R"({"connection":{"serviceType":"unacknowledged"}})",
                                             "null"};
        std::string targets;
        const int count = 1 + pick(kind == 9 ? 6 : 3);
        for (int i = 0; i < count; ++i) {
            const int device = pick(8) == 0 ? own : deviceId();
            const std::string uri = "/~/" + std::to_string(device) + "/fb/blk/dp/" + names[pick(5) % 4] + "/dat/value";
            targets += (targets.empty() ? "\"" : ",\"") + uri + "\":" + values[pick(7)];
        }
        return R"({"/dat/value":{)" + targets + "}}";
    }

    std::string dp(const char* name, int handle, const char* direction, const std::string& forwards) {
        return std::string("\"") + name + R"(":{"cfg":{"type":"/~/type/dpCfg","valueType":")" + kTempP +
               R"(","length":2,"handle":)" + std::to_string(handle) + R"(,"direction":")" + direction + "\"" +
               (forwards.empty() ? "" : ",\"forward\":" + forwards) + "}}";
    }
    std::string document(int id) {
        char neuronId[13];
        std::snprintf(neuronId, sizeof neuronId, "00D0710%05X", static_cast<unsigned>(id));
        return R"({"meta":{"type":"/~/type/dev/LON/x","label":"d)" + std::to_string(id) + R"(","uniqueId":")" +
               neuronId + R"(","handle":)" + std::to_string(id) + R"(},"fb":{"blk":{"dp":{)" +
               dp("o0", 0, "out", forward(id)) + "," + dp("o1", 1, pick(4) == 0 ? "in" : "out", forward(id)) + "," +
               dp("i2", 2, "in", "") + "," + dp("i3", 3, "in-out", "") + "}}}}";
    }

private:
    std::mt19937 _random;
    int _devices;
};

TEST(LonBindingSources, ARandomNetworkGetsTheBindingsOfAWalkOverEveryDevice) {
    constexpr int kDevices = 150;
    constexpr int kSteps = 400;
    struct Quiet {
        Quiet() { base::Logger::_logLevel.store(base::Logger::ERROR); }
        ~Quiet() { base::Logger::_logLevel.store(old); }
        int32_t old = base::Logger::_logLevel.load();
    } quiet;
    Network network(20261228, kDevices);
    World every(true);
    World sources(false);
    std::map<int, bool> exists;
    for (int step = 0; step < kSteps; ++step) {
        int id = network.deviceId();
        driver::RestRequest::Method method = driver::RestRequest::PUT;
        std::string url = "/~/" + std::to_string(id);
        std::string body;
        int created = -1;
        const int kind = step < kDevices / 2 ? 0 : network.pick(10);
        if (!exists[id] || kind < 5) {
            // A new document, or a changed one.
            body = network.document(id);
            if (!exists[id]) created = id;
            exists[id] = true;
        } else if (kind < 7) {
            const char* dp = network.pick(2) == 0 ? "o0" : "o1";
            url += std::string("/fb/blk/dp/") + dp + "/cfg/forward";
            body = network.forward(id);
            if (body.empty()) body = "{}";
        } else if (kind < 8) {
            url += "/fb/blk/dp/o1/cfg/direction";
            body = network.pick(2) == 0 ? R"("in")" : R"("out")";
        } else {
            method = driver::RestRequest::DELETE;
            exists[id] = false;
        }
        SCOPED_TRACE("step " + std::to_string(step) + ": " + std::to_string(method) + " " + url + " " + body);
        every.apply(method, url, body, created);
        sources.apply(method, url, body, created);
        const auto expected = every.state();
        const auto actual = sources.state();
        ASSERT_EQ(expected.size(), actual.size());
        for (const auto& entry : expected) {
            auto other = actual.find(entry.first);
            ASSERT_NE(other, actual.end()) << entry.first;
            ASSERT_EQ(entry.second, other->second) << entry.first;
        }
        ASSERT_TRUE(LonDriverTestAccess::deviceIndex(*sources.driver).isCurrent());
    }
    const LonDeviceIndex& index = LonDriverTestAccess::deviceIndex(*sources.driver);
    EXPECT_GT(index.forwarderCount(), 0u);
    EXPECT_LT(index.forwarderCount(), index.size()) << "some devices have no forwarded output";
    int bound = 0;
    for (const auto& entry : sources.driver->getDevices())
        if (auto* d = dynamic_cast<DriverDevice*>(entry.second)) bound += !testing::LonBindingFixture::addresses(*d).empty();
    EXPECT_GT(bound, 10) << "the network has bindings to compare";
    EXPECT_LT(sources.driver->getScaleCounters().bindingUpdates, every.driver->getScaleCounters().bindingUpdates);
}

// While a changed document moves its datapoints to the new configuration one by one, an
// output's binding reads the others (here the input behind it): what they still point to stays
// alive till the end.
TEST(LonBindingSources, AnUpdateReadsTheDatapointsNotYetMovedThroughLiveConfigurations) {
    Network network(1, 1);
    World world(false);
    auto document = [&](int id, const std::string& dps) {
        return R"({"meta":{"type":"/~/type/dev/LON/x","label":"d","uniqueId":"00D0710000)" + std::to_string(id) +
               R"(","handle":)" + std::to_string(id) + R"(},"fb":{"blk":{"dp":{)" + dps + "}}}}";
    };
    const std::string in = network.dp("i2", 2, "in", "");
    world.apply(driver::RestRequest::PUT, "/~/11", document(11, in), 11);
    const std::string out = network.dp("o0", 0, "out", R"({"/dat/value":{"/~/11/fb/blk/dp/i2/dat/value":true}})");
    world.apply(driver::RestRequest::PUT, "/~/10", document(10, out + "," + in), 10);
    for (int i = 0; i < 3; ++i) world.apply(driver::RestRequest::PUT, "/~/10", document(10, out + "," + in), -1);
    DriverDp* source = world.dpOf(*world.deviceOf(10), 0);
    DriverDp* target = world.dpOf(*world.deviceOf(11), 2);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    EXPECT_LE(source->getSelector(), DriverDp::maxBoundSelector) << world.state()["10"];
    EXPECT_EQ(source->getSelector(), target->getSelector());
}

}  // namespace
}  // namespace tesk::lon_driver
