/*
 * Checks that a device's block objects and the blocks of its configuration stay in step, whether a
 * change comes from a direct call, a platform request or a command. Tests put device 5 into a
 * DeviceDriver, act on it directly or through d.handle(), and then compare the ids on both sides
 * with the URLs sent or the errors logged. Both id lists matter, since a refused change must leave
 * neither an object nor a fragment behind. The router is cleared after the set-up where messages
 * are compared, so that just the tested step counts.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::driver {
namespace {

using base::Logger;
using schema::fragment::DeviceFb;
using testing::countOf;
using testing::DeviceDriver;
using testing::HookDevice;
using testing::logOf;
using Lines = std::vector<std::string>;
constexpr auto GET = RestRequest::GET;
constexpr auto PUT = RestRequest::PUT;
constexpr auto DELETE = RestRequest::DELETE;

const std::string kDev = "/~/type/dev/x/t1";
// Block a has a type and b has none. The label "A" lets a test see whether a call replaced block a
// or left it alone.
const std::string kTwoFbs = R"({"a":{"meta":{"label":"A","type":"/~/type/fb/a"}},"b":{"meta":{"label":"B"}}})";

// Reads the ids from the block objects. Its counterpart cfgFbIds() reads them from the
// configuration, and a difference between the two means that binding went wrong.
Lines fbIds(const Device& device) {
    Lines out;
    for (const auto& entry : device.getFbs()) out.push_back(entry.first);
    return out;
}

Lines cfgFbIds(const Device& device) {
    Lines out;
    for (const auto& entry : device.getCfg()->getFb()) out.push_back(entry.first);
    return out;
}

// A missing block, configuration or label gives "-", so a failed expectation prints a readable
// difference instead of following a null pointer.
std::string labelOf(const Fb* fb) {
    const std::string* label = fb != nullptr && fb->getCfg() != nullptr ? fb->getCfg()->getMeta().getLabel() : nullptr;
    return label != nullptr ? *label : "-";
}

// What the request logged at error: "Cannot process message: " + the refusal.
std::string errorsOf(DeviceDriver& d, RestRequest::Method method, const std::string& url, const char* body) {
    return logOf(Logger::ERROR, [&] { d.handle(method, url, body); });
}

// Goes through the ways addFb() can end: a taken id, an empty id, success and refusal by the
// driver. After each failure the device must be as it was before.
TEST(DeviceFbs, AddFb) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev, "", kTwoFbs);
    ASSERT_EQ(fbIds(*device), (Lines{"a", "b"}));
    EXPECT_TRUE(checkConstraints(*device));

    DeviceFb templ;
    // The type is left empty on purpose, because addFb() then fills in the default type checked
    // further down.
    templ.getMeta().setType("");
    templ.getMeta().setLabel("C");
    EXPECT_EQ(device->addFb("a", &templ), nullptr) << "taken id";
    EXPECT_EQ(labelOf(device->getFbByName("a")), "A");
    EXPECT_EQ(device->addFb("", &templ), nullptr);
    Fb* c = device->addFb("c", &templ);
    ASSERT_NE(c, nullptr);
    // The template lives on this test's stack, so the configuration must not keep a pointer to it.
    EXPECT_NE(c->getCfg(), &templ) << "a copy is stored";
    EXPECT_EQ(c->getCfg()->getMeta().getType(), "/~/type/schema/fb/device");
    EXPECT_EQ(cfgFbIds(*device), (Lines{"a", "b", "c"}));
    EXPECT_TRUE(checkConstraints(*device));

    // From here on the driver turns down new blocks. Ids a, b and c must remain, without a trace
    // of d in the configuration.
    d.refuseFbs = true;
    EXPECT_EQ(device->addFb("d", nullptr), nullptr);
    EXPECT_EQ(cfgFbIds(*device), (Lines{"a", "b", "c"})) << "a block the driver refuses leaves no fragment";
}

TEST(DeviceFbs, CommonAppTypesOfOtherNamesGoToThePlugIn) {
    DeviceDriver d;
    // The type lies below the common path, but its last part is "other". Such a type is passed on
    // to the plug-in, and fbTypesAsked records the question.
    HookDevice* device = d.putDevice(5, kDev, "", R"({"q":{"meta":{"type":"/~/type/fb/tesk/common/other"}}})");
    ASSERT_NE(device->getFbByName("q"), nullptr);
    EXPECT_EQ(d.fbTypesAsked, Lines{"/~/type/fb/tesk/common/other"});
}

// Changes the configuration behind the device's back and shows who repairs what: commit() creates
// the object for n, and cleanupFbs() removes the object of a.
TEST(DeviceFbs, CommitBindsNewBlocksAndKeepsThoseOnlyCleanupRemoves) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev, "", kTwoFbs);
    Fb* a = device->getFbByName("a");
    // Erasing the fragment directly, unlike deleteFb(), leaves the object of a in place. Until the
    // clean-up there are three objects, a, b and n, for the two fragments b and n.
    device->getCfgChangeable()->getFb().erase("a");
    device->getCfgChangeable()->getFb()["n"] = new DeviceFb();
    device->commit();
    EXPECT_EQ(device->getFbByName("a"), a) << "commit only binds and creates";
    EXPECT_NE(device->getFbByName("n"), nullptr);
    // The set names the blocks to keep, not those to remove. Passing the ids of the configuration
    // brings both sides back into step.
    device->cleanupFbs({"b", "n"});
    EXPECT_EQ(fbIds(*device), (Lines{"b", "n"}));
    EXPECT_TRUE(checkConstraints(*device));
}

// The default mode leaves the message to the next commit, which deletes the whole block.
// DIM_Oribel sends the deletion of the block's meta at once, and the commit must not repeat it.
TEST(DeviceFbs, DeleteFbByMode) {
    struct Case {
        Driver::DriverInterfaceMode mode;
        Lines atOnce;
        Lines atNextCommit;
    };
    const Case cases[] = {
        {Driver::DIM_Default, {}, {"DELETE /~/5/fb/a"}},
        {Driver::DIM_Oribel, {"DELETE /~/5/fb/a/meta"}, {}},
    };
    for (const Case& c : cases) {
        DeviceDriver d(c.mode);
        HookDevice* device = d.putDevice(5, kDev, "", kTwoFbs);
        d.router.clear();
        // An unknown id is refused, and the URL check below also shows that the attempt sent
        // nothing.
        EXPECT_FALSE(device->deleteFb("zz"));
        ASSERT_TRUE(device->deleteFb("a"));
        EXPECT_EQ(cfgFbIds(*device), Lines{"b"});
        EXPECT_EQ(d.urls(), c.atOnce) << c.mode;
        d.router.clear();
        d.commit();
        EXPECT_EQ(d.urls(), c.atNextCommit) << c.mode;
    }
}

// Sends one PUT to a device with blocks a and b and checks both id lists, the label of a and the
// log. Refused requests must leave a and b with their old content.
TEST(DeviceRest, PutOfBlocks) {
    struct Case {
        const char* name;
        const char* url;
        const char* body;
        Lines blocks;
        const char* labelOfA;
        const char* error;  // logged refusal; empty: none
    };
    // The target decides how much is replaced. A PUT on "/fb" carries the whole map, so b
    // disappears when the body names a alone, while a PUT on one block leaves the others in place.
    // Something below block c is refused as long as c does not exist, but its meta or its whole
    // body creates it.
    const Case cases[] = {
        {"meta of a new block creates it", "/~/5/fb/c/meta", R"({"label":"C"})", {"a", "b", "c"}, "A", ""},
        {"a whole new block", "/~/5/fb/c", R"({"meta":{"label":"C"}})", {"a", "b", "c"}, "A", ""},
        {"a whole known block", "/~/5/fb/a", R"({"meta":{"label":"A2"}})", {"a", "b"}, "A2", ""},
        {"the collection deletes the blocks it leaves out", "/~/5/fb", R"({"a":{"meta":{"label":"A3"}}})", {"a"},
         "A3", ""},
        {"a new block without body", "/~/5/fb/c", nullptr, {"a", "b"}, "A", "Doc cannot be converted"},
        {"below a new block", "/~/5/fb/c/dp/x", R"({"cfg":{}})", {"a", "b"}, "A", "Cannot process fragment"},
        {"outside meta, blocks and extension", "/~/5/other", "{}", {"a", "b"}, "A", "Unexpected URI"},
        {"a meta of another document type", "/~/5/meta", R"({"id":5,"type":"/~/type/channel/x"})", {"a", "b"}, "A",
         "Object has already different type"},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        HookDevice* device = d.putDevice(5, kDev, "", kTwoFbs);
        d.router.clear();
        const std::string errors = errorsOf(d, PUT, c.url, c.body);
        EXPECT_EQ(fbIds(*device), c.blocks) << c.name;
        EXPECT_EQ(cfgFbIds(*device), c.blocks) << c.name;
        EXPECT_EQ(labelOf(device->getFbByName("a")), c.labelOfA) << c.name;
        EXPECT_TRUE(checkConstraints(*device)) << c.name;
        if (*c.error == '\0') {
            EXPECT_TRUE(errors.empty()) << c.name << ": " << errors;
            // Just the URLs of blocks are ruled out here, as the request may lead to other
            // messages.
            for (const std::string& url : d.urls())
                EXPECT_EQ(url.find("/fb"), std::string::npos) << c.name << ": the platform's change echoed: " << url;
        } else {
            EXPECT_EQ(countOf(errors, std::string("Cannot process message: ") + c.error), 1) << c.name << ": " << errors;
        }
    }
}

TEST(DeviceRest, ABlockTheDriverRefusesIsNotAccepted) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev);
    d.refuseFbs = true;
    EXPECT_EQ(countOf(errorsOf(d, PUT, "/~/5/fb/c", R"({"meta":{}})"), "Doc not accepted by driver"), 1);
    // The device started without blocks, and not even an empty map may remain after the refusal.
    EXPECT_FALSE(device->getCfg()->hasFb());
}

// Sends one DELETE and checks what is left, what goes out and what is logged. A block's meta
// stands for the whole block, while the device's own meta cannot be deleted.
TEST(DeviceRest, DeleteOfBlocks) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        const char* url;
        Lines blocks;
        Lines sent;
        const char* error;
    };
    // In the default mode a deletion by the platform stays unanswered. DIM_Oribel confirms it with
    // a DELETE on the block's meta, and answers for a missing block with a PUT on the requested
    // URL instead of an error.
    const Case cases[] = {
        {"one block", Driver::DIM_Default, "/~/5/fb/a", {"b"}, {}, ""},
        {"one block in mode 1", Driver::DIM_Oribel, "/~/5/fb/a", {"b"}, {"DELETE /~/5/fb/a/meta"}, ""},
        {"its whole meta", Driver::DIM_Oribel, "/~/5/fb/a/meta", {"b"}, {"DELETE /~/5/fb/a/meta"}, ""},
        {"a missing block in mode 1", Driver::DIM_Oribel, "/~/5/fb/zz", {"a", "b"}, {"PUT /~/5/fb/zz"}, ""},
        {"the device's meta", Driver::DIM_Default, "/~/5/meta", {"a", "b"}, {}, "Cannot process fragment"},
        {"outside", Driver::DIM_Default, "/~/5/other", {"a", "b"}, {}, "Unexpected URI"},
    };
    for (const Case& c : cases) {
        DeviceDriver d(c.mode);
        HookDevice* device = d.putDevice(5, kDev, "", kTwoFbs);
        d.router.clear();
        const std::string errors = errorsOf(d, DELETE, c.url, nullptr);
        EXPECT_EQ(fbIds(*device), c.blocks) << c.name;
        EXPECT_EQ(cfgFbIds(*device), c.blocks) << c.name;
        Lines sent = d.urls();
        EXPECT_EQ(sent, c.sent) << c.name << " (the platform's own deletion is not sent back)";
        if (*c.error != '\0') {
            EXPECT_EQ(countOf(errors, c.error), 1) << c.name << ": " << errors;
        }
    }
}

TEST(DeviceRest, DeletingAllBlocksMakesTheGenericDeviceOneToBuildFromTheBus) {
    DeviceDriver d;
    // The type is the driver's generic one, without the "/t1" that kDev adds.
    HookDevice* device = d.putDevice(5, "/~/type/dev/x", "", kTwoFbs);
    EXPECT_FALSE(device->isCreateFromBus()) << "the driver's generic type with blocks";
    d.handle(DELETE, "/~/5/fb/");
    EXPECT_TRUE(device->getFbs().empty());
    // The map itself is gone, not merely empty.
    EXPECT_FALSE(device->getCfg()->hasFb());
    EXPECT_TRUE(device->isCreateFromBus());
}

TEST(DeviceRest, Gets) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        const char* url;
        Lines sent;
    };
    // A list is answered with a JSON array, which is empty if the block does not exist.
    const Case cases[] = {
        {"block list", Driver::DIM_Default, "/~/5/fb/", {R"(PUT /~/5/fb/ ["a","b"])"}},
        {"datapoint list", Driver::DIM_Default, "/~/5/fb/a/dp/", {R"(PUT /~/5/fb/a/dp/ ["p","q"])"}},
        {"configuration properties only", Driver::DIM_Default, "/~/5/fb/a/cp/", {R"(PUT /~/5/fb/a/cp/ ["q"])"}},
        {"properties of a missing block", Driver::DIM_Default, "/~/5/fb/zz/cp/", {"PUT /~/5/fb/zz/cp/ []"}},
        {"a missing block in mode 1", Driver::DIM_Oribel, "/~/5/fb/zz", {"PUT /~/5/fb/zz"}},
        {"a missing datapoint in mode 1", Driver::DIM_Oribel, "/~/5/fb/a/dp/zz", {"PUT /~/5/fb/a/dp/zz"}},
        {"the meta in mode 1", Driver::DIM_Oribel, "/~/5/meta", {"PUT /~/5/meta"}},
    };
    // Datapoint q has the type "/~/type/cpCfg" and p has none, so "dp/" lists both and "cp/" lists
    // q alone. They are written as q, p but expected as p, q.
    const std::string fbs = R"({"a":{"meta":{},"dp":{"q":{"cfg":{"type":"/~/type/cpCfg"}},"p":{"cfg":{}}}})"
                            R"(,"b":{"meta":{}}})";
    for (const Case& c : cases) {
        DeviceDriver d(c.mode);
        testing::markInitialized(d);
        (void)d.putDevice(5, kDev, "", fbs);
        d.router.clear();
        d.handle(GET, c.url);
        Lines sent;
        for (const testing::Sent& s : d.router.sent)
            sent.push_back(s.method + " " + s.url + (s.body.empty() || s.body[0] == '{' ? "" : " " + s.body));
        EXPECT_EQ(sent, c.sent) << c.name;
    }
}

// The new id is the object name with "/" and "\" turned into "_", followed by "_" and the index.
// So "a/b" with index 3 becomes "a_b_3", and an empty index counts as -1. With a meta block the
// label itself is the id.
TEST(DeviceCommands, AddObject) {
    struct Case {
        const char* name;
        const char* arg;
        const char* created;  // nullptr: none
        const char* state;
        const char* error;
    };
    const Case cases[] = {
        {"name, type and index", R"({"objectName":"a/b","objectType":"/~/type/t","objectIndex":"3"})", "a_b_3", "done",
         ""},
        {"an empty index", R"({"objectName":"a\\b","objectType":"/~/type/t","objectIndex":""})", "a_b_-1", "done", ""},
        {"a meta block", R"({"meta":{"label":"m","type":"/~/type/t","handle":7}})", "m", "done", ""},
        {"no type", R"({"objectName":"n"})", nullptr, "error", "No meta, objectName or objectType defined!"},
        {"a meta block without label", R"({"meta":{"type":"/~/type/t"}})", nullptr, "error",
         "No meta, objectName or objectType defined!"},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        // A block "a_b" is there from the start, and failing commands must leave it as the only
        // one.
        HookDevice* device = d.putDevice(5, kDev, "", R"({"a_b":{"meta":{}}})");
        const std::string body = std::string(R"({"processingState":"request","lastUpdate":"","arg":)") + c.arg + "}";
        // The PUT brings the command into the device's table, where processCmdAddObject() finds it
        // below.
        d.handle(PUT, "/~/cmd/5/state/addObject", body.c_str());
        d.router.clear();
        CmdTableWrapper commands(&device->getCommandTable());
        // True says that the command was dealt with, even if it ended in state error. The outcome
        // is in the command's state and result.
        EXPECT_TRUE(device->processCmdAddObject(commands)) << c.name;
        const schema::fragment::Cmd* cmd = device->getCommandTable().getCommand("addObject")->getCmd();
        EXPECT_EQ(schema::fragment::Cmd::toString(cmd->getProcessingState()), c.state) << c.name;
        if (*c.error != '\0') {
            ASSERT_NE(cmd->getResult(), nullptr) << c.name;
            EXPECT_EQ(cmd->getResult()->stringify(0), std::string(R"({"error":")") + c.error + "\"}") << c.name;
        }
        if (c.created == nullptr) {
            EXPECT_EQ(fbIds(*device), Lines{"a_b"}) << c.name;
            continue;
        }
        Fb* fb = device->getFbByName(c.created);
        ASSERT_NE(fb, nullptr) << c.name;
        EXPECT_EQ(fb->getCfg()->getMeta().getType(), "/~/type/t") << c.name;
        EXPECT_GE(d.lastMsgIdOf("/~/type/t?responseFormat=instance"), 0) << c.name << ": the new block asks for its template";
    }
}

TEST(DeviceCommands, OtherCommandsAreNotAddObject) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev);
    Command other;
    other.setName("somethingElse");
    // The name does not match, so the handler declines and leaves the command to others.
    EXPECT_FALSE(device->handleAddObjectCommand(other));
}

}  // namespace
}  // namespace tesk::driver
