/*
 * Tests the rules by which MemberReader fills members and MemberWriter puts them out. A table runs
 * one integer member through three reading rules, as an optional and as a mandatory member;
 * further tests cover other kinds, enumerations and equality of Optional. The writer is tested
 * through ProbeDoc::Meta, whose toJson adds members to a JSON value that may already hold some.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Fixtures_testutil.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"

using fixture::parse;
using fixture::ProbeDoc;
using tesk::base::JsonParsingStack;
using tesk::json::Value;
using tesk::schema::MemberReader;
using tesk::schema::MemberWriter;
using tesk::schema::Optional;
using tesk::schema::Owned;

namespace {

// The rules differ in what they do without a usable integer. Strict fails on a wrong kind, and on
// null or a missing member it clears an optional one but leaves a mandatory one alone. Resetting
// clears the member or sets the given default, and Keeping changes nothing; neither of them fails.
enum Rule { Strict, Resetting, Keeping };

// The member "x" of each source, read into a member that held 9 (present when optional).
struct RuleCase {
    // Printed with a failing check to tell the rows apart.
    const char* name;
    Rule rule;
    const char* source;
    bool ok;
    bool present;   // optional member afterwards
    // A cleared optional is expected to store 0, not the old 9.
    int32_t value;  // stored value afterwards (optional and mandatory alike)
    // Differs from value where an optional is cleared: a mandatory member then holds the old 9
    // under Strict or the default -1 under Resetting.
    int32_t mandatoryValue;
};

const RuleCase ruleCases[] = {
    {"strict_integer_is_stored", Strict, R"({"x":5})", true, true, 5, 5},
    {"strict_number_with_fraction_is_wrong_kind", Strict, R"({"x":5.0})", false, true, 9, 9},
    {"strict_text_is_wrong_kind", Strict, R"({"x":"5"})", false, true, 9, 9},
    {"strict_null_absent_or_unchanged", Strict, R"({"x":null})", true, false, 0, 9},
    {"strict_missing_like_null", Strict, R"({})", true, false, 0, 9},
    {"resetting_integer_is_stored", Resetting, R"({"x":5})", true, true, 5, 5},
    {"resetting_number_clears", Resetting, R"({"x":5.0})", true, false, 0, -1},
    {"resetting_text_clears", Resetting, R"({"x":"5"})", true, false, 0, -1},
    {"resetting_null_clears", Resetting, R"({"x":null})", true, false, 0, -1},
    {"resetting_missing_clears", Resetting, R"({})", true, false, 0, -1},
    {"keeping_integer_is_stored", Keeping, R"({"x":5})", true, true, 5, 5},
    {"keeping_number_keeps", Keeping, R"({"x":5.0})", true, true, 9, 9},
    {"keeping_text_keeps", Keeping, R"({"x":"5"})", true, true, 9, 9},
    {"keeping_null_keeps", Keeping, R"({"x":null})", true, true, 9, 9},
    {"keeping_missing_keeps", Keeping, R"({})", true, true, 9, 9},
};

// Turns the rule from the table into the matching reader call. The overload for a plain int32_t
// below does the same for mandatory members.
bool apply(Rule rule, MemberReader& r, Optional<int32_t>& member) {
    switch (rule) {
        case Strict: return r.strict("x", member);
        case Resetting: return r.resetting("x", member);
        case Keeping: return r.keeping("x", member);
    }
    // Reached only for a value that is none of the three rules.
    return false;
}

bool apply(Rule rule, MemberReader& r, int32_t& member) {
    switch (rule) {
        case Strict: return r.strict("x", member);
        // Only this rule needs a default, since a mandatory member cannot become absent. -1 occurs
        // in no source, so it marks a reset.
        case Resetting: return r.resetting("x", member, -1);
        case Keeping: return r.keeping("x", member);
    }
    return false;
}

TEST(MemberRules, IntegerMemberByRuleAndSourceKind) {
    for (const RuleCase& c : ruleCases) {
        const Value source = parse(c.source);
        JsonParsingStack stack;
        MemberReader r(source, stack);

        Optional<int32_t> optional;
        // Starting as present with 9 separates the outcomes: 5 is read, 9 is kept and 0 is
        // cleared.
        optional.set(9);
        EXPECT_EQ(apply(c.rule, r, optional), c.ok) << c.name;
        EXPECT_EQ(optional.has(), c.present) << c.name;
        EXPECT_EQ(optional.get(), c.value) << c.name;

        int32_t mandatory = 9;
        // The same reader looks up "x" a second time; reading does not use up the source.
        EXPECT_EQ(apply(c.rule, r, mandatory), c.ok) << c.name;
        EXPECT_EQ(mandatory, c.mandatoryValue) << c.name;

        // A rejected scalar records nothing: the caller sees an empty path and no message.
        EXPECT_TRUE(stack.isOk()) << c.name;
        EXPECT_EQ(stack.getErrorString(), " : (no explicit fault message)") << c.name;
    }
}

TEST(MemberRules, KindsOtherThanInteger) {
    const Value source = parse(R"({"i":5,"d":5.5,"t":"5","b":true,"one":1,"neg":-1,"mode":"b","odd":"zzz"})");
    JsonParsingStack stack;
    MemberReader r(source, stack);

    double number = 0;
    EXPECT_TRUE(r.strict("i", number));  // a number member takes integers too
    EXPECT_EQ(number, 5.0);
    EXPECT_TRUE(r.strict("d", number));
    EXPECT_EQ(number, 5.5);
    EXPECT_FALSE(r.strict("t", number));

    Owned<std::string> text;
    // Strict does not convert between kinds: the number 5 gives no text, just as the text "5"
    // gives no number above.
    EXPECT_FALSE(r.strict("i", text));
    EXPECT_FALSE(text.has());
    EXPECT_TRUE(r.strict("t", text));
    EXPECT_EQ(*text.get(), "5");

    bool flag = false;
    EXPECT_FALSE(r.strict("one", flag)) << "1 is no boolean";
    EXPECT_TRUE(r.strict("b", flag));
    EXPECT_TRUE(flag);

    uint32_t count = 0;
    // -1 does not fall back to the default 0. It is taken as an integer and wraps to 2 to the
    // power of 32 minus 1.
    r.resetting("neg", count, 0u);
    EXPECT_EQ(count, 4294967295u) << "unsigned members take the low bits";

    using ModeText = tesk::schema::EnumText<ProbeDoc::E_Mode, &ProbeDoc::Meta::toMode, &ProbeDoc::Meta::toString>;
    Optional<ProbeDoc::E_Mode> mode;
    // ModeText supplies the two table functions, so the reader can turn the text "b" into MODE_B.
    r.resetting<ModeText>("mode", mode);
    EXPECT_TRUE(mode.has());
    EXPECT_EQ(mode.get(), ProbeDoc::MODE_B);
    r.resetting<ModeText>("odd", mode);  // outside the table: the table's default, no error
    EXPECT_TRUE(mode.has());
    EXPECT_EQ(mode.get(), ProbeDoc::MODE_A);
    // mode is present with MODE_A before this call, so the check shows that the number 5 cleared
    // it.
    r.resetting<ModeText>("i", mode);  // an enumeration never comes from a number
    EXPECT_FALSE(mode.has());
    EXPECT_TRUE(stack.isOk());
}

TEST(MemberRules, OptionalEqualityComparesStoredValues) {
    Optional<bool> cleared;
    cleared.set(true);
    // Clearing also puts the stored value back to false; otherwise the comparison with fresh would
    // fail, because == looks at stored values even when both are absent.
    cleared.clear();
    const Optional<bool> fresh;
    const Optional<bool> defaultTrue(true);  // a constructor default that stores without presence
    EXPECT_TRUE(cleared == fresh);
    EXPECT_FALSE(defaultTrue == cleared) << "absent in both, stored values differ";
    // equalsByPresence ignores the stored values when neither side is present, so true and false
    // make no difference here.
    EXPECT_TRUE(defaultTrue.equalsByPresence(cleared));

    Optional<bool> presentFalse;
    presentFalse.set(false);
    EXPECT_FALSE(presentFalse == fresh) << "present false and absent differ";
}

TEST(MemberRules, WriterKeepsPlacesOfKeysAlreadyThere) {
    ProbeDoc::Meta meta;
    meta.handle = 4;
    // "handle" and "id" are overwritten where they stand, "zzz" is left alone, and the members not
    // there yet are added behind them in write order.
    Value target = parse(R"({"handle":7,"zzz":1,"id":3})");
    meta.toJson(target);
    EXPECT_EQ(target.stringify(),
              R"({"handle":4,"zzz":1,"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":""})");
}

TEST(MemberRules, WriterSkipsAbsentAndWritesPresentMembers) {
    // handle is mandatory and is written with its default -1, while retry, mode and address are
    // optional and stay out.
    ProbeDoc::Meta meta;
    Value bare;
    meta.toJson(bare);
    EXPECT_EQ(bare.stringify(), R"({"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"","handle":-1})");

    // 0, an empty text and false are written once they are set. hidden belongs to the common
    // members and therefore lands between status and link, not at the end.
    meta.retry.set(0);
    meta.mode.set(ProbeDoc::MODE_B);
    meta.address.set("");
    meta.setHidden(false);
    Value full;
    meta.toJson(full);
    EXPECT_EQ(full.stringify(), R"({"id":-1,"type":"","tag":{},"status":{},"hidden":false,"link":{},)"
                                R"("lastUpdate":"","handle":-1,"retry":0,"mode":"b","address":""})");
}

}  // namespace
