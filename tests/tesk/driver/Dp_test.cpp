/*
 * Exercises a datapoint from creation to update: type checks, scaling, defaults, names, status,
 * conversion through the bus, and the hooks and messages a change sets off. Most tests add a
 * datapoint to a BusFixture from JSON, call it directly and then look at its value and status or
 * at what the counting block, the router and the log have noted. Where table rows change a
 * datapoint, each row builds its own fixture, so no state carries over. Value changes reach the
 * block only once pump has worked through the driver's queue.
 */
#include "tesk/driver/Dp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DpTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/DpImpl.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/schema/fragment/dp/cfg/DriverDpCfg.h"

namespace tesk::driver {
namespace {

using base::Logger;
using testing::BusFixture;
using testing::CountingDp;
using testing::CountingFb;
using testing::datOf;
using testing::json;
using testing::logOf;

// Only the presence of the tag counts, not what is stored under it. The datapoint must have a dat,
// since the pointer is used unchecked.
bool hasStatus(const Dp& dp, const std::string& tag) {
    const auto& status = dp.dat()->getStatus();
    return status.find(tag) != status.end();
}

TEST(Dp, StatusAndValueTypeTexts) {
    // The order must follow the enum, because the loop casts the index to a status. The values 6
    // and -1 lie just outside the range and must give an empty text.
    const std::string statuses[] = {"offline", "invalid", "type-mismatch", "unknown", "alarm", "error"};
    for (int s = 0; s < 6; ++s) EXPECT_EQ(Dp::toString(static_cast<Dp::DpStatus>(s)), statuses[s]);
    EXPECT_EQ(Dp::toString(static_cast<Dp::DpStatus>(6)), "");
    EXPECT_EQ(Dp::toString(static_cast<Dp::DpStatus>(-1)), "");

    const struct {
        json::JsonType type;
        const char* text;
    } types[] = {{json::JT_Boolean, "boolean"}, {json::JT_Integer, "integer"}, {json::JT_Number, "number"},
                 {json::JT_String, "string"},   {json::JT_Array, "array"},     {json::JT_Object, "object"},
                 {json::JT_Buffer, "/~/type/value/rawHex"}};
    // Each text must lead back to the type it came from. Raw bytes are the one entry named by a
    // type path instead of a plain word.
    for (const auto& t : types) {
        EXPECT_EQ(Dp::toJsonString(t.type), t.text);
        EXPECT_EQ(Dp::fromTypeString(t.text), t.type);
    }
    // Null doubles as the answer for texts that name no JSON type, so it has no text of its own.
    // "Integer" among the texts below shows that case matters.
    EXPECT_EQ(Dp::toJsonString(json::JT_Null), "");
    for (const char* other : {"", "any", "Integer", "/~/type/value/any", "/~/type/SNVT_temp"})
        EXPECT_EQ(Dp::fromTypeString(other), json::JT_Null) << other;
}

// A received value against the value type in force: the dat's own type, else the configured.
TEST(Dp, TypeMismatchFollowsTheValueType) {
    // "before" is the mismatch status set ahead of the value and "after" the one expected. The two
    // resource type rows belong together: a set status stays set and a clear one stays clear,
    // which shows that such a type is not judged at all. With the plain types the status is worked
    // out anew, so an earlier mismatch can vanish.
    const struct {
        const char* name;
        const char* valueType;
        const char* datValueType;  // the received value's own type, or null
        const char* value;
        bool before;
        bool after;
    } cases[] = {
        {"IntegerIsANumber", "number", nullptr, "215", false, false},
        {"NumberIsNoInteger", "integer", nullptr, "1.5", false, true},
        {"MatchClearsAnEarlierMismatch", "string", nullptr, "\"x\"", true, false},
        {"BooleanIsNoString", "string", nullptr, "true", false, true},
        {"ObjectIsNoArray", "array", nullptr, "{}", false, true},
        {"ResourceTypeLeavesItSet", "/~/type/SNVT_temp", nullptr, "\"x\"", true, true},
        {"ResourceTypeLeavesItClear", "/~/type/SNVT_temp", nullptr, "\"x\"", false, false},
        {"NoTypeClearsIt", "", nullptr, "[1]", true, false},
        {"UnknownPlainTypeMatchesNothing", "float", nullptr, "1.5", false, true},
        {"PlainAnyTakesEverything", "any", nullptr, "[1]", true, false},
        {"TheValuesOwnTypeWins", "integer", "string", "\"x\"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusFixture f;
        Dp& dp = f.addDp(std::string(R"({"valueType":")") + c.valueType + "\"}");
        if (c.before) (void)dp.setStatus(Dp::DS_TypeMismatch, true);
        // A null pointer, not an empty text, tells the datapoint that the value brings no type of
        // its own. The string is declared outside the call so that its address can be passed.
        const std::string valueType = c.datValueType != nullptr ? c.datValueType : "";
        // The value is handed over with the call; the test does not delete it.
        dp.busValueReceived(true, new json::Value(json(c.value)), false, c.datValueType != nullptr ? &valueType : nullptr);
        EXPECT_EQ(hasStatus(dp, "type-mismatch"), c.after);
    }
}

// Scaling computes value * factor + offset, so 3 with factor 2 and offset 1 gives 7.0, and the
// inverse leads back to 3. A factor of 0 counts as no factor: 1 with offset 5 gives 6.0 and not
// 5.0, and the way back needs no division by zero. With factor 1 and offset 0 the integer 215
// stays an integer, while real scaling turns it into a number.
TEST(Dp, LinearScalingBothWays) {
    const struct {
        const char* name;
        const char* cfg;
        const char* in;
        const char* scaled;  // applyFunction
    } cases[] = {
        {"FactorTurnsAnIntegerIntoANumber", R"({"factor":0.1})", "215", "21.5"},
        {"FactorAndOffset", R"({"factor":2,"offset":1})", "3", "7.0"},
        {"FactorOneIsNoScaling", R"({"factor":1,"offset":0})", "215", "215"},
        {"FactorZeroLeavesOnlyTheOffset", R"({"factor":0,"offset":5})", "1", "6.0"},
        {"NoFactorNoOffset", R"({})", "1.25", "1.25"},
        {"TextIsNotScaled", R"({"factor":0.1})", "\"215\"", "\"215\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        schema::fragment::dp::cfg::DriverDpCfg cfg;
        base::JsonParsingStack stack;
        ASSERT_TRUE(cfg.fromJson(json(c.cfg), stack));
        json::Value value = json(c.in);
        DpImpl::applyFunction(value, cfg);
        EXPECT_EQ(value, json(c.scaled)) << value.stringify(0);
        DpImpl::applyInverseFunction(value, cfg);
        // Compared as doubles, because the way back may yield a number where an integer went in,
        // and a factor such as 0.1 can leave a rounding error.
        EXPECT_DOUBLE_EQ(value.asDouble(), json(c.in).asDouble());
    }
}

// A configured default fills only a missing value. Without a default, a datapoint of type cpCfg is
// given as many zero bytes as its length says, decoded by the bus: two zero bytes of the u16 type
// make 0. If the bus does not know the type, the value stays null, and so it does for a datapoint
// that is not of type cpCfg.
TEST(Dp, DefaultValueAtCreation) {
    const struct {
        const char* name;
        const char* cfg;
        const char* dat;
        const char* value;
    } cases[] = {
        {"ConfiguredDefault", R"({"valueType":"number","default":21.5})", "{}", "21.5"},
        {"ExistingValueStays", R"({"valueType":"number","default":21.5})", R"({"value":3})", "3"},
        {"PropertyDecodesZeroBytes", R"({"type":"/~/type/cpCfg","valueType":"/~/type/test/u16","length":2})", "{}",
         "0"},
        {"PropertyThatCannotBeDecodedStaysNull", R"({"type":"/~/type/cpCfg","valueType":"/~/type/x","length":2})",
         "{}", "null"},
        {"DatapointWithoutDefaultStaysNull", R"({"valueType":"/~/type/test/u16","length":2})", "{}", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusFixture f;
        Dp& dp = f.addDp(c.cfg, c.dat);
        EXPECT_EQ(dp.getCurrentValue(), json(c.value)) << dp.getCurrentValue().stringify(0);
    }
}

TEST(Dp, DefaultStructureFillsOnlyAnEmptyStructuredValue) {
    BusFixture f;
    Dp& dp = f.addDp(R"({"valueType":"/~/type/test/pair","length":2})");
    // This datapoint is not of type cpCfg, so its creation left the value null and the explicit
    // call fills it. Two zero bytes decoded as a pair give a = 0 and b = 0.
    EXPECT_TRUE(dp.fillDatWithDefaultStructure());
    EXPECT_EQ(dp.getCurrentValue(), json(R"({"a":0,"b":0})"));
    EXPECT_FALSE(dp.fillDatWithDefaultStructure()) << "a value is in place";

    // The length says how many zero bytes to decode; without it there is nothing to build a
    // structure from.
    Dp& noLength = *f.addFb("other", R"({"dp":{"p":{"cfg":{"valueType":"/~/type/test/pair"}}}})").getDpByName("p");
    EXPECT_FALSE(noLength.fillDatWithDefaultStructure());
    EXPECT_TRUE(noLength.getCurrentValue().isNull());
}

TEST(Dp, NamesAndUrisFollowBlockAndDevice) {
    BusFixture f;
    Dp& dp = f.addDp(R"({"label":"temp","address":{"nv":7}})");
    EXPECT_EQ(dp.getUri().toString(), "/~/5/fb/fb/dp/dp");
    EXPECT_EQ(dp.calculateUri("/dat").toString(), "/~/5/fb/fb/dp/dp/dat");
    // The readable name is joined from the labels, whereas the URI uses the ids: the block is
    // "block" here but "fb" in the URI.
    EXPECT_EQ(dp.getReadableName(), "dev/block/temp");
    EXPECT_EQ(dp.getAddressStr(), R"({"nv":7})");
    EXPECT_EQ(dp.getDevice(), f.device);
    EXPECT_EQ(dp.getChannel(), f.channel);
    EXPECT_TRUE(dp.isBusDp());
    // Owners are compared as Unique pointers, because the address of that base part can differ
    // from the address of the whole object.
    EXPECT_EQ(dp.getKeyOwnerOfDp(1), static_cast<base::Unique*>(f.driver.get()));
    EXPECT_EQ(dp.getKeyOwnerOfDp(4), static_cast<base::Unique*>(f.channel));
    EXPECT_EQ(dp.getKeyOwnerOfDp(5), static_cast<base::Unique*>(f.device));
    EXPECT_EQ(dp.getKeyOwnerOfDp(6), static_cast<base::Unique*>(dp.getFb()));
    EXPECT_EQ(dp.getKeyOwnerOfDp(2), nullptr);

    // Without a device: no URI, still a bus datapoint, named by its block.
    Fb lonely;
    schema::fragment::DeviceDp fragment;
    fragment.getCfg().setLabel("x");
    // Declared after the block and the fragment it is given pointers to, so it is destroyed before
    // them.
    Dp orphan;
    orphan.setFb(&lonely);
    orphan.setCfg(&fragment);
    EXPECT_TRUE(orphan.getUri().isEmpty());
    EXPECT_TRUE(orphan.getUri().isAbsolute());
    EXPECT_TRUE(orphan.isBusDp());
    // The device and block parts are empty, but their slashes stay.
    EXPECT_EQ(orphan.getReadableName(), "//x");
    // With neither block nor configuration, the getters must still answer with defaults instead of
    // following a null pointer.
    EXPECT_EQ(Dp().getHandle(), -1);
    EXPECT_TRUE(Dp().getCurrentValue().isNull());
    EXPECT_EQ(Dp().getAddressStr(), "");
}

TEST(Dp, StatusChangesOnlyWhenItDiffers) {
    BusFixture f;
    Dp& dp = f.addDp("{}");
    // Creation may have left the flag set; it is cleared so that the check below sees only the
    // effect of setStatus.
    dp.setStatusChanged(false);
    std::string log = logOf(Logger::DEBUG, [&] { EXPECT_TRUE(dp.setStatus(Dp::DS_Offline, true)); });
    EXPECT_NE(log.find("online/offline mismatch '/~/5/fb/fb/dp/dp' while setting to offline"), std::string::npos)
        << log;
    EXPECT_TRUE(dp.isStatusChanged());
    EXPECT_TRUE(f.device->getCfgChanged()) << "the status travels with the device";
    dp.setStatusChanged(false);
    // Setting a tag that is already there is no change: the call returns false and the flag
    // cleared just above stays clear.
    EXPECT_FALSE(dp.setStatus(Dp::DS_Offline, true));
    EXPECT_FALSE(dp.isStatusChanged());
    EXPECT_TRUE(dp.setStatus(Dp::DS_Offline, false));
    EXPECT_FALSE(dp.setStatus(Dp::DS_Alarm, false)) << "removing an absent tag";
    EXPECT_FALSE(Dp().setStatus(Dp::DS_Alarm, true)) << "no configuration";
}

// The text "no" cannot be encoded as u16. The rows that expect success with it therefore show that
// the bus was not asked, which happens when the request names a type or when the configured type
// is empty, "any" or a plain JSON type. Only a resource type leads to a trial encoding, and a
// missing value then counts as refused.
TEST(Dp, CheckValueAsksTheBusOnlyForResourceTypes) {
    const struct {
        const char* name;
        const char* valueType;
        const char* requestType;
        const char* value;  // null: no value
        bool ok;
    } cases[] = {
        {"RequestNamedAType", "/~/type/test/u16", "x", "\"no\"", true},
        {"NoConfiguredType", "", "", "\"no\"", true},
        {"Any", "/~/type/value/any", "", "\"no\"", true},
        {"PlainAny", "any", "", "\"no\"", true},
        {"PlainJsonType", "integer", "", "\"no\"", true},
        {"ResourceTypeTheBusTakes", "/~/type/test/u16", "", "12", true},
        {"ResourceTypeTheBusRefuses", "/~/type/test/u16", "", "\"no\"", false},
        {"ResourceTypeWithoutValue", "/~/type/test/u16", "", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusFixture f;
        Dp& dp = f.addDp(std::string(R"({"valueType":")") + c.valueType + "\"}");
        // The test keeps this value and frees it itself; checkValue gets a bare pointer, which is
        // null in the row without a value.
        std::unique_ptr<json::Value> value(c.value != nullptr ? new json::Value(json(c.value)) : nullptr);
        EXPECT_EQ(dp.checkValue(value.get(), c.requestType), c.ok);
    }
}

TEST(Dp, ConvertValueIntoAnotherType) {
    BusFixture f;
    Dp& dp = f.addDp(R"({"valueType":"/~/type/test/u16","factor":0.1})", R"({"value":21.5})");
    schema::fragment::dp::Dat dat = datOf(R"({"value":21.5})");
    EXPECT_FALSE(dp.convertValue(dat, "/~/type/value/rawHex")) << "needs DF_EnableFormatting";
    // The requested type is entered even though the conversion failed, so only the return value
    // tells whether the value itself was converted.
    EXPECT_EQ(*dat.getValueType(), "/~/type/value/rawHex");

    // The flag stays on for the whole table below.
    f.driver->setDriverFlag(Driver::DF_EnableFormatting, true);
    // A conversion undoes the scaling, encodes in the configured type, decodes in the requested
    // one and scales again. For u16le, 21.5 becomes 215, which is the bytes 0x00 0xD7; read in the
    // other order they are 0xD700 = 55040, and times 0.1 that is 5504.0. The "warn" type decodes a
    // single byte only, so two bytes fail and the value stays as it was.
    const struct {
        const char* name;
        const char* value;
        const char* valueType;
        bool ok;
        // Null means that the result is a buffer, checked by its bytes.
        const char* result;
    } cases[] = {
        {"RawHexOfTheBusBytes", "21.5", "/~/type/value/rawHex", true, nullptr},
        {"SameTypeStays", "21.5", "/~/type/test/u16", true, "21.5"},
        {"NullStays", "null", "/~/type/test/pair", true, "null"},
        {"DecodedInTheOtherTypeAndScaled", "21.5", "/~/type/test/u16le", true, "5504.0"},
        {"TypeTheBusCannotDecode", "21.5", "/~/type/test/warn", false, "21.5"},
        {"ValueTheBusCannotEncode", "\"x\"", "/~/type/test/u16le", false, "\"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own dat, because convertValue writes both the type and the value into
        // it.
        schema::fragment::dp::Dat d = datOf(std::string(R"({"value":)") + c.value + "}");
        EXPECT_EQ(dp.convertValue(d, c.valueType), c.ok);
        EXPECT_EQ(*d.getValueType(), c.valueType);
        if (c.result != nullptr) {
            EXPECT_EQ(d.getValue(), json(c.result)) << d.getValue().stringify(0);
        } else {
            ASSERT_TRUE(d.getValue().isBuffer());
            EXPECT_EQ(d.getValue().asBuffer().getSize(), 2u);
            // The bytes hold the unscaled value: 21.5 / 0.1 = 215, high byte first, so 215 is the
            // second byte.
            EXPECT_EQ(d.getValue().asBuffer()[1], 215);
        }
    }
}

TEST(Dp, RawHexValuesAreKeptAsBytes) {
    BusFixture f;
    // The hex text of the JSON is turned into bytes at creation: "00ff" becomes two bytes, the
    // second being 0xff.
    Dp& dp = f.addDp(R"({"valueType":"/~/type/value/rawHex"})", R"({"value":"00ff"})");
    ASSERT_TRUE(dp.getCurrentValue().isBuffer());
    EXPECT_EQ(dp.getCurrentValue().asBuffer()[1], 0xff);
    const schema::fragment::DeviceDp* origin = dp.getFb()->getDpOrigin(dp);
    ASSERT_NE(origin, nullptr);
    EXPECT_TRUE(origin->getDat().getValue().isBuffer()) << "the origin knows the bytes";
}

TEST(Dp, CreationAndUpdatesTellTheBlockAndInMode1ThePlatform) {
    for (auto mode : {Driver::DIM_Default, Driver::DIM_Oribel}) {
        SCOPED_TRACE(mode);
        BusFixture f(mode);
        f.setInitialized();
        // Drops what setting up the fixture may have sent, so the expected lines below belong to
        // the new block alone.
        f.router.clear();
        Dp& dp = f.addDp(R"({"label":"a","valueType":"number"})", R"({"value":1})");
        auto& fb = static_cast<CountingFb&>(*dp.getFb());
        EXPECT_EQ(fb.cfgUpdates, std::vector<std::string>{"dp"});
        // The order counts as well: configuration and value of the datapoint come before the meta
        // data of its block.
        if (mode == Driver::DIM_Oribel) {
            EXPECT_EQ(f.router.lines(),
                      (std::vector<std::string>{
                          R"(PUT /~/5/fb/fb/dp/dp/cfg {"type":"/~/type/dpCfg","valueType":"number","label":"a","tag":{},"forward":{},"default":null,"lastUpdate":"","direction":"in","handle":-1,"length":0,"address":null,"dynamicType":"static"})",
                          R"(PUT /~/5/fb/fb/dp/dp/dat {"status":{},"lastUpdate":"","value":1})",
                          R"(PUT /~/5/fb/fb/meta {"type":"/~/type/fb","label":"block","tag":{},"handle":-1,"lastUpdate":""})"}));
        } else {
            EXPECT_TRUE(f.router.sent.empty());
        }
        f.router.clear();

        // A change of the configuration: the old one comes from the device's origin.
        dp.beforeUpdate();
        // The change must lie between beforeUpdate and afterUpdate, so that the old label "a" can
        // still be handed to inheritProperties. Creation has no old configuration and adds nothing
        // to that list.
        dp.cfgChangeable()->setLabel("b");
        dp.afterUpdate();
        EXPECT_EQ(static_cast<CountingDp&>(dp).inherited, std::vector<std::string>{"a"});
        // One hook call comes from the creation and one from this change.
        EXPECT_EQ(fb.cfgUpdates.size(), 2u);
        // A changed configuration sends one message, not the three of a creation.
        EXPECT_EQ(f.router.sent.size(), mode == Driver::DIM_Oribel ? 1u : 0u);
        // The old configuration is available only during the update and is gone afterwards.
        EXPECT_EQ(dp.getCfgOld(), nullptr);
    }
}

TEST(Dp, ValueChangesReachTheBlockOneMessageLater) {
    BusFixture f;
    Fb& fb = f.addFb("fb", R"({"dp":{"in":{"cfg":{"direction":"in","dynamicType":"virtual"}},
                                      "out":{"cfg":{"direction":"out","dynamicType":"virtual"}}}})");
    auto& counting = static_cast<CountingFb&>(fb);
    // Works off what the creation has queued; with the list cleared as well, the checks below
    // count the two updates alone.
    f.pump();
    counting.datUpdates.clear();
    fb.getDpByName("in")->afterUpdateDat(true);
    fb.getDpByName("out")->afterUpdateDat(true);
    EXPECT_TRUE(counting.datUpdates.empty()) << "not inside the datapoint's own update";
    // Two datapoints were updated but only one record was queued: the one with direction "out"
    // does not report to its block.
    EXPECT_EQ(f.pump(), 1);
    EXPECT_EQ(counting.datUpdates, std::vector<std::string>{"in"});

    // A block or datapoint gone before its message is handled.
    fb.getDpByName("in")->afterUpdateDat(true);
    // The record is already queued when its datapoint goes. Handling it must look the datapoint up
    // by name, find nothing and log that instead of calling the hook.
    ASSERT_TRUE(fb.deleteDp("in"));
    std::string log = logOf(Logger::DEBUG, [&] { f.pump(); });
    EXPECT_NE(log.find("[DriverImpl::onDpDatUpdate] dp 'in' not existing (maybe deleted)"), std::string::npos) << log;
}

TEST(Dp, AssignDatLeavesTheDeviceUncounted) {
    BusFixture f;
    Dp& dp = f.addDp(R"({"valueType":"number"})");
    // Guards the check further down, which would prove nothing if the device were already marked
    // as changed.
    ASSERT_FALSE(f.device->getCfgChanged());
    // The value and its time stamp are stored without marking the device, whereas setStatus does
    // mark it.
    DpImpl::assignDat(dp, datOf(R"({"value":4})"));
    EXPECT_EQ(dp.getCurrentValue(), json("4"));
    EXPECT_FALSE(dp.dat()->getLastUpdate().empty());
    EXPECT_FALSE(f.device->getCfgChanged());
    // The driver keeps its own count of changed devices, which must agree with the flag of the
    // device.
    EXPECT_EQ(f.driver->getImpl()->getDirtyDeviceCount(), 0u);
}

}  // namespace
}  // namespace tesk::driver
