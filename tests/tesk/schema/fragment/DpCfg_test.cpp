/*
 * Covers the configuration of a datapoint in its two driver kinds, DriverDpCfg and DriverCpCfg,
 * which share DriverDpCfgBase and, above it, Cfg. JSON text goes in through fragtest::read, and
 * the tests look at the whole text written back, at one member through memberText, at getters or
 * at the flag word. That word holds presence bits and some boolean values for shared and
 * kind-specific members together, so clearing, comparing and assigning across kinds depend on it.
 * Many cases set values before reading, so that a reset can be told from a value that was never
 * there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "FragmentTest.h"
#include "tesk/schema/fragment/dp/Cfg.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "tesk/schema/fragment/dp/cfg/DriverDpCfg.h"

using fragtest::parse;
using fragtest::text;
using tesk::json::Value;
using tesk::schema::fragment::dp::Category;
using tesk::schema::fragment::dp::Cfg;
using tesk::schema::fragment::dp::DriverDpCfgBase;
using tesk::schema::fragment::dp::cfg::DriverCpCfg;
using tesk::schema::fragment::dp::cfg::DriverDpCfg;

namespace {

// The text of one member as written, or "absent".
std::string memberText(const tesk::base::JsonSchema& cfg, const std::string& key) {
    // Goes through the written document and not a getter, so a case sees what a reader of the JSON
    // would see. Texts keep their quotes, and a member that holds null gives "null", which is
    // different from "absent".
    Value v;
    cfg.toJson(v);
    const Value* m = v.findProperty(key);
    return m != nullptr ? m->stringify(0) : "absent";
}

// The members written for a new object whatever its state. A member that is missing here, such as
// event or pollRate, is written only when it is present.
const char* const kDefaultDp =
    R"({"type":"/~/type/dpCfg","valueType":"","tag":{},"forward":{},"default":null,"lastUpdate":"",)"
    R"("direction":"in","handle":-1,"length":0,"address":null,"dynamicType":"static"})";
// Differs from the other default in two places: the type text, and persistent, which this kind
// writes even when nothing has set it.
const char* const kDefaultCp =
    R"({"type":"/~/type/cpCfg","valueType":"","tag":{},"forward":{},"default":null,"lastUpdate":"",)"
    R"("direction":"in","handle":-1,"length":0,"address":null,"dynamicType":"static","persistent":true})";

TEST(DpCfg, DefaultsWriteOnlyMandatoryMembersAndMaps) {
    DriverDpCfg dp;
    DriverCpCfg cp;
    EXPECT_EQ(text(dp), kDefaultDp);
    EXPECT_EQ(text(cp), kDefaultCp);
    EXPECT_FALSE(dp.isCp());
    EXPECT_TRUE(cp.isCp());
    EXPECT_EQ(dp.getFlagWord(), 0u);
    // Zero although persistent is written as true: for this kind the member has no presence bit.
    EXPECT_EQ(cp.getFlagWord(), 0u);
    // Stored defaults of absent members.
    EXPECT_EQ(dp.getPollRate(), -1.0f);
    // A getter can return a value for a member that is not present. Callers have to ask the
    // matching has method to know whether it was given.
    EXPECT_EQ(dp.getEvent(), DriverDpCfgBase::EVENT_Always);
    EXPECT_EQ(dp.getPropagationHeartbeat(), -1.0f);
    EXPECT_EQ(dp.getPropagationThreshold(), 0.0f);

    // Reading {} gives the same document back.
    DriverDpCfg readDp;
    DriverCpCfg readCp;
    // Missing members must end at the same defaults that the constructor sets, or a new object and
    // one read from {} would write different texts.
    ASSERT_TRUE(fragtest::read(readDp, "{}").ok);
    ASSERT_TRUE(fragtest::read(readCp, "{}").ok);
    EXPECT_EQ(text(readDp), kDefaultDp);
    EXPECT_EQ(text(readCp), kDefaultCp);
}

// Every member present, in writing order: read and written back unchanged.
const char* const kFullDp =
    R"({"type":"/~/type/dpCfg","valueType":"SNVT_temp_p","label":"Temperature","eid":"e-1",)"
    R"("description":"room","tag":{"a":true,"b":{"c":true}},"hidden":false,)"
    R"("forward":{"/dat":{"/~/1/fb/0/dp/2":true}},"unit":"C","default":{"x":1},"isArray":true,)"
    R"("lastUpdate":"2024-01-01T00:00:00.000Z","category":"meter","kv":{"k":"v"},"direction":"out",)"
    R"("handle":12,"length":2,"address":{"index":3},"factor":0.5,"offset":-40.0,"pollRate":0.1,)"
    R"("event":"ChangesOnly","readOnly":true,"useAuthentication":false,"dynamicType":"changeable",)"
    R"("isPolled":true,"propagationHeartbeat":60.0,"propagationThrottle":0.5,"maxRcvTime":120.0,)"
    R"("propagationThreshold":0.25,"persistent":true})";
// Leaves out several optional members of the general part and adds the ones only this kind has. It
// also takes plain numbers for default and address where the other text has objects, and the
// highest length allowed.
const char* const kFullCp =
    R"({"type":"/~/type/cpCfg","valueType":"SCPTmaxSendTime","label":"l","tag":{},"forward":{},)"
    R"("default":7,"lastUpdate":"","category":"other","direction":"in-out","handle":3,"length":65535,)"
    R"("address":5,"event":"PowerUp","dynamicType":"virtual","persistent":false,"constant":true,)"
    R"("deviceSpecific":false,"manufacturerOnly":true,"disableFb":true,"offlineDevice":false,)"
    R"("requireReset":true,"relatesTo":"/~/1/fb/0/dp/3"})";

TEST(DpCfg, FullDocumentsRoundTripInMemberOrder) {
    DriverDpCfg dp;
    DriverCpCfg cp;
    ASSERT_TRUE(fragtest::read(dp, kFullDp).ok);
    ASSERT_TRUE(fragtest::read(cp, kFullCp).ok);
    // The comparison is by exact text, so number formatting matters as well: 60.0 must keep its
    // fraction and 0.1 must come back without extra digits.
    EXPECT_EQ(text(dp), kFullDp);
    EXPECT_EQ(text(cp), kFullCp);

    // Written in member order whatever the order of the source.
    DriverCpCfg shuffled;
    ASSERT_TRUE(fragtest::read(shuffled, R"({"relatesTo":"r","offlineDevice":true,"disableFb":true,)"
                                         R"("manufacturerOnly":false,"type":"/~/type/cpCfg"})")
                    .ok);
    // Only the tail from "persistent" on is compared, since the members before it were not in the
    // source. persistent appears there although the source lacks it, and relatesTo moves from
    // first to last.
    EXPECT_EQ(text(shuffled).substr(text(shuffled).find("\"persistent\"")),
              R"("persistent":true,"manufacturerOnly":false,"disableFb":true,"offlineDevice":true,)"
              R"("relatesTo":"r"})");

    // Copies are deep and equal; a change in a nested map tells them apart.
    for (const DriverDpCfgBase* original : {static_cast<DriverDpCfgBase*>(&dp), static_cast<DriverDpCfgBase*>(&cp)}) {
        std::unique_ptr<tesk::base::JsonSchema> clone(original->clone());
        // typeid on a reference to a polymorphic class gives the class of the object behind it. A
        // clone reduced to the shared base would therefore be noticed here.
        const tesk::base::JsonSchema& copied = *clone;
        EXPECT_EQ(typeid(copied), typeid(*original));
        EXPECT_TRUE(clone->equals(*original));
        EXPECT_EQ(text(*clone), text(*original));
    }
    DriverDpCfg copy(dp);
    // Removes a target two levels down: the forward map holds pointers to Forward objects, and the
    // call operator opens the target map of one of them. Had the copy shared that object with dp,
    // dp would lose the target as well.
    copy.getForward().find("/dat")->second->operator()().erase("/~/1/fb/0/dp/2");
    EXPECT_FALSE(copy.equals(dp));
    EXPECT_EQ(text(dp), kFullDp);
}

// The enumerations travel as texts matched exactly; anything else gives the table's default
// or, for the optional ones, no member at all.
TEST(DpCfg, EnumerationTextsAndDefaults) {
    // A wrong text and a wrong kind can end differently. For direction, "IN" gives "in-out" but 3
    // gives "in"; for event, "always" gives "Always" but 1 removes the member. An unknown category
    // is removed in both cases.
    const struct {
        const char* source;
        const char* key;
        const char* written;
    } cases[] = {
        {R"({"direction":"out"})", "direction", R"("out")"},
        {R"({"direction":"in-out"})", "direction", R"("in-out")"},
        {R"({"direction":"IN"})", "direction", R"("in-out")"},
        {R"({"direction":"inout"})", "direction", R"("in-out")"},
        {R"({"direction":""})", "direction", R"("in-out")"},
        {R"({"direction":3})", "direction", R"("in")"},
        {R"({})", "direction", R"("in")"},
        {R"({"event":"PowerUp"})", "event", R"("PowerUp")"},
        {R"({"event":"always"})", "event", R"("Always")"},
        {R"({"event":1})", "event", "absent"},
        {R"({})", "event", "absent"},
        {R"({"dynamicType":"virtual"})", "dynamicType", R"("virtual")"},
        {R"({"dynamicType":"Dynamic"})", "dynamicType", R"("static")"},
        {R"({"dynamicType":2})", "dynamicType", R"("static")"},
        {R"({"category":"meter"})", "category", R"("meter")"},
        {R"({"category":"load"})", "category", R"("load")"},
        {R"({"category":"unknown"})", "category", "absent"},
        {R"({"category":4})", "category", "absent"},
        {R"({"category":"Meter"})", "category", "absent"},
    };
    for (const auto& c : cases) {
        DriverDpCfg cfg;
        // The four presets differ from what a missing member reads as. The {} cases therefore show
        // that reading resets direction to "in" and removes event, and does not just leave them
        // alone.
        cfg.setDirection(DriverDpCfgBase::DIRECTION_Out);
        cfg.setEvent(DriverDpCfgBase::EVENT_PowerUp);
        cfg.setDynamicType(DriverDpCfgBase::DYNAMIC_Dynamic);
        cfg.setCategory(tesk::schema::fragment::dp::CATEGORY_Load);
        ASSERT_TRUE(fragtest::read(cfg, c.source).ok) << c.source;
        EXPECT_EQ(memberText(cfg, c.key), c.written) << c.source;
    }
    // Stored values outside a table are written as the empty text.
    DriverDpCfg cfg;
    // The setters take a value without checking it against the table. The member still counts as
    // present, so it is written, but with an empty text.
    cfg.setCategory(static_cast<Category>(4));
    cfg.setDirection(static_cast<DriverDpCfgBase::E_Direction>(0));
    cfg.setDynamicType(static_cast<DriverDpCfgBase::DynamicType>(5));
    EXPECT_EQ(memberText(cfg, "category"), R"("")");
    EXPECT_EQ(memberText(cfg, "direction"), R"("")");
    EXPECT_EQ(memberText(cfg, "dynamicType"), R"("")");
    // Clearing puts the stored value back to CATEGORY_None and also takes away the presence, so
    // the member is no longer written.
    cfg.clearCategory();
    EXPECT_EQ(cfg.getCategory(), tesk::schema::fragment::dp::CATEGORY_None);
    EXPECT_EQ(memberText(cfg, "category"), "absent");
}

TEST(DpCfg, LengthRange) {
    // The stored column is what getLength returns after the read, including a failed one. A
    // refused number is stored all the same, so after an error the object must not be taken as
    // unchanged.
    const struct {
        const char* name;
        const char* source;
        bool ok;
        int32_t stored;
    } cases[] = {
        {"upper_bound", R"({"length":65535})", true, 65535},
        {"zero", R"({"length":0})", true, 0},
        {"above_range", R"({"length":65536})", false, 65536},
        {"negative", R"({"length":-1})", false, -1},
        // Would read as 1 through a 32-bit reading: refused on the number as given.
        {"wraps_into_range", R"({"length":4294967297})", false, 1},
        {"number_is_no_integer", R"({"length":10.0})", true, 0},
        {"text_is_no_integer", R"({"length":"5"})", true, 0},
    };
    for (const auto& c : cases) {
        DriverDpCfg cfg;
        // A preset of 7 shows that 10.0 and "5" set the length to 0: they are neither converted
        // nor ignored, and the read still succeeds. For 4294967297, which is 2^32 + 1, the low 32
        // bits are 1, and that is what ends up stored.
        cfg.setLength(7);
        const auto r = fragtest::read(cfg, c.source);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(cfg.getLength(), c.stored) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error, "/length : out of range (0..65535)") << c.name;
        }
    }
    DriverDpCfg cfg;
    // The range is a rule of reading, so a length set in code is written as it is, even when
    // reading that text back would fail.
    cfg.setLength(70000);  // only reading checks
    EXPECT_EQ(memberText(cfg, "length"), "70000");
}

TEST(DpCfg, KvIsDroppedNotFailedAndKeptWhenMissing) {
    // Values that are not texts are turned into texts, so 1 becomes "1". A kv of another kind
    // leaves an empty but present map, a null value removes the whole member, and only a missing
    // kv keeps the old entries.
    const struct {
        const char* name;
        const char* source;
        bool present;
        const char* written;
    } cases[] = {
        {"texts_of_any_kind", R"({"kv":{"a":"x","b":1,"c":true}})", true, R"({"a":"x","b":"1","c":"true"})"},
        {"not_an_object_gives_empty", R"({"kv":5})", true, "{}"},
        {"null_member_drops_kv", R"({"kv":{"a":null}})", false, "absent"},
        {"missing_keeps_previous", R"({})", true, R"({"old":"1"})"},
    };
    for (const auto& c : cases) {
        DriverDpCfg cfg;
        cfg.addKv()["old"] = "1";
        const auto r = fragtest::read(cfg, c.source);
        EXPECT_TRUE(r.ok) << c.name;
        // A kv dropped because of a null leaves no trace in the result: the read succeeds and the
        // path is empty.
        EXPECT_TRUE(r.pathEmpty) << c.name;
        EXPECT_EQ(cfg.hasKv(), c.present) << c.name;
        EXPECT_EQ(memberText(cfg, "kv"), c.written) << c.name;
    }
}

// Optional scalars of the driver part: numbers for the float and double members (an integer
// counts), JSON booleans for the flags; any other kind makes them absent.
TEST(DpCfg, OptionalScalarsByKind) {
    // The written column shows how the kind is kept: 2 comes back as "2.0" because pollRate is
    // stored as a floating-point number. A flag given as false is written as false and is not the
    // same as an absent one.
    const struct {
        const char* source;
        const char* key;
        const char* written;
    } cases[] = {
        {R"({"pollRate":2})", "pollRate", "2.0"},
        {R"({"pollRate":0.1})", "pollRate", "0.1"},
        {R"({"pollRate":"2"})", "pollRate", "absent"},
        {R"({"factor":3})", "factor", "3.0"},
        {R"({"offset":true})", "offset", "absent"},
        {R"({"hidden":"true"})", "hidden", "absent"},
        {R"({"isPolled":false})", "isPolled", "false"},
        {R"({"readOnly":1})", "readOnly", "absent"},
        {R"({"label":5})", "label", "absent"},
        {R"({"default":null})", "default", "null"},
        {R"({})", "default", "null"},
        {R"({"default":{"a":1}})", "default", R"({"a":1})"},
        {R"({"default":"t"})", "default", R"("t")"},
        {R"({"propagationHeartbeat":10})", "propagationHeartbeat", "10.0"},
        {R"({"propagationThrottle":"1"})", "propagationThrottle", "absent"},
        {R"({"persistent":"no"})", "persistent", "absent"},
        {R"({"persistent":false})", "persistent", "false"},
    };
    for (const auto& c : cases) {
        DriverDpCfg cfg;
        // The first read makes the listed members present with other values. An "absent" after the
        // second read then means that the member was taken away, not that it was never set.
        ASSERT_TRUE(fragtest::read(cfg, R"({"pollRate":5,"factor":1,"offset":1,"hidden":true,"isPolled":true,)"
                                        R"("readOnly":true,"label":"x","default":3,"propagationHeartbeat":1,)"
                                        R"("propagationThrottle":1,"persistent":true})")
                        .ok);
        ASSERT_TRUE(fragtest::read(cfg, c.source).ok) << c.source;
        EXPECT_EQ(memberText(cfg, c.key), c.written) << c.source;
    }
}

TEST(DpCfg, PersistentAndPropagationDifferByKind) {
    // There is no presence column for the cp kind, because its persistent is always there. Only
    // false turns it off: a text or a missing member reads as true, while in the dp kind both make
    // the member absent.
    const struct {
        const char* source;
        bool dpHas, dpValue, cpValue;
    } cases[] = {
        {R"({"persistent":"no"})", false, false, true},
        {R"({"persistent":false})", true, false, false},
        {R"({"persistent":true})", true, true, true},
        {R"({})", false, false, true},
    };
    for (const auto& c : cases) {
        DriverDpCfg dp;
        DriverCpCfg cp;
        // Starts from false, so a true after reading {} must come from the read and not from the
        // constructor.
        cp.setPersistent(false);
        ASSERT_TRUE(fragtest::read(dp, c.source).ok && fragtest::read(cp, c.source).ok) << c.source;
        EXPECT_EQ(dp.hasPersistent(), c.dpHas) << c.source;
        EXPECT_EQ(dp.getPersistent(), c.dpValue) << c.source;
        EXPECT_TRUE(cp.hasPersistent()) << c.source;
        EXPECT_EQ(cp.getPersistent(), c.cpValue) << c.source;
    }

    // A configuration property has no propagation members: reached through the base, they
    // are neutral, and reading them changes nothing.
    const char* source = R"({"propagationHeartbeat":10,"propagationThrottle":2,"maxRcvTime":3,)"
                         R"("propagationThreshold":4})";
    DriverDpCfg dp;
    DriverCpCfg cp;
    // The same source goes into both kinds. The read also succeeds for the cp kind, which has
    // nowhere to put these four members.
    ASSERT_TRUE(fragtest::read(dp, source).ok && fragtest::read(cp, source).ok);
    DriverDpCfgBase& dpBase = dp;
    DriverDpCfgBase& cpBase = cp;
    EXPECT_TRUE(dpBase.hasPropagationHeartbeat());
    EXPECT_EQ(dpBase.getPropagationHeartbeat(), 10.0f);
    EXPECT_EQ(dpBase.getPropagationThreshold(), 4.0f);
    EXPECT_FALSE(cpBase.hasPropagationHeartbeat());
    // The neutral value is 0.0, not the -1.0 that a new dp object holds for this member. Code that
    // works through the base must not use -1.0 to detect that the member is missing.
    EXPECT_EQ(cpBase.getPropagationHeartbeat(), 0.0f);
    // The setter can be called on the base but has no effect for this kind. The text stays the
    // default one, so neither the read nor the setter left anything behind.
    cpBase.setMaxRcvTime(5.0f);
    EXPECT_FALSE(cpBase.hasMaxRcvTime());
    EXPECT_EQ(text(cp), kDefaultCp);
    // The same kind of call through the base does reach the dp object. Clearing leaves 0.0 and
    // does not bring back the initial -1.0.
    dpBase.clearPropagationHeartbeat();
    EXPECT_FALSE(dp.hasPropagationHeartbeat());
    EXPECT_EQ(dp.getPropagationHeartbeat(), 0.0f);
}

// The flag word: one bit per boolean value and per presence flag, from bit 0 upward.
TEST(DpCfg, FlagWordBitLayout) {
    using Dp = std::function<void(DriverDpCfg&)>;
    using Cp = std::function<void(DriverCpCfg&)>;
    // Each case runs one setter on one kind, and word is the whole expected flag word, so any
    // extra bit fails it. Members such as hidden take two bits, the value below the presence: true
    // gives 3 and false gives 2. persistent and the cp flags show a single bit even when set to
    // true.
    const struct {
        const char* name;
        Dp dp;
        Cp cp;
        uint32_t word;
    } cases[] = {
        {"hidden_true", [](DriverDpCfg& c) { c.setHidden(true); }, nullptr, 0x3u},
        {"hidden_false", [](DriverDpCfg& c) { c.setHidden(false); }, nullptr, 1u << 1},
        {"isArray_true", [](DriverDpCfg& c) { c.setIsArray(true); }, nullptr, 0x3u << 2},
        {"category", [](DriverDpCfg& c) { c.setCategory(tesk::schema::fragment::dp::CATEGORY_Value); }, nullptr,
         1u << 4},
        {"factor", [](DriverDpCfg& c) { c.setFactor(1); }, nullptr, 1u << 5},
        {"offset", [](DriverDpCfg& c) { c.setOffset(1); }, nullptr, 1u << 6},
        {"pollRate", [](DriverDpCfg& c) { c.setPollRate(1); }, nullptr, 1u << 7},
        {"event", [](DriverDpCfg& c) { c.setEvent(DriverDpCfgBase::EVENT_PowerUp); }, nullptr, 1u << 8},
        {"readOnly_true", [](DriverDpCfg& c) { c.setReadOnly(true); }, nullptr, 0x3u << 9},
        {"useAuthentication_true", [](DriverDpCfg& c) { c.setUseAuthentication(true); }, nullptr, 0x3u << 11},
        {"isPolled_true", [](DriverDpCfg& c) { c.setIsPolled(true); }, nullptr, 0x3u << 13},
        {"propagationHeartbeat", [](DriverDpCfg& c) { c.setPropagationHeartbeat(1); }, nullptr, 1u << 15},
        {"propagationThrottle", [](DriverDpCfg& c) { c.setPropagationThrottle(1); }, nullptr, 1u << 16},
        {"maxRcvTime", [](DriverDpCfg& c) { c.setMaxRcvTime(1); }, nullptr, 1u << 17},
        {"propagationThreshold", [](DriverDpCfg& c) { c.setPropagationThreshold(1); }, nullptr, 1u << 18},
        {"persistent_of_dp", [](DriverDpCfg& c) { c.setPersistent(true); }, nullptr, 1u << 19},
        {"persistent_of_cp_has_no_bit", nullptr, [](DriverCpCfg& c) { c.setPersistent(false); }, 0u},
        {"constant", nullptr, [](DriverCpCfg& c) { c.setConstant(true); }, 1u << 20},
        {"deviceSpecific", nullptr, [](DriverCpCfg& c) { c.setDeviceSpecific(true); }, 1u << 21},
        {"manufacturerOnly", nullptr, [](DriverCpCfg& c) { c.setManufacturerOnly(true); }, 1u << 22},
        {"disableFb", nullptr, [](DriverCpCfg& c) { c.setDisableFb(true); }, 1u << 23},
        {"offlineDevice", nullptr, [](DriverCpCfg& c) { c.setOfflineDevice(true); }, 1u << 24},
        {"requireReset", nullptr, [](DriverCpCfg& c) { c.setRequireReset(true); }, 1u << 25},
    };
    for (const auto& c : cases) {
        DriverDpCfg dp;
        DriverCpCfg cp;
        // A std::function made from nullptr is empty and tests as false. Calling it would throw,
        // so each setter is checked before it runs.
        if (c.dp) c.dp(dp);
        if (c.cp) c.cp(cp);
        EXPECT_EQ(c.dp ? dp.getFlagWord() : cp.getFlagWord(), c.word) << c.name;
    }
    // Clearing takes away value and presence bits alike.
    DriverDpCfg dp;
    // hidden uses bits 0 and 1 and isPolled bits 13 and 14. Each clear has to remove both of its
    // bits for the word to return to zero.
    dp.setHidden(true);
    dp.setIsPolled(true);
    dp.clearHidden();
    dp.clearIsPolled();
    EXPECT_EQ(dp.getFlagWord(), 0u);
}

// Assigning the other kind copies the base members and the whole flag word, no leaf values:
// the target's own presence flags then follow the source.
TEST(DpCfg, CrossKindAssignCopiesWholeFlagWord) {
    DriverDpCfg dp;
    // Sets bit 15, and the next line sets bit 19, so the flag word of dp is 0x88000. In cp,
    // constant sets bit 20 and hidden bits 0 and 1, which gives 0x100003; the two words have no
    // bit in common.
    dp.setPropagationHeartbeat(10.0f);
    dp.setPersistent(true);
    DriverCpCfg cp;
    cp.setConstant(true);
    cp.setPersistent(false);
    cp.setHandle(4);
    cp.setHidden(true);

    DriverDpCfg target(dp);
    // The cast selects the assignment of DriverDpCfgBase, the level that both kinds share. The
    // word 0x100003 replaces 0x88000, so bits 15 and 19 disappear and the heartbeat and persistent
    // of the target become absent.
    static_cast<DriverDpCfgBase&>(target) = cp;
    EXPECT_EQ(target.getFlagWord(), cp.getFlagWord());
    EXPECT_FALSE(target.hasPropagationHeartbeat());
    EXPECT_EQ(target.getPropagationHeartbeat(), 10.0f);  // stored value stays
    EXPECT_FALSE(target.hasPersistent());
    EXPECT_EQ(target.getHandle(), 4);
    EXPECT_TRUE(target.getHidden());
    EXPECT_TRUE(target.isCp());  // the type text came along; the class did not change
    EXPECT_EQ(memberText(target, "propagationHeartbeat"), "absent");
    EXPECT_FALSE(target.equals(cp));

    DriverCpCfg cpTarget(cp);
    // The other direction brings bits 15 and 19 into a cp object and removes bit 20. The heartbeat
    // bit must not make it write a member it does not have, and constant is no longer written
    // although its value is still true.
    static_cast<DriverDpCfgBase&>(cpTarget) = dp;
    EXPECT_EQ(cpTarget.getFlagWord(), dp.getFlagWord());
    EXPECT_FALSE(cpTarget.hasConstant());
    EXPECT_TRUE(cpTarget.getConstant());         // the value byte stays
    EXPECT_FALSE(cpTarget.getPersistent());      // not copied from the other kind
    EXPECT_EQ(memberText(cpTarget, "constant"), "absent");
    EXPECT_EQ(memberText(cpTarget, "propagationHeartbeat"), "absent");
    EXPECT_EQ(cpTarget.getType(), DriverDpCfgBase::str_dpType);
    EXPECT_FALSE(cpTarget.isCp());

    // From the general part only, the driver's members stay.
    Cfg general;
    general.setLabel("g");
    DriverDpCfg fromGeneral(dp);
    fromGeneral.setHandle(9);
    // Assigns at the level of Cfg, which also holds the flag word. The word of the new general
    // object replaces the old one, so driver members such as the heartbeat lose their presence,
    // while handle keeps 9.
    static_cast<Cfg&>(fromGeneral) = general;
    EXPECT_EQ(*fromGeneral.getLabel(), "g");
    // A new general object has no type text, and the assignment copies that too, so the type of
    // the target is gone.
    EXPECT_EQ(fromGeneral.getType(), "");
    EXPECT_EQ(fromGeneral.getHandle(), 9);
    EXPECT_FALSE(fromGeneral.hasPropagationHeartbeat());  // the flag word is the general part's
}

TEST(DpCfg, EqualityComparesStoredValuesWhateverThePresence) {
    DriverDpCfg fresh, cleared;
    cleared.clearPollRate();  // -1.0 in a new object, 0.0 after clearing
    EXPECT_FALSE(fresh.equals(cleared));
    // Setting the initial value again does not help, since the clear that follows stores 0.0 once
    // more. Two objects can differ in equals while pollRate is absent from both.
    cleared.setPollRate(-1.0f);
    cleared.clearPollRate();
    EXPECT_FALSE(fresh.equals(cleared));

    DriverDpCfg a, b;
    EXPECT_TRUE(a.equals(b));
    b.setIsPolled(false);  // presence alone differs
    EXPECT_FALSE(a.equals(b));
    // Here clearing does restore equality: a cleared flag has the same bits as one never set,
    // unlike pollRate, whose stored value differs.
    b.clearIsPolled();
    EXPECT_TRUE(a.equals(b));
    // getAddress returns a reference that can be assigned through, so this changes the stored JSON
    // value from null to 3.
    b.getAddress() = 3;
    EXPECT_FALSE(a.equals(b));

    DriverCpCfg cp;
    DriverDpCfg dp;
    dp.setType(DriverDpCfgBase::str_cpType);
    // Only the general part is copied, so both objects now carry the cp type text. The comparison
    // must still fail because of the class.
    static_cast<Cfg&>(cp) = static_cast<const Cfg&>(dp);
    EXPECT_FALSE(cp.equals(dp));  // same texts, other class
}

TEST(DpCfg, TypeTextOnlyWhenGiven) {
    DriverDpCfg cfg;
    // A type of another kind leaves the type text alone. Losing it would break isCp, which goes by
    // that text.
    ASSERT_TRUE(fragtest::read(cfg, R"({"type":5,"valueType":5})").ok);
    EXPECT_EQ(cfg.getType(), DriverDpCfgBase::str_dpType);
    EXPECT_EQ(cfg.getValueType(), "");
    // The text is stored without trimming, and isCp compares it exactly, so one leading space is
    // enough to miss.
    ASSERT_TRUE(fragtest::read(cfg, R"({"type":" /~/type/cpCfg"})").ok);
    EXPECT_EQ(cfg.getType(), " /~/type/cpCfg");
    EXPECT_FALSE(cfg.isCp());
    ASSERT_TRUE(fragtest::read(cfg, R"({"type":"/~/type/cpCfg"})").ok);
    EXPECT_TRUE(cfg.isCp());  // by the text alone
    // Reading a type never changes the class of an existing object. isCp and the class can
    // therefore disagree, and code that casts must check the class.
    EXPECT_EQ(typeid(cfg), typeid(DriverDpCfg));
}

}  // namespace
