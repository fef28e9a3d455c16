/*
 * Drives a datapoint through REST requests and direct setter calls, and checks what reaches the
 * bus, what goes out through the router, and how the configuration compares with the origin held
 * by the device. The table-driven tests build a fresh fixture per case, set up the datapoint, drop
 * the traffic recorded so far and then perform one operation, so the recorded lists hold only its
 * effects. The driver mode decides in many cases whether a change is sent or only stored.
 * Connection tests share a second fixture with two datapoints, one forwarding to the other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DpTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/schema/fragment/Connection.h"
#include "tesk/schema/fragment/forward/target/Complex.h"
#include "tesk/schema/fragment/forward/target/Simple.h"

namespace tesk::driver {
namespace {

using base::Logger;
using schema::fragment::DeviceDp;
using schema::fragment::DpAddress;
using schema::fragment::forward::target::Complex;
using schema::fragment::forward::target::Simple;
using testing::BusFixture;
using testing::countOf;
using testing::json;
using testing::logOf;
using Lines = std::vector<std::string>;
constexpr auto GET = RestRequest::GET;
constexpr auto PUT = RestRequest::PUT;
constexpr auto DELETE = RestRequest::DELETE;
constexpr auto POST = RestRequest::POST;

// URL of the datapoint under test. Cases append a suffix such as "/cfg/label" to it, and expected
// outgoing URLs are built from it too.
const std::string kDp = "/~/5/fb/fb/dp/dp";

// The body is JSON text, so a string needs its own quotes: R"("b")" is the JSON string b. A null
// body leaves the request without one. The body is not converted here; tests that run a fragment
// through the device call convertBodyToSchemaObject themselves.
std::unique_ptr<RestRequest> requestOf(RestRequest::Method method, const std::string& url, const char* body) {
    auto request = std::make_unique<RestRequest>();
    request->setMethod(method);
    request->setUri(base::Uri(url));
    if (body != nullptr) request->setBody(json(body));
    return request;
}

// The device's origin holds exactly the datapoint's fragment.
bool originInStep(const Device& device, const Dp& dp) {
    // A missing origin, a missing configuration and a differing fragment all give false, so an
    // expected false does not tell these apart.
    const auto* origin = device.getFbOrigin(*dp.getFb());
    if (origin == nullptr || dp.getCfg() == nullptr) return false;
    auto it = origin->getDp().find("dp");
    return it != origin->getDp().end() && it->second != nullptr && it->second->equals(*dp.getCfg());
}

// Returns the pointer held by the origin, not a copy; null when the device has no origin for the
// function block or the origin has no such datapoint.
const DeviceDp* originDp(const Device& device, const Dp& dp) {
    const auto* origin = device.getFbOrigin(*dp.getFb());
    if (origin == nullptr) return nullptr;
    auto it = origin->getDp().find("dp");
    return it != origin->getDp().end() ? it->second : nullptr;
}

// Reads the member from the serialised configuration, so strings keep their quotes. "-" is not
// valid JSON and therefore cannot be confused with a member whose value is null. The datapoint
// must have a configuration, since the pointer is dereferenced unchecked.
std::string cfgMember(const Dp& dp, const std::string& name) {
    json::Value out;
    dp.getCfg()->getCfg().toJson(out);
    return out.hasProperty(name) ? out[name].stringify(0) : "-";
}

// Catches only std::string, the type in which the refusals below arrive. An exception of another
// type passes through and fails the test; an empty result stands for nothing thrown.
std::string thrownBy(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::string& text) {
        return text;
    }
    return std::string();
}

TEST(DpRestGet, ReadsAndAnswersByUrl) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        const char* suffix;
        Lines busCalls;
        Lines sent;
    };
    // A GET on the datapoint itself and one on its cfg expect the same answer: a PUT to the cfg
    // URL, not to the URL that was asked for.
    const std::string cfgPut = "PUT " + kDp + "/cfg";
    const Case cases[] = {
        {"the datapoint in mode 0 only reads", Driver::DIM_Default, "", {"read dp"}, {}},
        {"the datapoint in mode 1 reads and answers the cfg", Driver::DIM_Oribel, "", {"read dp"}, {cfgPut}},
        {"the cfg in mode 1 answers it without a read", Driver::DIM_Oribel, "/cfg", {}, {cfgPut}},
        {"a member of the cfg does nothing", Driver::DIM_Oribel, "/cfg/label", {}, {}},
        {"the dat reads", Driver::DIM_Default, "/dat", {"read dp"}, {}},
    };
    for (const Case& c : cases) {
        BusFixture f(c.mode);
        f.setInitialized();
        Dp& dp = f.addDp(R"({"label":"a","valueType":"number"})", R"({"value":1})");
        // Drops whatever the setup sent or read; otherwise it would be counted as an effect of the
        // GET.
        f.router.clear();
        f.bus->calls.clear();
        auto request = requestOf(GET, kDp + c.suffix, nullptr);
        dp.processRestGet(*request);
        EXPECT_EQ(f.bus->calls, c.busCalls) << c.name;
        // The status and persist checks run per message and pass vacuously when nothing was sent;
        // comparing the collected URLs is what catches a missing or surplus answer.
        Lines urls;
        for (const auto& s : f.router.sent) {
            urls.push_back(s.method + " " + s.url);
            EXPECT_EQ(s.status, 200) << c.name;
            EXPECT_FALSE(s.persist) << c.name << ": an answer to a GET is not persisted";
        }
        EXPECT_EQ(urls, c.sent) << c.name;
        EXPECT_FALSE(dp.isGetRequested()) << c.name;
    }
}

// PUT and DELETE inside the cfg, through the device as the driver hands them on.
TEST(DpRestFragment, CfgChanges) {
    // The expected member is compared as JSON text, and the origin must match the configuration in
    // both modes, whether or not a message goes out.
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        RestRequest::Method method;
        const char* suffix;
        const char* body;
        const char* member;
        const char* expected;  // the member's JSON after the request ("-": absent)
        bool cfgSent;          // a persisted PUT of the whole cfg with status 200
    };
    // In the tag case the start value is {"g":{"x":true}}. Deleting x would leave g as an empty
    // group, and the expected result is {"g":true} rather than {"g":{}} or no g at all. In the kv
    // case the configuration has no kv, so the PUT of x has to create the parent first, giving
    // {"x":"y"}.
    const Case cases[] = {
        {"a label in mode 0", Driver::DIM_Default, PUT, "/cfg/label", R"("b")", "label", R"("b")", false},
        {"a label in mode 1", Driver::DIM_Oribel, PUT, "/cfg/label", R"("b")", "label", R"("b")", true},
        {"a missing parent is created", Driver::DIM_Default, PUT, "/cfg/kv/x", R"("y")", "kv", R"({"x":"y"})",
         false},
        {"a deleted label", Driver::DIM_Oribel, DELETE, "/cfg/label", nullptr, "label", "-", true},
        {"a deleted label in mode 0", Driver::DIM_Default, DELETE, "/cfg/label", nullptr, "label", "-", false},
        {"an emptied tag group turns into a tag", Driver::DIM_Default, DELETE, "/cfg/tag/g/x", nullptr, "tag",
         R"({"g":true})", false},
    };
    for (const Case& c : cases) {
        BusFixture f(c.mode);
        f.setInitialized();
        Dp& dp = f.addDp(R"({"label":"a","valueType":"number","tag":{"g":{"x":true}}})", R"({"value":1})");
        f.router.clear();
        f.bus->calls.clear();
        auto request = requestOf(c.method, kDp + c.suffix, c.body);
        // Runs before the request is handed to the device, for DELETE as well, where there is no
        // body.
        request->convertBodyToSchemaObject();
        // The table holds only PUT and DELETE, so the else branch means DELETE. Errors are
        // captured as text, which lets the check below name the case.
        const std::string errors = thrownBy([&] {
            if (c.method == PUT)
                f.device->processRestPutFragment(*request);
            else
                f.device->processRestDeleteFragment(*request);
        });
        EXPECT_EQ(errors, "") << c.name;
        EXPECT_EQ(cfgMember(dp, c.member), c.expected) << c.name;
        EXPECT_TRUE(originInStep(*f.device, dp)) << c.name << ": the platform's change is not echoed";
        EXPECT_FALSE(dp.isGetRequested()) << c.name;
        EXPECT_EQ(dp.getCfgOld(), nullptr) << c.name << ": the update is closed";
        EXPECT_TRUE(f.bus->calls.empty()) << c.name;
        if (c.cfgSent) {
            // An ASSERT, because sent[0] is read next and would be out of range on an empty list.
            // A failure here also ends the remaining cases.
            ASSERT_EQ(f.router.sent.size(), 1u) << c.name;
            const auto& s = f.router.sent[0];
            EXPECT_EQ(s.method + " " + s.url, "PUT " + kDp + "/cfg") << c.name;
            EXPECT_EQ(s.status, 200) << c.name;
            EXPECT_TRUE(s.persist) << c.name;
            // Indexing the parsed body by an absent member yields null, while cfgMember reports
            // "-", so the expectation is translated for deleted members. Wrapping "-" in
            // std::string makes this a comparison of text instead of pointers.
            EXPECT_EQ(json(s.body)[c.member].stringify(0), c.expected == std::string("-") ? "null" : c.expected)
                << c.name;
        } else {
            EXPECT_EQ(f.router.lines(), Lines{}) << c.name;
        }
    }
}

// PUT and DELETE inside the value: an empty value first takes the structure of zero bytes,
// the result goes to the bus and, when the structure was filled, outward.
TEST(DpRestFragment, DatChanges) {
    // Here datJson is the starting dat, value the expected value afterwards, and write the single
    // bus call. The flag propagated tells whether a PUT of the whole dat is expected as well.
    struct Case {
        const char* name;
        RestRequest::Method method;
        const char* datJson;
        const char* suffix;
        const char* body;
        const char* value;
        const char* write;
        bool propagated;
    };
    // The first case starts without a value: filling gives {"a":0,"b":0}, and the PUT of 7 to a
    // then gives {"a":7,"b":0}. The other two start from a present value, so only the bus write is
    // expected. Deleting b removes the member, it does not set it to 0.
    const Case cases[] = {
        {"a member of a null value", PUT, "{}", "/dat/value/a", "7", R"({"a":7,"b":0})", R"(write dp {"a":7,"b":0})",
         true},
        {"a member of a present value", PUT, R"({"value":{"a":1,"b":2}})", "/dat/value/b", "9", R"({"a":1,"b":9})",
         R"(write dp {"a":1,"b":9})", false},
        {"a deleted member", DELETE, R"({"value":{"a":1,"b":2}})", "/dat/value/b", nullptr, R"({"a":1})",
         R"(write dp {"a":1})", false},
    };
    for (const Case& c : cases) {
        BusFixture f;
        f.setInitialized();
        Dp& dp = f.addDp(R"({"valueType":"/~/type/test/pair","length":2})", c.datJson);
        f.router.clear();
        f.bus->calls.clear();
        auto request = requestOf(c.method, kDp + c.suffix, c.body);
        request->convertBodyToSchemaObject();
        const std::string errors = thrownBy([&] {
            if (c.method == PUT)
                f.device->processRestPutFragment(*request);
            else
                f.device->processRestDeleteFragment(*request);
        });
        EXPECT_EQ(errors, "") << c.name;
        EXPECT_EQ(dp.getCurrentValue(), json(c.value)) << c.name;
        EXPECT_TRUE(originInStep(*f.device, dp)) << c.name;
        EXPECT_EQ(f.bus->calls, Lines{c.write}) << c.name;
        // Counts only PUTs to the dat URL; other messages in the list do not affect the result.
        int datPuts = 0;
        for (const auto& s : f.router.sent)
            if (s.method == "PUT" && s.url == kDp + "/dat") ++datPuts;
        EXPECT_EQ(datPuts, c.propagated ? 1 : 0) << c.name;
        EXPECT_FALSE(dp.isReadRequested()) << c.name << ": cleared by the propagation";
    }
}

TEST(DpRestFragment, Refusals) {
    struct Case {
        const char* name;
        RestRequest::Method method;
        const char* suffix;
        bool withCfg;
        const char* error;
    };
    // Without a configuration both PUT and DELETE are refused with the same text, for cfg and dat
    // alike. With one, a method other than these two is refused with a different text.
    const Case cases[] = {
        {"PUT without configuration", PUT, "/cfg/label", false, "The object has no config"},
        {"DELETE without configuration", DELETE, "/dat/value", false, "The object has no config"},
        {"another method in the cfg", POST, "/cfg/label", true, "Doc not accepted by driver"},
        {"another method in the dat", POST, "/dat/value/a", true, "Doc not accepted by driver"},
    };
    for (const Case& c : cases) {
        BusFixture f(Driver::DIM_Oribel);
        f.setInitialized();
        Dp& dp = f.addDp(R"({"label":"a","valueType":"/~/type/test/pair","length":2})", R"({"value":{"a":1,"b":2}})");
        f.router.clear();
        f.bus->calls.clear();
        // Keeps the pointer so that the configuration can be put back after the call. The test
        // relies on setCfg(nullptr) leaving the object alive.
        DeviceDp* cfg = const_cast<DeviceDp*>(dp.getCfg());
        if (!c.withCfg) dp.setCfg(nullptr);
        auto request = requestOf(c.method, kDp + c.suffix, R"("z")");
        EXPECT_EQ(thrownBy([&] {
                      // POST takes the else branch and enters through the PUT handler, which is
                      // how a method that is neither PUT nor DELETE gets there.
                      if (c.method == DELETE)
                          dp.processRestDeleteFragment(*request);
                      else
                          dp.processRestPutFragment(*request);
                  }),
                  c.error)
            << c.name;
        // Must come before the checks below, because cfgMember dereferences the configuration. For
        // cases that kept it, this sets the same pointer again.
        dp.setCfg(cfg);
        EXPECT_EQ(cfgMember(dp, "label"), R"("a")") << c.name;
        EXPECT_EQ(dp.getCurrentValue(), json(R"({"a":1,"b":2})")) << c.name;
        EXPECT_EQ(f.router.lines(), Lines{}) << c.name << ": nothing goes out";
        EXPECT_TRUE(f.bus->calls.empty()) << c.name;
        EXPECT_TRUE(originInStep(*f.device, dp)) << c.name;
    }
}

// Ids may contain slashes. In the URL they are escaped, so "p/q" travels as the one segment p%2Fq;
// decoding before splitting would turn it into two segments and miss the datapoint. Lookups by
// name and in the origin use the plain id.
TEST(DpRestFragment, IdsHoldingSlashes) {
    BusFixture f;
    Fb& fb = f.addFb("a/b", R"({"dp":{"p/q":{"cfg":{"label":"a","valueType":"number"}}}})");
    Dp* dp = fb.getDpByName("p/q");
    ASSERT_NE(dp, nullptr);
    auto request = requestOf(PUT, "/~/5/fb/a%2Fb/dp/p%2Fq/cfg/label", R"("b")");
    request->convertBodyToSchemaObject();
    EXPECT_EQ(thrownBy([&] { f.device->processRestPutFragment(*request); }), "");
    EXPECT_EQ(cfgMember(*dp, "label"), R"("b")");
    const auto* origin = f.device->getFbOrigin(fb);
    ASSERT_NE(origin, nullptr);
    EXPECT_TRUE(origin->getDp().find("p/q")->second->equals(*dp->getCfg()));
}

TEST(DpAddressChange, StoredSentOrKept) {
    // Two states are followed besides the address: whether the origin takes the new address, and
    // whether the device counts as changed afterwards.
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        bool refuse;
        bool changedBefore;
        Lines sent;
        bool originTakesIt;
        bool changedAfter;
        int warnings;
    };
    const std::string put = "PUT " + kDp + R"(/cfg/address {"a":4})";
    // The address goes from 7 to {"a":4}. A successful send brings the origin to {"a":4} and
    // leaves the changed flag as it was before, so a flag already set must survive. When the send
    // is refused, or mode 1 sends nothing, the origin stays at 7 and the device is marked changed;
    // only the refusal logs a warning.
    const Case cases[] = {
        {"mode 0 sends and leaves the device clean", Driver::DIM_Default, false, false, {put}, true, false, 0},
        {"a device changed before stays changed", Driver::DIM_Default, false, true, {put}, true, true, 0},
        {"a refused send keeps the device changed", Driver::DIM_Default, true, false, {}, false, true, 1},
        {"mode 1 only stores", Driver::DIM_Oribel, false, false, {}, false, true, 0},
    };
    for (const Case& c : cases) {
        BusFixture f(c.mode);
        f.setInitialized();
        Dp& dp = f.addDp(R"({"valueType":"number","address":7})");
        f.router.clear();
        f.router.refuse = c.refuse;
        if (c.changedBefore) f.device->setCfgChanged(true);
        bool ok = false;
        const std::string warnings = logOf(Logger::WARN, [&] {
            DpAddress address;
            address = json(R"({"a":4})");
            ok = dp.setAddress(address);
        });
        // True even when the send was refused: the result tells that the address was stored, not
        // that it went out.
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(dp.getAddressStr(), R"({"a":4})") << c.name;
        EXPECT_EQ(f.router.lines(), c.sent) << c.name;
        for (const auto& s : f.router.sent) EXPECT_TRUE(s.persist) << c.name;
        json::Value origin;
        // Relies on the origin holding the datapoint, as the returned pointer is not checked.
        originDp(*f.device, dp)->getCfg().getAddress().toJson(origin);
        EXPECT_EQ(origin.stringify(0), c.originTakesIt ? R"({"a":4})" : "7") << c.name;
        EXPECT_EQ(f.device->getCfgChanged(), c.changedAfter) << c.name;
        EXPECT_EQ(countOf(warnings, "[Dp::sendAddress] failed to send to master process: " + kDp + "/cfg/address"),
                  c.warnings)
            << c.name << ": " << warnings;
    }
}

TEST(DpAddressChange, WithoutConfigurationNothingChanges) {
    BusFixture f;
    Dp& dp = f.addDp(R"({"valueType":"number"})");
    DeviceDp* cfg = const_cast<DeviceDp*>(dp.getCfg());
    dp.setCfg(nullptr);
    f.router.clear();
    // The missing configuration must be noticed before the device is marked changed or anything is
    // sent.
    EXPECT_FALSE(dp.setAddress(DpAddress()));
    EXPECT_FALSE(f.device->getCfgChanged());
    EXPECT_EQ(f.router.lines(), Lines{});
    // Puts the configuration back so that the fixture is torn down in the state it was built in.
    dp.setCfg(cfg);
}

// Two datapoints in one function block: dp is the source of the forwards and other their target.
// Both pointers are borrowed from the block and are valid only as long as f lives.
struct ForwardFixture {
    explicit ForwardFixture(Driver::DriverInterfaceMode mode = Driver::DIM_Default) : f(mode) {
        f.setInitialized();
        Fb& fb = f.addFb("fb", R"({"dp":{"dp":{"cfg":{"valueType":"number"}},"other":{"cfg":{"valueType":"number"}}}})");
        dp = fb.getDpByName("dp");
        other = fb.getDpByName("other");
        f.router.clear();
    }
    // The targets of the datapoint's forward under key, as JSON ("-": no such forward).
    std::string forward(const std::string& key) const {
        const auto& forwards = dp->getCfg()->getCfg().getForward();
        auto it = forwards.find(key);
        // A null entry counts as absent. A forward that exists but has no targets left gives "{}"
        // instead, and the removal test depends on that difference.
        if (it == forwards.end() || it->second == nullptr) return "-";
        json::Value out;
        it->second->toJson(out);
        return out.stringify(0);
    }
    BusFixture f;
    Dp* dp = nullptr;
    Dp* other = nullptr;
};

const std::string kOtherValue = "/~/5/fb/fb/dp/other/dat/value";
// The forward's key and its target are each one URL segment, so their own slashes are escaped:
// "/dat/value" becomes %2Fdat%2Fvalue. In the configuration the same names stand unescaped.
const std::string kForwardValueUrl = kDp + "/cfg/forward/%2Fdat%2Fvalue/%2F~%2F5%2Ffb%2Ffb%2Fdp%2Fother%2Fdat%2Fvalue";

// Walks one connection through its life, each step building on the state left by the one before.
// The second argument of setConnection selects the key: false gives "/dat/value", true gives
// "/dat". Targets are created with new and handed over, so the test does not delete them.
TEST(DpConnection, AddSameReplaceRemove) {
    ForwardFixture x;
    // A new target goes out once; the same target again sends nothing.
    EXPECT_TRUE(x.dp->setConnection(*x.other, false, new Simple()));
    EXPECT_EQ(x.forward("/dat/value"), R"({")" + kOtherValue + R"(":true})");
    EXPECT_EQ(x.f.router.lines(), Lines{"PUT " + kForwardValueUrl + " true"});
    ASSERT_EQ(x.f.router.sent.size(), 1u);
    EXPECT_TRUE(x.f.router.sent[0].persist);
    EXPECT_FALSE(x.f.device->getCfgChanged()) << "sent and taken into the origin";
    EXPECT_TRUE(originInStep(*x.f.device, *x.dp));
    EXPECT_TRUE(x.dp->setConnection(*x.other, false, new Simple()));
    EXPECT_EQ(x.f.router.sent.size(), 1u) << "an unchanged target is not sent again";

    // Another kind of target replaces it and goes out.
    auto* complex = new Complex();
    complex->setPropagate(Complex::PROPAGATE_False);
    EXPECT_TRUE(x.dp->setConnection(*x.other, false, complex));
    ASSERT_EQ(x.f.router.sent.size(), 2u);
    EXPECT_EQ(x.f.router.sent[1].url, kForwardValueUrl);
    EXPECT_EQ(x.f.router.sent[1].body, R"({"propagate":"false"})");
    EXPECT_TRUE(originInStep(*x.f.device, *x.dp));

    // Removal: the entry goes, nothing is sent, the device stays changed for its propagation.
    EXPECT_TRUE(x.dp->setConnection(*x.other, false, nullptr));
    // The key "/dat/value" remains with an empty set of targets; it is not removed along with its
    // last one.
    EXPECT_EQ(x.forward("/dat/value"), "{}");
    EXPECT_EQ(x.f.router.sent.size(), 2u);
    EXPECT_TRUE(x.f.device->getCfgChanged());
    EXPECT_FALSE(originInStep(*x.f.device, *x.dp));

    // Removing what is not there changes nothing in the configuration.
    EXPECT_TRUE(x.dp->setConnection(*x.other, true, nullptr));
    EXPECT_EQ(x.forward("/dat"), "-");
    EXPECT_EQ(x.f.router.sent.size(), 2u);
}

TEST(DpConnection, StoredWithoutSending) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        bool refuse;
        int warnings;
    };
    const Case cases[] = {
        {"mode 1 stores only", Driver::DIM_Oribel, false, 0},
        {"a refused send stays in the configuration", Driver::DIM_Default, true, 1},
    };
    for (const Case& c : cases) {
        ForwardFixture x(c.mode);
        x.f.router.refuse = c.refuse;
        // With true as second argument, both the key and the target end in "/dat" rather than
        // "/dat/value". The call still returns true when the router refuses, since the forward has
        // been stored.
        const std::string warnings =
            logOf(Logger::WARN, [&] { EXPECT_TRUE(x.dp->setConnection(*x.other, true, new Simple())) << c.name; });
        EXPECT_EQ(x.forward("/dat"), R"({"/~/5/fb/fb/dp/other/dat":true})") << c.name;
        EXPECT_EQ(x.f.router.lines(), Lines{}) << c.name;
        EXPECT_TRUE(x.f.device->getCfgChanged()) << c.name;
        EXPECT_FALSE(originInStep(*x.f.device, *x.dp)) << c.name << ": the origin does not take it";
        // The warning names the escaped URL that could not be sent. Mode 1 must not log it,
        // because no send is attempted there.
        EXPECT_EQ(countOf(warnings, "[Dp::sendForward] failed to send to master process: " + kDp +
                                        "/cfg/forward/%2Fdat/%2F~%2F5%2Ffb%2Ffb%2Fdp%2Fother%2Fdat"),
                  c.warnings)
            << c.name << ": " << warnings;
    }
}

TEST(DpConnection, DriverPropagatedTargetGetsTheDriversConnectionType) {
    ForwardFixture x;
    auto* complex = new Complex();
    complex->setPropagate(Complex::PROPAGATE_Driver);
    // Adds a connection without giving it a type; setConnection is expected to fill that in from
    // the driver.
    complex->addConnection();
    EXPECT_TRUE(x.dp->setConnection(*x.other, false, complex));
    const auto& targets = (*x.dp->getCfg()->getCfg().getForward().find("/dat/value")->second)();
    // The cast gives null if the stored target is of another kind, so the assertion below also
    // checks that a Complex was kept.
    auto* stored = dynamic_cast<const Complex*>(targets.find(kOtherValue)->second);
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->hasConnection());
    EXPECT_EQ(stored->getConnection()->getType(), "/~/type/connection/" + x.f.driver->getDriverType());
}

TEST(DpConnection, WithoutConfigurationFalseAndTargetFreed) {
    ForwardFixture x;
    DeviceDp* cfg = const_cast<DeviceDp*>(x.dp->getCfg());
    x.dp->setCfg(nullptr);
    // A leak of the target shows in the sanitizer build.
    EXPECT_FALSE(x.dp->setConnection(*x.other, false, new Simple()));
    EXPECT_EQ(x.f.router.lines(), Lines{});
    x.dp->setCfg(cfg);
}

// Calls sendForward directly, without a forward in the configuration. The target is a stack object
// passed by address, so sendForward must not take ownership of it, unlike setConnection.
TEST(DpConnection, SendForward) {
    ForwardFixture x;
    Simple simple;
    std::string warnings = logOf(Logger::WARN, [&] {
        EXPECT_FALSE(x.dp->sendForward("", kOtherValue, &simple));
        EXPECT_FALSE(x.dp->sendForward("/dat", "", &simple));
    });
    // The line break in the searched text matches only the message that ends right after the
    // bracket, which keeps the "failed to send" warning out of the count. One is expected for the
    // empty key and one for the empty target.
    EXPECT_EQ(countOf(warnings, "[Dp::sendForward]\n"), 2) << warnings;
    EXPECT_EQ(x.f.router.lines(), Lines{});
    // A null target stands for removal and goes out as a DELETE of the same URL that a PUT would
    // use.
    EXPECT_TRUE(x.dp->sendForward("/dat/value", kOtherValue, nullptr));
    EXPECT_EQ(x.f.router.lines(), Lines{"DELETE " + kForwardValueUrl});
    EXPECT_TRUE(x.f.router.sent[0].persist);
}

TEST(DpTemplate, InheritsProperties) {
    BusFixture f;
    Dp& dp = f.addDp(
        R"({"valueType":"number","label":"L","unit":"K","default":3,"address":{"n":1},"pollRate":5,)"
        R"("tag":{"t":true},"forward":{"/dat":{"/~/5/fb/fb/dp/x/dat":true}},"event":"changes-only",)"
        R"("useAuthentication":true,"propagationHeartbeat":60,"propagationThrottle":2,"maxRcvTime":30,)"
        R"("propagationThreshold":0.5,"persistent":true})");
    // The template starts with values that differ from the datapoint's, such as label "old" and
    // pollRate 9 against 5, so a property that is not carried over shows up. It also holds members
    // the datapoint lacks, to tell the removed ones from the kept ones.
    DeviceDp templ;
    base::JsonParsingStack stack;
    ASSERT_TRUE(templ.fromJson(json(R"({"cfg":{"valueType":"string","label":"old","description":"d","eid":"e",)"
                                    R"("hidden":true,"pollRate":9,"default":"x","handle":4}})"),
                               stack))
        << stack.getErrorString();
    dp.inheritPropertiesToTemplate(templ);
    json::Value got;
    templ.getCfg().toJson(got);
    // Expectations come from the datapoint's own serialised configuration. An absent member reads
    // as null on both sides and would compare equal, so a member added to the list below must also
    // be set in the datapoint above.
    json::Value want;
    dp.getCfg()->getCfg().toJson(want);
    for (const char* member : {"label", "unit", "default", "address", "pollRate", "tag", "forward", "event",
                               "useAuthentication", "propagationHeartbeat", "propagationThrottle", "maxRcvTime",
                               "propagationThreshold", "persistent"})
        EXPECT_EQ(got[member].stringify(0), want[member].stringify(0)) << member;
    EXPECT_FALSE(got.hasProperty("description")) << "absent in the datapoint: removed";
    EXPECT_FALSE(got.hasProperty("eid")) << "absent in the datapoint: removed";
    EXPECT_EQ(got["hidden"].stringify(0), "true") << "absent in the datapoint: kept";
    EXPECT_EQ(got["valueType"].stringify(0), R"("string")") << "not a property that is inherited";
    EXPECT_EQ(got["handle"].stringify(0), "4");
    // The forwards are a deep copy.
    EXPECT_NE(templ.getCfg().getForward().find("/dat")->second, dp.getCfg()->getCfg().getForward().find("/dat")->second);
}

}  // namespace
}  // namespace tesk::driver
