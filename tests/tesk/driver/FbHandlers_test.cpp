/*
 * Sends REST requests and "addObject" commands to a block and then compares three views of it: the
 * live datapoints, the configuration entries they are bound to, and the device's origin copy.
 * DeviceDriver takes requests by URL through handle(), the way a message would come in; BusFixture
 * is used where a test hands the request to the device, or the command to the block, itself. Each
 * table row gets a fresh driver and device, so rows cannot influence one another. DIM_Oribel is
 * the mode the test names call mode 1: there the block answers and reports, while the default mode
 * is expected to send nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "DpTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::driver {
namespace {

using base::Logger;
using schema::fragment::Cmd;
using schema::fragment::DeviceDp;
using schema::fragment::dp::DriverDpCfgBase;
using testing::BusFixture;
using testing::countOf;
using testing::DeviceDriver;
using testing::HookDevice;
using testing::json;
using testing::logOf;
using Lines = std::vector<std::string>;
constexpr auto GET = RestRequest::GET;
constexpr auto PUT = RestRequest::PUT;
constexpr auto DELETE = RestRequest::DELETE;

const std::string kDev = "/~/type/dev/x/t1";
// p carries a value and q has just a label, and the meta has both label and description, so a test
// can tell what a change replaced from what it left alone.
const std::string kBlock =
    R"({"a":{"meta":{"label":"A","description":"about A"},)"
    R"("dp":{"p":{"cfg":{"label":"P"},"dat":{"value":1}},"q":{"cfg":{"label":"Q"}}}}})";

// The newline after each entry keeps a search text from matching across two neighbouring entries
// when the result goes to countOf.
std::string join(const Lines& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Nothing is sorted here: getDps() yields the datapoints in name order, and the expected lists are
// written in that order.
Lines dpNames(const Fb& fb) {
    Lines out;
    for (const auto& entry : fb.getDps()) out.push_back(entry.first);
    return out;
}

// The configuration's map keeps the order in which its entries were written, so the names are
// sorted to be comparable with the same expected list as dpNames.
Lines cfgDpNames(const Fb& fb) {
    Lines out;
    for (const auto& entry : fb.getCfg()->getDp()) out.push_back(entry.first);
    std::sort(out.begin(), out.end());
    return out;
}

// A missing datapoint, a missing cfg and a missing label all give "-", so a failed lookup shows up
// as a mismatch in the test and not as a null dereference.
std::string labelOf(const Dp* dp) {
    const std::string* label = dp != nullptr && dp->cfg() != nullptr ? dp->cfg()->getLabel() : nullptr;
    return label != nullptr ? *label : "-";
}

// A refused request is expected to end as a logged "Cannot process message: " plus the reason, not
// as an exception out of handle(). An empty result therefore means that the request went through.
std::string errorsOf(DeviceDriver& d, RestRequest::Method method, const std::string& url, const char* body) {
    return logOf(Logger::ERROR, [&] { d.handle(method, url, body); });
}

// The device's origin copy of the block equals its configuration: nothing of the platform's
// own change is sent back.
bool originInStep(const Device& device, const Fb& fb) {
    // The origin is a separate object, so it is compared by content. A missing origin or
    // configuration counts as not in step.
    const auto* origin = device.getFbOrigin(fb);
    return origin != nullptr && fb.getCfg() != nullptr && origin->equals(*fb.getCfg());
}

// One list, c.dps, is checked against both the live datapoints and the configuration, because a
// request has to change the two together. Refused rows list p and q unchanged: a PUT to dp/n/dat,
// for example, must not leave a half-made n behind.
TEST(FbRest, RequestsBelowTheBlock) {
    struct Case {
        const char* name;
        RestRequest::Method method;
        const char* url;
        const char* body;
        Lines dps;
        const char* error;  // logged refusal; empty: none
    };
    // The block starts with p and q. In the first row the body names p and n, so p is kept, n is
    // created and q, which is not named, goes: the result is n and p. Deleting just the cfg of p
    // removes the whole datapoint, and deleting the unknown zz is accepted without an error or a
    // change.
    const Case cases[] = {
        {"the collection keeps and creates what its body names", PUT, "/~/5/fb/a/dp",
         R"({"p":{"cfg":{"label":"P2"}},"n":{"cfg":{}}})", {"n", "p"}, ""},
        {"an empty collection deletes every datapoint", DELETE, "/~/5/fb/a/dp", nullptr, {}, ""},
        {"a new datapoint", PUT, "/~/5/fb/a/dp/n", R"({"cfg":{"label":"N"}})", {"n", "p", "q"}, ""},
        {"below a new datapoint", PUT, "/~/5/fb/a/dp/n/dat", R"({"value":1})", {"p", "q"}, "Cannot process fragment"},
        {"a new datapoint without body", PUT, "/~/5/fb/a/dp/n", nullptr, {"p", "q"}, "Doc cannot be converted"},
        {"a datapoint", DELETE, "/~/5/fb/a/dp/p", nullptr, {"q"}, ""},
        {"a datapoint by its cfg", DELETE, "/~/5/fb/a/dp/p/cfg", nullptr, {"q"}, ""},
        {"an unknown datapoint", DELETE, "/~/5/fb/a/dp/zz", nullptr, {"p", "q"}, ""},
        {"PUT outside meta, dp and cmd", PUT, "/~/5/fb/a/other", "{}", {"p", "q"}, "Cannot process fragment"},
        {"DELETE outside meta and dp", DELETE, "/~/5/fb/a/cmd/service", nullptr, {"p", "q"},
         "Cannot process fragment"},
        {"service commands that are no map", PUT, "/~/5/fb/a/cmd/service", R"({"addObject":3})", {"p", "q"},
         "Doc cannot be converted"},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        HookDevice* device = d.putDevice(5, kDev, "", kBlock);
        Fb* fb = device->getFbByName("a");
        ASSERT_NE(fb, nullptr);
        // Drops whatever putDevice caused to be sent, so that d.urls() below holds reactions to
        // this one request.
        d.router.clear();
        const std::string errors = errorsOf(d, c.method, c.url, c.body);
        EXPECT_EQ(dpNames(*fb), c.dps) << c.name;
        EXPECT_EQ(cfgDpNames(*fb), c.dps) << c.name;
        EXPECT_TRUE(checkConstraints(*device)) << c.name << ": every datapoint bound to its own fragment";
        // An accepted request must leave the origin equal to the configuration; otherwise the
        // platform's own change would look like a local one still to be sent. A refused request
        // must be logged once, with the reason given in the row.
        if (*c.error == '\0') {
            EXPECT_TRUE(errors.empty()) << c.name << ": " << errors;
            EXPECT_TRUE(originInStep(*device, *fb)) << c.name;
            EXPECT_EQ(d.urls(), Lines{}) << c.name << ": the platform's change is not echoed";
        } else {
            EXPECT_EQ(countOf(errors, std::string("Cannot process message: ") + c.error), 1) << c.name << ": " << errors;
        }
    }
}

// The block's own refusals (the device deletes the whole block for a DELETE of its meta and
// never hands a block without configuration on).
TEST(FbRest, RefusalsOfTheBlockItself) {
    struct Case {
        const char* name;
        RestRequest::Method method;
        const char* url;
        bool withCfg;
        const char* error;
    };
    const Case cases[] = {
        {"DELETE of the whole meta", DELETE, "/~/5/fb/a/meta", true, "Unexpected URI"},
        {"PUT without configuration", PUT, "/~/5/fb/a/dp/p", false, "The object has no config"},
        {"DELETE without configuration", DELETE, "/~/5/fb/a/dp/p", false, "The object has no config"},
        {"the collection without configuration", PUT, "/~/5/fb/a/dp", false, "The object has no config"},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        HookDevice* device = d.putDevice(5, kDev, "", kBlock);
        Fb* fb = device->getFbByName("a");
        // Remembered because some rows take the configuration away. The cast is needed as getCfg()
        // gives a const pointer, while the fragment is handed back through setCfg() further down.
        auto* cfg = const_cast<schema::fragment::DeviceFb*>(fb->getCfg());
        if (!c.withCfg) fb->setCfg(nullptr);
        RestRequest request;
        request.setMethod(c.method);
        request.setUri(base::Uri(c.url));
        request.setBody(json("{}"));
        std::string thrown;
        // The block is called directly here, so its refusal arrives as a thrown std::string. If
        // nothing is thrown, the text stays empty and the comparison below fails; an exception of
        // another type leaves the test.
        try {
            if (c.method == PUT)
                fb->processRestPutFragment(request);
            else
                fb->processRestDeleteFragment(request);
        } catch (const std::string& text) {
            thrown = text;
        }
        EXPECT_EQ(thrown, c.error) << c.name;
        // Gives the block its own fragment back before the driver is destroyed at the end of the
        // round. For rows that kept their configuration this sets the same pointer again.
        fb->setCfg(cfg);
        EXPECT_EQ(dpNames(*fb), (Lines{"p", "q"})) << c.name;
    }
}

// The pointer p is held across the requests, which tells a datapoint that was updated from one
// that was deleted and rebuilt under the same name. The first body does not name q, so that
// request also drops q.
TEST(FbRest, KeptDatapointsTakeTheirNewConfiguration) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev, "", kBlock);
    Fb* fb = device->getFbByName("a");
    Dp* p = fb->getDpByName("p");
    d.handle(PUT, "/~/5/fb/a/dp", R"({"p":{"cfg":{"label":"P2"}}})");
    EXPECT_EQ(fb->getDpByName("p"), p) << "kept, not made anew";
    EXPECT_EQ(labelOf(p), "P2");

    d.handle(PUT, "/~/5/fb/a/dp/p/cfg", R"({"label":"P3","valueType":"number"})");
    EXPECT_EQ(fb->getDpByName("p"), p);
    EXPECT_EQ(labelOf(p), "P3");
    EXPECT_EQ(p->getValueType(), "number");
    // Compares addresses, not content: after its cfg was replaced, p must still be bound to the
    // entry in the block's configuration and not to a stale or separate fragment.
    EXPECT_EQ(fb->getCfg()->getDp().find("p")->second, p->getCfg());
    EXPECT_TRUE(originInStep(*device, *fb));
    EXPECT_TRUE(checkConstraints(*device));
}

TEST(FbRest, AWholeDatapointIsAnsweredWithItsConfigurationInMode1) {
    DeviceDriver d(Driver::DIM_Oribel);
    HookDevice* device = d.putDevice(5, kDev, "", kBlock);
    testing::Registry::setInitialized(d);
    d.router.clear();
    // The body repeats the label q already has, so no change can have caused the message. The PUT
    // of the whole datapoint is enough to have its cfg sent back.
    d.handle(PUT, "/~/5/fb/a/dp/q", R"({"cfg":{"label":"Q"}})");
    EXPECT_EQ(countOf(join(d.urls()), "PUT /~/5/fb/a/dp/q/cfg"), 1) << join(d.urls())
                                                                     << "asked for, though unchanged";
    EXPECT_EQ(labelOf(device->getFbByName("a")->getDpByName("q")), "Q");
}

// Both requests run before the messages are read. The existing p is reported as a DELETE of its
// cfg, although the request named the datapoint itself; the unknown zz is answered with status 404
// under the URL that was asked for.
TEST(FbRest, DeletedAndUnknownDatapointsAreReportedInMode1) {
    DeviceDriver d(Driver::DIM_Oribel);
    HookDevice* device = d.putDevice(5, kDev, "", kBlock);
    d.router.clear();
    d.handle(DELETE, "/~/5/fb/a/dp/p", nullptr);
    d.handle(DELETE, "/~/5/fb/a/dp/zz/cfg", nullptr);
    const Lines sent = d.urls();
    EXPECT_EQ(countOf(join(sent), "DELETE /~/5/fb/a/dp/p/cfg"), 1) << join(sent);
    ASSERT_FALSE(d.router.sent.empty());
    // Should several messages carry this URL, the last one decides.
    bool notFound = false;
    for (const auto& s : d.router.sent)
        if (s.url == "/~/5/fb/a/dp/zz/cfg") notFound = s.status == 404;
    EXPECT_TRUE(notFound) << join(sent);
    EXPECT_EQ(dpNames(*device->getFbByName("a")), Lines{"q"});
}

TEST(FbRest, GetAndMetaAnswersByModeAndInitialisation) {
    {
        DeviceDriver d;
        d.putDevice(5, kDev, "", kBlock);
        d.router.clear();
        d.handle(GET, "/~/5/fb/a");
        d.handle(GET, "/~/5/fb/a/meta");
        EXPECT_EQ(d.urls(), Lines{}) << "no answers outside mode 1";
    }
    DeviceDriver d(Driver::DIM_Oribel);
    HookDevice* device = d.putDevice(5, kDev, "", kBlock);
    d.router.clear();
    // Before initialisation a GET of the meta leaves a debug line and no message. The GET of the
    // whole block that follows is answered all the same, so of these two requests just the meta
    // waits for the initialisation.
    const std::string debug = logOf(Logger::DEBUG, [&] { d.handle(GET, "/~/5/fb/a/meta"); });
    EXPECT_EQ(countOf(debug, "[Fb::sendMetaAsRestResponse] not sending!\n"), 1);
    EXPECT_EQ(d.urls(), Lines{}) << "no meta before the driver is initialised";

    d.handle(GET, "/~/5/fb/a");
    ASSERT_EQ(d.router.sent.size(), 1u);
    const testing::Sent& block = d.router.sent[0];
    EXPECT_EQ(block.method + " " + block.url, "PUT /~/5/fb/a");
    EXPECT_EQ(block.status, 200);
    // The expected answer is taken from the live configuration and compared as parsed JSON, so the
    // test does not depend on how the body is formatted.
    json::Value expected;
    device->getFbByName("a")->getCfg()->toJson(expected);
    EXPECT_EQ(json(block.body), expected);

    testing::Registry::setInitialized(d);
    d.router.clear();
    d.handle(GET, "/~/5/fb/a/meta");
    ASSERT_EQ(d.urls(), Lines{"PUT /~/5/fb/a/meta"});
    EXPECT_EQ(json(d.router.sent[0].body)["label"], json::Value("A"));
}

TEST(FbRest, MetaChanges) {
    struct Case {
        const char* name;
        RestRequest::Method method;
        const char* url;
        const char* body;
        const char* label;
        const char* description;  // "-": none
    };
    // Each row starts with label "A" and description "about A". A PUT of the whole meta loses the
    // description, because the body does not name it, while a PUT to meta/label changes the label
    // and keeps the description.
    const Case cases[] = {
        {"the whole meta starts from a fresh one", PUT, "/~/5/fb/a/meta", R"({"label":"B"})", "B", "-"},
        {"one member", PUT, "/~/5/fb/a/meta/label", R"("C")", "C", "about A"},
        {"one member deleted", DELETE, "/~/5/fb/a/meta/description", nullptr, "A", "-"},
        {"an empty tag group", PUT, "/~/5/fb/a/meta/tag/g", "{}", "A", "about A"},
    };
    for (const Case& c : cases) {
        // What is stored must be the same in both modes; they differ in the answer alone.
        for (auto mode : {Driver::DIM_Default, Driver::DIM_Oribel}) {
            DeviceDriver d(mode);
            HookDevice* device = d.putDevice(5, kDev, "", kBlock);
            testing::Registry::setInitialized(d);
            Fb* fb = device->getFbByName("a");
            d.router.clear();
            const std::string errors = errorsOf(d, c.method, c.url, c.body);
            EXPECT_TRUE(errors.empty()) << c.name << ": " << errors;
            const auto& meta = fb->getCfg()->getMeta();
            EXPECT_EQ(meta.getLabel() != nullptr ? *meta.getLabel() : "-", c.label) << c.name;
            EXPECT_EQ(meta.getDescription() != nullptr ? *meta.getDescription() : "-", c.description) << c.name;
            EXPECT_EQ(dpNames(*fb), (Lines{"p", "q"})) << c.name << ": the datapoints stay";
            json::Value tag;
            meta.getTag().toJson(tag);
            // Applies to the row that writes below /tag/: the empty object sent for g is stored as
            // true.
            if (std::string(c.url).find("/tag/") != std::string::npos) {
                EXPECT_EQ(tag, json(R"({"g":true})")) << c.name << ": reduced to a set tag";
            }
            EXPECT_TRUE(originInStep(*device, *fb)) << c.name;
            // Mode 1 answers with the whole meta even if one member was changed, so a PUT to
            // meta/label is followed by a PUT of /~/5/fb/a/meta.
            const Lines expected = mode == Driver::DIM_Oribel ? Lines{"PUT /~/5/fb/a/meta"} : Lines{};
            EXPECT_EQ(d.urls(), expected) << c.name << " mode " << mode;
        }
    }
}

// ---- values ------------------------------------------------------------------------------------

struct ValueCase {
    const char* name;
    const char* url;  // below the datapoint
    const char* body;
    const char* valueType;  // header; empty: none
    bool formatting;
    // The datapoint starts with 7, so "7" here means that the request changed nothing.
    const char* stored;  // the value afterwards (JSON)
    bool refused;        // reported with status 500
};

class FbValuePut : public ::testing::TestWithParam<ValueCase> {};

// Sends one PUT below a datapoint holding 7 and checks four effects together: the stored value,
// the origin copy, the number of 500 answers and the number of bus calls.
TEST_P(FbValuePut, StoresOrRefuses) {
    const ValueCase& c = GetParam();
    BusFixture f(Driver::DIM_Oribel);
    f.setInitialized();
    f.driver->setDriverFlag(Driver::DF_EnableFormatting, c.formatting);
    Dp& dp = f.addDp(R"({"valueType":"/~/type/test/u16"})", R"({"value":7})");
    f.router.clear();
    // Adding the datapoint may already have used the bus, so the record is emptied to count the
    // calls of the PUT alone.
    f.bus->calls.clear();
    auto request = std::make_unique<RestRequest>();
    request->setMethod(PUT);
    request->setUri(base::Uri(std::string("/~/5/fb/fb/dp/dp") + c.url));
    request->setBody(json(c.body));
    if (*c.valueType != '\0') request->setHeaders(json(std::string(R"({"tesk-valuetype":")") + c.valueType + "\"}"));
    // handle() is bypassed, so the test converts the body itself, once the setters have filled the
    // request.
    request->convertBodyToSchemaObject();
    const std::string warnings = logOf(Logger::WARN, [&] { f.device->processRestPutFragment(*request); });

    EXPECT_EQ(dp.getCurrentValue(), json(c.stored)) << c.name;
    const auto* origin = f.device->getFbOrigin(*dp.getFb());
    ASSERT_NE(origin, nullptr);
    // Checked for refused rows too: the origin must then still hold the 7, just like the
    // datapoint.
    EXPECT_EQ(origin->getDp().find("dp")->second->getDat().getValue(), dp.getCurrentValue()) << c.name << ": origin in step";
    int invalid = 0;
    for (const auto& s : f.router.sent)
        if (s.status == 500) ++invalid;
    EXPECT_EQ(invalid, c.refused ? 1 : 0) << c.name;
    // A changed value is written (as bytes, so only with formatting); a refused or kept one is not.
    const bool changed = std::string(c.stored) != "7";
    EXPECT_EQ(f.bus->calls.size(), changed && c.formatting ? 1u : 0u) << c.name;
    // The row is picked by a word in its name, so renaming it would silently switch this check
    // off.
    if (std::string(c.name).find("undecodable") != std::string::npos) {
        EXPECT_EQ(countOf(warnings, "cannot convert bytes to /~/type/test/u16"), 1) << warnings;
    }
}

// A 16-bit unsigned value ends at 65535, so 300 is stored while 70000 and -1 are refused. The raw
// hex "0102" is two bytes, high byte first: 1 * 256 + 2 = 258. "01" is one byte short and cannot
// be decoded; that keeps the 7 with a warning but without a 500. Without formatting the hex is not
// decoded at all, and the 7 stays as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, FbValuePut,
    ::testing::Values(
        ValueCase{"value", "/dat/value", "300", "", true, "300", false},
        ValueCase{"value the bus refuses", "/dat/value", "70000", "", true, "7", true},
        ValueCase{"whole dat", "/dat", R"({"value":9})", "", true, "9", false},
        ValueCase{"whole dat the bus refuses", "/dat", R"({"value":-1})", "", true, "7", true},
        ValueCase{"raw hex decoded with formatting", "/dat/value", R"("0102")", "/~/type/value/rawHex", true, "258",
                  false},
        ValueCase{"raw hex without formatting keeps the old value", "/dat/value", R"("0102")",
                  "/~/type/value/rawHex", false, "7", false},
        ValueCase{"raw hex undecodable keeps the old value", "/dat", R"({"value":"01"})", "/~/type/value/rawHex", true,
                  "7", false}),
    [](const ::testing::TestParamInfo<ValueCase>& info) {
        // gtest wants test names without blanks or punctuation, so those become "_"; the row names
        // must still differ afterwards. The cast matters because isalnum is undefined for negative
        // char values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// ---- "addObject" -------------------------------------------------------------------------------

struct AddObject {
    const char* name;
    const char* args;  // the command's "arg" (JSON)
    const char* created;  // datapoint name; empty: none
    const char* state;    // processing state afterwards
};

TEST(FbAddObject, ArgumentsAndNames) {
    // The block already holds x_y. "x/y" becomes "x_y", which is taken, so the index is added and
    // gives "x_y_3". "n\\m" is JSON for n\m and becomes "n_m", which is free and needs no index.
    // Without an objectName the label of the given cfg serves as the name, here "L". The last two
    // rows lack a valueType or a label and end in an error.
    const AddObject cases[] = {
        {"words joined by / after a held name with _", R"({"objectName":"x/y","objectIndex":"3","valueType":"number"})",
         "x_y_3", "done"},
        {"a free name", R"({"objectName":"n\\m","valueType":"number"})", "n_m", "done"},
        {"from a configuration", R"({"cfg":{"label":"L","valueType":"number","handle":4}})", "L", "done"},
        {"without valueType", R"({"objectName":"n"})", "", "error"},
        {"a configuration without label", R"({"cfg":{"valueType":"number"}})", "", "error"},
    };
    for (const AddObject& c : cases) {
        BusFixture f;
        Fb& fb = f.addFb("fb", R"({"dp":{"x_y":{"cfg":{}}}})");
        Command command;
        command.setName(Device::commandAddObject);
        auto* cmd = new Cmd();
        base::JsonParsingStack stack;
        ASSERT_TRUE(cmd->fromJson(json(std::string(R"({"arg":)") + c.args + "}"), stack)) << c.name;
        command.setCmd(cmd);
        // True says that the command was recognised, not that it worked: the failing rows return
        // true as well. The outcome is in the command's processingState.
        EXPECT_TRUE(fb.handleAddObjectCommand(command)) << c.name;
        json::Value state;
        command.getCmd()->toJson(state);
        EXPECT_EQ(state["processingState"], json::Value(c.state)) << c.name << ": " << state.stringify(0);
        if (*c.created == '\0') {
            EXPECT_EQ(dpNames(fb), Lines{"x_y"}) << c.name;
            EXPECT_EQ(state["result"]["error"], json::Value("No meta, objectName or objectType defined!")) << c.name;
        } else {
            // The new name can come before x_y, like "n_m", or after it, like "x_y_3", so the list
            // is sorted to match the block's name order.
            Lines expected{c.created, "x_y"};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(dpNames(fb), expected) << c.name;
            const Dp* dp = fb.getDpByName(c.created);
            ASSERT_NE(dp, nullptr) << c.name;
            EXPECT_EQ(dp->getValueType(), "number") << c.name;
            EXPECT_TRUE(checkConstraints(*f.device)) << c.name;
        }
    }
}

// With the cpCfg object type the objectIndex becomes the handle: the text "12" is read as the
// number 12. The name "c" is free and stays without a suffix.
TEST(FbAddObject, ConfigurationPropertyOfADynamicTypeAndHandle) {
    BusFixture f;
    Fb& fb = f.addFb("fb", "{}");
    Command command;
    command.setName(Device::commandAddObject);
    auto* cmd = new Cmd();
    base::JsonParsingStack stack;
    ASSERT_TRUE(cmd->fromJson(json(R"({"arg":{"objectName":"c","objectType":"/~/type/cpCfg","objectIndex":"12",)"
                                   R"("valueType":"number","dynamicType":"virtual"}})"),
                              stack));
    command.setCmd(cmd);
    ASSERT_TRUE(fb.handleAddObjectCommand(command));
    const Dp* dp = fb.getDpByName("c");
    ASSERT_NE(dp, nullptr);
    EXPECT_TRUE(dp->isCp());
    EXPECT_TRUE(dp->isVirtual());
    EXPECT_EQ(dp->getHandle(), 12);

    // A command with another name is declined with false.
    Command other;
    other.setName("somethingElse");
    other.setCmd(new Cmd());
    EXPECT_FALSE(fb.handleAddObjectCommand(other));
}

// The service body is a map of commands, and an unknown one beside it must not keep addObject from
// running. The name p is taken, so index 2 leads to p_2.
TEST(FbAddObject, ThroughTheBlocksServiceCommands) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev, "", kBlock);
    d.handle(PUT, "/~/5/fb/a/cmd/service",
             R"({"other":{"arg":{}},"addObject":{"arg":{"objectName":"p","objectIndex":"2","valueType":"number"}}})");
    Fb* fb = device->getFbByName("a");
    EXPECT_EQ(dpNames(*fb), (Lines{"p", "p_2", "q"}));
    EXPECT_TRUE(checkConstraints(*device));
}

}  // namespace
}  // namespace tesk::driver
