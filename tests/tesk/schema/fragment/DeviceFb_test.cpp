/*
 * Checks how a device function block is read from JSON, written back, copied and compared. The
 * tests feed text through fragtest::read into a DeviceFb or its Meta and then look at the text
 * written again, at getters or at equals. The expected texts are exact, so the order of members
 * and the absence of optional ones are checked too. Some tests read twice into one object, because
 * a member missing from the second text may keep its value, fall back to a default or vanish,
 * depending on the member.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "FragmentTest.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "tesk/schema/fragment/dp/cfg/DriverDpCfg.h"

using fragtest::parse;
using fragtest::text;
using tesk::json::Value;
using tesk::schema::fragment::DeviceDp;
using tesk::schema::fragment::DeviceFb;
using tesk::schema::fragment::dp::cfg::DriverCpCfg;
using tesk::schema::fragment::dp::cfg::DriverDpCfg;
namespace app = tesk::schema::fragment::app;

namespace {

// Only type, tag, handle and lastUpdate are written for a new meta block, even though nothing has
// set them. The string is spliced into the larger expected texts below.
const char* const kDefaultMeta = R"({"type":"/~/type/fb","tag":{},"handle":-1,"lastUpdate":""})";

// An empty dp is still written as {}, while an empty rest is left out. One entry is enough to
// bring rest in, and it then follows dp.
TEST(DeviceFb, DefaultWritesMetaAndDpRestOnlyWhenFilled) {
    DeviceFb fb;
    EXPECT_EQ(text(fb), std::string(R"({"meta":)") + kDefaultMeta + R"(,"dp":{}})");
    fb.getRest()["r"] = new app::Rest();
    EXPECT_EQ(text(fb), std::string(R"({"meta":)") + kDefaultMeta +
                            R"(,"dp":{},"rest":{"r":{"dat":{"status":{},"lastUpdate":"","value":null},)"
                            R"("cfg":{"methods":{}}}}})");
}

// The meta block's own reading rules, each read into a block that has every member.
TEST(DeviceFb, MetaReadingRules) {
    // The values differ from the defaults, for example handle 3 against -1, so a member kept by
    // the second read can be told from one that was reset. Members stand in writing order, which
    // lets the first case use this text as source and as result.
    const char* const full =
        R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{"a":true},)"
        R"("status":{"offline":true},"hidden":false,"handle":3,"dynamicType":"dynamic","lastUpdate":"t0",)"
        R"("startApp":"node"})";
    // Here source is the second text read and written is the whole block afterwards. Two cases
    // need care: a hidden given as text is true even when the text says "false", and a handle of
    // 4.9 is cut to 4. An unknown text for dynamicType or startApp selects a fallback value, while
    // a number makes the member absent.
    const struct {
        const char* name;
        const char* source;
        const char* written;
    } cases[] = {
        {"same_text_round_trips", full, full},
        {"empty_keeps_texts_drops_the_rest", "{}",
         R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{},"handle":-1,"lastUpdate":""})"},
        {"description_of_another_kind_keeps", R"({"description":5})",
         R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{},"handle":-1,"lastUpdate":""})"},
        {"label_of_another_kind_is_empty", R"({"label":5,"eid":[1],"type":true})",
         R"({"type":"","description":"d","label":"","eid":"","tag":{},"handle":-1,"lastUpdate":""})"},
        {"label_null_keeps", R"({"label":null})",
         R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{},"handle":-1,"lastUpdate":""})"},
        {"hidden_text_false_is_true", R"({"hidden":"false","handle":4.9})",
         R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{},"hidden":true,"handle":4,)"
         R"("lastUpdate":""})"},
        {"hidden_zero_is_false", R"({"hidden":0})",
         R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{},"hidden":false,"handle":-1,)"
         R"("lastUpdate":""})"},
        {"dynamicType_virtual_is_static", R"({"dynamicType":"virtual"})",
         R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{},"handle":-1,)"
         R"("dynamicType":"static","lastUpdate":""})"},
        {"startApp_capital_is_disabled", R"({"startApp":"Driver"})",
         R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{},"handle":-1,"lastUpdate":"",)"
         R"("startApp":"disabled"})"},
        {"startApp_number_is_absent", R"({"startApp":2,"dynamicType":2})",
         R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{},"handle":-1,"lastUpdate":""})"},
        {"status_present_and_empty", R"({"status":{}})",
         R"({"type":"/~/type/fb/x","description":"d","label":"l","eid":"e","tag":{},"status":{},"handle":-1,)"
         R"("lastUpdate":""})"},
    };
    // Each case starts from a new block filled with the full text. Reusing one block would let the
    // result of a case leak into the next.
    for (const auto& c : cases) {
        DeviceFb::Meta meta;
        ASSERT_TRUE(fragtest::read(meta, full).ok);
        const auto r = fragtest::read(meta, c.source);
        EXPECT_TRUE(r.ok && r.pathEmpty) << c.name;
        EXPECT_EQ(text(meta), c.written) << c.name;
    }
    DeviceFb::Meta meta;
    ASSERT_TRUE(fragtest::read(meta, R"({"startApp":"Driver","dynamicType":"virtual"})").ok);
    // An unknown text still counts as present, so the fallback value is written and not left out.
    EXPECT_TRUE(meta.hasStartApp());
    EXPECT_EQ(meta.getStartApp(), DeviceFb::Meta::STARTAPP_Disabled);
    EXPECT_EQ(meta.getDynamicType(), DeviceFb::Meta::DYNAMIC_Static);
    // 0xC is 1100 in binary: bits 2 and 3 are set, bits 0 and 1 are clear.
    EXPECT_EQ(meta.getFlagWord(), 0xCu);  // dynamicType and startApp present, no hidden
    // A null inside the status map fails the read, whereas a null label, as in the table above, is
    // accepted and keeps the old text.
    const auto failed = fragtest::read(meta, R"({"status":{"offline":null}})");
    EXPECT_FALSE(failed.ok);
}

TEST(DeviceFb, MetaEqualityAndCopy) {
    DeviceFb::Meta a, b;
    EXPECT_TRUE(a.equals(b));
    b.setDynamicType(DeviceFb::Meta::DYNAMIC_Static);  // presence alone differs
    EXPECT_FALSE(a.equals(b));
    // Undoes the first difference, so the next inequality can come from the status map alone.
    b.clearDynamicType();
    b.addStatus();
    EXPECT_FALSE(a.equals(b));  // an empty status map is not an absent one
    // Assignment has to copy the status map itself. The entry added to a afterwards must not show
    // up in b, whose map is still empty at the end.
    a = b;
    EXPECT_TRUE(a.equals(b));
    (*a.getStatus())["offline"] = true;
    EXPECT_FALSE(a.equals(b));
    EXPECT_TRUE(b.getStatus()->empty());
}

// Holds one datapoint with each of the two cfg type texts and one rest entry, in writing order, so
// it serves as input and as expected output. PUT stands before GET, so a map sorted by key would
// not give this text back.
const char* const kFb =
    R"({"meta":{"type":"/~/type/fb","label":"Sensor","tag":{},"handle":0,"lastUpdate":""},)"
    R"("dp":{"nvoTemp":{"dat":{"status":{"offline":true},"lastUpdate":"t0","value":21.5},)"
    R"("cfg":{"type":"/~/type/dpCfg","valueType":"SNVT_temp_p","tag":{},"forward":{},"default":null,)"
    R"("lastUpdate":"","direction":"out","handle":7,"length":2,"address":{"index":7},"dynamicType":"static",)"
    R"("isPolled":true}},)"
    R"("cpMaxSend":{"dat":{"status":{},"lastUpdate":"","value":60},)"
    R"("cfg":{"type":"/~/type/cpCfg","valueType":"SCPTmaxSendTime","tag":{},"forward":{},"default":null,)"
    R"("lastUpdate":"","direction":"in","handle":-1,"length":2,"address":null,"dynamicType":"static",)"
    R"("persistent":true,"relatesTo":"nvoTemp"}}},)"
    R"("rest":{"report":{"dat":{"status":{},"lastUpdate":"","value":null},)"
    R"("cfg":{"methods":{"PUT":true,"GET":true},"acceptStream":true}}}})";

TEST(DeviceFb, RoundTripWithDatapointsOfBothKinds) {
    DeviceFb fb;
    ASSERT_TRUE(fragtest::read(fb, kFb).ok);
    EXPECT_EQ(text(fb), kFb);
    // The class of each cfg follows its "type" text: dpCfg gives DriverDpCfg and cpCfg gives
    // DriverCpCfg.
    EXPECT_TRUE(fragtest::isExactly<DriverDpCfg>(fb.getDp().find("nvoTemp")->second->getCfg()));
    EXPECT_TRUE(fragtest::isExactly<DriverCpCfg>(fb.getDp().find("cpMaxSend")->second->getCfg()));

    // Both copies are taken before the original changes. When its value goes from 21.5 to 22.0,
    // they must become unequal to it and still write the old text.
    DeviceFb copy(fb);
    std::unique_ptr<tesk::base::JsonSchema> clone(fb.clone());
    EXPECT_TRUE(copy.equals(fb));
    EXPECT_TRUE(clone->equals(fb));
    fb.getDp().find("nvoTemp")->second->getDat().setValue(Value(22.0));
    EXPECT_FALSE(copy.equals(fb));
    EXPECT_FALSE(clone->equals(fb));
    EXPECT_EQ(text(copy), kFb);

    DeviceFb assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.equals(copy));
}

TEST(DeviceFb, MapsAreReplacedByEveryRead) {
    DeviceFb fb;
    ASSERT_TRUE(fragtest::read(fb, kFb).ok);
    // An empty object clears both maps but leaves meta as it was, so a missing member does not
    // mean the same thing at this level for all three.
    ASSERT_TRUE(fragtest::read(fb, "{}").ok);
    EXPECT_TRUE(fb.getDp().empty());
    EXPECT_TRUE(fb.getRest().empty());
    EXPECT_EQ(*fb.getMeta().getLabel(), "Sensor");  // a missing "meta" keeps it

    // A null entry is not skipped: "b" gets a datapoint of its own, with DriverDpCfg as the class
    // when no type is given.
    ASSERT_TRUE(fragtest::read(fb, R"({"dp":{"a":{"cfg":{"type":"/~/type/cpCfg"}},"b":null}})").ok);
    ASSERT_EQ(fb.getDp().size(), 2u);
    EXPECT_TRUE(fragtest::isExactly<DriverCpCfg>(fb.getDp().find("a")->second->getCfg()));
    EXPECT_TRUE(fragtest::isExactly<DriverDpCfg>(fb.getDp().find("b")->second->getCfg()));

    // Entries are read in source order and the read stops inside "y". By then "x" and the partly
    // read "y" are in the map, and "z" is never reached. The error names the path through the keys
    // down to the failing member.
    const auto r = fragtest::read(fb, R"({"dp":{"x":{},"y":{"cfg":{"length":-1}},"z":{}}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "/dp/y/cfg/length : out of range (0..65535)");
    EXPECT_EQ(fb.getDp().size(), 2u);  // the entries read so far stay
}

TEST(DeviceFb, DatapointOrderCounts) {
    DeviceFb ab, ba;
    ASSERT_TRUE(fragtest::read(ab, R"({"dp":{"a":{},"b":{}}})").ok);
    ASSERT_TRUE(fragtest::read(ba, R"({"dp":{"b":{},"a":{}}})").ok);
    EXPECT_FALSE(ab.equals(ba));
    // Assignment takes over the order of the entries along with their contents, otherwise the two
    // would still differ.
    ba = ab;
    EXPECT_TRUE(ab.equals(ba));
}

}  // namespace
