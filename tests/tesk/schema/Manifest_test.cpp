/*
 * Tests two schema classes, About and Manifest with its nested ManifestData. About converts
 * whatever kind of value it finds and logs a warning instead of failing. Manifest reads data only
 * while it holds none, whereas ManifestData can be read over and can fail on a null text inside a
 * uniqueId group. Reads that may log run inside logOf, which captures their output, and results
 * are mostly compared as the text of stringify.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Fixtures_testutil.h"
#include "support/LogCapture.h"
#include "tesk/schema/About.h"
#include "tesk/schema/Manifest.h"

using tesk::testing::logOf;
using fixture::parse;
using fixture::read;
using tesk::base::JsonSchema;
using tesk::base::Logger;
using tesk::json::Value;
using tesk::schema::About;
using tesk::schema::Manifest;

namespace {

// ---- About --------------------------------------------------------------------------------

TEST(About, ReadsAnyKindAndNeverFails) {
    // zovVersion starts at 5 and is never kept: missing or null gives -1, 7.9 gives 7 and the text
    // "7" gives 0. The two texts are kept when missing or null, but a number in their place
    // empties them.
    const struct {
        const char* name;
        const char* source;
        const char* written;
        const char* warning;  // part of a line the value logs, or null
    } cases[] = {
        {"empty_keeps_texts_and_sets_zovVersion_minus_1", "{}",
         R"({"version":"v1","zovVersion":-1,"productName":"p"})", nullptr},
        {"null_zovVersion_is_minus_1", R"({"zovVersion":null,"version":null})",
         R"({"version":"v1","zovVersion":-1,"productName":"p"})", nullptr},
        {"texts_replaced", R"({"version":"2.0","zovVersion":3,"productName":"q"})",
         R"({"version":"2.0","zovVersion":3,"productName":"q"})", nullptr},
        {"version_as_number_is_empty", R"({"version":1})", R"({"version":"","zovVersion":-1,"productName":"p"})",
         "accessing JT_Integer as string"},
        {"zovVersion_as_number_is_truncated", R"({"zovVersion":7.9})",
         R"({"version":"v1","zovVersion":7,"productName":"p"})", "accessing number as integral"},
        {"zovVersion_as_text_is_0", R"({"zovVersion":"7"})", R"({"version":"v1","zovVersion":0,"productName":"p"})",
         "accessing JT_String as integral"},
    };
    for (const auto& c : cases) {
        About about;
        // Values that differ from the defaults, so that a kept text can be told from a cleared
        // one.
        about.setVersion("v1");
        about.setZovVersion(5);
        about.setProductName("p");
        // The level must let warnings through, or the captured log would lack the lines looked for
        // below.
        const std::string log = logOf(Logger::WARN, [&] { EXPECT_TRUE(read(about, parse(c.source))) << c.name; });
        EXPECT_EQ(about.stringify(), c.written) << c.name;
        // Rows without a warning text leave the log unchecked.
        if (c.warning != nullptr) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << c.name << ": " << log;
        }
    }
}

// zovVersion has two starting values: 0 in a new object and -1 after reading a document that lacks
// it.
TEST(About, DefaultReadFromEmptyWritesAllThreeInOrder) {
    About about;
    EXPECT_EQ(about.stringify(), R"({"version":"","zovVersion":0,"productName":""})");
    ASSERT_TRUE(read(about, parse("{}")));
    EXPECT_EQ(about.stringify(), R"({"version":"","zovVersion":-1,"productName":""})");
}

TEST(About, EqualityAndAssignCoverEveryMember) {
    const struct {
        const char* name;
        // Changes one member to a value other than its default, so a member left out of equals or
        // assign fails in its own row.
        void (*change)(About&);
    } cases[] = {
        {"version", [](About& a) { a.setVersion("0.3-000"); }},
        {"zovVersion", [](About& a) { a.setZovVersion(1); }},
        {"productName", [](About& a) { a.setProductName("n"); }},
    };
    for (const auto& c : cases) {
        About plain, changed;
        c.change(changed);
        EXPECT_FALSE(plain.equals(changed)) << c.name;
        plain = changed;
        EXPECT_TRUE(plain.equals(changed)) << c.name;
        // clone returns an object the caller must delete, which the unique_ptr does.
        std::unique_ptr<JsonSchema> clone(changed.clone());
        EXPECT_TRUE(clone->equals(changed)) << c.name;
    }
    About about;
    about.setVersion("v");
    // assign and equals accept other schema classes, so they have to cope with an argument that is
    // no About.
    about.assign(Manifest());
    EXPECT_EQ(about.getVersion(), "v") << "assign from another class copies nothing";
    EXPECT_FALSE(about.equals(Manifest()));
}

// ---- Manifest -----------------------------------------------------------------------------

const std::string fullData = R"({"modelnumber":"m","revision":"r","serial":"S0","hwaddr":"00:11",)"
                             R"("uniqueId":{"lon":{"id":"04A1","sub":"1"},"eth":{"mac":"00:11"}}})";

TEST(Manifest, WithoutDataWritesNull) {
    EXPECT_EQ(Manifest().stringify(), R"({"manifest":null})");
    Manifest manifest;
    // addManifestData creates the data and returns it for filling. Only the text set on it is
    // written, with no placeholders for the rest.
    manifest.addManifestData().setSerial("S1");
    EXPECT_EQ(manifest.stringify(), R"({"manifest":{"serial":"S1"}})");
}

TEST(Manifest, FullDataRoundTrips) {
    Manifest manifest;
    ASSERT_TRUE(read(manifest, parse(R"({"manifest":)" + fullData + "}")));
    EXPECT_EQ(manifest.stringify(), R"({"manifest":)" + fullData + "}");
    std::unique_ptr<JsonSchema> clone(manifest.clone());
    // The clone comes back as a JsonSchema pointer; the cast proves that it is a real Manifest.
    ASSERT_NE(dynamic_cast<Manifest*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->equals(manifest));
    EXPECT_EQ(clone->stringify(), manifest.stringify());
}

// Kept as it is: the manifest is identification data, filled once and never read over.
TEST(Manifest, ReadsNothingOnceItHoldsData) {
    // The first read brings a valid new serial and the second a null that ManifestData would
    // reject. Both succeed because the member is skipped as soon as data exists.
    Manifest manifest;
    manifest.addManifestData().setSerial("S0");
    ASSERT_TRUE(read(manifest, parse(R"({"manifest":{"serial":"S1"}})")));
    EXPECT_EQ(manifest.stringify(), R"({"manifest":{"serial":"S0"}})");
    ASSERT_TRUE(read(manifest, parse(R"({"manifest":{"uniqueId":{"lon":{"id":null}}}})")))
        << "not even a faulty member is looked at";

    Manifest empty;
    // A null manifest counts as no data, so none is created.
    ASSERT_TRUE(read(empty, parse(R"({"manifest":null})")));
    EXPECT_FALSE(empty.hasManifestData());
}

TEST(ManifestData, ReadsTextsOfAnyKindAndKeepsMissingOnes) {
    // The groups in uniqueId are replaced as a whole, not merged: reading {"x":{"a":"1"}} drops
    // both "lon" and "eth". In the failing row serial is read first and keeps "S9", and the group
    // "lon" has been added but its null text has not, so an empty group is written. A uniqueId
    // without groups is left out entirely.
    const struct {
        const char* name;
        const char* source;
        bool ok;
        const char* written;
    } cases[] = {
        {"missing_and_null_members_are_kept", R"({"serial":null})", true, fullData.c_str()},
        {"text_of_another_kind_is_empty", R"({"serial":5,"hwaddr":"aa"})", true,
         R"({"modelnumber":"m","revision":"r","serial":"","hwaddr":"aa",)"
         R"("uniqueId":{"lon":{"id":"04A1","sub":"1"},"eth":{"mac":"00:11"}}})"},
        {"groups_replaced", R"({"uniqueId":{"x":{"a":"1"}}})", true,
         R"({"modelnumber":"m","revision":"r","serial":"S0","hwaddr":"00:11","uniqueId":{"x":{"a":"1"}}})"},
        {"empty_groups_are_not_written", R"({"uniqueId":{}})", true,
         R"({"modelnumber":"m","revision":"r","serial":"S0","hwaddr":"00:11"})"},
        {"null_text_in_a_group_fails", R"({"serial":"S9","uniqueId":{"lon":{"id":null}}})", false,
         R"({"modelnumber":"m","revision":"r","serial":"S9","hwaddr":"00:11","uniqueId":{"lon":{}}})"},
    };
    for (const auto& c : cases) {
        Manifest::ManifestData data;
        // ManifestData is read directly here, since a Manifest that already holds data would skip
        // the second read.
        ASSERT_TRUE(read(data, parse(fullData)));
        std::string error;
        // Only the capturing is wanted: the returned log is dropped, and output from the failing
        // row stays out of the test's own.
        logOf(Logger::ERROR, [&] { EXPECT_EQ(read(data, parse(c.source), &error), c.ok) << c.name; });
        if (!c.ok) {
            EXPECT_EQ(error, " : (no explicit fault message)") << c.name;
        }
        EXPECT_EQ(data.stringify(), c.written) << c.name;
    }

    Manifest manifest;
    // The data object is created before its members are read, so it remains in the Manifest when
    // one of them fails.
    EXPECT_FALSE(read(manifest, parse(R"({"manifest":{"uniqueId":{"lon":{"id":null}}}})")));
    EXPECT_TRUE(manifest.hasManifestData()) << "the data of a failed read stays";
}

TEST(Manifest, AssignWithoutDataKeepsTheData) {
    Manifest target;
    target.addManifestData().setSerial("S0");
    // Assigning from a Manifest without data is no reset: the target keeps "S0" and so differs
    // from its source afterwards.
    target.assign(Manifest());
    ASSERT_TRUE(target.hasManifestData());
    EXPECT_EQ(*target.getManifestData()->getSerial(), "S0");
    EXPECT_FALSE(target.equals(Manifest()));

    Manifest other;
    // Sets a text the target lacks and leaves out the serial it has, so a merge would show both in
    // the output.
    other.addManifestData().setRevision("r2");
    target = other;
    EXPECT_EQ(target.stringify(), R"({"manifest":{"revision":"r2"}})") << "texts absent in the other go";
    EXPECT_TRUE(target.equals(other));
    other.getManifestData()->setRevision("r3");
    EXPECT_FALSE(target.equals(other)) << "the data is a copy";
}

TEST(ManifestData, GroupsCompareInOrderTextsInAnyOrder) {
    // The base holds "lon" before "eth". Swapping the texts a and b inside "lon" keeps equality,
    // swapping the two groups breaks it, and a serial that is present but empty differs from an
    // absent one.
    const struct {
        const char* name;
        const char* other;
        bool equal;
    } cases[] = {
        {"texts_in_another_order", R"({"uniqueId":{"lon":{"b":"2","a":"1"},"eth":{"m":"x"}}})", true},
        {"groups_in_another_order", R"({"uniqueId":{"eth":{"m":"x"},"lon":{"a":"1","b":"2"}}})", false},
        {"text_differs", R"({"uniqueId":{"lon":{"a":"1","b":"3"},"eth":{"m":"x"}}})", false},
        {"serial_present", R"({"serial":"","uniqueId":{"lon":{"a":"1","b":"2"},"eth":{"m":"x"}}})", false},
    };
    Manifest::ManifestData base;
    ASSERT_TRUE(read(base, parse(R"({"uniqueId":{"lon":{"a":"1","b":"2"},"eth":{"m":"x"}}})")));
    for (const auto& c : cases) {
        Manifest::ManifestData other;
        ASSERT_TRUE(read(other, parse(c.other))) << c.name;
        EXPECT_EQ(base.equals(other), c.equal) << c.name;
        // Compared from both sides, because one object may hold a member that the other lacks.
        EXPECT_EQ(other.equals(base), c.equal) << c.name;
    }
}

}  // namespace
