/*
 * Checks how a device asks for its template, takes the answer over as configuration and hands its
 * own data on to it. Tests put a device through a DeviceDriver, trigger a request, look up its
 * message id in what the router recorded and feed an answer back under that id. Results are then
 * read from the configuration, the live blocks, the recorded hooks and the URLs sent. The message
 * id has to be fetched before the router is cleared, because the lookup searches that same record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/DriverImplTemplateHandlers.h"
#include "tesk/driver/KeyDB.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"
#include "tesk/driver/NetworkInterfaceDevice.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::driver {
namespace {

using schema::fragment::Cmd;
using testing::DeviceDriver;
using testing::HookDevice;
using Lines = std::vector<std::string>;
constexpr auto PUT = RestRequest::PUT;

// DeviceDriver sets the driver type "x", so this is a specific type of the driver under test,
// while "/~/type/dev/x" without the last part is its generic type.
const std::string kDev = "/~/type/dev/x/t1";
const std::string kProgId = "9000010203040506";
// Repeats kProgId literally; the two must change together, or the lookup by this URL finds no
// message.
const std::string kTypeQuery = "/~/type/dev/x?programId=9000010203040506&responseFormat=typeName";

// Keeps the order of sending, so comparing the result with a list also checks order and number.
// The prefix starts with the method, as in "GET ", because urls() joins method and URL with a
// space.
Lines urlsStartingWith(const DeviceDriver& d, const std::string& prefix) {
    Lines out;
    for (const std::string& line : d.urls())
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// A missing command, or one without a Cmd, reads as PS_Error, so a check for pending or done fails
// there instead of dereferencing null.
Cmd::ProcessingState requestTemplateState(const Device& device) {
    const Command* command = device.getCommandTable().getCommand(Device::commandRequestTemplate);
    return command != nullptr && command->getCmd() != nullptr ? command->getCmd()->getProcessingState() : Cmd::PS_Error;
}

// The type alone does not decide: "/~/type/dev" counts even with blocks, whereas "/~/type/dev/x"
// counts only while the device has none.
TEST(DeviceTemplates, CreateFromBus) {
    struct Case {
        const char* name;
        std::string type;
        std::string fbs;
        bool fromBus;
    };
    // An empty fbs string makes putDevice leave out the "fb" member altogether, while "{}" sends
    // an empty map; both have to count as no blocks.
    const Case cases[] = {
        {"any driver's generic type, with blocks", "/~/type/dev", R"({"a":{"meta":{}}})", true},
        {"this driver's generic type without blocks", "/~/type/dev/x", "", true},
        {"this driver's generic type with an empty map", "/~/type/dev/x", "{}", true},
        {"this driver's generic type with blocks", "/~/type/dev/x", R"({"a":{"meta":{}}})", false},
        {"a device type", kDev, "", false},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        HookDevice* device = d.putDevice(5, c.type, "", c.fbs);
        EXPECT_EQ(device->isCreateFromBus(), c.fromBus) << c.name;
    }
}

// A changed type is answered by a request for that type's instance, a changed program id by a
// query for the matching type name. Moving to the generic type asks for no instance, so only a new
// program id leads to a request there.
TEST(DeviceTemplates, UpdatesAskForTemplatesAndTypes) {
    struct Case {
        const char* name;
        bool networkInterface;
        std::string newType;
        std::string newProgId;
        Lines asked;
    };
    const Case cases[] = {
        {"a new type", false, "/~/type/dev/x/t2", kProgId, {"GET /~/type/dev/x/t2?responseFormat=instance"}},
        {"a new program id", false, kDev, "9000010203040507",
         {"GET /~/type/dev/x?programId=9000010203040507&responseFormat=typeName"}},
        {"a new program id of an interface", true, kDev, "9000010203040507", {}},
        {"to the driver's generic type, same program id", false, "/~/type/dev/x", kProgId, {}},
        {"to the driver's generic type, new program id", false, "/~/type/dev/x", "9000010203040507",
         {"GET /~/type/dev/x?programId=9000010203040507&responseFormat=typeName"}},
        {"nothing new", false, kDev, kProgId, {}},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        // The interface device is built by hand, since a PUT with the type kDev would make the
        // test driver create a HookDevice. Its program id changes like that of the second case,
        // yet it must ask for nothing.
        if (c.networkInterface) {
            auto* ni = new NetworkInterfaceDevice();
            ni->setCfg(testing::cfgOf<schema::Device>(R"({"meta":{"id":5,"type":")" + kDev +
                                                       R"(","programId":")" + kProgId + "\"}}"),
                       true);
            ni->setUri(base::Uri("/~/5"));
            (void)d.addDevice(ni);
        } else {
            (void)d.putDevice(5, kDev, R"(,"programId":")" + kProgId + "\"");
        }
        // Drops whatever creating the device sent, so that the GET lines below come from the
        // second PUT alone.
        d.router.clear();
        const std::string body =
            R"({"meta":{"id":5,"type":")" + c.newType + R"(","programId":")" + c.newProgId + "\"}}";
        d.handle(PUT, "/~/5", body.c_str());
        EXPECT_EQ(urlsStartingWith(d, "GET "), c.asked) << c.name;
    }
}

// Covers the two-step path: the program id is turned into a type name, and a usable name becomes
// the device's type and at once starts the request for its template. An empty text or a value that
// is no text ends the search with onNoTemplateFound.
TEST(DeviceTemplates, TheTypeOfAProgramIdLeadsToItsTemplate) {
    struct Case {
        const char* name;
        const char* answer;
        Lines asked;
        Lines hooks;
    };
    const Case cases[] = {
        {"a type", R"("/~/type/dev/x/t9")", {"GET /~/type/dev/x/t9?responseFormat=instance"}, {"onRequestTemplate"}},
        {"an empty text", R"("")", {}, {"onNoTemplateFound"}},
        {"a number", "7", {}, {"onNoTemplateFound"}},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        HookDevice* device = d.putDevice(5, kDev, R"(,"programId":")" + kProgId + "\"");
        device->requestTypeForProgId();
        // The list must match exactly, so this also shows that no template is requested before the
        // type name has arrived.
        EXPECT_EQ(device->hooks, Lines{"onRequestTypeForProgId"}) << c.name;
        // Taken before the router is cleared below; afterwards the lookup would give -1.
        const int64_t msgId = d.lastMsgIdOf(kTypeQuery);
        ASSERT_GE(msgId, 0) << c.name;
        device->hooks.clear();
        d.router.clear();
        d.answer(msgId, c.answer);
        EXPECT_EQ(urlsStartingWith(d, "GET "), c.asked) << c.name;
        EXPECT_EQ(device->hooks, c.hooks) << c.name;
        // With an accepted name the second request is still unanswered at this point, hence
        // pending rather than done.
        if (!c.asked.empty()) {
            EXPECT_EQ(device->getType(), "/~/type/dev/x/t9") << c.name;
            EXPECT_EQ(requestTemplateState(*device), Cmd::PS_Pending) << c.name;
        }
    }
}

// The device keeps its id, label and channel link, while description, program id and blocks come
// from the template. The block "old" is not in the template and has to disappear.
TEST(DeviceTemplates, AReceivedTemplateBecomesTheConfigurationUnderTheDevicesOwnMeta) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev,
                                     R"(,"label":"mine","link":{"channel":"/~/3"},"programId":")" + kProgId + "\"",
                                     R"({"old":{"meta":{}}})");
    device->requestTemplate();
    EXPECT_EQ(requestTemplateState(*device), Cmd::PS_Pending);
    const int64_t msgId = d.lastMsgIdOf(kDev + "?responseFormat=instance");
    ASSERT_GE(msgId, 0);
    device->hooks.clear();
    d.router.clear();
    // Id 77, label "theirs" and channel "/~/9" all differ from the device's own values, so a
    // member taken from the wrong side shows up in the checks below.
    d.answer(msgId, R"({"meta":{"id":77,"type":"/~/type/dev/x/t1","label":"theirs","link":{"channel":"/~/9"},)"
                    R"("description":"from the template","programId":"9000010203040599"},)"
                    R"("fb":{"t":{"meta":{"label":"T"},"dp":{"v":{"cfg":{}}}}}})");
    const schema::Device* cfg = device->getCfg();
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->getMeta().getId(), 5);
    EXPECT_EQ(*cfg->getMeta().getLabel(), "mine");
    EXPECT_EQ(device->getChannelLink(), "/~/3");
    // The device has no description, and on this path the template's stays. A direct call of
    // inheritPropertiesToTemplate is expected to remove it, see PropertiesHandedToATemplate.
    EXPECT_EQ(*cfg->getMeta().getDescription(), "from the template");
    EXPECT_EQ(device->getProgId().toString(), "9000010203040599");
    EXPECT_EQ(device->getFbByName("old"), nullptr);
    ASSERT_NE(device->getFbByName("t"), nullptr) << "the template's blocks come to life";
    EXPECT_NE(device->getFbByName("t")->getDpByName("v"), nullptr);
    EXPECT_TRUE(checkConstraints(*device));
    EXPECT_EQ(device->hooks, Lines{"onAppliedRequestedTemplate"});
    EXPECT_EQ(requestTemplateState(*device), Cmd::PS_Done);
    // The prefix matches a PUT of the whole "fb" map as well as one of a single block, so the test
    // does not fix how the blocks are split up.
    EXPECT_FALSE(urlsStartingWith(d, "PUT /~/5/fb").empty()) << "the new blocks travel to the platform";

    device->hooks.clear();
    // The empty "fb" makes a wrongly accepted answer visible: it would remove block "t", which is
    // checked below.
    d.answer(msgId, R"({"meta":{"id":5},"fb":{}})");
    EXPECT_TRUE(device->hooks.empty()) << "a second answer is dropped";
    EXPECT_NE(device->getFbByName("t"), nullptr);
}

// An array in place of an object counts as no template found, but the existing blocks go all the
// same and the command ends as done, not as an error.
TEST(DeviceTemplates, ATemplateThatIsNoObjectLeavesTheDeviceWithoutBlocks) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev, "", R"({"old":{"meta":{}}})");
    device->requestTemplate();
    const int64_t msgId = d.lastMsgIdOf(kDev + "?responseFormat=instance");
    device->hooks.clear();
    d.answer(msgId, "[1,2]");
    // The live blocks and the configuration are checked separately, because both have to lose
    // "old" to stay in step.
    EXPECT_TRUE(device->getFbs().empty());
    EXPECT_FALSE(device->getCfg()->hasFb());
    EXPECT_EQ(device->hooks, Lines{"onNoTemplateFound"});
    EXPECT_EQ(requestTemplateState(*device), Cmd::PS_Done);
}

TEST(DeviceTemplates, AnswersForGoneObjectsAreDropped) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev);
    device->requestTemplate();
    // The id must be read while the request is on record, and the device deleted only after that,
    // so that the answer meets a request whose device is gone.
    const int64_t msgId = d.lastMsgIdOf(kDev + "?responseFormat=instance");
    d.handle(RestRequest::DELETE, "/~/5");
    ASSERT_EQ(d.getDevice("5"), nullptr);
    d.answer(msgId, R"({"meta":{"id":5}})");  // must not reach the deleted device
    // No entry may stay behind for a deleted device. The check holds whether the entry goes with
    // the device or when the answer arrives.
    EXPECT_TRUE(d.getImpl()->getTemplateHandlers().deviceTemplate.getPendingRequests().empty());
}

// Datapoints and blocks can ask for the template of their own type too. Type and handle stay those
// of the object, and the rest follows the template.
TEST(DeviceTemplates, ObjectTemplatesKeepTheCurrentTypeAndHandle) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(
        5, kDev, "",
        R"({"a":{"meta":{"type":"/~/type/fb/a","handle":4},"dp":{"x":{"cfg":{"valueType":"/~/type/v","handle":8}}}}})");
    Fb* a = device->getFbByName("a");
    Dp* x = a->getDpByName("x");

    device->requestObjectType(*x);
    int64_t msgId = d.lastMsgIdOf("/~/type/v?responseFormat=instance");
    ASSERT_GE(msgId, 0);
    // Value type and handle deliberately differ from the datapoint's "/~/type/v" and 8, which must
    // win; factor exists only in the template and must arrive.
    d.answer(msgId,
             R"({"cfg":{"valueType":"/~/type/other","handle":1,"label":"from template","factor":2},"dat":{}})");
    // Read after the answer, since applying the template may replace the fragment and leave an
    // earlier pointer stale.
    const schema::fragment::DeviceDp* dpCfg = x->getCfg();
    EXPECT_EQ(dpCfg->getCfg().getValueType(), "/~/type/v");
    EXPECT_EQ(dpCfg->getCfg().getHandle(), 8);
    EXPECT_EQ(dpCfg->getCfg().getFactor(), 2.0) << "the template is applied";
    EXPECT_EQ(dpCfg->getCfg().getLabel(), nullptr) << "the datapoint has no label: the template's goes too";
    // Compares pointers, not contents: the datapoint has to refer to the very fragment its block's
    // configuration holds, or later changes would reach only one of them.
    EXPECT_EQ(dpCfg, a->getCfg()->getDp().find("x")->second) << "bound to the fragment in the configuration";

    // The same rule one level up: type and handle 4 of the block stay, and "y" has to exist as a
    // live datapoint, not just in the configuration.
    device->requestObjectType(*a);
    msgId = d.lastMsgIdOf("/~/type/fb/a?responseFormat=instance");
    ASSERT_GE(msgId, 0);
    d.answer(msgId, R"({"meta":{"type":"/~/type/fb/other","handle":1},"dp":{"y":{"cfg":{}}}})");
    EXPECT_EQ(a->getCfg()->getMeta().getType(), "/~/type/fb/a");
    EXPECT_EQ(a->getCfg()->getMeta().getHandle(), 4);
    EXPECT_NE(a->getDpByName("y"), nullptr) << "the template's datapoints come to life";
    EXPECT_TRUE(checkConstraints(*device));
}

// Calls the hand-over directly, with no request or answer. Label and description behave
// differently when the device lacks them: the template's label "t" stays, but its description "td"
// is removed. The id changes from 70 to 5 in both cases.
TEST(DeviceTemplates, PropertiesHandedToATemplate) {
    struct Case {
        const char* name;
        const char* deviceMeta;
        const char* templateMeta;
        const char* expected;  // label|description|id
    };
    const Case cases[] = {
        {"the device's label and description win", R"("label":"d","description":"dd")",
         R"("label":"t","description":"td")", "d|dd|5"},
        {"no label keeps the template's; no description removes it", "", R"("label":"t","description":"td")",
         "t|-|5"},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        HookDevice* device = d.putDevice(5, kDev, std::string(",") + c.deviceMeta);
        // The template is passed on by reference, so the test keeps ownership and frees it.
        std::unique_ptr<schema::Device> templ(
            testing::cfgOf<schema::Device>(std::string(R"({"meta":{"id":70,)") + c.templateMeta + "}}"));
        device->inheritPropertiesToTemplate(*templ);
        const schema::Object::Meta& meta = templ->getMeta();
        // Folds the three properties into one text, with "-" for an absent one, so "t|-|5" means
        // label kept, description gone and the device's id taken over.
        const std::string got = (meta.getLabel() ? *meta.getLabel() : "-") + "|" +
                                (meta.getDescription() ? *meta.getDescription() : "-") + "|" +
                                std::to_string(meta.getId());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A document built from the bus is applied only if the device was waiting for one, and it is sent
// on only once the device has a number from the platform. The third device has a specific type, so
// the document changes nothing.
TEST(DeviceTemplates, DocumentsBuiltFromTheBus) {
    struct Case {
        const char* name;
        int id;
        std::string type;
        bool applied;
        bool sentOutward;
    };
    const Case cases[] = {
        {"numbered by the platform", 5, "/~/type/dev", true, true},
        {"not numbered yet", -2, "/~/type/dev", true, false},
        {"not to be built from the bus", 5, kDev, false, false},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        // Comes before the device so that its link "/~/3" has a channel to point to.
        d.addTestChannel();
        HookDevice* device = nullptr;
        // The negative id in the table merely selects this branch; the document itself carries -1.
        // The device is added by hand because putDevice would address it by a URL with its number,
        // and afterCreate is therefore called here as well.
        if (c.id < 0) {
            device = new HookDevice();
            device->setCfg(testing::cfgOf<schema::Device>(R"({"meta":{"id":-1,"type":")" + c.type +
                                                           R"(","link":{"channel":"/~/3"}}})"),
                           true);
            (void)d.addDevice(device);
            device->afterCreate();
        } else {
            device = d.putDevice(c.id, c.type, R"(,"link":{"channel":"/~/3"})");
        }
        ASSERT_NE(device, nullptr) << c.name;
        const std::string uri = device->getUri().toString();
        d.router.clear();
        // Id 99 and the type "ignored" must not be taken over: an applied document ends up with
        // the type "/~/type/dev/x" and the device's own channel link.
        device->createdFromBus(testing::cfgOf<schema::Device>(
            R"({"meta":{"id":99,"type":"ignored","label":"built"},"fb":{"b":{"meta":{}}}})"));
        bool sent = false;
        // URL and body are both compared, because the device may send other PUTs; only one that
        // carries the new label proves that the built document went out.
        for (const testing::Sent& s : d.router.sent)
            if (s.method == "PUT" && s.url == uri && s.body.find("\"built\"") != std::string::npos) sent = true;
        EXPECT_EQ(sent, c.sentOutward) << c.name;
        EXPECT_EQ(device->getFbByName("b") != nullptr, c.applied) << c.name;
        // Also holds for the applied cases: the type is now the driver's generic one, but with
        // block "b" present it no longer asks to be built from the bus.
        EXPECT_FALSE(device->isCreateFromBus()) << c.name;
        if (c.applied) {
            EXPECT_EQ(device->getType(), "/~/type/dev/x") << c.name;
            EXPECT_EQ(device->getChannelLink(), "/~/3") << c.name;
        }
    }
}


// Keys blocks by their label (one key priority), owned by their device; key count as set.
class LabelKeyDB : public testing::FakeKeyDB {
public:
    // A count of 0 stands for a database without keys for blocks, which lets a test switch off
    // matching while labels are still there.
    explicit LabelKeyDB(int count) : _count(count) {}
    int getKeyCount(const schema::fragment::DeviceFb&) const override { return _count; }
    bool hasKey(int, const schema::fragment::DeviceFb& cfg) const override { return cfg.getMeta().getLabel() != nullptr; }
    int getOwnerKind(const schema::fragment::DeviceFb&) const override { return OK_Device; }
    // Searches just the blocks of the given device and ignores the key priority. An owner that is
    // no device, or a configuration without a label, finds nothing; if two blocks share a label,
    // the first in map order wins.
    Fb* findByObject(const base::Unique& owner, int, const schema::fragment::DeviceFb& cfg) const override {
        const auto* device = dynamic_cast<const Device*>(&owner);
        if (device == nullptr || cfg.getMeta().getLabel() == nullptr) return nullptr;
        for (const auto& entry : device->getFbs()) {
            const std::string* label = entry.second->getCfg()->getMeta().getLabel();
            if (label != nullptr && *label == *cfg.getMeta().getLabel()) return entry.second;
        }
        return nullptr;
    }

private:
    int _count;
};

// The old block "a" and the template's block "t" have different names but the same label "L". With
// one key the eid "E1" moves from "a" to "t"; without keys, or with the flag off, "t" has no eid.
TEST(DeviceTemplates, ExistingBlocksHandTheirDataToTheTemplatesBlockOfTheSameKey) {
    struct Case {
        const char* name;
        int keyCount;
        bool flag;
        const char* eidOfT;  // after the template was applied
        const char* logged;
    };
    const Case cases[] = {
        {"same key", 1, true, "E1", "existingFb: mine/L for Handle: 3"},
        {"no key count", 0, true, "-", "Keycount: 0 for Handle: 3"},
        {"inheriting switched off", 1, false, "-", ""},
    };
    for (const Case& c : cases) {
        // Declared before the driver, which holds only a plain pointer to it: locals are destroyed
        // in reverse order, so the database outlives its user.
        LabelKeyDB db(c.keyCount);
        DeviceDriver d;
        d.keyDb = &db;
        d.setDriverFlag(Driver::DF_EnableInheritFbs, c.flag);
        HookDevice* device = d.putDevice(5, kDev, R"(,"label":"mine")", R"({"a":{"meta":{"label":"L","eid":"E1"}}})");
        device->requestTemplate();
        const int64_t msgId = d.lastMsgIdOf(kDev + "?responseFormat=instance");
        // Just the answer runs inside the capture, so messages from creating the device cannot add
        // to the counts.
        const std::string log = testing::logOf(base::Logger::DEBUG, [&] {
            d.answer(msgId, R"({"meta":{"id":5},"fb":{"t":{"meta":{"label":"L","handle":3}}}})");
        });
        Fb* t = device->getFbByName("t");
        ASSERT_NE(t, nullptr) << c.name;
        const std::string* eid = t->getCfg()->getMeta().getEid();
        EXPECT_EQ(eid != nullptr ? *eid : "-", c.eidOfT) << c.name;
        // An empty text in the table means that nothing is checked in the log for that case.
        if (*c.logged != '\0') {
            EXPECT_EQ(testing::countOf(log, c.logged), 1) << c.name << ": " << log;
        }
    }
}

// The framework's own key database files blocks and datapoints by handle under their device,
// as the LON driver's does; a template's datapoint takes the settings of the existing
// datapoint of its handle in the existing block of its block's handle, never those of a
// datapoint of that handle in another block.
TEST(DeviceTemplates, ExistingDatapointsHandTheirSettingsToTheTemplatesDatapointOfTheSameKey) {
    struct Case {
        const char* name;
        bool flag;
        int templateFbHandle;  // 3: block "a" with "room" (handle 8); 4: block "b"
        const char* templateDps;
        const char* expected;  // label|unit|pollRate of the template's datapoint "y"
    };
    const Case cases[] = {
        {"same handle: the existing settings stay", true, 3, R"({"y":{"cfg":{"handle":8,"label":"T","unit":"K"}}})",
         "room|degC|2500"},
        {"another handle: the template's settings", true, 3, R"({"y":{"cfg":{"handle":9,"label":"T","unit":"K"}}})",
         "T|K|-"},
        {"no handle: the template's settings", true, 3, R"({"y":{"cfg":{"label":"T","unit":"K"}}})", "T|K|-"},
        {"the handle of another block's datapoint: the template's settings", true, 4,
         R"({"y":{"cfg":{"handle":8,"label":"T","unit":"K"}}})", "T|K|-"},
        {"inheriting switched off", false, 3, R"({"y":{"cfg":{"handle":8,"label":"T","unit":"K"}}})", "T|K|-"},
    };
    for (const Case& c : cases) {
        // As above, the database must outlive the driver that points to it.
        KeyDB db;
        DeviceDriver d;
        d.keyDb = &db;
        d.setDriverFlag(Driver::DF_EnableInheritFbs, c.flag);
        // Handle 8 exists in block "a" alone. A template block with handle 4 is matched to "b",
        // which has just handle 5, so its datapoint with handle 8 finds no partner and keeps
        // "T|K|-".
        HookDevice* device = d.putDevice(
            5, kDev, R"(,"label":"mine")",
            R"({"a":{"meta":{"handle":3},"dp":{"x":{"cfg":{"handle":8,"label":"room","unit":"degC","pollRate":2500}}}},)"
            R"("b":{"meta":{"handle":4},"dp":{"w":{"cfg":{"handle":5,"label":"wall"}}}}})");
        device->requestTemplate();
        const int64_t msgId = d.lastMsgIdOf(kDev + "?responseFormat=instance");
        const std::string log = testing::logOf(base::Logger::DEBUG, [&] {
            const std::string answer = std::string(R"({"meta":{"id":5},"fb":{"t":{"meta":{"handle":)") +
                                       std::to_string(c.templateFbHandle) + R"(},"dp":)" + c.templateDps + "}}}";
            d.answer(msgId, answer.c_str());
        });
        Fb* t = device->getFbByName("t");
        ASSERT_NE(t, nullptr) << c.name;
        const Dp* y = t->getDpByName("y");
        ASSERT_NE(y, nullptr) << c.name;
        const schema::fragment::dp::DriverDpCfgBase& cfg = y->getCfg()->getCfg();
        // Label, unit and poll rate in one text; the cast to int makes the rate read 2500 without
        // decimals. The template sets no rate, so a number there can come only from the existing
        // datapoint.
        const std::string got = (cfg.getLabel() ? *cfg.getLabel() : "-") + "|" + (cfg.getUnit() ? *cfg.getUnit() : "-") +
                                "|" + (cfg.hasPollRate() ? std::to_string(static_cast<int>(cfg.getPollRate())) : "-");
        EXPECT_EQ(got, c.expected) << c.name;
        // With inheriting on, the line for the block is expected exactly once, even if none of its
        // datapoints finds a partner.
        if (c.flag) {
            EXPECT_EQ(testing::countOf(log, "[Device::inheritDpsToTemplate]Fb: mine/, New label: NULL"), 1)
                << c.name << ": " << log;
        }
        // rfind with position 0 tests for a prefix. Only the case that expects "room|degC|2500"
        // may log a matched datapoint; the others must log none.
        EXPECT_EQ(testing::countOf(log, "[Device::inheritDpsToTemplate]Fb: mine/, existingDp: "),
                  std::string(c.expected).rfind("room", 0) == 0 ? 1 : 0)
            << c.name << ": " << log;
    }
}

}  // namespace
}  // namespace tesk::driver
