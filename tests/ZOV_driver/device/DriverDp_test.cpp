// The LON datapoint on the LON driver: NV index and selector, CP-file addresses, the value's
// conversions with the type files, type changes from an SCPTnvType property, and which targets
// it may be bound to.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../core/CoreTestSupport.h"
#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "tesk/base/Buffer.h"
#include "tesk/driver/BusCallbackMessage_writeAcknowledge.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {
namespace {

using testing::CoreFixture;
using testing::drain;
using testing::messagesOf;

// kDevice and kRouter have the same device type. Apart from label, unique id and handle they
// differ in that this one has a subnet and node, while the router has a program id and no address.
const char* kDevice = R"({"type":"/~/type/dev/LON/x","label":"d","uniqueId":"010203040506","handle":5,
                          "address":{"domain":{"0":{"subnet":4,"nodeId":3}}}})";
const char* kRouter = R"({"type":"/~/type/dev/LON/x","label":"r","uniqueId":"010203040507","handle":6,
                          "programId":"8000010101010401"})";
// The path is built from program id, scope and type name. Sixteen zeros and scope 0 mark a
// standard type; the user types further down have a program id of their own and scope 3.
const std::string kTempP = "/~/type/value/LON/0000000000000000-0/SNVT_temp_p";

// Lets raw bytes be compared as upper-case hex text, so 0x09 0xC4 becomes 09C4 and a failed check
// shows readable bytes.
std::string hexOf(const base::Buffer& raw) {
    std::string out;
    util::BinaryUtils::bufferToString(out, raw, "");
    return out;
}

// cfgMembers goes in behind a comma, so it needs at least one member and no comma at either end.
// dat is a complete JSON value and is left out when empty. The type is fixed to dpCfg, so tests
// with a configuration property write their document by hand.
std::string dpJson(const std::string& cfgMembers, const std::string& dat = "") {
    return R"({"cfg":{"type":"/~/type/dpCfg",)" + cfgMembers + "}" + (dat.empty() ? "" : ",\"dat\":" + dat) + "}";
}

struct DpFixture : CoreFixture {
    // The type files come from the source tree. They have to be loaded before a datapoint is
    // added, because its length and its conversions are taken from them.
    DpFixture() { useTypes(std::string(TESK_TEST_DIR) + "/../../varkind/res/driver/LON/varkind"); }
    // A device of its own for case n of a table.
    DriverDevice& caseDevice(int n) {
        // Twelve hex digits and the terminator. Case 0 gets unique id 010203040510, handle 20 and
        // node 3, case 1 gets 010203040511, 21 and 4. The offsets 16 and 20 keep ids and handles
        // clear of kDevice and kRouter.
        char id[13];
        std::snprintf(id, sizeof id, "0102030405%02X", n + 16);
        return addDevice(std::string(R"({"type":"/~/type/dev/LON/x","label":"d)") + std::to_string(n) +
                             R"(","uniqueId":")" + id + R"(","handle":)" + std::to_string(n + 20) +
                             R"(,"address":{"domain":{"0":{"subnet":4,"nodeId":)" + std::to_string(n + 3) + "}}}}",
                         {});
    }
};

// ---- NV index, selectors and CP files ---------------------------------------------------

TEST(DriverDpSelector, DefaultSelectorsAndFileAddresses) {
    // An unbound selector is 16383 minus the NV index, so index 5 gives 16378. A stored selector
    // survives if it is a bound one, up to 12287, or exactly the NV's own unbound one; 12288 and
    // 16379, which belongs to index 4, are replaced by 16378.
    const struct {
        const char* name;
        const char* cfg;
        int32_t handle;
        int32_t selector;
        int32_t fileIndex;
        int32_t fileOffset;
    } cases[] = {
        {"index 5 without selector", R"("handle":5)", 5, 16378, -1, -1},
        {"highest bound selector kept", R"("handle":5,"address":12287)", 5, 12287, -1, -1},
        {"own unbound selector kept", R"("handle":5,"address":16378)", 5, 16378, -1, -1},
        {"first unbound value replaced", R"("handle":5,"address":12288)", 5, 16378, -1, -1},
        {"another NV's unbound selector replaced", R"("handle":5,"address":16379)", 5, 16378, -1, -1},
        {"an address of -1 is no selector", R"("handle":5,"address":-1)", 5, 16378, -1, -1},
        {"no index: the lowest free one", R"("valueType":"/~/type/value/rawHex")", 0, 16383, -1, -1},
    };
    DpFixture f;
    int n = 0;
    for (const auto& c : cases) {
        // Several rows use index 5, and an index can be taken only once on a device, so each row
        // gets its own.
        DriverDevice& device = f.caseDevice(n++);
        DriverDp* dp = f.addDp(device, "dp", dpJson(c.cfg));
        ASSERT_NE(dp, nullptr) << c.name;
        EXPECT_EQ(c.handle, dp->getHandle()) << c.name;
        EXPECT_EQ(c.selector, dp->getSelector()) << c.name;
        EXPECT_EQ(c.fileIndex, dp->getFileIndex()) << c.name;
        EXPECT_EQ(c.fileOffset, dp->getFileOffset()) << c.name;
        // The index must be reserved however it was found, also in the last row, where the
        // datapoint chose 0 itself. Otherwise the next datapoint without an index could get the
        // same one.
        EXPECT_TRUE(device.getDpHandlePool().isUsed(c.handle)) << c.name;
    }
}

// A CP held in a CP file keeps its object address: no NV index, no selector, and a selector
// written to it (a queried table, a selector-changed message) does not replace the address.
TEST(DriverDpSelector, AFileCpKeepsItsObjectAddress) {
    DpFixture f;
    DriverDevice& device = f.addDevice(kDevice, {});
    // Here the address member is an object with file index and offset, where the rows above have a
    // plain number that is read as a selector.
    DriverDp* cp = f.addDp(device, "cp",
                           R"({"cfg":{"type":"/~/type/cpCfg","valueType":"/~/type/value/rawHex","length":2,
                                      "address":{"fileIndex":2,"fileOffset":10}}})");
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(-1, cp->getHandle());
    EXPECT_EQ(2, cp->getFileIndex());
    EXPECT_EQ(10, cp->getFileOffset());
    EXPECT_EQ(-1, cp->getSelector());
    // Setting and resetting a selector are both tried, as either could write a number over the
    // object that holds the file region.
    cp->setSelector(100);
    cp->resetSelector();
    EXPECT_EQ(2, cp->getFileIndex()) << "the address is still the file region";
    EXPECT_EQ(10, cp->getFileOffset());
    EXPECT_TRUE(cp->isFileProperty());
    // Reads wait for a write that is pending.
    EXPECT_FALSE(cp->writeCpFile()) << "no file transfer resolved for the device";
    // The write that returned false is not forgotten: it stays recorded as pending, and that is
    // the state in which the read below is refused.
    EXPECT_EQ(driver::Dp::PendingAction_Write, cp->getPendingAction());
    EXPECT_FALSE(cp->readCpFile());
}

// ---- conversions ------------------------------------------------------------------------

TEST(DriverDpConversion, LonTypesConvertBothWaysAndRefusedValuesSendNothing) {
    DpFixture f;
    DriverDevice& device = f.addDevice(kDevice, {});
    DriverDp* dp = f.addDp(device, "nvoTemp", dpJson(R"("valueType":")" + kTempP + R"(","handle":0,"direction":"in")"));
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(2, dp->getCfg()->getCfg().getLength()) << "the type's size, as none was given";
    // The type counts hundredths in a signed 16-bit number. 25.0 becomes 2500, which is 09C4, and
    // -10.5 becomes -1050, which is FBE6. 400.0 would need 40000, beyond what 16 signed bits hold.
    const struct {
        const char* name;
        const char* value;
        bool converts;
        const char* raw;
    } cases[] = {
        {"25.0", "25.0", true, "09C4"},
        {"-10.5", "-10.5", true, "FBE6"},
        {"above the type's maximum", "400.0", false, ""},
        {"text", R"("warm")", false, ""},
        {"an object", R"({"a":1})", false, ""},
    };
    for (const auto& c : cases) {
        // The buffer starts with a stray byte, so the check below also shows that a refused value
        // empties it and that a converted one replaces the content instead of being appended.
        base::Buffer raw(std::vector<uint8_t>{0xEE}.data(), 1);
        EXPECT_EQ(c.converts, dp->convertToRaw(testing::json(c.value), raw)) << c.name;
        EXPECT_EQ(c.raw, hexOf(raw)) << c.name << ": a refused value leaves nothing to send";
    }
    // Back: the framework formats the raw bytes the datapoint hands it.
    std::unique_ptr<json::Value> back(dp->convertFromRaw(base::Buffer(std::vector<uint8_t>{0x09, 0xC4}.data(), 2)));
    // The datapoint returns the bytes as a buffer and not as a number. The type is applied only by
    // rawToJson of the bus interface, which turns 09C4, or 2500, back into 25.0.
    ASSERT_TRUE(back->isBuffer());
    json::Value value;
    ASSERT_TRUE(f.driver->getBusInterface()->rawToJson(value, back->asBuffer(), kTempP, *dp, nullptr));
    EXPECT_EQ(25.0, value.asDouble());

    // A write of a value the type refuses is acknowledged as failed; nothing reaches the task.
    (void)drain(*f.driver->getMessageQueue());
    // writeDp returns true even for a value the type refuses. Its result does not tell whether the
    // write worked; that arrives later as an acknowledge message in the driver's queue.
    ASSERT_TRUE(f.driver->getBusInterface()->writeDp(*dp, testing::json("400.0")));
    auto none = drain(*f.driver->getLowLevelTask()->getMessageQueue());
    EXPECT_TRUE(messagesOf<DpDataMessage>(none).empty());
    auto acks = drain(*f.driver->getMessageQueue());
    auto refused = messagesOf<driver::BusCallbackMessage_writeAcknowledge>(acks);
    ASSERT_EQ(1u, refused.size());
    EXPECT_FALSE(refused[0]->getSuccess());
    // The same datapoint must still accept a good value after a refused one. 21.5 is 2150
    // hundredths, which is 0866 in hex.
    ASSERT_TRUE(f.driver->getBusInterface()->writeDp(*dp, testing::json("21.5")));
    auto records = drain(*f.driver->getLowLevelTask()->getMessageQueue());
    auto writes = messagesOf<DpDataMessage>(records);
    // This has to be an ASSERT, since the lines below read the first element and must not run on
    // an empty list.
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ("0866", hexOf(writes[0]->data));
    EXPECT_EQ(DpDataMessage::UM_SelectorUnknown, writes[0]->nvUpdateMode)
        << "an unmanaged driver asks the device for a selector it has not confirmed";
}

TEST(DriverDpConversion, RawHexTextRouterTablesAndBuffers) {
    DpFixture f;
    DriverDevice& device = f.addDevice(kDevice, {});
    DriverDevice& router = f.addDevice(kRouter, {});
    DriverDp* raw = f.addDp(device, "raw", dpJson(R"("valueType":"/~/type/value/rawHex","handle":1,"length":2)"));
    // 32 bytes give the router table 256 bits, numbered 0 to 255. Its datapoint is read and
    // written as a list of the bits that are set.
    DriverDp* onRouter = f.addDp(router, "t", dpJson(R"("valueType":"array","handle":2,"length":32)"));
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(onRouter, nullptr);
    const struct {
        const char* name;
        DriverDp* dp;
        const char* value;
        bool converts;
        size_t size;
    } cases[] = {
        {"hex text", raw, R"("0A0B")", true, 2},
        {"hex text with blanks", raw, R"("0A 0B")", true, 2},
        {"odd digit count", raw, R"("0A0")", false, 0},
        {"not hex", raw, R"("zz")", false, 0},
        {"a buffer", raw, R"("")", false, 0},
        {"array on a plain device", raw, "[1,2]", false, 0},
        {"array on a router", onRouter, "[3,300,3,-1,\"x\"]", true, 32},
        {"number", raw, "5", false, 0},
    };
    // In the router row only the 3 counts: it sets bit 3 of the first byte, which is 0x08, and the
    // repeated 3 changes nothing. 300 is past the last bit, -1 is below the first and the text is
    // no number; they are skipped without refusing the list.
    for (const auto& c : cases) {
        base::Buffer out;
        EXPECT_EQ(c.converts, c.dp->convertToRaw(testing::json(c.value), out)) << c.name;
        EXPECT_EQ(c.size, out.getSize()) << c.name;
        // The row is found by its name, so whoever renames it in the table has to change this text
        // as well, or the check no longer runs.
        if (std::string(c.name) == "array on a router") {
            EXPECT_EQ(0x08, out.getData()[0]) << "only bit 3";
        }
    }
    // This buffer is handed over as a value built in code and not parsed from JSON text. Its bytes
    // pass through unchanged, without any hex parsing.
    base::Buffer buffer(std::vector<uint8_t>{1, 2}.data(), 2);
    base::Buffer copied;
    EXPECT_TRUE(raw->convertToRaw(json::Value(buffer), copied));
    EXPECT_EQ("0102", hexOf(copied));
    json::Value asIs(buffer);
    // convertValue works on its argument in place. With raw hex as the target type the buffer is
    // kept as it is, although the source type named is a temperature.
    EXPECT_TRUE(raw->convertValue(asIs, kTempP, driver::Dp::typeRawHex)) << "a buffer is raw hex already";
    EXPECT_TRUE(asIs.isBuffer());
}

TEST(DriverDpConversion, RouterTableDatapointsReadAsBitNumbers) {
    // Both the type of the block and the handle decide. The second row changes only the handle and
    // the third only the block, so each condition is tested alone.
    const struct {
        const char* name;
        const char* fbType;
        int32_t handle;
        bool bits;
    } cases[] = {
        {"handle 2 of a routerTableConfig block", "/~/type/fb/LON/routerTableConfig", 2, true},
        {"handle 4 is no table", "/~/type/fb/LON/routerTableConfig", 4, false},
        {"another block", "/~/type/fb/LON/other", 2, false},
    };
    for (const auto& c : cases) {
        // Every row adds the same router document, so each needs a fresh driver.
        DpFixture f;
        DriverDevice& router = f.addDevice(kRouter, {});
        schema::fragment::DeviceFb fbCfg;
        fbCfg.getMeta().setType(c.fbType);
        // The block has to exist before the datapoint is added, because addDp puts the datapoint
        // into it by name.
        ASSERT_NE(router.addFb("tables", &fbCfg), nullptr) << c.name;
        DriverDp* dp = f.addDp(router, "t", dpJson(R"("valueType":"array","handle":)" + std::to_string(c.handle)),
                               "tables");
        ASSERT_NE(dp, nullptr) << c.name;
        // Bits are counted from the lowest of each byte. 0x05 has bits 0 and 2 set, and 0x80 in
        // the second byte has bit 7 set, which is number 8 + 7 = 15.
        std::unique_ptr<json::Value> v(dp->convertFromRaw(base::Buffer(std::vector<uint8_t>{0x05, 0x80}.data(), 2)));
        if (c.bits)
            EXPECT_EQ(testing::json("[0,2,15]"), *v) << c.name;
        else
            EXPECT_TRUE(v->isBuffer()) << c.name;
    }
}

// A datapoint of a device on the network without a value shows the zero bytes of its type.
TEST(DriverDpConversion, ANewNetworkDatapointWithoutValueReportsZeroBytes) {
    DpFixture f;
    DriverDevice& device = f.addDevice(kDevice, {});
    // No value is passed to dpJson, so the datapoint has to supply one: two zero bytes, which the
    // temperature type reads as the number 0.
    DriverDp* dp = f.addDp(device, "nvoTemp", dpJson(R"("valueType":")" + kTempP + R"(","handle":0,"direction":"out")"));
    ASSERT_NE(dp, nullptr);
    ASSERT_TRUE(dp->getCurrentValue().isNumber()) << dp->getCurrentValue().stringify(0);
    EXPECT_EQ(0.0, dp->getCurrentValue().asDouble());
}

// ---- type changes -----------------------------------------------------------------------

TEST(DriverDpType, AnNvTypePropertyRetypesItsRelatedDatapoint) {
    // The new type's path is made of program id without blanks, scope, and the name found for the
    // index: 8000120000000000, 3 and index 1 lead to UNVTreading. In rows that change nothing,
    // valueType and length are unused.
    const struct {
        const char* name;
        const char* value;
        bool changed;
        const char* valueType;
        int32_t length;
    } cases[] = {
        {"user type by program id with blanks and scope",
         R"({"type_program_ID":"80 00 12 00 00 00 00 00","type_scope":3,"type_index":1,"type_category":"NVT_CAT_STRUCT"})",
         true, "/~/type/value/LON/8000120000000000-3/UNVTreading", 3},
        {"standard type", R"({"type_program_ID":"0000000000000000","type_scope":0,"type_index":95,"type_category":"NVT_CAT_STRUCT"})",
         true, "/~/type/value/LON/0000000000000000-0/SNVT_switch", 2},
        {"category NUL", R"({"type_program_ID":"8000120000000000","type_scope":3,"type_index":1,"type_category":"NVT_CAT_NUL"})",
         false, nullptr, 0},
        {"category INITIAL", R"({"type_program_ID":"8000120000000000","type_scope":3,"type_index":1,"type_category":"NVT_CAT_INITIAL"})",
         false, nullptr, 0},
        {"member missing", R"({"type_program_ID":"8000120000000000","type_scope":3,"type_category":"NVT_CAT_STRUCT"})",
         false, nullptr, 0},
        {"member of the wrong kind", R"({"type_program_ID":8,"type_scope":3,"type_index":1,"type_category":"NVT_CAT_STRUCT"})",
         false, nullptr, 0},
        {"no such index", R"({"type_program_ID":"8000120000000000","type_scope":3,"type_index":77,"type_category":"NVT_CAT_STRUCT"})",
         false, nullptr, 0},
    };
    DpFixture f;
    int n = 0;
    for (const auto& c : cases) {
        DriverDevice& device = f.caseDevice(n++);
        DriverDp* nv = f.addDp(device, "nvoValue", dpJson(R"("valueType":")" + kTempP + R"(","handle":0)"));
        // relatesTo gives the other datapoint by name. The property's value then describes the
        // type that nvoValue should get, not a type for the property itself.
        DriverDp* cp = f.addDp(device, "nciType",
                               R"({"cfg":{"type":"/~/type/cpCfg","handle":1,"relatesTo":"nvoValue",
                                   "valueType":"/~/type/value/LON/0000000000000000-0/SCPTnvType"},"dat":{"value":)" +
                                   std::string(c.value) + "}}");
        ASSERT_NE(nv, nullptr) << c.name;
        ASSERT_NE(cp, nullptr) << c.name;
        EXPECT_EQ(nv, cp->getRelatedDp()) << c.name;
        EXPECT_EQ(c.changed, cp->changeTypeFromNvTypeCp(false)) << c.name;
        // Only the chosen branch is evaluated, so the null valueType of an unchanged row is never
        // turned into a string.
        EXPECT_EQ(c.changed ? c.valueType : kTempP, nv->getValueType()) << c.name;
        // The length must follow the type, for example from 2 to 3 bytes for UNVTreading. A
        // refused change has to leave both as they were.
        EXPECT_EQ(c.changed ? c.length : 2, nv->getCfg()->getCfg().getLength()) << c.name;
    }
}

TEST(DriverDpType, AnUpdateToAnotherTypeConvertsTheValue) {
    DpFixture f;
    f.manageBindings();
    // The device is created by a request with its block and datapoint, so the later change of type
    // takes the same way through the driver as a real update.
    f.request(driver::RestRequest::PUT, "/~/100",
              R"({"meta":{"type":"/~/type/dev/LON/x","label":"d","uniqueId":"010203040506"},
                  "fb":{"blk":{"dp":{"nv":)" +
                  dpJson(R"("valueType":")" + kTempP + R"(","handle":0,"direction":"in")", R"({"value":25.0})") +
                  "}}}}");
    auto* device = dynamic_cast<DriverDevice*>(f.driver->getDevice(100));
    ASSERT_NE(device, nullptr);
    DriverDp* dp = f.dpOf(*device, 0);
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(25.0, dp->getCurrentValue().asDouble());
    // Only the type is replaced and no new value is sent, so whatever the datapoint holds
    // afterwards was converted from the old 25.0.
    f.request(driver::RestRequest::PUT, "/~/100/fb/blk/dp/nv/cfg/valueType", R"("/~/type/value/rawHex")");
    EXPECT_EQ(driver::Dp::typeRawHex, dp->getValueType());
    // The value is carried over by its bytes: 25.0 is encoded with the old type to 09C4, and these
    // two bytes are the raw hex value.
    EXPECT_EQ(json::Value(base::Buffer(std::vector<uint8_t>{0x09, 0xC4}.data(), 2)), dp->getCurrentValue())
        << dp->getCurrentValue().stringify(0);
}

// ---- which targets may be bound ----------------------------------------------------------

TEST(DriverDpBindingAllowed, TypesLengthsDirectionsAndPolling) {
    // Both user types share program id, scope and length and differ in name only. They may still
    // be bound, whereas two different standard types, or a standard and a user type, may not.
    const std::string userA = "/~/type/value/LON/8000120000000000-3/UNVTa";
    const std::string userB = "/~/type/value/LON/8000120000000000-3/UNVTb";
    const std::string switchT = "/~/type/value/LON/0000000000000000-0/SNVT_switch";
    // Apart from the row on lengths all datapoints are 2 bytes long, so one property decides each
    // row. sourcePolled concerns the source alone; a polled target says so in targetCfg.
    const struct {
        const char* name;
        std::string sourceType;
        std::string targetCfg;
        bool sourcePolled;
        bool allowed;
    } cases[] = {
        {"one standard type", kTempP, R"("valueType":")" + kTempP + R"(","length":2,"direction":"in")", false, true},
        {"two standard types", kTempP, R"("valueType":")" + switchT + R"(","length":2,"direction":"in")", false, false},
        {"user and standard type", userA, R"("valueType":")" + kTempP + R"(","length":2,"direction":"in")", false, false},
        {"standard and user type", kTempP, R"("valueType":")" + userA + R"(","length":2,"direction":"in")", false, false},
        {"two user types", userA, R"("valueType":")" + userB + R"(","length":2,"direction":"in")", false, true},
        {"lengths differ", kTempP, R"("valueType":")" + kTempP + R"(","length":4,"direction":"in")", false, false},
        {"an output target", kTempP, R"("valueType":")" + kTempP + R"(","length":2,"direction":"out")", false, false},
        {"in-out target", kTempP, R"("valueType":")" + kTempP + R"(","length":2,"direction":"in-out")", false, true},
        {"polled source, target not", kTempP, R"("valueType":")" + kTempP + R"(","length":2,"direction":"in")", true,
         false},
        {"polled both", kTempP, R"("valueType":")" + kTempP + R"(","length":2,"direction":"in","isPolled":true)", true,
         true},
    };
    DpFixture f;
    int n = 0;
    for (const auto& c : cases) {
        DriverDevice& device = f.caseDevice(n++);
        // Neither datapoint is given an index, so each takes the lowest free one of its device.
        DriverDp* source = f.addDp(device, "s",
                                   dpJson(R"("valueType":")" + c.sourceType + R"(","length":2,"direction":"out")" +
                                          (c.sourcePolled ? R"(,"isPolled":true)" : "")));
        DriverDp* target = f.addDp(device, "t", dpJson(c.targetCfg));
        ASSERT_NE(source, nullptr) << c.name;
        // The question is asked from source to target, so direction matters: the target must be
        // able to receive, as in or in-out. A polled source also needs a target that polls.
        EXPECT_EQ(c.allowed, source->isBindingAllowed(target)) << c.name;
    }
    DriverDevice& device = f.addDevice(kDevice, {});
    DriverDp* source = f.addDp(device, "s", dpJson(R"("valueType":")" + kTempP + R"(","length":2,"direction":"out")"));
    // Type and length match the source, which leaves its being a configuration property as the
    // ground for refusal.
    DriverDp* cp = f.addDp(device, "c", R"({"cfg":{"type":"/~/type/cpCfg","valueType":")" + kTempP + R"(","length":2}})");
    EXPECT_FALSE(source->isBindingAllowed(cp)) << "a configuration property";
    // A missing target is answered with false, so a caller may pass on the result of a lookup that
    // found nothing.
    EXPECT_FALSE(source->isBindingAllowed(nullptr));
}

}  // namespace
}  // namespace tesk::lon_driver
