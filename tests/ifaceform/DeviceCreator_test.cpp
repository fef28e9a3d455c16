/*
 * Builds devices from interface files and JSON templates and compares their blocks, datapoints,
 * addresses, values and log lines with tables of expected results. The SensorDevice tests read a
 * fixture file with a type manager. Many of the others fill an XifText, often with records from
 * var(), and hand it to build(), which writes it to a temporary folder, runs a DeviceCreator on it
 * and returns the device with its log. They set no type manager, so values appear as hex text such
 * as "00 00". The lookup helpers return pointers and references into the device, so the Built
 * result must stay alive while they are used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "IfaceformTest.h"
#include "ifaceform/DeviceCreator.h"
#include "support/LogCapture.h"
#include "tesk/base/ProgId.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "varkind/TypeManager.h"

using namespace tesk::ifaceform;
using tesk::base::Logger;
using tesk::base::ProgId;
using tesk::ifaceform::testing::TempDir;
using tesk::ifaceform::testing::XifText;
using tesk::schema::Device;
using tesk::schema::fragment::DeviceDp;
using tesk::schema::fragment::DeviceFb;
using tesk::schema::fragment::dp::cfg::DriverCpCfg;
using tesk::testing::logOf;

namespace {

// The thirteen numbers on the second line of a VAR record, all off: the variable is no
// configuration variable unless its text says so.
const std::string kBind = "0 0 0 0 0 0 0 0 0 0 0 0 0";
// Differs from kBind in the last number alone, which makes the variable a configuration variable
// that takes its value from the NVVAL bytes.
const std::string kConfigBind = "0 0 0 0 0 0 0 0 0 0 0 0 1";

// A VAR record of a two-byte NV.
std::string var(const std::string& name, unsigned index, unsigned arrayCount, const std::string& selfDoc,
                const std::string& bind = kBind, unsigned typeIndex = 0) {
    // The text line opens with a quote that is not closed, and is left out when there is no text.
    // The empty line at the end closes the record, so results of var() can be joined directly.
    return "VAR " + name + " " + std::to_string(index) + " 0 0 " + std::to_string(arrayCount) + "\n" + bind + "\n" +
           (selfDoc.empty() ? "" : "\"" + selfDoc + "\n") + std::to_string(typeIndex) + " * 1\n4 0 2 0 0\n\n";
}

// Holds the device by value, so it stays usable after the temporary folder of build() is gone.
struct Built {
    bool result = false;
    std::string log;
    Device device;
};

// The defaults build without types and take labels as keys; a test changes only the field it is
// about.
struct Options {
    tesk::varkind::TypeManager* types = nullptr;
    bool labelKeys = true;
    bool keepNames = false;
};

// Returns the device even when the build failed, so callers check result themselves. The folder
// lives until the return, which covers the whole time the creator reads from it.
Built build(const XifText& xif, const Options& options = Options()) {
    TempDir dir;
    const std::string path = dir.write("device.xif", xif.text());
    DeviceCreator creator(options.types, dir.path().c_str(), "fb", options.labelKeys);
    Built built;
    // logOf returns the captured log, so the outcome of the call leaves the lambda through
    // built.result.
    built.log = logOf(Logger::INFO, [&] { built.result = creator.getDeviceFromXifFile(built.device, path, options.keepNames); });
    return built;
}

// Gives null for an unknown key, so a test can report the missing block by name. The block still
// belongs to the device.
const DeviceFb* block(const Device& device, const std::string& key) {
    auto it = device.getFb().find(key);
    return it != device.getFb().end() ? it->second : nullptr;
}

// Keeps the order in which the map iterates, and the tests compare that order too. It is not
// alphabetical: the sensor block lists nvoValue before nciSendT.
std::vector<std::string> keys(const DeviceFb::DpMap& map) {
    std::vector<std::string> out;
    for (const auto& entry : map) out.push_back(entry.first);
    return out;
}

// The same for the blocks of a device; the expected lists end with VirtualFb.
std::vector<std::string> blockKeys(const Device& device) {
    std::vector<std::string> out;
    for (const auto& entry : device.getFb()) out.push_back(entry.first);
    return out;
}

// The block key and datapoint of the first datapoint with the handle.
struct Found {
    std::string block;
    std::string key;
    // Points into the searched device, unlike the two strings, which are copies.
    const DeviceDp* dp = nullptr;
};

// Searches every block and returns all matches, so a test can tell a missing datapoint from one
// placed twice. Properties from template files all have handle -1, so that value does not identify
// one of them.
std::vector<Found> withHandle(const Device& device, int32_t handle) {
    std::vector<Found> out;
    for (const auto& fb : device.getFb())
        for (const auto& dp : fb.second->getDp())
            if (dp.second->getCfg().getHandle() == handle) out.push_back({fb.first, dp.first, dp.second});
    return out;
}

// For a handle that must occur exactly once. A missing one is reported and answered with an empty
// static datapoint, so the reference stays valid and the test can go on; of several, the first is
// returned.
const DeviceDp& only(const Device& device, int32_t handle) {
    static const DeviceDp none;
    const std::vector<Found> found = withHandle(device, handle);
    EXPECT_EQ(found.size(), 1u) << "handle " << handle;
    return found.empty() ? none : *found.front().dp;
}

// The pointer form of dynamic_cast gives null when the configuration is not that of a property,
// where the reference form would throw.
const DriverCpCfg* cpOf(const DeviceDp& dp) { return dynamic_cast<const DriverCpCfg*>(&dp.getCfg()); }

// Strings keep their JSON quotes, which is why expected values are written like "12 34" with the
// quotes inside a raw literal.
std::string text(const tesk::json::Value& value) { return value.stringify(0); }

}  // namespace

// Each test gets its own fixture object and with it a new type manager, so types loaded by one
// test do not reach the next.
class SensorDevice : public ::testing::Test {
protected:
    // The base folder is set before a test body runs, so the first type lookup already finds the
    // fixture types.
    SensorDevice() : types("LON") { types.setBaseDir(tesk::ifaceform::testing::fixtureTypes()); }
    tesk::varkind::TypeManager types;
};

// Goes the whole way from a program id to a finished device: the id selects sensor.xif, and every
// block and datapoint in it is compared with the tables below.
TEST_F(SensorDevice, BuiltFromTheInterfaceFileOfItsProgramId) {
    DeviceCreator creator(&types, TESK_TEST_DIR, "fb", true);
    Device device;
    bool result = false;
    const std::string log = logOf(Logger::INFO, [&] {
        result = creator.getDeviceFromXIF(device, ProgId(std::string("8000120000000601")), false);
    });
    ASSERT_TRUE(result) << log;
    EXPECT_NE(log.find("DeviceCreator::GetDeviceFromXIF: ProgId: '8000120000000601'\n"), std::string::npos);
    // Four blocks: NodeObject, the two made from "1001[2]Sensor", and the virtual one.
    EXPECT_NE(log.find("DeviceCreator::GetDeviceFromXIF: ProgId: '8000120000000601' Created FBs: 4\n"), std::string::npos);

    const Device::Meta& meta = device.getMeta();
    EXPECT_EQ(meta.getProgramId(), "8000120000000601");
    ASSERT_NE(meta.getDescription(), nullptr);
    EXPECT_EQ(*meta.getDescription(), "&3.4@0NodeObject,1001[2]Sensor;A test sensor");
    EXPECT_EQ(meta.getMaxDynamicFb(), 4);
    EXPECT_EQ(meta.getMaxDynamicDp(), 5);  // 10 less the five NV elements
    tesk::json::Value address;
    meta.getAddress()->toJson(address);
    EXPECT_EQ(text(address), R"({"UseExtendedCommandSet":"true","BindingConstraints":"3"})");
    const Device::Extension& extension = *device.getExtension();
    EXPECT_EQ(extension.find("UseExtendedCommandSet")->second, "true");
    EXPECT_EQ(extension.find("BindingConstraints")->second, "3");
    EXPECT_EQ(extension.find("TemplateUrl")->second, std::string(TESK_TEST_DIR) + "/type/dev/LON/sensor.xif");

    struct Block {
        const char* key;
        const char* type;
        const char* description;
        int32_t handle;
        std::vector<std::string> dps;
    };
    // Blocks are numbered from 0 in the order of the self-documentation, so the two sensors have
    // handles 1 and 2, while the virtual block has -2. In SCPTmaxSendTime_1_2 the suffix that
    // keeps a second equal name apart is the file index 1 and the offset 2.
    const Block blocks[] = {
        {"NodeObject", "/~/type/fb/LON/0000000000000000-0/UnknownFb", "NodeObject", 0, {}},
        {"Sensor[0]", "/~/type/fb/LON/0000000000000000-0/SFPTtempSensor", "tempSensor", 1,
         {"nvoValue", "nciSendT", "nciCfg2", "SCPTmaxSendTime", "SCPTmaxSendTime_1_2"}},
        {"Sensor[1]", "/~/type/fb/LON/0000000000000000-0/SFPTtempSensor", "tempSensor", 2,
         {"nvoValue", "SCPTmaxSendTime"}},
        {"VirtualFb", "/~/type/fb/LON/0000000000000000-0/VirtualFb", "Virtual Functional Block", -2, {"nviCount"}},
    };
    // The loop looks only for the blocks listed, so the count is what catches an additional one.
    ASSERT_EQ(device.getFb().size(), std::size(blocks));
    for (const Block& b : blocks) {
        const DeviceFb* fb = block(device, b.key);
        ASSERT_NE(fb, nullptr) << b.key;
        EXPECT_EQ(fb->getMeta().getType(), b.type) << b.key;
        EXPECT_EQ(*fb->getMeta().getDescription(), b.description) << b.key;
        EXPECT_EQ(*fb->getMeta().getLabel(), b.key) << b.key;
        EXPECT_EQ(fb->getMeta().getHandle(), b.handle) << b.key;
        EXPECT_EQ(keys(fb->getDp()), b.dps) << b.key;
    }

    struct Dp {
        const char* block;
        const char* key;
        const char* valueType;  // after "/~/type/value/LON/0000000000000000-0/"
        int32_t handle;
        const char* address;
        const char* value;
        bool out;
        bool polled;
    };
    // The address of a network variable counts down from 16383 by its handle: handle 4 gives
    // 16379. Properties kept in files have handle -1 and are addressed by file index and offset
    // instead; the two in file 1 are two bytes long and so start at 0 and 2.
    const Dp dps[] = {
        {"Sensor[0]", "nvoValue", "SNVT_temp_p", 0, "16383", "0.0", true, false},
        {"Sensor[1]", "nvoValue", "SNVT_temp_p", 1, "16382", "0.0", true, false},
        {"VirtualFb", "nviCount", "SNVT_count", 2, "16381", "0", false, true},
        {"Sensor[0]", "nciSendT", "SCPTmaxSendTime", 3, "16380", "10.0", false, false},
        {"Sensor[0]", "nciCfg2", "SCPTmaxSendTime", 4, "16379", "30.0", false, false},
        {"Sensor[0]", "SCPTmaxSendTime", "SCPTmaxSendTime", -1, R"({"fileIndex":1,"fileOffset":0})", "1.0", false, false},
        {"Sensor[0]", "SCPTmaxSendTime_1_2", "SCPTmaxSendTime", -1, R"({"fileIndex":1,"fileOffset":2})", "2.0", false,
         false},
        {"Sensor[1]", "SCPTmaxSendTime", "SCPTmaxSendTime", -1, R"({"fileIndex":2,"fileOffset":0})", "60.0", false, false},
    };
    for (const Dp& d : dps) {
        const DeviceDp* dp = block(device, d.block)->getDp().find(d.key)->second;
        const auto& cfg = dp->getCfg();
        const std::string name = std::string(d.block) + "/" + d.key;
        EXPECT_EQ(cfg.getValueType(), std::string("/~/type/value/LON/0000000000000000-0/") + d.valueType) << name;
        EXPECT_EQ(cfg.getHandle(), d.handle) << name;
        tesk::json::Value a;
        cfg.getAddress().toJson(a);
        EXPECT_EQ(text(a), d.address) << name;
        EXPECT_EQ(text(dp->getDat().getValue()), d.value) << name;
        EXPECT_FALSE(dp->getDat().getLastUpdate().empty()) << name;
        // Direction 2 is an output and 1 an input; properties count as inputs.
        EXPECT_EQ(cfg.getDirection(), d.out ? 2 : 1) << name;
        EXPECT_EQ(cfg.getIsPolled(), d.polled) << name;
        EXPECT_EQ(cfg.getLength(), 2) << name;
        EXPECT_EQ(cfg.getPollRate(), 0.0f) << name;
        // Derived from the key to save a column: whatever does not start with "nvo" and is not
        // nviCount counts as a property. A new row for another input variable would need its own
        // exception here.
        const bool cp = std::string(d.key).rfind("nvo", 0) != 0 && std::string(d.key) != "nviCount";
        EXPECT_EQ(cfg.isCp(), cp) << name;
        EXPECT_EQ(cfg.getPersistent(), cp) << name;
        // Hidden is optional and read only when present, so a variable without it counts as not
        // hidden.
        EXPECT_EQ(cfg.hasHidden() && cfg.getHidden(), cp) << name;
        // A property's value from the file is its default as well; plain variables are not checked
        // for one.
        if (cp) {
            EXPECT_EQ(text(cfg.getDefault()), d.value) << name;
        }
    }
    const DeviceDp& value = *block(device, "Sensor[0]")->getDp().find("nvoValue")->second;
    EXPECT_EQ(*value.getCfg().getUnit(), "degC");
    EXPECT_EQ(*value.getCfg().getLabel(), "nvoValue");  // the index suffix goes in an indexed block
    EXPECT_EQ(*cpOf(*block(device, "Sensor[0]")->getDp().find("nciCfg2")->second)->getRelatesTo(), "nvoValue");
    // The table has no column for the constant flag, so the property stored in file 2 is checked
    // here.
    EXPECT_TRUE(cpOf(*block(device, "Sensor[1]")->getDp().find("SCPTmaxSendTime")->second)->getConstant());
    EXPECT_EQ(*block(device, "VirtualFb")->getDp().find("nviCount")->second->getCfg().getDescription(),
              "Count of things");
}

// Reads the same file as the test above with the last argument true. Array elements then keep
// their index in the key, so nvoValue becomes nvoValue[0], and the second property is told apart
// by [1] rather than by file and offset.
TEST_F(SensorDevice, KeepNamesTakesProgrammaticNamesAsKeys) {
    DeviceCreator creator(&types, TESK_TEST_DIR, "fb", true);
    Device device;
    ASSERT_TRUE(creator.getDeviceFromXifFile(device, std::string(TESK_TEST_DIR) + "/type/dev/LON/sensor.xif", true));
    const DeviceFb& sensor = *block(device, "Sensor[0]");
    // The related key is now "nvoValue[0]", which no profile member applies to: nciCfg2 keeps its name.
    EXPECT_EQ(keys(sensor.getDp()), (std::vector<std::string>{"nvoValue[0]", "nciSendT", "nciCfg2",
                                                              "SCPTmaxSendTime[0]", "SCPTmaxSendTime[1]"}));
    // The label keeps the index too, where the test above expects plain nvoValue.
    EXPECT_EQ(*sensor.getDp().find("nvoValue[0]")->second->getCfg().getLabel(), "nvoValue[0]");
}

// Nothing is written to the folder, so neither id finds an interface file. The null third argument
// still yields type paths with "/fb/", the same as passing "fb".
TEST(DeviceCreator, WithoutInterfaceFileOnlyTheVirtualBlock) {
    TempDir dir;
    for (const char* id : {"0000000000000000", "8000120000000699"}) {
        DeviceCreator creator(nullptr, dir.path().c_str(), nullptr, true);
        Device device;
        const std::string log = logOf(Logger::INFO, [&] {
            // False does not mean an untouched device: the virtual block has been created, and the
            // log counts it.
            EXPECT_FALSE(creator.getDeviceFromXIF(device, ProgId(std::string(id)), false));
        });
        EXPECT_EQ(blockKeys(device), std::vector<std::string>{"VirtualFb"}) << id;
        EXPECT_NE(log.find("Created FBs: 1"), std::string::npos) << log;
        const DeviceFb::Meta& meta = block(device, "VirtualFb")->getMeta();
        EXPECT_EQ(meta.getType(), "/~/type/fb/LON/0000000000000000-0/VirtualFb");
        EXPECT_EQ(meta.getHandle(), DeviceCreator::s_VIRTUAL_FUNCTIONBLOCK_INDEX);
        EXPECT_EQ(*meta.getDescription(), "Virtual Functional Block");
    }
}

// Checks how many blocks the text after "@" yields and how they are named. An unnamed block is
// called by its number, followed by its element index if it has a count: "0,1[2]" gives 0, then
// 1[0] and 2[1]. When a name is taken, the handle is appended, as in Same_1, and the virtual block
// keeps its plain name even if another block claims it. Texts in a format that is not understood
// give no blocks, yet the build succeeds.
TEST(DeviceCreator, BlocksFromTheDeviceSelfDocumentation) {
    struct Case {
        const char* name;
        const char* selfDoc;
        std::vector<std::string> keys;  // in map order, the virtual block last
        std::vector<int32_t> handles;
    };
    const Case cases[] = {
        {"unnamed with element count", "&3.4@0,1[2]", {"0", "1[0]", "2[1]", "VirtualFb"}, {0, 1, 2, -2}},
        {"named", "&3.4@0Node Object,3[2]Lamp;rest", {"Node Object", "Lamp[0]", "Lamp[1]", "VirtualFb"}, {0, 1, 2, -2}},
        {"blank before the name", "&3.3@0 Node", {"Node", "VirtualFb"}, {0, -2}},
        {"equal names keep both blocks", "&3.4@0Same,1Same", {"Same", "Same_1", "VirtualFb"}, {0, 1, -2}},
        {"a block named like the virtual one", "&3.4@0VirtualFb", {"VirtualFb_0", "VirtualFb"}, {0, -2}},
        {"no @", "&3.4X0,1", {"VirtualFb"}, {-2}},
        {"other format", "&2.4@0,1", {"VirtualFb"}, {-2}},
    };
    for (const Case& c : cases) {
        XifText xif;
        // Only the opening quote is written, as in the text line that var() makes.
        xif.selfDoc = std::string("\"") + c.selfDoc;
        const Built built = build(xif);
        ASSERT_TRUE(built.result) << c.name;
        EXPECT_EQ(blockKeys(built.device), c.keys) << c.name;
        std::vector<int32_t> handles;
        for (const auto& fb : built.device.getFb()) handles.push_back(fb.second->getMeta().getHandle());
        EXPECT_EQ(handles, c.handles) << c.name;
    }
    // Builds the first case again for the fields of unnamed blocks, which the table leaves out.
    XifText xif;
    xif.selfDoc = "\"&3.4@0,1[2]";
    const Built built = build(xif);
    for (const char* key : {"0", "1[0]", "2[1]"}) {
        const DeviceFb::Meta& meta = block(built.device, key)->getMeta();
        EXPECT_EQ(meta.getType(), "/~/type/fb/LON/0000000000000000-0/UnknownFb") << key;
        EXPECT_EQ(*meta.getLabel(), key);
    }
    // The description is the block number alone, without the element index that key and label
    // carry.
    EXPECT_EQ(*block(built.device, "2[1]")->getMeta().getDescription(), "2");
}

// A three-element variable is spread over four blocks, numbered 0 to 3. A range gives each element
// the next block, and when the list is shorter than the array its last block takes the rest:
// "@0//2" puts the elements in 0, 2 and 2. If the reference cannot be read or leads beyond the
// blocks, all elements go to the virtual block, whose handle is -2.
TEST(DeviceCreator, NvElementsSpreadOverTheReferencedBlocks) {
    struct Case {
        const char* name;
        const char* selfDoc;
        std::vector<int32_t> blocks;  // block handle of elements 0, 1, 2
    };
    const Case cases[] = {
        {"one block", "@1", {1, 1, 1}},
        {"range with ~", "@1~3", {1, 2, 3}},
        {"range with -", "@1-3", {1, 2, 3}},
        {"two listed, the last takes the rest", "@0//2", {0, 2, 2}},
        {"slash list", "@0//2/3", {0, 2, 3}},
        {"single slash fails", "@0/2", {-2, -2, -2}},
        {"reversed range fails", "@3~1", {-2, -2, -2}},
        {"beyond the blocks", "@4", {-2, -2, -2}},
        {"dotted", "@2.1", {2, 2, 2}},
        {"member number", "@1#1", {1, 1, 1}},
        {"description only", "a temperature", {-2, -2, -2}},
        {"no text", "", {-2, -2, -2}},
    };
    for (const Case& c : cases) {
        XifText xif;
        // Four blocks, so 3 is the highest valid reference and "@4" is the first one out of range.
        xif.selfDoc = "\"&3.4@0,0,0,0";
        xif.body = var("nvoArr", 10, 3, c.selfDoc);
        const Built built = build(xif);
        ASSERT_TRUE(built.result) << c.name;
        for (int32_t i = 0; i < 3; ++i) {
            // Elements take consecutive handles from the variable's index on, here 10, 11 and 12.
            const std::vector<Found> found = withHandle(built.device, 10 + i);
            ASSERT_EQ(found.size(), 1u) << c.name;
            EXPECT_EQ(block(built.device, found[0].block)->getMeta().getHandle(), c.blocks[i]) << c.name << " element " << i;
            // The key keeps the array index wherever the element lands, even when it is alone in
            // its block.
            EXPECT_EQ(found[0].key, "nvoArr[" + std::to_string(i) + "]") << c.name;
        }
    }
}

TEST(DeviceCreator, NvDatapointFields) {
    XifText xif;
    xif.selfDoc = "\"&3.4@0,0";
    xif.body = var("nvoOut", 0, 0, "@1|1?changeable", "0 0 0 1 0 0 0 0 0 0 1 0 0") +
               var("nviNamed", 1, 0, "\\x81N:shown:the rest") + var("nviColon", 2, 0, "\\x81N::x") +
               var("nviSame", 3, 0, "@1") + var("nviSame", 4, 0, "@1");
    const Built built = build(xif);
    ASSERT_TRUE(built.result);
    const auto& out = only(built.device, 0).getCfg();
    EXPECT_EQ(out.getDirection(), 2);
    EXPECT_TRUE(out.getIsPolled());
    EXPECT_EQ(out.getDynamicType(), 3);
    EXPECT_EQ(*out.getDescription(), "changeable");
    // Without a type manager there is no type to name, so the value type is "string" and the two
    // zero bytes are shown as hex text.
    EXPECT_EQ(out.getValueType(), "string");
    EXPECT_EQ(text(only(built.device, 0).getDat().getValue()), R"("00 00")");
    // A name taken from the description loses its closing ":" in the label.
    const std::vector<Found> named = withHandle(built.device, 1);
    ASSERT_EQ(named.size(), 1u);
    // In "N:shown:the rest" the name ends at the second colon, and the remainder does not become
    // part of it.
    EXPECT_EQ(named[0].key, "shown");
    EXPECT_EQ(*named[0].dp->getCfg().getLabel(), "shown");
    // Nothing stands between the two colons, so the key falls back to the name of the variable.
    EXPECT_EQ(withHandle(built.device, 2)[0].key, "nviColon");
    // Equal labels in one block: the second key carries its handle.
    EXPECT_EQ(withHandle(built.device, 3)[0].key, "nviSame");
    EXPECT_EQ(withHandle(built.device, 4)[0].key, "nviSame_4");
}

// Both nviA variables and nciC refer to block 0, the last through the relation "&1,0". The second
// DP is told apart by its handle, 1. In the virtual block the variable's own name is used even
// without label keys.
TEST(DeviceCreator, ProgrammaticKeysWithoutLabelKeys) {
    XifText xif;
    xif.selfDoc = "\"&3.4@0";
    xif.body = var("nviA", 0, 0, "@0") + var("nviA", 1, 0, "@0") + var("nciC", 2, 0, "&1,0,0\\x80,0", kConfigBind) +
               var("nviV", 3, 0, "");
    Options options;
    options.labelKeys = false;
    const Built built = build(xif, options);
    // In a block of unknown profile the programmatic name is "DP" or "CP" without a type.
    EXPECT_EQ(keys(block(built.device, "0")->getDp()), (std::vector<std::string>{"DP", "DP_1", "CP"}));
    EXPECT_EQ(keys(block(built.device, "VirtualFb")->getDp()), std::vector<std::string>{"nviV"});
}

// The NVVAL bytes are handed out in record order, two to each configuration variable or array
// element. nciA takes 12 34, nciMember uses up 56 78 without showing them, and the two elements of
// nciArr take 9A BC and DE F0. Only 11 is left for nciShort, which is too short, so it stays at
// zero. If a variable did not consume its share, all values after it would shift.
TEST(DeviceCreator, ConfigurationNvsAndTheirDefaults) {
    XifText xif;
    xif.selfDoc = "\"&3.4@0";
    xif.body = var("nciA", 0, 0, "&0,0\\x80,0", kConfigBind) +
               var("nciMember", 1, 0, "@0", kConfigBind) +  // a datapoint; its value bytes are passed over
               var("nciArr", 2, 2, "", kConfigBind) +       // no "&" text: no relation
               var("nciShort", 4, 0, "&1,0,0\\x80,0", kConfigBind) +
               var("nvoPlain", 5, 0, "&1,0,0\\x80,0") +  // a CP declared by text alone gets no value
               "NVVAL\n12 34 56 78 9A BC DE F0 11\n\n";
    const Built built = build(xif);
    ASSERT_TRUE(built.result) << built.log;
    struct Case {
        int32_t handle;
        const char* block;
        bool cp;
        const char* value;
    };
    const Case cases[] = {
        {0, "VirtualFb", true, R"("12 34")"}, {1, "0", false, R"("00 00")"},     {2, "VirtualFb", true, R"("9A BC")"},
        {3, "VirtualFb", true, R"("DE F0")"}, {4, "0", true, R"("00 00")"},      {5, "0", true, R"("00 00")"},
    };
    for (const Case& c : cases) {
        const std::vector<Found> found = withHandle(built.device, c.handle);
        ASSERT_EQ(found.size(), 1u) << c.handle;
        EXPECT_EQ(found[0].block, c.block) << c.handle;
        EXPECT_EQ(found[0].dp->getCfg().isCp(), c.cp) << c.handle;
        EXPECT_EQ(text(found[0].dp->getDat().getValue()), c.value) << c.handle;
    }
    // Only a value read from the file becomes the default.
    EXPECT_EQ(text(only(built.device, 0).getCfg().getDefault()), R"("12 34")");
    // The zero value of nciShort was not read from the file, so it must not show up as a default.
    EXPECT_TRUE(only(built.device, 4).getCfg().getDefault().isNull());
    EXPECT_EQ(withHandle(built.device, 2)[0].key, "nciArr[0]");
}

// Each flag has its own bit: 0x04 constant, 0x20 device specific, 0x10 manufacturer only, 0x01
// disable block, 0x02 offline device and 0x08 require reset. They count only together with 0x80,
// so \x84 makes a property constant while \x04 alone sets nothing.
TEST(DeviceCreator, CpFlagsFromTheFlagCharacter) {
    struct Case {
        const char* flag;
        std::vector<bool> set;  // constant, deviceSpecific, manufacturerOnly, disableFb, offlineDevice, requireReset
    };
    const Case cases[] = {
        {"\\x80", {false, false, false, false, false, false}}, {"\\x84", {true, false, false, false, false, false}},
        {"\\xA0", {false, true, false, false, false, false}},  {"\\x90", {false, false, true, false, false, false}},
        {"\\x81", {false, false, false, true, false, false}},  {"\\x82", {false, false, false, false, true, false}},
        {"\\x88", {false, false, false, false, false, true}},  {"\\x04", {false, false, false, false, false, false}},
        {"\\xFF", {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        XifText xif;
        // The doubled backslash in the table writes the escape itself into the file, for example
        // "&0,0\x84,0", so decoding it is part of what is tested.
        xif.body = var("nciF", 0, 0, std::string("&0,0") + c.flag + ",0", kConfigBind);
        const Built built = build(xif);
        const DriverCpCfg* cp = cpOf(only(built.device, 0));
        // Checked with ASSERT, because the lines below read through the pointer.
        ASSERT_NE(cp, nullptr) << c.flag;
        const std::vector<bool> got = {cp->getConstant(),  cp->getDeviceSpecific(), cp->getManufacturerOnly(),
                                       cp->getDisableFb(), cp->getOfflineDevice(),  cp->getRequireReset()};
        EXPECT_EQ(got, c.set) << c.flag;
    }
}

// The first number of the text picks the kind of relation: 0 for none, 1 for a block and 2 for a
// network variable, with the target's number after it. A property related to a variable joins that
// variable's block and records its key. When the relation cannot be resolved, the property goes to
// the virtual block.
TEST(DeviceCreator, CpRelations) {
    struct Case {
        const char* name;
        const char* selfDoc;
        const char* block;
        const char* relatesTo;
    };
    const Case cases[] = {
        {"block by number", "&1,1,0\\x80,0", "1", nullptr},
        {"block range in CP mode takes its first", "&1,1-2,0\\x80,0", "1", nullptr},
        {"NV: its block and key", "&2,0,0\\x80,0", "2", "nvoTarget"},
        {"NV of a property", "&2,1,0\\x80,0", "VirtualFb", "nciX"},
        {"NV without datapoint yet", "&2,2,0\\x80,0", "VirtualFb", nullptr},
        {"block beyond the blocks", "&1,7,0\\x80,0", "VirtualFb", nullptr},
        {"missing comma", "&1,1;0\\x80,0", "VirtualFb", nullptr},
        {"no relation", "&0,0\\x80,0", "VirtualFb", nullptr},
    };
    for (const Case& c : cases) {
        XifText xif;
        xif.selfDoc = "\"&3.4@0,0,0";
        // The targets come before nciRel, since a relation finds only datapoints that already
        // exist. nciRel has index 2, so the case "&2,2" refers to itself and finds nothing.
        xif.body = var("nvoTarget", 0, 0, "@2") + var("nciX", 1, 0, "", kConfigBind) +
                   var("nciRel", 2, 0, c.selfDoc, kConfigBind);
        const Built built = build(xif);
        const std::vector<Found> found = withHandle(built.device, 2);
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0].block, c.block) << c.name;
        const DriverCpCfg* cp = cpOf(*found[0].dp);
        ASSERT_NE(cp, nullptr);
        // A null in the table means the field must be absent, not merely empty.
        if (c.relatesTo) {
            ASSERT_TRUE(cp->hasRelatesTo()) << c.name;
            EXPECT_EQ(*cp->getRelatesTo(), c.relatesTo) << c.name;
        } else {
            EXPECT_FALSE(cp->hasRelatesTo()) << c.name;
        }
    }
}

// Template records describe properties whose values lie in other files: here constant ones in file
// 5 and the rest in file 3. Each of the two files has its own running offset, and file index and
// offset form the key, as in CP_3_0.
TEST(DeviceCreator, CpTemplateFiles) {
    XifText xif;
    xif.selfDoc = "\"&3.4@0,0";
    // In file 3 the first record takes bytes 0 and 1, and the split one, with size 2 and count 2,
    // takes 2 to 3 and 4 to 5. The three zero-sized elements then all sit at offset 6, the end of
    // the data, and differ only by their array index. The constant record reads 0A 0B in file 5
    // without moving the offset in file 3.
    xif.body = "FILE constants 5 1\n0A 0B\n\n"
               "FILE writable 3 1\n01 02 03 04 05 06\n\n"
               "FILE other 120 1\nFF\n\n"
               "FILE template 1 2\n"
               "\"1,1,0\\x80,0,2;\"\n"     // writable, in block 1
               "\"0,0\\x84,0,2;\"\n"       // constant
               "\"1,0,0\\x80,0,\"\n"       // one record over two lines: an array of two
               "\"2,2;\"\n"
               "\"nonsense;\"\n"           // skipped
               "\"0,0\\x80,0,0,3;\"\n"     // an array of three zero-sized properties
               "\n";
    const Built built = build(xif);
    ASSERT_TRUE(built.result) << built.log;
    // A bad record is logged and skipped, and the expected offset 6 for the record after it shows
    // that it takes no space.
    EXPECT_NE(built.log.find("unparsable CP template record 'nonsense;'"), std::string::npos) << built.log;
    struct Case {
        const char* block;
        const char* key;
        const char* address;
        const char* value;
        bool constant;
    };
    const Case cases[] = {
        {"1", "CP_3_0", R"({"fileIndex":3,"fileOffset":0})", R"("01 02")", false},
        {"VirtualFb", "CP_5_0", R"({"fileIndex":5,"fileOffset":0})", R"("0A 0B")", true},
        {"0", "CP_3_2[0]", R"({"fileIndex":3,"fileOffset":2})", R"("03 04")", false},
        {"0", "CP_3_4[1]", R"({"fileIndex":3,"fileOffset":4})", R"("05 06")", false},
        {"VirtualFb", "CP_3_6[0]", R"({"fileIndex":3,"fileOffset":6})", R"("")", false},
        {"VirtualFb", "CP_3_6[1]", R"({"fileIndex":3,"fileOffset":6})", R"("")", false},
        {"VirtualFb", "CP_3_6[2]", R"({"fileIndex":3,"fileOffset":6})", R"("")", false},
    };
    for (const Case& c : cases) {
        const DeviceFb* fb = block(built.device, c.block);
        ASSERT_NE(fb, nullptr) << c.key;
        // Looked up with find and asserted, so a wrong offset is reported with key and block
        // before anything is read from the datapoint.
        auto it = fb->getDp().find(c.key);
        ASSERT_NE(it, fb->getDp().end()) << c.key << " in " << c.block;
        const DeviceDp& dp = *it->second;
        tesk::json::Value address;
        dp.getCfg().getAddress().toJson(address);
        EXPECT_EQ(text(address), c.address) << c.key;
        EXPECT_EQ(text(dp.getDat().getValue()), c.value) << c.key;
        EXPECT_EQ(dp.getCfg().getHandle(), -1) << c.key;
        EXPECT_EQ(cpOf(dp)->getConstant(), c.constant) << c.key;
        EXPECT_TRUE(dp.getCfg().getHidden()) << c.key;
    }
}

// The first record asks for 1000 elements of 40 bytes, the second for a million of size zero. The
// second takes up no bytes at all, so a bound on the total size alone would let it through; the
// number of elements has to be bounded as well.
TEST(DeviceCreator, OversizedCpTemplateRecordsStopTheirFile) {
    for (const char* record : {"\"0,0\\x80,0,40,1000;\"", "\"0,0\\x80,0,0,1000000;\""}) {
        XifText xif;
        // The large record stands between two small ones in file a, so the one after it shows
        // whether reading stops. File b shows that only the file with the large record is given
        // up.
        xif.body = std::string("FILE a 1 2\n\"0,0\\x80,0,1;\"\n") + record + "\n\"0,0\\x80,0,1;\"\n\nFILE b 2 2\n\"0,0\\x80,0,1;\"\n\n";
        const Built built = build(xif);
        EXPECT_NE(built.log.find("is too large, the rest of the file is skipped"), std::string::npos) << record;
        // The first record of each template file; nothing after the large one in its file.
        EXPECT_EQ(block(built.device, "VirtualFb")->getDp().size(), 2u) << record;
    }
}

// Both dynamic limits come from the header numbers, but the one for datapoints is reduced by the
// four elements of nvoA: 20 leaves 16, 4 leaves 0, and 2 also gives 0 rather than a negative
// number.
TEST(DeviceCreator, NetworkConfigNumbersOfTheMeta) {
    struct Case {
        unsigned n20, n23, n25, n26, n43;
        const char* extended;
        const char* constraints;  // null: none
        int32_t maxDynamicDp;
    };
    const Case cases[] = {
        {0, 2, 0, 0, 0, "false", nullptr, 0},  // fewer dynamic NVs than NV elements
        {5, 20, 2, 0, 7, "true", "5", 16},
        {5, 4, 0, 9, 0, "false", "9", 0},
    };
    for (const Case& c : cases) {
        XifText xif;
        // The array counts from 0 while the names count from 1, so n20 goes to position 19.
        xif.networkConfig[19] = c.n20;
        xif.networkConfig[22] = c.n23;
        xif.networkConfig[24] = c.n25;
        xif.networkConfig[25] = c.n26;
        xif.networkConfig[42] = c.n43;
        xif.body = var("nvoA", 0, 4, "");
        const Built built = build(xif);
        const Device::Meta& meta = built.device.getMeta();
        EXPECT_EQ(meta.getMaxDynamicDp(), c.maxDynamicDp);
        EXPECT_EQ(meta.getMaxDynamicFb(), static_cast<int32_t>(c.n43));
        const Device::Extension& extension = *built.device.getExtension();
        EXPECT_EQ(extension.find("UseExtendedCommandSet")->second, c.extended);
        // Compares presence with expectation, so the entry has to be missing in the first case,
        // where n20 and n26 are both zero.
        EXPECT_EQ(extension.find("BindingConstraints") != extension.end(), c.constraints != nullptr);
        if (c.constraints) {
            EXPECT_EQ(extension.find("BindingConstraints")->second, c.constraints);
        }
    }
}

// The counts in the file are far larger than what may be built. nvoEdge starts at 16380, so only
// handles 16380 to 16383 fit and 96 of its 100 elements are dropped. nvoHuge announces more
// elements than an int32_t handle can number and fills the remaining 16380 places. nvoBeyond has
// an array count of 0, which still means one element, hence "1 of 1".
TEST(DeviceCreator, AnnouncedCountsAreBounded) {
    XifText xif;
    xif.selfDoc = "\"&3.4@0[100000]";
    xif.body = var("nvoEdge", 16380, 100, "") + var("nvoHuge", 0, 4000000000u, "") + var("nvoBeyond", 20000, 0, "");
    const auto start = std::chrono::steady_clock::now();
    const Built built = build(xif);
    // A generous limit that no normal build comes near; it is there to catch a loop that runs to
    // the announced count. The steady clock is not moved by changes of the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ASSERT_TRUE(built.result);
    // The virtual block comes on top of the limit.
    EXPECT_EQ(built.device.getFb().size(), static_cast<size_t>(DeviceCreator::kMaxFunctionBlocks) + 1);
    // Handles stay within the selector space, 16384 elements in all.
    EXPECT_EQ(block(built.device, "VirtualFb")->getDp().size(), 16384u);
    EXPECT_EQ(withHandle(built.device, 16383).size(), 1u);
    EXPECT_TRUE(withHandle(built.device, 16384).empty());
    EXPECT_NE(built.log.find("NV 'nvoEdge' index 16380: 96 of 100 elements left out"), std::string::npos) << built.log;
    EXPECT_NE(built.log.find("NV 'nvoBeyond' index 20000: 1 of 1 elements left out"), std::string::npos);
}

// The unknown record ends the reading. What came before it is kept, what follows is lost, and the
// build still counts as a success, so true does not prove that the whole file was read.
TEST(DeviceCreator, PartlyReadInterfaceFilesStillBuild) {
    XifText xif;
    xif.version = "4.3";
    xif.body = var("nvoFirst", 0, 0, "") + "UNKNOWN record\n\n" + var("nvoLost", 1, 0, "");
    const Built built = build(xif);
    EXPECT_TRUE(built.result);
    EXPECT_EQ(keys(block(built.device, "VirtualFb")->getDp()), std::vector<std::string>{"nvoFirst"});
}

// The same file other/b.xif is refused when reached by climbing out of the resource folder and
// accepted when named directly. As it exists in both cases, the refusal comes from the form of the
// path and not from a missing file.
TEST(DeviceCreator, PathsThatAreRefused) {
    TempDir dir;
    const std::string inside = dir.write("res/type/dev/LON/a.xif", XifText().text());
    dir.write("other/b.xif", XifText().text());
    const std::string res = dir.path() + "/res/";
    DeviceCreator creator(nullptr, res.c_str(), "fb", true);
    struct Case {
        const char* name;
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        {"inside", inside, true},
        {"climbing out of the resource folder", res + "type/../../other/b.xif", false},
        {"NUL inside", inside + std::string(1, '\0') + "x", false},
        {"missing file", res + "type/none.xif", false},
        {"a path of the caller's own", dir.path() + "/other/b.xif", true},
    };
    for (const Case& c : cases) {
        Device device;
        // The path with a NUL would open a.xif if it were cut at that byte, so a success here
        // would show that the tail was ignored.
        EXPECT_EQ(creator.getDeviceFromXifFile(device, c.path, false), c.ok) << c.name;
        // A refused path leaves the device without any block, unlike a program id without a file,
        // which still gets the virtual one.
        EXPECT_EQ(device.hasFb(), c.ok) << c.name;
    }
}

// A template is a complete device in JSON, so its program id and block handle must arrive
// unchanged. The failures differ in where they occur: opening the file, parsing it, loading
// well-formed JSON into the device, where a boolean address is rejected, and checking the path.
TEST(DeviceCreator, DeviceTemplates) {
    TempDir dir;
    const std::string good = dir.write(
        "good.json",
        R"({"meta":{"programId":"9000000000000001","label":"From a template"},"fb":{"F":{"meta":{"handle":3},"dp":{}}}})");
    const std::string broken = dir.write("broken.json", R"({"meta": )");
    const std::string wrongKind = dir.write("wrong.json", R"({"meta":{"address":true}})");
    DeviceCreator creator(nullptr, (dir.path() + "/").c_str(), nullptr, true);
    struct Case {
        const char* name;
        std::string path;
        bool ok;
        const char* logged;
    };
    const Case cases[] = {
        {"template", good, true, "DeviceCreator::getDeviceFromTemplate: File: '"},
        {"empty path", "", false, ""},
        {"missing", dir.path() + "/none.json", false, "failed to parse devConfig file '"},
        {"broken JSON", broken, false, "failed to parse devConfig file '"},
        {"rejected by the document", wrongKind, false, "unsupported type"},
        {"climbing out", dir.path() + "/x/../good.json", false, "refused path"},
    };
    for (const Case& c : cases) {
        // A new device for each case, so nothing from the good template can hide a later failure.
        Device device;
        bool ok = false;
        const std::string log = logOf(Logger::INFO, [&] { ok = creator.getDeviceFromTemplate(device, c.path); });
        EXPECT_EQ(ok, c.ok) << c.name;
        // The whole log is printed on a mismatch, since the message tells which step turned the
        // template down.
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
        if (c.ok) {
            EXPECT_EQ(device.getMeta().getProgramId(), "9000000000000001");
            EXPECT_EQ(block(device, "F")->getMeta().getHandle(), 3);
        }
    }
}
