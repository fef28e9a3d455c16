/*
 * Checks which messages a device sends when its configuration differs from its origin, the state
 * last agreed with the platform. propagate() sets up both states, commits once and returns the
 * block messages. The other tests cover the binding check between block objects and configuration,
 * the temporary poll rates that service commands add and remove, and the connection type given to
 * forwarding targets.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/schema/fragment/Connection.h"
#include "tesk/schema/fragment/forward/target/Complex.h"

namespace tesk::driver {
namespace {

using base::Logger;
using schema::fragment::DeviceFb;
using testing::countOf;
using testing::DeviceDriver;
using testing::HookDevice;
using testing::logOf;
using Lines = std::vector<std::string>;
constexpr auto PUT = RestRequest::PUT;

const std::string kDev = "/~/type/dev/x/t1";

// A device whose origin holds the blocks originFbs and whose configuration then becomes
// currentFbs (as a plug-in's own change would), committed once; what the commit sent.
Lines propagate(Driver::DriverInterfaceMode mode, const std::string& originFbs, const std::string& currentFbs,
                std::string* originAfter = nullptr) {
    DeviceDriver d(mode);
    HookDevice* device = d.putDevice(5, kDev, "", originFbs);
    // An empty currentFbs leaves out the "fb" property altogether, which is not the same as "{}".
    // A missing map is sent as a DELETE of "/fb", an empty one as a PUT.
    auto* cfg = testing::cfgOf<schema::Device>(R"({"meta":{"id":5,"type":")" + kDev + "\"}" +
                                               (currentFbs.empty() ? "" : ",\"fb\":" + currentFbs) + "}");
    // The meta stays as the platform has it: only the blocks differ.
    cfg->getMeta().assign(device->getCfg()->getMeta());
    std::set<std::string> keep;
    // The const reference selects the const getFb(), so that merely reading the ids does not add a
    // map the configuration leaves out.
    for (const auto& entry : static_cast<const schema::Device&>(*cfg).getFb()) keep.insert(entry.first);
    // Objects whose blocks are missing from the new configuration go first, because a commit binds
    // and creates blocks but does not remove them.
    device->cleanupFbs(keep);
    device->setCfg(cfg, false);
    // The new configuration is installed without being announced as a change, so the flag is set
    // by hand for the commit to act on.
    device->setCfgChanged(true);
    d.router.clear();
    d.commit();
    // Read after the commit, which is expected to have brought the origin up to date.
    if (originAfter != nullptr) {
        json::Value origin;
        device->getImplBase().getOrigin()->toJson(origin);
        *originAfter = origin["fb"].stringify(0);
    }
    Lines out;
    // Messages that do not concern blocks are left out, as the cases list block URLs alone.
    for (const testing::Sent& s : d.router.sent)
        if (s.url.find("/fb") != std::string::npos) out.push_back(s.method + " " + s.url);
    return out;
}

// The comparison goes down as far as the difference allows. If just the value of x differs, "dat"
// travels; if its configuration differs too, the whole datapoint goes in one message. Going from
// an empty map to a first block, or back, sends the map as a whole.
TEST(DevicePropagation, OnlyTheSmallestDifferingPiecesTravel) {
    // The starting datapoint has label "L" and value 1. The cases change one to "L2", the other to
    // 2, or both.
    const std::string dp = R"({"cfg":{"label":"L"},"dat":{"value":1}})";
    struct Case {
        const char* name;
        std::string origin;
        std::string current;
        Lines sent;
    };
    const Case cases[] = {
        {"an entry gone, one new, one equal",
         R"({"a":{"meta":{}},"b":{"meta":{"label":"B"}}})",
         R"({"b":{"meta":{"label":"B"}},"c":{"meta":{}}})",
         {"DELETE /~/5/fb/a", "PUT /~/5/fb/c"}},
        {"the first block goes whole",
         R"({})",
         R"({"a":{"meta":{}}})",
         {"PUT /~/5/fb"}},
        {"the last block goes", R"({"a":{"meta":{}}})", R"({})", {"PUT /~/5/fb"}},
        {"the map goes", R"({"a":{"meta":{}}})", "", {"DELETE /~/5/fb"}},
        {"a block's meta", R"({"a":{"meta":{"label":"A"}}})", R"({"a":{"meta":{"label":"A2"}}})",
         {"PUT /~/5/fb/a/meta"}},
        {"a value part", R"({"a":{"meta":{},"dp":{"x":)" + dp + "}}}",
         R"({"a":{"meta":{},"dp":{"x":{"cfg":{"label":"L"},"dat":{"value":2}}}}})",
         {"PUT /~/5/fb/a/dp/x/dat"}},
        {"a configuration part", R"({"a":{"meta":{},"dp":{"x":)" + dp + "}}}",
         R"({"a":{"meta":{},"dp":{"x":{"cfg":{"label":"L2"},"dat":{"value":1}}}}})",
         {"PUT /~/5/fb/a/dp/x/cfg"}},
        {"both parts", R"({"a":{"meta":{},"dp":{"x":)" + dp + "}}}",
         R"({"a":{"meta":{},"dp":{"x":{"cfg":{"label":"L2"},"dat":{"value":2}}}}})",
         {"PUT /~/5/fb/a/dp/x"}},
        {"a datapoint gone, one new", R"({"a":{"meta":{},"dp":{"x":)" + dp + "}}}",
         R"({"a":{"meta":{},"dp":{"y":)" + dp + "}}}",
         {"DELETE /~/5/fb/a/dp/x", "PUT /~/5/fb/a/dp/y"}},
        {"nothing changed", R"({"a":{"meta":{"label":"A"}}})", R"({"a":{"meta":{"label":"A"}}})", {}},
    };
    for (const Case& c : cases) {
        std::string originAfter;
        Lines sent = propagate(Driver::DIM_Default, c.origin, c.current, &originAfter);
        EXPECT_EQ(sent, c.sent) << c.name;
        // The origin now agrees with the configuration: a second commit sends nothing.
        json::Value expected;
        if (!c.current.empty()) {
            // The expected text takes the same way through the schema object as the origin does,
            // so both have the same property order and number format.
            auto* cfg = testing::cfgOf<schema::Device>(R"({"meta":{"id":5},"fb":)" + c.current + "}");
            cfg->getFb().toJson(expected);
            // This configuration was not handed to a device, so the test has to free it.
            delete cfg;
            EXPECT_EQ(originAfter, expected.stringify(0)) << c.name;
        }
    }
}

// With no blocks in the origin, DIM_Oribel takes the first ones over silently, while the default
// mode sends the whole map for the same change.
TEST(DevicePropagation, InterfaceModeOneCopiesTheFirstBlocksWithoutSendingThem) {
    std::string originAfter;
    EXPECT_EQ(propagate(Driver::DIM_Oribel, "", R"({"a":{"meta":{}}})", &originAfter), Lines{});
    // Compares just the first six characters, {"a":{, which is enough to show that block a has
    // reached the origin.
    EXPECT_EQ(originAfter.compare(0, 6, R"({"a":{)"), 0) << originAfter;
    EXPECT_EQ(propagate(Driver::DIM_Default, "", R"({"a":{"meta":{}}})"), Lines{"PUT /~/5/fb"});
}

// Breaks one binding at a time, expects exactly one matching log line, and repairs it before the
// next step so that the failures do not mix.
TEST(DeviceConstraints, BrokenBindingsAreFoundAndLogged) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev, "", R"({"a":{"meta":{},"dp":{"x":{"cfg":{}}}}})");
    EXPECT_TRUE(checkConstraints(*device));
    Fb* a = device->getFbByName("a");
    DeviceFb* bound = a->getCfgChangeable();
    // The copy has the same content but another address. The check must still fail, because
    // objects and configuration have to share one fragment, or a change to one would not reach the
    // other.
    DeviceFb copy(*bound);
    a->setCfg(&copy);
    std::string log = logOf(Logger::DEBUG, [&] { EXPECT_FALSE(checkConstraints(*device)); });
    EXPECT_EQ(countOf(log, "[CONSTRAINT FAILED] [5][a] fb-schema pointers differ"), 1) << log;
    // Block a must not go on pointing to a local copy, so it gets its original fragment back.
    a->setCfg(bound);

    Dp* x = a->getDpByName("x");
    const schema::fragment::DeviceDp* dpBound = x->getCfg();
    schema::fragment::DeviceDp dpCopy(*dpBound);
    // The same break one level down, at the datapoint. The log line then names device, block and
    // datapoint.
    x->setCfg(&dpCopy);
    log = logOf(Logger::DEBUG, [&] { EXPECT_FALSE(checkConstraints(*device)); });
    EXPECT_EQ(countOf(log, "[CONSTRAINT FAILED] [5][a][x] dp-schema pointers differ"), 1) << log;
    // getCfg() returns a const pointer while setCfg() takes a plain one. The cast puts back the
    // very fragment that was bound before.
    x->setCfg(const_cast<schema::fragment::DeviceDp*>(dpBound));

    // Added to the configuration alone, so one block object stands against two fragments, the "1
    // != 2" in the log.
    device->getCfgChangeable()->getFb()["extra"] = new DeviceFb();
    log = logOf(Logger::DEBUG, [&] { EXPECT_FALSE(checkConstraints(*device)); });
    EXPECT_EQ(countOf(log, "[CONSTRAINT FAILED] [5] dev fb count mismatch (1 != 2)"), 1) << log;
    device->getCfgChangeable()->getFb().erase("extra");
    EXPECT_TRUE(checkConstraints(*device));

    device->getCfgChangeable()->getFb()["extra"] = new DeviceFb();
    // The log level affects the messages but not the result: at ERROR nothing is written, yet the
    // check still fails.
    log = logOf(Logger::ERROR, [&] { EXPECT_FALSE(checkConstraints(*device)) << "whatever the level"; });
    EXPECT_TRUE(log.empty()) << log;
    device->getCfgChangeable()->getFb().erase("extra");
}

// The body of the service command's answer.
std::string pollRate(DeviceDriver& d, const std::string& name, const std::string& arg) {
    // Clearing first makes sure that an answer to an earlier command is not taken for this one.
    d.router.clear();
    const std::string body = R"({"processingState":"request","lastUpdate":"","arg":)" + arg + "}";
    d.handle(PUT, "/~/cmd/5/service/" + name, body.c_str());
    // The answer comes back on the URL of the request. Without one, a text is returned that
    // matches none of the expected states.
    for (const testing::Sent& s : d.router.sent)
        if (s.url == "/~/cmd/5/service/" + name) return s.body;
    return "(no answer)";
}

// Rates are given in seconds and kept in milliseconds, so "2" becomes 2000. A rate of 0.0004 would
// be 0.4 ms and is raised to 1, so that a positive rate does not end up as 0.
TEST(DevicePollRates, CommandsAndTheirFailures) {
    struct Case {
        const char* name;
        const char* arg;
        int32_t rateMs;  // -1: none in effect afterwards
        const char* error;
    };
    // The datapoint is checked before the rate: the case with the unknown "zz" also has rate 0,
    // but the error names the datapoint.
    const Case cases[] = {
        {"a tiny rate is one millisecond", R"({"dp":"fb/a/dp/x","rate":0.0004})", 1, ""},
        {"a rate as text", R"({"dp":"fb/a/dp/x","rate":"2"})", 2000, ""},
        {"no rate", R"({"dp":"fb/a/dp/x","rate":0})", -1, "missing rate greater than 0"},
        {"no such datapoint", R"({"dp":"fb/a/dp/zz","rate":0})", -1, "dp-parameter does not reference a dp the device"},
        {"an absolute path", R"({"dp":"/~/5/fb/a/dp/x","rate":1})", -1, "dp-path must be relative to device"},
        {"no datapoint", R"({"rate":1})", -1, "missing non-empty dp url"},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        HookDevice* device = d.putDevice(5, kDev, "", R"({"a":{"meta":{},"dp":{"x":{"cfg":{}}}}})");
        const Dp* x = device->getFbByName("a")->getDpByName("x");
        const std::string answer = pollRate(d, "addPollRate", c.arg);
        EXPECT_EQ(device->getImpl().getVolatilePollRate(x->getRID()), c.rateMs) << c.name;
        if (*c.error == '\0') {
            EXPECT_NE(answer.find(R"("processingState":"done")"), std::string::npos) << c.name << ": " << answer;
        } else {
            EXPECT_NE(answer.find(R"("processingState":"error")"), std::string::npos) << c.name << ": " << answer;
            // Here the reason is a plain string in "result", not an object with an "error"
            // property.
            EXPECT_NE(answer.find(std::string(R"("result":")") + c.error + "\""), std::string::npos)
                << c.name << ": " << answer;
        }
    }
}

// Requests are counted, and the shortest rate still requested applies. Two requests for 5 s and
// one for 9 s give 5000; removing one 5 leaves 5000, removing the second gives 9000, and removing
// the 9 leaves none.
TEST(DevicePollRates, ARateStaysWhileItIsRequested) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev, "", R"({"a":{"meta":{},"dp":{"x":{"cfg":{}}}}})");
    const int64_t x = device->getFbByName("a")->getDpByName("x")->getRID();
    const std::string arg = R"({"dp":"fb/a/dp/x","rate":5})";
    (void)pollRate(d, "addPollRate", arg);
    (void)pollRate(d, "addPollRate", arg);
    (void)pollRate(d, "addPollRate", R"({"dp":"fb/a/dp/x","rate":9})");
    EXPECT_EQ(device->getImpl().getVolatilePollRate(x), 5000);
    (void)pollRate(d, "removePollRate", arg);
    EXPECT_EQ(device->getImpl().getVolatilePollRate(x), 5000) << "one request is left";
    (void)pollRate(d, "removePollRate", arg);
    EXPECT_EQ(device->getImpl().getVolatilePollRate(x), 9000);
    (void)pollRate(d, "removePollRate", R"({"dp":"fb/a/dp/x","rate":9})");
    EXPECT_EQ(device->getImpl().getVolatilePollRate(x), -1);
    // The datapoint's entry disappears with its last request, so no empty entries pile up.
    EXPECT_TRUE(device->getImpl().getVolatilePollRates().empty());
    (void)pollRate(d, "removePollRate", arg);
    EXPECT_TRUE(device->getImpl().getVolatilePollRates().empty()) << "removing what is not there changes nothing";
}

// A target gets the driver's connection type just when the driver propagates it and its type is
// empty or the generic one. A more specific type is kept.
TEST(DeviceConnections, DriverPropagatedTargetsGetTheDriversConnectionType) {
    using schema::fragment::forward::target::Complex;
    struct Case {
        const char* name;
        Complex::E_Propagate propagate;
        const char* type;
        const char* expected;
    };
    const Case cases[] = {
        {"empty type", Complex::PROPAGATE_Driver, "", "/~/type/connection/x"},
        {"the generic type", Complex::PROPAGATE_Driver, "/~/type/connection", "/~/type/connection/x"},
        {"a type of its own", Complex::PROPAGATE_Driver, "/~/type/connection/y", "/~/type/connection/y"},
        {"not propagated by the driver", Complex::PROPAGATE_True, "", ""},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        // The device type is "/~/type/dev/x/t1", and its x returns in the expected
        // "/~/type/connection/x".
        HookDevice* device = d.putDevice(5, kDev);
        Complex target;
        target.setPropagate(c.propagate);
        target.addConnection().setType(c.type);
        device->getImpl().completeConnectionType(target);
        EXPECT_EQ(target.getConnection()->getType(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tesk::driver
