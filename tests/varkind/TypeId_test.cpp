/*
 * Covers TypeId from text to fields and back. A full string is a prefix of 16 hex digits, a dash
 * and a scope digit, then a slash and the type name, and several tests feed such strings in and
 * read the parts out again. Others build ids through the constructor to reach prefix edge cases,
 * scope lowering, comparison and name helpers. In the table-driven tests a label or the input text
 * is streamed into each expectation, so a failure shows which row broke.
 */
#include "varkind/TypeId.h"

#include <gtest/gtest.h>

#include <map>

#include "VarkindTest.h"

using namespace tesk::varkind;
using tesk::base::Logger;
using tesk::varkind::testing::countOf;
using tesk::varkind::testing::logOf;

TEST(TypeId, StringFormsRoundTrip) {
    struct Case {
        const char* name;
        const char* text;
        ResourceType type;
        const char* id;
        const char* prefix;
        TypeId::Scope scope;
        const char* lonFormat;
    };
    // The first four characters of a recognised name give the type and are cut from the id:
    // SCPTmaxSendTime becomes RT_Cp with id maxSendTime. A name without such a start, like
    // occup_t, becomes RT_Enum and stays whole, and toString must put back exactly what was cut.
    const Case cases[] = {
        {"standard NV", "0000000000000000-0/SNVT_switch_2", RT_Nv, "_switch_2", "0000000000000000-0", TypeId::Scope_0,
         "#0000000000000000[0].SNVT_switch_2"},
        {"standard CP", "0000000000000000-0/SCPTmaxSendTime", RT_Cp, "maxSendTime", "0000000000000000-0",
         TypeId::Scope_0, "#0000000000000000[0].SCPTmaxSendTime"},
        {"user profile scope 3", "8000120000000000-3/UFPTcontroller", RT_Fp, "controller", "8000120000000000-3",
         TypeId::Scope_3, "#8000120000000000[3].UFPTcontroller"},
        {"enumeration keeps its name", "0000000000000000-0/occup_t", RT_Enum, "occup_t", "0000000000000000-0",
         TypeId::Scope_0, "#0000000000000000[0].occup_t"},
    };
    for (const Case& c : cases) {
        // A new object for each row, so a field left unset by parsing cannot pass on the value of
        // the row before.
        TypeId id;
        id.fromString(c.text);
        EXPECT_EQ(id.getType(), c.type) << c.name;
        EXPECT_EQ(id.getId(), c.id) << c.name;
        EXPECT_EQ(id.getPrefix(), c.prefix) << c.name;
        EXPECT_EQ(id.getScope(), c.scope) << c.name;
        EXPECT_EQ(id.toString(), c.text) << c.name;
        EXPECT_EQ(id.toLonFormat(), c.lonFormat) << c.name;
    }
}

TEST(TypeId, UserNameWithScope6PrefixIsMasked) {
    TypeId id;
    // Counting from zero, bytes 4 and 5 are both FF. Only byte 5 changes, FF & 3F = 3F, so the
    // prefix read back differs from the text passed in.
    id.fromString("80001234FFFF0401-6/UNVTreading");
    EXPECT_EQ(id.getType(), RT_Nv);
    EXPECT_EQ(id.toLonFormatId(), "UNVTreading");
    // Byte 5 keeps only its low six bits.
    EXPECT_EQ(id.getPrefix(), "80001234FF3F0401-6");
}

TEST(TypeId, LonFormatIdClassification) {
    struct Case {
        const char* text;
        bool ok;
        ResourceType type;
        const char* id;
    };
    // An id must remain after the four characters: UFPTx leaves x, while SNVT leaves nothing and
    // is therefore kept whole as an enumeration name. Only the empty text is refused here.
    const Case cases[] = {
        {"SNVT_temp", true, RT_Nv, "_temp"},
        {"SXNT_odd", true, RT_Enum, "SXNT_odd"},   // the second character decides
        {"SNXT_any", true, RT_Nv, "_any"},         // third character not looked at
        {"SCXT_no", true, RT_Enum, "SCXT_no"},     // C must be followed by P
        {"UFPTx", true, RT_Fp, "x"},
        {"SNVT", true, RT_Enum, "SNVT"},           // four characters only
        {"", false, RT_Invalid, ""},
    };
    for (const Case& c : cases) {
        TypeId id;
        EXPECT_EQ(id.fromLonFormatId(c.text), c.ok) << c.text;
        EXPECT_EQ(id.getType(), c.type) << c.text;
        EXPECT_EQ(id.getId(), c.id) << c.text;
    }
}

TEST(TypeId, PrefixEdgeCases) {
    struct Case {
        const char* name;
        const char* prefix;
        bool hasPrefix;
        const char* text;
        TypeId::Scope scope;
    };
    // Having a prefix and having a valid scope are separate answers: the row ending in -9 keeps
    // its prefix but reports Scope_Invalid, so getHasPrefix alone does not vouch for the scope. In
    // the last row the -48 equals 0 minus the character code of '0'.
    const Case cases[] = {
        {"empty is standard", "", true, "0000000000000000-0", TypeId::Scope_0},
        {"16 characters have no scope", "8000120000000000", false, "", TypeId::Scope_Invalid},
        {"zero program id is standard whatever the digit", "0000000000000000-4", true, "0000000000000000-0",
         TypeId::Scope_0},
        {"non-hex program id", "80001200000000ZZ-3", false, "", TypeId::Scope_Invalid},
        {"scope digit out of range", "8000120000000000-9", true, "8000120000000000-9", TypeId::Scope_Invalid},
        {"17 characters without a scope digit", "8000120000000000-", true, "8000120000000000--48",
         TypeId::Scope_Invalid},
    };
    for (const Case& c : cases) {
        TypeId id(RT_Nv, "_x", c.prefix);
        EXPECT_EQ(id.getHasPrefix(), c.hasPrefix) << c.name;
        EXPECT_EQ(id.getPrefix(), c.text) << c.name;
        EXPECT_EQ(id.getScope(), c.scope) << c.name;
    }
    // Text still comes out after the prefix was rejected, so a non-empty toLonFormat result does
    // not prove that the id has a program id or scope.
    TypeId none(RT_Nv, "_x", "8000120000000000");
    EXPECT_EQ(none.toLonFormat(), "#].UNVT_x");
}

TEST(TypeId, ScopeLoweringAndSetting) {
    TypeId id(RT_Fp, "f", "80001234560A0401-2");
    // Starting at scope 2, two calls succeed (2 to 1, 1 to 0). The third returns false and leaves
    // the scope at 0.
    EXPECT_TRUE(id.lowerScope());
    EXPECT_EQ(id.getScope(), TypeId::Scope_1);
    EXPECT_TRUE(id.lowerScope());
    EXPECT_FALSE(id.lowerScope());
    EXPECT_EQ(id.getScope(), TypeId::Scope_0);

    // The cast is needed to pass a number that no scope has; setScope reports it as a warning.
    const std::string log = logOf(Logger::WARN, [&] { id.setScope(static_cast<TypeId::Scope>(9)); });
    EXPECT_EQ(countOf(log, "[TypeId::setScope] invalid scope 9/-1"), 1);
    // Converting back and forth loses the number: -3 becomes Scope_Invalid, which turns into -1.
    EXPECT_EQ(TypeId::numToScope(-3), TypeId::Scope_Invalid);
    EXPECT_EQ(TypeId::scopeToNum(TypeId::Scope_Invalid), -1);
}

TEST(TypeId, EqualityMasksButOrderingDoesNot) {
    // Scope 1 keeps format and device class: the manufacturer bytes differ only.
    TypeId a(RT_Nv, "_x", "8000120000345600-1");
    // Byte 2, counted from zero, is 99 here and 12 in a; operator== ignores that difference at
    // scope 1.
    TypeId b(RT_Nv, "_x", "8000990000345600-1");
    EXPECT_TRUE(a == b);
    // Either order passes, because the rule is only that the two ids are not equivalent under
    // operator<.
    EXPECT_TRUE(a < b || b < a);
    // std::map finds keys by operator< and never asks operator==, so two ids that compare equal
    // still take two entries. Code that needs masked matching cannot rely on a map lookup.
    std::map<TypeId, int> keyed{{a, 1}, {b, 2}};
    EXPECT_EQ(keyed.size(), 2u);
    EXPECT_NE(TypeId(RT_Nv, "_x", ""), TypeId(RT_Cp, "_x", ""));
}

TEST(TypeId, GenericNvAndStripPrefix) {
    // The id alone is not enough: the same GenericNvType under a scope 3 prefix is not generic,
    // while the empty prefix counts as standard.
    EXPECT_TRUE(TypeId(RT_Nv, TypeId::GenericNvType, "").isGenericNv());
    EXPECT_FALSE(TypeId(RT_Nv, TypeId::GenericNvType, "8000120000000000-3").isGenericNv());
    EXPECT_EQ(TypeId::stripPrefix("SFPTsensor"), "sensor");
    // Text is cut only after a recognised start; otherwise it comes back unchanged.
    EXPECT_EQ(TypeId::stripPrefix("XNVTa"), "XNVTa");
    EXPECT_EQ(ncTypeFromName("double float"), 10);
    EXPECT_EQ(ncTypeFromName("unsigned int"), 0);
    EXPECT_EQ(resourceTypeName(RT_Basic), "basic");
    EXPECT_EQ(resourceTypeName(static_cast<ResourceType>(9)), "");
}

TEST(TypeId, FromStringWithoutTypePartLogs) {
    TypeId id;
    // Nothing follows the slash, so there is no name to classify. The message appears at DEBUG
    // level, and the id converts to false.
    const std::string log = logOf(Logger::DEBUG, [&] { id.fromString("0000000000000000-0/"); });
    EXPECT_EQ(countOf(log, "[TypeId::fromString]failed to get type and id from '0000000000000000-0/'"), 1);
    EXPECT_FALSE(id);
    // The id is already false from the call above, so this shows that text without a slash does
    // not make it valid.
    id.fromString("no slash");
    EXPECT_FALSE(id);
}
