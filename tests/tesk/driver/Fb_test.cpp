/*
 * Exercises a block's C++ interface and its ties to device and driver: making datapoints from a
 * configuration, adding and deleting them, changing values, going online, and answering for the
 * meta. The recurring rule is that a datapoint points at its entry in the block's configuration,
 * while the device keeps a separate origin copy that follows through its own calls. BusFixture
 * supplies driver, device, bus and router, and the tests read its recorded bus calls and messages
 * after clearing what the setup produced. The blocks from addFb can be cast to CountingFb, which
 * records calls and decides whether REST datapoint requests are taken.
 */
#include "tesk/driver/Fb.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "DpTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::driver {
namespace {

using base::Logger;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;
using testing::BusFixture;
using testing::CountingFb;
using testing::json;
using testing::logOf;

std::vector<std::string> names(const Fb& fb) {
    std::vector<std::string> out;
    for (const auto& entry : fb.getDps()) out.push_back(entry.first);
    return out;
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void. Text that does not
// parse is reported, and the test goes on with whatever the fragment then holds.
DeviceFb fragmentOf(const std::string& text) {
    DeviceFb fragment;
    base::JsonParsingStack stack;
    EXPECT_TRUE(fragment.fromJson(json(text), stack)) << text;
    return fragment;
}

const DeviceFb* originOf(const Device& device, const Fb& fb) { return device.getFbOrigin(fb); }

TEST(Fb, TheConfigurationMakesTheDatapointsInItsOrder) {
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({"dp":{"c":{"cfg":{}},"a":{"cfg":{}},"b":{"cfg":{}}}})");
    // The cast is unchecked and relies on addFb building a CountingFb. Its cfgUpdates list shows
    // the order of creation, which getDps() cannot show because it is ordered by name.
    auto& counting = static_cast<CountingFb&>(fb);
    EXPECT_EQ(counting.cfgUpdates, (std::vector<std::string>{"c", "a", "b"})) << "created in the map's order";
    EXPECT_EQ(names(fb), (std::vector<std::string>{"a", "b", "c"}));
    for (const auto& entry : fb.getDps()) {
        EXPECT_EQ(entry.second->getFb(), &fb);
        EXPECT_EQ(entry.second->getCfg(), fb.getCfg()->getDp().find(entry.first)->second) << "bound, not copied";
    }
    EXPECT_EQ(fb.getUri().toString(), "/~/5/fb/fb");
    // A URI that reaches below the datapoint still finds it: .../dp/b/dat gives b.
    EXPECT_EQ(fb.getDp(base::Uri("/~/5/fb/fb/dp/b/dat")), fb.getDpByName("b"));
    EXPECT_EQ(fb.getDpId(*fb.getDpByName("a")), "a");
    // A datapoint that does not belong to the block has an empty id.
    EXPECT_EQ(fb.getDpId(Dp()), "");
}

TEST(Fb, CommitMakesNewDatapointsAndOnlyCleanupRemovesOldOnes) {
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({"dp":{"a":{"cfg":{}},"b":{"cfg":{}}}})");
    Dp* a = fb.getDpByName("a");
    // The device hands the block a new fragment without b and with d.
    std::unique_ptr<DeviceFb> old(new DeviceFb(*fb.getCfg()));
    DeviceFb renewed = fragmentOf(R"({"dp":{"a":{"cfg":{"label":"A"}},"d":{"cfg":{}}}})");
    fb.setCfg(&renewed);
    // Binds a to its entry in the new fragment and creates d. b has no entry there any more but
    // stays until cleanupDps is called.
    fb.commit();
    EXPECT_EQ(names(fb), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(fb.getDpByName("a"), a) << "kept, rebound";
    EXPECT_EQ(*a->cfg()->getLabel(), "A");
    // The set names the datapoints to keep, not those to remove: with a and d given, b goes.
    fb.cleanupDps({"a", "d"});
    EXPECT_EQ(names(fb), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(renewed.getDp().size(), 2u) << "the fragments are not touched";
    fb.setCfg(nullptr);
    EXPECT_THROW(fb.commit(), std::string);
    fb.setCfg(&renewed);
}

TEST(Fb, AddAndDeleteDatapoints) {
    for (auto mode : {Driver::DIM_Default, Driver::DIM_Oribel}) {
        SCOPED_TRACE(mode);
        BusFixture f(mode);
        Fb& fb = f.addFb("fb", R"({"dp":{"a":{"cfg":{"label":"first"}}}})");
        // A name that is taken or empty is refused with nullptr. The label "first" and the unset
        // change flag show that the refused calls left no trace.
        EXPECT_EQ(fb.addDp("a", nullptr), nullptr) << "taken";
        EXPECT_EQ(*fb.getCfg()->getDp().find("a")->second->getCfg().getLabel(), "first");
        EXPECT_EQ(fb.addDp("", nullptr), nullptr);
        EXPECT_FALSE(f.device->getCfgChanged());

        // Without a template the datapoint still gets an entry in the configuration, and the
        // device is marked as changed.
        Dp* plain = fb.addDp("plain", nullptr);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->getCfg(), fb.getCfg()->getDp().find("plain")->second);
        EXPECT_TRUE(f.device->getCfgChanged());
        // The template is a local object, so the block must make an entry of its own with the same
        // content; the differing address below shows that it does.
        DeviceDp templ;
        templ.getCfg().setLabel("copied");
        Dp* copied = fb.addDp("copy", &templ);
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(*copied->cfg()->getLabel(), "copied");
        EXPECT_NE(copied->getCfg(), &templ);

        f.router.clear();
        ASSERT_TRUE(fb.deleteDp("a"));
        EXPECT_EQ(fb.getDpByName("a"), nullptr);
        EXPECT_EQ(fb.getCfg()->getDp().find("a"), fb.getCfg()->getDp().end());
        // A second delete of the same name finds nothing and returns false.
        EXPECT_FALSE(fb.deleteDp("a"));
        const DeviceFb* origin = originOf(*f.device, fb);
        ASSERT_NE(origin, nullptr);
        // Mode 1 reports the deletion at once and removes the entry from the origin too. The
        // default mode sends nothing here and leaves the origin as it was, so the configuration
        // and the origin differ until the change is propagated.
        if (mode == Driver::DIM_Oribel) {
            EXPECT_EQ(f.router.lines(), std::vector<std::string>{"DELETE /~/5/fb/fb/dp/a/cfg"});
            EXPECT_EQ(f.router.sent[0].status, 200);
            EXPECT_EQ(origin->getDp().find("a"), origin->getDp().end());
        } else {
            EXPECT_TRUE(f.router.sent.empty());
            EXPECT_NE(origin->getDp().find("a"), origin->getDp().end()) << "the device's propagation sends it";
        }
    }
}

TEST(Fb, SetDpValueObjChangesAndPropagates) {
    // The stored value starts as {"a":1,"b":2}. Replacing it as a whole sends the complete dat,
    // while a change to one member sends just that path: "c/d" with 3 creates c on the way and
    // sends a PUT of value/c/d. With onlyIfChanged set, an equal value or the deletion of an
    // absent member sends nothing.
    const struct {
        const char* name;
        const char* path;  // null: the whole value
        const char* value;  // null: delete
        bool onlyIfChanged;
        const char* stored;
        const char* sent;  // "" nothing
    } cases[] = {
        {"EqualValueChangesNothing", nullptr, R"({"a":1,"b":2})", true, R"({"a":1,"b":2})", ""},
        {"NewValue", nullptr, "7", true, "7",
         R"(PUT /~/5/fb/fb/dp/dp/dat {"status":{},"lastUpdate":"","value":7})"},
        {"EqualValueWithoutTheTest", nullptr, R"({"a":1,"b":2})", false, R"({"a":1,"b":2})",
         R"(PUT /~/5/fb/fb/dp/dp/dat {"status":{},"lastUpdate":"","value":{"a":1,"b":2}})"},
        {"EqualMember", "a", "1", true, R"({"a":1,"b":2})", ""},
        {"NewMember", "c/d", "3", true, R"({"a":1,"b":2,"c":{"d":3}})", "PUT /~/5/fb/fb/dp/dp/dat/value/c/d 3"},
        {"DeletedMember", "b", nullptr, true, R"({"a":1})", "DELETE /~/5/fb/fb/dp/dp/dat/value/b"},
        {"DeletingAnAbsentMember", "x", nullptr, true, R"({"a":1,"b":2})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusFixture f;
        Fb& fb = f.addFb("fb", R"({"dp":{"dp":{"cfg":{"dynamicType":"virtual"},"dat":{"value":{"a":1,"b":2}}}}})");
        f.router.clear();
        const std::string path = c.path != nullptr ? c.path : "";
        // A null value pointer asks for deletion, and a null path pointer selects the whole value.
        fb.setDpValueObj("dp", c.value != nullptr ? new json::Value(json(c.value)) : nullptr,
                         c.path != nullptr ? &path : nullptr, c.onlyIfChanged);
        EXPECT_EQ(*fb.getDpValueObj("dp"), json(c.stored));
        EXPECT_EQ(f.router.lines(), std::string(c.sent).empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{c.sent});
    }
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({})");
    // An unknown name is not an error: both calls leave a debug line, and the getter returns null.
    const std::string log = logOf(Logger::DEBUG, [&] {
        fb.setDpValueObj("nobody", new json::Value(1), nullptr, false);
        EXPECT_EQ(fb.getDpValueObj("nobody"), nullptr);
    });
    EXPECT_NE(log.find("[Fb::setDpValueObj] no dp for programmatic name 'nobody'"), std::string::npos);
    EXPECT_NE(log.find("[Fb::getDpValueObj] no dp 'nobody'"), std::string::npos);
}

TEST(Fb, OnlyRealBusDatapointsAreTakenOnline) {
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({"dp":{"v":{"cfg":{"dynamicType":"virtual"}},"r":{"cfg":{}},"s":{"cfg":{}}}})");
    // The virtual v gets a pending read as well, so the test shows that it is passed over for
    // being virtual and not for having nothing to do.
    for (const char* name : {"v", "r", "s"})
        DpTestAccess::setPendingAction(*fb.getDpByName(name), Dp::PendingAction_Read);
    f.bus->calls.clear();
    // Through the device's side of the block.
    struct Online : Fb {
        // Naming the method through the derived class gives access to a protected member, yet the
        // resulting pointer has the type of a member of Fb. It can therefore be called on a plain
        // Fb.
        static bool go(Fb& b) { return (b.*(&Online::goOnline))(); }
        static bool tryGo(Fb& b) { return (b.*(&Online::tryGoOnline))(); }
    };
    EXPECT_TRUE(Online::tryGo(fb));
    EXPECT_EQ(f.bus->calls, std::vector<std::string>{"read r"}) << "the first in name order, then stop";
    EXPECT_TRUE(Online::go(fb));

    BusFixture g;
    Fb& onlyVirtual = g.addFb("fb", R"({"dp":{"v":{"cfg":{"dynamicType":"virtual"}}}})");
    DpTestAccess::setPendingAction(*onlyVirtual.getDpByName("v"), Dp::PendingAction_Read);
    // With nothing but a virtual datapoint both calls return false, pending read or not.
    EXPECT_FALSE(Online::go(onlyVirtual));
    EXPECT_FALSE(Online::tryGo(onlyVirtual));
}

TEST(Fb, TheMetaGoesOutOnlyInMode1AndOnlyWhenAskedOrChanged) {
    BusFixture f(Driver::DIM_Oribel);
    Fb& fb = f.addFb("fb", R"({"meta":{"label":"m"}})");
    RestRequest getMeta;
    getMeta.setMethod(RestRequest::GET);
    getMeta.setUri(base::Uri("/~/5/fb/fb/meta"));
    std::string log = logOf(Logger::DEBUG, [&] { fb.processRestGet(getMeta); });
    EXPECT_NE(log.find("[Fb::sendMetaAsRestResponse] not sending!"), std::string::npos) << "before initialisation";
    EXPECT_TRUE(f.router.sent.empty());

    f.setInitialized();
    f.router.clear();
    // An update without a request or a change must stay silent, even though mode 1 and the
    // initialisation would now let the meta out.
    fb.afterUpdate();
    EXPECT_TRUE(f.router.sent.empty()) << "neither asked for nor changed";
    RestRequest getBlock;
    getBlock.setMethod(RestRequest::GET);
    getBlock.setUri(base::Uri("/~/5/fb/fb"));
    fb.processRestGet(getBlock);
    fb.processRestGet(getMeta);
    // Each GET gives one message. The configuration text set just the label; type, tag, handle -1
    // and the empty lastUpdate are defaults that are written out too.
    ASSERT_EQ(f.router.lines(),
              (std::vector<std::string>{
                  R"(PUT /~/5/fb/fb {"meta":{"type":"/~/type/fb","label":"m","tag":{},"handle":-1,"lastUpdate":""},"dp":{}})",
                  R"(PUT /~/5/fb/fb/meta {"type":"/~/type/fb","label":"m","tag":{},"handle":-1,"lastUpdate":""})"}));
    EXPECT_EQ(f.router.sent[0].status, 200);

    BusFixture g(Driver::DIM_Default);
    g.setInitialized();
    Fb& quiet = g.addFb("fb", R"({"meta":{"label":"m"}})");
    // The same two requests stay unanswered in the default mode, although that driver is
    // initialised as well.
    quiet.processRestGet(getBlock);
    quiet.processRestGet(getMeta);
    EXPECT_TRUE(g.router.sent.empty());
}

TEST(Fb, MetaPropertiesPassToATemplate) {
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({"meta":{"label":"L","eid":"E","hidden":true,"tag":{"t":true}}})");
    DeviceFb templ = fragmentOf(R"({"meta":{"label":"old","description":"D","eid":"X","status":{"s":true}}})");
    // The values pass from the block to the template and overwrite it: "old" becomes "L" and "X"
    // becomes "E". Members the block does not have are cleared and not kept, so the template loses
    // its description and status.
    fb.inheritPropertiesToTemplate(templ);
    json::Value meta;
    templ.getMeta().toJson(meta);
    EXPECT_EQ(meta, json(R"({"type":"/~/type/fb","label":"L","eid":"E","tag":{"t":true},"hidden":true,
                             "handle":-1,"lastUpdate":""})"))
        << meta.stringify(0);
}

TEST(Fb, OriginTakesWhatTheDatapointsHold) {
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({"dp":{"dp":{"cfg":{"address":{"nv":1},
        "forward":{"/dat":{"/~/9/fb/x/dp/y/dat":true,"/~/9/fb/x/dp/z/dat":true}}},"dat":{"value":1}}}})");
    Dp& dp = *fb.getDpByName("dp");
    // Changes the live fragment directly, without telling the device, so the origin keeps its old
    // content until one of the apply calls below copies a part over.
    DeviceDp* cfg = dp.getCfgChangeable();
    cfg->getDat().setValue(json::Value(2));
    ASSERT_TRUE(cfg->getCfg().getAddress().fromJson(json(R"({"nv":2})"), *std::make_unique<base::JsonParsingStack>()));
    // The forward map leads from a part of the datapoint, here "/dat", to its targets. Taking y
    // out leaves z, and the apply call has to be told both the part and the removed target.
    auto& targets = (*cfg->getCfg().getForward().find("/dat")->second)();
    targets.erase("/~/9/fb/x/dp/y/dat");
    f.device->applyDatChangesToOrigin(dp);
    f.device->applyDpAddressChangesToOrigin(dp);
    f.device->applyDpForwardChangesToOrigin(dp, "/dat", "/~/9/fb/x/dp/y/dat");
    const DeviceDp& origin = *originOf(*f.device, fb)->getDp().find("dp")->second;
    EXPECT_EQ(origin.getDat().getValue(), json("2"));
    EXPECT_EQ(origin.getCfg().getAddress(), cfg->getCfg().getAddress());
    EXPECT_EQ(origin.getCfg().getForward(), cfg->getCfg().getForward());

    // The label is not covered by the three partial calls above, so it takes the call for the
    // whole datapoint to bring the origin level again.
    cfg->getCfg().setLabel("whole");
    f.device->applyDpChangesToOrigin(dp);
    EXPECT_EQ(*originOf(*f.device, fb)->getDp().find("dp")->second, *cfg);
}

TEST(Fb, RestDatapointRequestsAreCheckedBeforeTheBlockSeesThem) {
    const struct {
        const char* name;
        const char* uri;
        RestRequest::Method method;
        bool take;
        const char* error;  // "" no answer
        int status;
    } cases[] = {
        {"NoSuchDevice", "/~/6/fb/fb/rest/r/dat/value", RestRequest::GET, true, "not such device", 404},
        {"NoSuchBlock", "/~/5/fb/nofb/rest/r/dat/value", RestRequest::GET, true, "not such fb", 404},
        {"NoSuchRestDp", "/~/5/fb/fb/rest/x/dat/value", RestRequest::GET, true, "no such rest dp", 404},
        {"MethodNotInItsSet", "/~/5/fb/fb/rest/r/dat/value", RestRequest::DELETE, true,
         "method not supported for rest dp", 404},
        {"NoMethod", "/~/5/fb/fb/rest/r/dat/value", RestRequest::NO_METHOD, true, "method not supported for rest dp",
         404},
        {"BlockDeclines", "/~/5/fb/fb/rest/r/dat/value", RestRequest::PUT, false, "not implemented", 501},
        {"BlockTakesIt", "/~/5/fb/fb/rest/r/dat/value", RestRequest::GET, true, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusFixture f;
        Fb& fb = f.addFb("fb", R"({"rest":{"r":{"cfg":{"methods":{"GET":true,"PUT":true}}}}})");
        // Sets whether the block accepts the request once the driver's checks are passed;
        // declining leads to "not implemented" with status 501.
        static_cast<CountingFb&>(fb).takeRest = c.take;
        RestRequest request;
        request.setMethod(c.method);
        request.setUri(base::Uri(c.uri));
        request.setReqId(77);
        f.driver->getImpl()->processRestDpRequest(request);
        if (std::string(c.error).empty()) {
            // Once the block has taken the request, the driver sends no answer of its own.
            EXPECT_TRUE(f.router.sent.empty());
            EXPECT_EQ(static_cast<CountingFb&>(fb).restDps, std::vector<std::string>{"r"});
        } else {
            ASSERT_EQ(f.router.sent.size(), 1u);
            EXPECT_EQ(f.router.sent[0].error, c.error);
            EXPECT_EQ(f.router.sent[0].status, c.status);
            // The answer must carry the request's id, so that the sender can match the two.
            EXPECT_EQ(f.router.sent[0].reqId, 77);
        }
    }
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({})");
    // r is missing here too, but the missing configuration is noticed first: the answer is 500 and
    // not the 404 for an unknown datapoint.
    fb.setCfg(nullptr);
    RestRequest request;
    request.setMethod(RestRequest::GET);
    request.setUri(base::Uri("/~/5/fb/fb/rest/r/dat/value"));
    request.setReqId(1);
    f.driver->getImpl()->processRestDpRequest(request);
    ASSERT_EQ(f.router.sent.size(), 1u);
    EXPECT_EQ(f.router.sent[0].error, "fb has no config");
    EXPECT_EQ(f.router.sent[0].status, 500);
}

}  // namespace
}  // namespace tesk::driver
