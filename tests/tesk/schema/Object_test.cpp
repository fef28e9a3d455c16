/*
 * Tests the document envelope that the schema types build on, through Object itself and two
 * fixture documents, ProbeDoc and OtherDoc, which add members of their own. Most checks read a
 * source into a document that already holds a full text and compare the whole written result, so
 * both changed and untouched members are covered. Reads follow a rule per member and do not roll
 * back when a member is rejected. Assign and equals are tried between equal and different document
 * classes, where the answer can depend on which side is asked.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "Fixtures_testutil.h"
#include "tesk/schema/Object.h"
#include "tesk/schema/fragment/tagContent/True.h"

using fixture::OtherDoc;
using fixture::parse;
using fixture::ProbeDoc;
using fixture::read;
using tesk::base::JsonSchema;
using tesk::json::Value;
using tesk::schema::Object;
using tesk::schema::fragment::tagContent::True;

namespace {

// Kept without braces because expected results reuse it inside other texts. The members stand in
// the order of writing, with the probe's own ones, from handle on, after the common ones.
const std::string fullMeta =
    R"("id":5,"type":"/~/type/probe","description":"d","label":"l","eid":"e","tag":{"t":true},)"
    R"("status":{"s":true},"hidden":true,"link":{"k":"/~/1"},"template":"tp","lastUpdate":"2020",)"
    R"("handle":3,"retry":4,"mode":"b","address":"x","credentials":"c")";
// The extension and fb stand beside meta, so that a read can drop or replace them independently of
// it.
const std::string full = R"({"meta":{)" + fullMeta + R"(},"extension":{"x":"1"},"fb":{"f":{"n":1,"v":[1]}}})";

// text with each edit applied once (the text to replace must be there).
std::string edit(std::string text, std::initializer_list<std::pair<const char*, const char*>> edits) {
    // The edits run in order on the same text, so a later one sees the result of the earlier ones.
    // Each replaces the first match only: {"retry":4, "retry":6} finds the first "retry":4 and
    // puts the new text in its place, leaving the rest as it was.
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // A pattern that is not found has been reported above and is skipped here, as replace
        // would throw out_of_range at npos.
        if (at != std::string::npos) text.replace(at, std::string(from).size(), to);
    }
    return text;
}

// Hands out a separate document on each call, so a test may change one without affecting another.
ProbeDoc fullDoc() {
    ProbeDoc doc;
    EXPECT_TRUE(read(doc, parse(full)));
    return doc;
}

TEST(Object, DefaultEnvelopeWritesOnlyMeta) {
    EXPECT_EQ(Object().stringify(), R"({"meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":""}})");
    // The probe writes its handle even at -1, so this member appears in a text that never set it.
    EXPECT_EQ(ProbeDoc().stringify(),
              R"({"meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"","handle":-1}})");
}

TEST(Object, FullDocumentRoundTrips) {
    const ProbeDoc doc = fullDoc();
    EXPECT_EQ(doc.stringify(), full);
    std::unique_ptr<JsonSchema> clone(doc.clone());
    // Stops the test if the clone has lost its class, because the static_cast in the next check is
    // valid only for a ProbeDoc.
    ASSERT_NE(dynamic_cast<ProbeDoc*>(clone.get()), nullptr);
    EXPECT_NE(dynamic_cast<const ProbeDoc::Meta*>(&static_cast<ProbeDoc&>(*clone).getMeta()), nullptr)
        << "the meta block keeps its class";
    EXPECT_TRUE(clone->equals(doc));
    EXPECT_EQ(clone->stringify(), full);
    const ProbeDoc copy(doc);
    EXPECT_TRUE(copy.equals(doc));
}

// Reads into a document that holds `full`: which members change, stay or fail by their rule.
TEST(Object, ReadsByMemberRule) {
    // Names the outcome in which the document still holds exactly what it held before the read.
    const std::string keptFull = full;
    // With only a label in the source, description, eid, hidden and template vanish; id, type,
    // tag, status, link and retry stay; lastUpdate becomes empty and handle -1. In the no_rollback
    // case the read drops description, takes the new label and stops at eid, so eid, template and
    // all that follows keep their old values. A rejected fragment entry stays behind too: g
    // remains with n 0 and an empty v.
    const struct {
        const char* name;
        std::string source;
        const char* error;  // null when the read succeeds
        std::string written;
    } cases[] = {
        {"only_label: strict members absent, mandatory and containers kept, resetting cleared",
         R"({"meta":{"label":"L"}})", nullptr,
         R"({"meta":{"id":5,"type":"/~/type/probe","label":"L","tag":{"t":true},"status":{"s":true},)"
         R"("link":{"k":"/~/1"},"lastUpdate":"","handle":-1,"retry":4}})"},
        {"no_meta_keeps_the_block", R"({"extension":{"y":2}})", nullptr,
         R"({"meta":{)" + fullMeta + R"(},"extension":{"y":"2"}})"},
        {"id_as_text_fails", edit(full, {{R"("id":5)", R"("id":"7")"}}), " : (no explicit fault message)", keptFull},
        {"id_as_number_fails", edit(full, {{R"("id":5)", R"("id":7.0)"}}), " : (no explicit fault message)",
         keptFull},
        {"keeping_ignores_another_kind", edit(full, {{R"("retry":4)", R"("retry":"3")"}}), nullptr, keptFull},
        {"keeping_takes_its_kind", edit(full, {{R"("retry":4)", R"("retry":6)"}}), nullptr,
         edit(full, {{R"("retry":4)", R"("retry":6)"}})},
        {"resetting_clears_another_kind",
         edit(full, {{R"("lastUpdate":"2020")", R"("lastUpdate":5)"}, {R"("handle":3)", R"("handle":"3")"},
                     {R"("mode":"b")", R"("mode":2)"}}),
         nullptr,
         edit(full, {{R"("lastUpdate":"2020")", R"("lastUpdate":"")"}, {R"("handle":3)", R"("handle":-1)"},
                     {R"(,"mode":"b")", ""}})},
        {"tag_is_replaced_status_kept",
         edit(full, {{R"("tag":{"t":true})", R"("tag":{"u":{"v":1}})"}, {R"("status":{"s":true},)", ""}}), nullptr,
         edit(full, {{R"("tag":{"t":true})", R"("tag":{"u":{"v":true}})"}})},
        {"null_extension_and_fb_are_deleted",
         edit(full, {{R"("extension":{"x":"1"})", R"("extension":null)"}, {R"("fb":{"f":{"n":1,"v":[1]}})", R"("fb":null)"}}),
         nullptr, R"({"meta":{)" + fullMeta + "}}"},
        {"no_rollback: members before the rejected one keep their new values",
         R"({"meta":{"label":"new","eid":5,"template":"t2"}})", " : (no explicit fault message)",
         edit(full, {{R"("description":"d","label":"l")", R"("label":"new")"}})},
        {"meta_member_with_message", edit(full, {{R"("address":"x")", R"("address":5)"}}),
         "/meta/address : unsupported type: integer", edit(full, {{R"(,"address":"x")", ""}})},
        {"fragment_member_with_message",
         edit(full, {{R"("fb":{"f":{"n":1,"v":[1]}})", R"("fb":{"f":{"n":1,"v":[1]},"g":{"m":"bad"}})"}}),
         "/fb/g/m : rejected",
         edit(full, {{R"("fb":{"f":{"n":1,"v":[1]}})", R"("fb":{"f":{"n":1,"v":[1]},"g":{"n":0,"v":[]}})"}})},
    };
    for (const auto& c : cases) {
        // Starting again from the full text keeps the cases independent, which matters most after
        // a rejected read that leaves a half-changed document.
        ProbeDoc doc = fullDoc();
        std::string error;
        const bool ok = read(doc, parse(c.source), &error);
        EXPECT_EQ(ok, c.error == nullptr) << c.name;
        if (c.error != nullptr) {
            // The part before the colon is the path to the member, as in /fb/g/m. A rejection that
            // carries no message of its own gives an empty path, even when the member lies inside
            // meta.
            EXPECT_EQ(error, c.error) << c.name;
        }
        EXPECT_EQ(doc.stringify(), c.written) << c.name;
    }
}

// When the other document has no extension, assign keeps this one's. Kept as it is: stored
// documents and callers may rely on it.
TEST(Object, AssignKeepsTheExtensionWhenTheOtherHasNone) {
    ProbeDoc withExtension = fullDoc();
    ProbeDoc without = fullDoc();
    // From here the two documents differ only in the extension, so the comparisons below depend on
    // nothing else.
    without.clearExtension();

    withExtension = without;
    ASSERT_TRUE(withExtension.hasExtension());
    EXPECT_EQ(withExtension.getExtension()->stringify(), R"({"x":"1"})");
    EXPECT_FALSE(withExtension.equals(without));
    EXPECT_FALSE(without.equals(withExtension));

    // In this direction the right-hand side has an extension, so it is copied and the two end up
    // equal.
    without = withExtension;
    EXPECT_TRUE(without.equals(withExtension));
}

TEST(Object, AssignAcrossDocumentTypesCopiesTheCommonMeta) {
    const ProbeDoc probe = fullDoc();
    OtherDoc other;
    // Sets a member that a probe does not have, to show that assigning from another class leaves
    // it alone.
    other.getMeta().enabled.set(false);
    other.assign(probe);

    // The common members and the extension have crossed over. The probe's own members, such as
    // handle and retry, and its fb have no place in the other class and are left out.
    EXPECT_EQ(other.stringify(),
              R"({"meta":{"id":5,"type":"/~/type/probe","description":"d","label":"l","eid":"e","tag":{"t":true},)"
              R"("status":{"s":true},"hidden":true,"link":{"k":"/~/1"},"template":"tp","lastUpdate":"2020",)"
              R"("enabled":false},"extension":{"x":"1"}})");
    EXPECT_FALSE(other.equals(probe));
    EXPECT_FALSE(probe.equals(other));

    // A plain envelope compares only what it has: equal to the document it copied, while the
    // document does not equal the plain envelope.
    Object plain;
    plain.assign(probe);
    EXPECT_EQ(plain.getMeta().getId(), 5);
    EXPECT_TRUE(plain.equals(probe));
    EXPECT_FALSE(probe.equals(plain));
}

TEST(Object, MetaEqualityAndAssignCoverEveryCommonMember) {
    using Meta = Object::Meta;
    // Each case changes a single member of a default block. Several set an empty text or false on
    // purpose: these members must count as present, and so differ from a block in which they are
    // absent.
    const struct {
        const char* name;
        // A plain function pointer is enough, since none of the lambdas captures anything.
        void (*change)(Meta&);
    } cases[] = {
        {"id", [](Meta& m) { m.setId(1); }},
        {"type", [](Meta& m) { m.setType("t"); }},
        {"description", [](Meta& m) { m.setDescription(""); }},
        {"label", [](Meta& m) { m.setLabel(""); }},
        {"eid", [](Meta& m) { m.setEid(""); }},
        {"tag", [](Meta& m) { m.getTag()["a"] = new True(); }},
        {"status", [](Meta& m) { m.getStatus()["s"] = false; }},
        {"hidden_false_vs_absent", [](Meta& m) { m.setHidden(false); }},
        {"link", [](Meta& m) { m.getLink()["l"] = ""; }},
        {"template", [](Meta& m) { m.setTemplate(""); }},
        {"lastUpdate", [](Meta& m) { m.setLastUpdate("x"); }},
    };
    for (const auto& c : cases) {
        Meta plain, changed;
        c.change(changed);
        // Asked from both sides, because a comparison that looks only at the members present in
        // one block would miss a difference in one direction.
        EXPECT_FALSE(plain.equals(changed)) << c.name;
        EXPECT_FALSE(changed.equals(plain)) << c.name;
        plain = changed;
        EXPECT_TRUE(plain.equals(changed)) << c.name;
        // The written texts are compared as well, which would catch a member that both assign and
        // equals had forgotten.
        EXPECT_EQ(plain.stringify(), changed.stringify()) << c.name;
        changed.clear();
        EXPECT_TRUE(changed.equals(Meta())) << c.name;
    }
}

TEST(Object, MetaClearResetsInheritedMembersToo) {
    ProbeDoc doc = fullDoc();
    doc.getMeta().credentials.clear();  // kept by assign when absent in the source
    doc.getMeta().clear();
    // The probe's retry, mode and address are gone too, and handle is back at -1. A read without
    // retry would have kept it, so clearing goes further than reading an empty meta.
    EXPECT_EQ(doc.getMeta().stringify(),
              R"({"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"","handle":-1})");
}

TEST(Object, ConstructionWithoutMetaThrows) {
    // Written out with try and catch because the message is checked as well as the type. An
    // exception of another type is not caught here and makes googletest fail the test.
    try {
        Object broken(nullptr);
        // Reached only when the constructor accepts the null pointer.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "[Object] illegal constructor call, schema::Object without meta");
    }
}

}  // namespace
