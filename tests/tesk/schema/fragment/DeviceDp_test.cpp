/*
 * Tests a datapoint made of two parts: `dat`, the value with its status, and `cfg`, a
 * configuration whose class is one of two. Reading `dat` resets some members and keeps others, so
 * its cases start from a fully filled document. For `cfg`, the exact type text selects the class,
 * both when reading and when copying, and a read builds the configuration anew instead of merging.
 * Assignment and copying can therefore change the class of a configuration, while `setCfg` keeps
 * the one already there. The tests compare written text, exact classes and log output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "FragmentTest.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "tesk/schema/fragment/dp/cfg/DriverDpCfg.h"

using fragtest::parse;
using fragtest::text;
using tesk::base::Logger;
using tesk::json::Value;
using tesk::schema::fragment::DeviceDp;
using tesk::schema::fragment::dp::Dat;
using tesk::schema::fragment::dp::DriverDpCfgBase;
using tesk::schema::fragment::dp::cfg::DriverCpCfg;
using tesk::schema::fragment::dp::cfg::DriverDpCfg;

namespace {

// These three members are written even when nothing was set; `rawStatus`, `valueType`, `logtime`
// and `exception` appear only when they have a value.
const char* const kDefaultDat = R"({"status":{},"lastUpdate":"","value":null})";

// Sets every member to something other than its default, so that the tests can see which ones a
// read keeps, resets or drops.
Dat fullDat() {
    Dat d;
    d.getStatus()["offline"] = true;
    d.setRawStatus(3);
    d.setValueType("int");
    d.setLogtime("t1");
    d.setException(parse(R"({"code":1})"));
    d.setLastUpdate("t0");
    d.setValue(Value(5));
    return d;
}

// The order is fixed by the writer, not by the order of the setter calls: `fullDat` sets the
// exception before `lastUpdate` and the value last, but any other call order must give the same
// text.
TEST(Dat, WritesInKeyOrder) {
    EXPECT_EQ(text(Dat()), kDefaultDat);
    EXPECT_EQ(text(fullDat()), R"({"status":{"offline":true},"rawStatus":3,"valueType":"int","logtime":"t1",)"
                               R"("exception":{"code":1},"lastUpdate":"t0","value":5})");
    // Into a value that has some keys already: they keep their places.
    Value target = parse(R"({"value":1,"x":2})");
    // Writing goes key by key into the existing object: `value` changes from 1 to 5 in place, the
    // foreign key `x` survives, and the missing keys are appended in the usual order.
    fullDat().toJson(target);
    EXPECT_EQ(text(target), R"({"value":5,"x":2,"status":{"offline":true},"rawStatus":3,"valueType":"int",)"
                            R"("logtime":"t1","exception":{"code":1},"lastUpdate":"t0"})");
}

// Each read goes into a full value document. A missing member and null are alike: status and
// lastUpdate stay, the value becomes null, the other members absent.
TEST(Dat, NullColumnOfEachMember) {
    // Input of the wrong kind is handled per member and does not fail the read. A `lastUpdate` of
    // 5 becomes the empty text, although null would have kept "t0". For the optional members a
    // wrong kind means absent, except that a fractional `rawStatus` is cut to an integer, 2.7 to
    // 2. An empty `exception` object is kept, as it is a value and not an absence.
    const struct {
        const char* name;
        const char* source;
        const char* written;
    } cases[] = {
        {"empty_keeps_status_and_lastUpdate", "{}", R"({"status":{"offline":true},"lastUpdate":"t0","value":null})"},
        {"nulls_like_missing",
         R"({"status":null,"rawStatus":null,"valueType":null,"lastUpdate":null,"logtime":null,"exception":null})",
         R"({"status":{"offline":true},"lastUpdate":"t0","value":null})"},
        {"status_is_replaced", R"({"status":{"alarm":true,"error":false}})",
         R"({"status":{"alarm":true,"error":false},"lastUpdate":"t0","value":null})"},
        {"rawStatus_number_truncated", R"({"rawStatus":2.7})",
         R"({"status":{"offline":true},"rawStatus":2,"lastUpdate":"t0","value":null})"},
        {"rawStatus_text_dropped", R"({"rawStatus":"2"})", R"({"status":{"offline":true},"lastUpdate":"t0","value":null})"},
        {"rawStatus_boolean_dropped", R"({"rawStatus":true})",
         R"({"status":{"offline":true},"lastUpdate":"t0","value":null})"},
        {"lastUpdate_of_another_kind_is_empty", R"({"lastUpdate":5})", R"({"status":{"offline":true},"lastUpdate":"","value":null})"},
        {"valueType_of_another_kind_dropped", R"({"valueType":5,"logtime":true})",
         R"({"status":{"offline":true},"lastUpdate":"t0","value":null})"},
        {"exception_text_dropped", R"({"exception":"bad"})", R"({"status":{"offline":true},"lastUpdate":"t0","value":null})"},
        {"exception_empty_object_kept", R"({"exception":{}})",
         R"({"status":{"offline":true},"exception":{},"lastUpdate":"t0","value":null})"},
        {"value_of_any_kind", R"({"value":[1,"a",{"b":null}]})",
         R"({"status":{"offline":true},"lastUpdate":"t0","value":[1,"a",{"b":null}]})"},
        {"value_null_stays_null", R"({"value":null,"lastUpdate":"t2"})",
         R"({"status":{"offline":true},"lastUpdate":"t2","value":null})"},
    };
    for (const auto& c : cases) {
        Dat d = fullDat();
        const auto r = fragtest::read(d, c.source);
        // `pathEmpty` checks that the read left no entries on the parsing path, which a success
        // alone would not show.
        EXPECT_TRUE(r.ok && r.pathEmpty) << c.name;
        EXPECT_EQ(text(d), c.written) << c.name;
    }
}

// The cut goes towards zero: -2.7 becomes -2, where rounding down would give -3. The conversion
// loses information, so it leaves a trace in the debug log with the number in six decimals.
TEST(Dat, RawStatusNumberIsLoggedAtDebug) {
    Dat d;
    const std::string log = fragtest::logOf(Logger::DEBUG, [&] { (void)fragtest::read(d, R"({"rawStatus":-2.7})"); });
    EXPECT_NE(log.find("[Dat::fromJson] [rawStatus] '-2.700000' -> '-2'\n"), std::string::npos) << log;
    EXPECT_EQ(d.getRawStatus(), -2);
}

TEST(Dat, StatusWithNullFlagFails) {
    Dat d = fullDat();
    // The status is read before the value, so its null flag stops the read before the 7 is
    // reached.
    const auto r = fragtest::read(d, R"({"status":{"offline":null},"value":7})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, " : (no explicit fault message)");
    EXPECT_EQ(d.getValue(), Value(5));  // members after the failure keep their values
}

TEST(Dat, ValueByPointerAndEquality) {
    Dat d;
    // The overload for a pointer is given a new `Value` that the test does not delete afterwards.
    d.setValue(new Value(parse(R"({"a":[1,2]})")));
    EXPECT_EQ(text(d.getValue()), R"({"a":[1,2]})");
    // The cast picks the pointer overload explicitly; a null pointer there means a JSON null
    // value.
    d.setValue(static_cast<Value*>(nullptr));
    EXPECT_TRUE(d.getValue().isNull());

    Dat a = fullDat(), b = fullDat();
    EXPECT_TRUE(a.equals(b));
    // An absent member differs from a set one, and two absent ones are equal, so clearing both
    // sides restores equality.
    b.clearRawStatus();
    EXPECT_FALSE(a.equals(b));
    a.clearRawStatus();
    EXPECT_TRUE(a.equals(b));
    // "offline" was the only flag, so removing it empties the status, and `hasStatus` then reports
    // that there is none.
    b.getStatus().erase("offline");
    EXPECT_FALSE(a.equals(b));
    EXPECT_FALSE(b.hasStatus());
    b = a;
    // After the assignment, `b` must have its own exception document: changing its code to 2 may
    // not alter the 1 in `a`.
    b.getException()->operator[]("code") = Value(2);
    EXPECT_FALSE(a.equals(b));
    EXPECT_EQ(text(*a.getException()), R"({"code":1})");
}

// The complete text of an untouched configuration. It has no label, since that optional member is
// left out until set. A handle of -1 and a length of 0 are the starting values.
const char* const kDefaultDpCfg =
    R"({"type":"/~/type/dpCfg","valueType":"","tag":{},"forward":{},"default":null,"lastUpdate":"",)"
    R"("direction":"in","handle":-1,"length":0,"address":null,"dynamicType":"static"})";

TEST(DeviceDp, DefaultWritesDatThenCfg) {
    DeviceDp dp;
    EXPECT_EQ(text(dp), std::string(R"({"dat":)") + kDefaultDat + R"(,"cfg":)" + kDefaultDpCfg + "}");
    EXPECT_TRUE(fragtest::isExactly<DriverDpCfg>(dp.getCfg()));
    // The constructor flag picks the class of the initial configuration. `ensureCfg` creates one
    // only if none exists, so its argument has no effect here and the class stays `DriverCpCfg`.
    DeviceDp cp(true);
    EXPECT_TRUE(fragtest::isExactly<DriverCpCfg>(cp.getCfg()));
    cp.ensureCfg(false);  // there is one already
    EXPECT_TRUE(fragtest::isExactly<DriverCpCfg>(cp.getCfg()));
}

// The configuration class comes from the exact type text of "cfg", whatever the class was.
TEST(DeviceDp, CfgClassByExactTypeText) {
    // The text is compared as it is, without trimming or folding of case, so a single blank is
    // enough to select `DriverDpCfg`. The deviating text is still stored unchanged, which means
    // that the class and the text may disagree. Without a usable text, the default type of
    // `DriverDpCfg` applies.
    const struct {
        const char* name;
        const char* source;
        bool cp;
        const char* type;
    } cases[] = {
        {"cp_type", R"({"cfg":{"type":"/~/type/cpCfg"}})", true, "/~/type/cpCfg"},
        {"dp_type", R"({"cfg":{"type":"/~/type/dpCfg"}})", false, "/~/type/dpCfg"},
        {"letter_case_differs", R"({"cfg":{"type":"/~/type/CpCfg"}})", false, "/~/type/CpCfg"},
        {"leading_blank", R"({"cfg":{"type":" /~/type/cpCfg"}})", false, " /~/type/cpCfg"},
        {"trailing_blank", R"({"cfg":{"type":"/~/type/cpCfg "}})", false, "/~/type/cpCfg "},
        {"type_not_a_text", R"({"cfg":{"type":5}})", false, "/~/type/dpCfg"},
        {"no_type", R"({"cfg":{"handle":2}})", false, "/~/type/dpCfg"},
        {"cfg_not_an_object", R"({"cfg":"/~/type/cpCfg"})", false, "/~/type/dpCfg"},
        {"no_cfg", R"({"dat":{}})", false, "/~/type/dpCfg"},
    };
    // Each source is read into both starting classes, 9 cases times 2, which proves that the
    // former class has no influence on the new one.
    for (bool startCp : {false, true}) {
        for (const auto& c : cases) {
            DeviceDp dp(startCp);
            const auto r = fragtest::read(dp, c.source);
            EXPECT_TRUE(r.ok && r.pathEmpty) << c.name;
            const DriverDpCfgBase& cfg = dp.getCfg();
            // Comparing `typeid` demands the exact class; a `dynamic_cast` would also accept a
            // derived one.
            EXPECT_EQ(typeid(cfg) == typeid(DriverCpCfg), c.cp) << c.name;
            EXPECT_EQ(typeid(cfg) == typeid(DriverDpCfg), !c.cp) << c.name;
            EXPECT_EQ(dp.getCfg().getType(), c.type) << c.name;
        }
    }
}

// A read never merges into the previous configuration: a missing "cfg" gives a default one.
TEST(DeviceDp, ReadReplacesCfgAndNullChangesNothing) {
    // Starts with the class and values that a merging read would carry over: a label, a handle and
    // a value.
    DeviceDp dp(true);
    dp.getCfg().setLabel("old");
    dp.getCfg().setHandle(4);
    dp.getDat().setValue(Value(1));
    // Null for the whole datapoint is a successful read that touches neither part, unlike a
    // missing member inside an object.
    ASSERT_TRUE(fragtest::read(dp, "null").ok);
    EXPECT_EQ(*dp.getCfg().getLabel(), "old");
    EXPECT_EQ(dp.getDat().getValue(), Value(1));

    // The type is the same as before, yet the label disappears: the configuration is rebuilt even
    // when its class does not change.
    ASSERT_TRUE(fragtest::read(dp, R"({"cfg":{"type":"/~/type/cpCfg","handle":5}})").ok);
    EXPECT_FALSE(dp.getCfg().hasLabel());
    EXPECT_EQ(dp.getCfg().getHandle(), 5);
    EXPECT_TRUE(dp.getDat().getValue().isNull());  // a missing "dat" reads as null

    // With no `cfg` in the source, the datapoint goes back from the cp class to a default
    // `DriverDpCfg`, and the handle 5 is lost.
    ASSERT_TRUE(fragtest::read(dp, R"({"dat":{"value":2}})").ok);
    EXPECT_EQ(text(dp.getCfg()), kDefaultDpCfg);
    EXPECT_EQ(dp.getDat().getValue(), Value(2));
}

TEST(DeviceDp, FailuresNameTheMember) {
    // A range error carries the full path down to the member: 70000 is above 65535, so it names
    // `/cfg/length`. A failure without a message of its own, like the null flag in the status, is
    // reported with an empty path.
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {R"({"cfg":{"length":70000}})", "/cfg/length : out of range (0..65535)"},
        {R"({"dat":{"status":{"a":null}},"cfg":{}})", " : (no explicit fault message)"},
    };
    for (const auto& c : cases) {
        DeviceDp dp;
        const auto r = fragtest::read(dp, c.source);
        EXPECT_FALSE(r.ok) << c.source;
        EXPECT_EQ(r.error, c.error) << c.source;
    }
}

TEST(DeviceDp, AssignFollowsTheOtherKindSetCfgKeepsOwn) {
    DeviceDp source(true);
    // The cast is valid because the constructor flag `true` created a `DriverCpCfg`; `constant`
    // has to be set through that class.
    auto& sourceCfg = static_cast<DriverCpCfg&>(source.getCfg());
    sourceCfg.setConstant(true);
    sourceCfg.setHandle(5);
    source.getDat().setValue(Value(3));

    DeviceDp assigned;
    // The target starts with a `DriverDpCfg` and has to swap it for the other class, otherwise
    // `constant` would have no place to go.
    assigned = source;
    ASSERT_TRUE(fragtest::isExactly<DriverCpCfg>(assigned.getCfg()));
    EXPECT_TRUE(assigned.getCfg().equals(source.getCfg()));
    EXPECT_TRUE(assigned.equals(source));

    DeviceDp set;
    // `setCfg` copies the shared members into the existing object and keeps its class. The handle
    // 5 and the type text arrive, `constant` is dropped.
    set.setCfg(source.getCfg());
    ASSERT_TRUE(fragtest::isExactly<DriverDpCfg>(set.getCfg()));
    EXPECT_EQ(set.getCfg().getHandle(), 5);
    // `isCp` goes by the type text, so it returns true here although the object is a
    // `DriverDpCfg`. Code that needs the class has to test the class.
    EXPECT_TRUE(set.getCfg().isCp());  // the type text is a shared member
    EXPECT_EQ(text(set.getCfg()).find("constant"), std::string::npos);
    EXPECT_FALSE(set.equals(source));

    // Copies choose the class by the type text, not by the source's class.
    DeviceDp textSaysCp;
    textSaysCp.getCfg().setType(DriverDpCfgBase::str_cpType);
    // The source is a `DriverDpCfg` that carries the cp type text, and its copy turns into a
    // `DriverCpCfg`. A copy may thus differ in class from its source.
    DeviceDp copy(textSaysCp);
    EXPECT_TRUE(fragtest::isExactly<DriverCpCfg>(copy.getCfg()));
    std::unique_ptr<tesk::base::JsonSchema> clone(source.clone());
    EXPECT_TRUE(clone->equals(source));
    // Changing the source after cloning must not reach the clone, so the two stop being equal.
    source.getDat().setValue(Value(4));
    EXPECT_FALSE(clone->equals(source));
}

TEST(DeviceDp, TraceLines) {
    // Both pointers live outside the lambda. `copy` is reset inside it, so that its destructor
    // runs while the log is being captured; `cp` is destroyed later, after the checks.
    std::unique_ptr<DeviceDp> cp, copy;
    const std::string log = fragtest::logOf(Logger::TRACE, [&] {
        cp = std::make_unique<DeviceDp>(true);
        copy = std::make_unique<DeviceDp>(*cp);
        copy.reset();
    });
    // Only the prefix up to "0x" is compared, because the object addresses that follow differ from
    // run to run.
    EXPECT_NE(log.find("[DeviceDp::DeviceDp][isCp=T] 0x"), std::string::npos) << log;
    EXPECT_NE(log.find(" \n"), std::string::npos) << log;
    EXPECT_NE(log.find("[DeviceDp::DeviceDp][COPY] 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("[DeviceDp::~DeviceDp] 0x"), std::string::npos) << log;
    // The same construction and destruction captured at `DEBUG` must not mention the class, which
    // shows that these lines belong to `TRACE` alone.
    const std::string quiet = fragtest::logOf(Logger::DEBUG, [] { DeviceDp dp; });
    EXPECT_EQ(quiet.find("DeviceDp"), std::string::npos) << quiet;
}

}  // namespace
