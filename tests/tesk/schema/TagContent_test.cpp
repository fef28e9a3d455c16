/*
 * Drives the tag content classes through JSON reads and writes. A `Tag` is a container of named
 * children, a `True` is a leaf that stands for JSON `true`, and `TagContent` is the plain base
 * that writes `null`. The tests pass values through `read` and compare the result as text from
 * `stringify`, so the order of members is checked along with their presence. Comparison and
 * cloning work through base references and pointers, where the kind of the object decides the
 * outcome.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Fixtures_testutil.h"
#include "tesk/schema/fragment/TagContent.h"
#include "tesk/schema/fragment/tagContent/Tag.h"
#include "tesk/schema/fragment/tagContent/True.h"

using fixture::parse;
using fixture::read;
using tesk::base::JsonSchema;
using tesk::json::Value;
using tesk::schema::fragment::TagContent;
using tesk::schema::fragment::tagContent::Tag;
using tesk::schema::fragment::tagContent::True;

namespace {

// Members are kept by a truthiness rule: `false`, `null` and 0 are dropped, while 1, an array
// (even an empty one) and a non-empty text become `true`. The text "false" therefore counts as
// true. A nested object stays as a group even when nothing in it survives, as `{"j":false}` gives
// `{}`.
TEST(TagContent, ContainerReadKeepsTrueMembersAndNestedGroups) {
    const struct {
        const char* source;
        const char* written;
    } cases[] = {
        {R"({"a":true,"b":{"c":true},"d":false,"e":1,"f":"x"})", R"({"a":true,"b":{"c":true},"e":true,"f":true})"},
        {R"({"n":null,"z":0,"l":[],"t":"false"})", R"({"l":true,"t":true})"},
        {R"({"g":{"h":{},"i":{"j":false}}})", R"({"g":{"h":{},"i":{}}})"},
        {R"([1,2])", R"({})"},
        {R"("text")", R"({})"},
    };
    for (const auto& c : cases) {
        Tag tag;
        tag["old"] = new True();  // a read replaces the whole content
        // A source that is no object is not a failure: `[1,2]` reads successfully and leaves an
        // empty container.
        EXPECT_TRUE(read(tag, parse(c.source))) << c.source;
        EXPECT_EQ(tag.stringify(), c.written) << c.source;
    }
}

// The leaf is stricter than the container: the number 1 fails here, although a container member
// with the value 1 becomes a `True`.
TEST(TagContent, TrueReadsOnlyTheBooleanTrue) {
    const struct {
        const char* source;
        bool ok;
    } cases[] = {{"true", true}, {"false", false}, {R"("true")", false}, {"1", false}, {"null", false}};
    for (const auto& c : cases) {
        True tag;
        std::string error;
        EXPECT_EQ(read(tag, parse(c.source), &error), c.ok) << c.source;
        if (!c.ok) {
            // The part before " : " is the path, empty here because the value is read at the top
            // level.
            EXPECT_EQ(error, " : (no explicit fault message)") << c.source;
        }
    }
    Value written;
    True().toJson(written);
    EXPECT_EQ(written.stringify(), "true");
}

TEST(TagContent, KindQueries) {
    const TagContent plain;
    const True simple;
    Tag empty, filled;
    filled["a"] = new True();
    const struct {
        const char* name;
        // References keep the dynamic type; held by value, each entry would be sliced to a plain
        // `TagContent`.
        const TagContent& content;
        bool container;
        bool isEmpty;
    } cases[] = {
        {"plain", plain, false, false},
        {"true", simple, false, false},
        {"empty_tag", empty, true, true},
        {"filled_tag", filled, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.content.isContainer(), c.container) << c.name;
        EXPECT_EQ(c.content.isEmpty(), c.isEmpty) << c.name;
    }
    EXPECT_EQ(empty.stringify(), "{}");
    EXPECT_EQ(TagContent().stringify(), "null") << "the plain content writes nothing";
}

// The plain tag content equals every tag content, while a True or a Tag only equals its
// own kind. Not symmetric, and kept so: callers may rely on it.
TEST(TagContent, EqualityIsNotSymmetricForThePlainContent) {
    // `ab` and `ba` hold the same names inserted in opposite order, and they must compare as
    // different.
    Tag ab, ba, nested;
    ab["a"] = new True();
    ab["b"] = new True();
    ba["b"] = new True();
    ba["a"] = new True();
    nested["a"] = new Tag();
    nested["b"] = new True();
    const TagContent plain;
    const True simple, otherSimple;
    const Tag copy(ab);
    const struct {
        const char* name;
        const TagContent& left;
        const JsonSchema& right;
        bool equal;
    } cases[] = {
        {"plain_vs_true", plain, simple, true},
        {"plain_vs_tag", plain, ab, true},
        {"true_vs_plain", simple, plain, false},
        {"tag_vs_plain", ab, plain, false},
        {"true_vs_tag", simple, ab, false},
        {"tag_vs_true", ab, simple, false},
        {"true_vs_true", simple, otherSimple, true},
        {"tag_vs_itself", ab, ab, true},
        {"tag_vs_copy", ab, copy, true},
        {"other_order", ab, ba, false},
        {"group_in_place_of_true", ab, nested, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.left.equals(c.right), c.equal) << c.name;
}

TEST(TagContent, CloneKeepsTheKind) {
    Tag tag;
    ASSERT_TRUE(read(tag, parse(R"({"a":{"b":true}})")));
    std::unique_ptr<JsonSchema> clone(tag.clone());
    // The kind is checked apart from equality, because a clone reduced to the plain content would
    // also pass `clone->equals(tag)`.
    EXPECT_NE(dynamic_cast<Tag*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->equals(tag));
    std::unique_ptr<JsonSchema> simple(True().clone());
    EXPECT_NE(dynamic_cast<True*>(simple.get()), nullptr);
}

}  // namespace
