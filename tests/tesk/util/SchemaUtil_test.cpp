/*
 * Checks how SchemaUtil looks up, sets, removes and reduces tags in a Tag tree, and how it keeps
 * status flags. Most tests build the tree from JSON text with tagOf, make one call that edits it
 * in place, and compare the text from stringify, so the order of members is checked along with
 * their content. Paths such as "sys/noChannel" name one tag per level, and a malformed path raises
 * std::invalid_argument, whose message outcome turns into a comparable string. The last tag test
 * takes its paths from request URLs, so the splitting by Uri is covered too.
 */
#include "tesk/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Uri.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/tagContent/Tag.h"
#include "tesk/schema/fragment/tagContent/True.h"

using tesk::base::Uri;
using tesk::schema::fragment::TagContent;
using tesk::schema::fragment::tagContent::Tag;
using tesk::schema::fragment::tagContent::True;
using tesk::util::SchemaUtil;

namespace {

// Uses EXPECT rather than ASSERT because the ASSERT macros return without a value and so cannot
// stand in a function that returns a Tag. Bad JSON is therefore reported with its text, and the
// test goes on with whatever tag resulted.
Tag tagOf(const std::string& text) {
    tesk::json::Value value;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, value)) << text;
    Tag tag;
    tesk::base::JsonParsingStack stack;
    EXPECT_TRUE(tag.fromJson(value, stack)) << text;
    return tag;
}

// What the call threw, or "ok": the way a request handler turns a failure into an answer.
std::string outcome(const std::function<void()>& call) {
    // Only exceptions derived from std::exception become text; anything else leaves this function
    // and fails the calling test.
    try {
        call();
        return "ok";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The empty name asks whether the content is a True, and a non-empty name asks for a member of a
// Tag. That is why a Tag holding x answers false to "".
TEST(SchemaUtil, HasTagAndHasDeepTag) {
    const True simple;
    EXPECT_TRUE(SchemaUtil::hasTag(simple, ""));
    EXPECT_FALSE(SchemaUtil::hasTag(simple, "x"));
    EXPECT_TRUE(SchemaUtil::hasDeepTag(simple, ""));
    EXPECT_TRUE(SchemaUtil::hasTag(tagOf(R"({"x":{}})"), "x"));
    EXPECT_FALSE(SchemaUtil::hasTag(tagOf(R"({"x":true})"), ""));

    // One slash at either end of a path is ignored. A walk ends with false as soon as a name is
    // missing or a True is reached before the path ends, as in "flat/x". So "x//y" is false
    // because x is missing, whereas "sys//noChannel" throws in ErrorsChangeNothing, since there
    // sys exists and the empty name is reached.
    const Tag tag = tagOf(R"({"sys":{"noChannel":true},"flat":true})");
    const struct {
        const char* path;
        bool has;
    } cases[] = {
        {"sys/noChannel", true}, {"sys", true},      {"/sys/noChannel/", true}, {"sys/noChannel/x", false},
        {"sys/x", false},        {"flat/x", false},  {"x//y", false},  // decided before the empty name
        {"/", true},             {"", false},  // no names at all; the empty path asks for a True
    };
    for (const auto& c : cases) EXPECT_EQ(SchemaUtil::hasDeepTag(tag, c.path), c.has) << c.path;
}

// The result points into the tree and is no copy, which the comparisons with &tag and tag["sys"]
// show. The empty path yields the tag itself, although hasDeepTag answers false for it. A missing
// name, or a step below a True, gives null.
TEST(SchemaUtil, GetDeepTagContent) {
    Tag tag = tagOf(R"({"sys":{"noChannel":true}})");
    EXPECT_EQ(SchemaUtil::getDeepTagContent(tag, ""), &tag);
    EXPECT_EQ(SchemaUtil::getDeepTagContent(tag, "sys"), tag["sys"]);
    EXPECT_NE(dynamic_cast<const True*>(SchemaUtil::getDeepTagContent(tag, "sys/noChannel")), nullptr);
    EXPECT_EQ(SchemaUtil::getDeepTagContent(tag, "sys/x"), nullptr);
    EXPECT_EQ(SchemaUtil::getDeepTagContent(tag, "sys/noChannel/x"), nullptr);
    // Looks up through a const reference, so that a read-only tag is covered and must yield the
    // same object.
    const Tag& constTag = tag;
    EXPECT_EQ(SchemaUtil::getDeepTagContent(constTag, "sys"), tag["sys"]);
}

// A row shared by the set and remove tables: the tree as JSON before the call, the path, and the
// exact JSON expected afterwards.
struct PathCase {
    const char* start;
    const char* path;
    const char* result;
};

// Missing groups are created on the way, and a True in the way becomes a group at its old
// position, so sys stays between a and z. If the last name exists, its content is kept: setting x
// leaves {"y":true} below it alone. Names are unescaped after the path is split, so "a%2Fb/c"
// makes the tag "a/b" with c inside. The path "/" has no names and changes nothing.
TEST(SchemaUtil, SetDeepTag) {
    const PathCase cases[] = {
        {"{}", "sys/noChannel", R"({"sys":{"noChannel":true}})"},
        {R"({"sys":true})", "sys/noChannel", R"({"sys":{"noChannel":true}})"},
        {R"({"a":true,"sys":true,"z":true})", "sys/n", R"({"a":true,"sys":{"n":true},"z":true})"},
        {R"({"sys":{"a":true}})", "sys/noChannel", R"({"sys":{"a":true,"noChannel":true}})"},
        {R"({"x":{"y":true}})", "x", R"({"x":{"y":true}})"},
        {R"({"x":true})", "x", R"({"x":true})"},
        {"{}", "a/b/", R"({"a":{"b":true}})"},
        {"{}", "a%2Fb/c", R"({"a/b":{"c":true}})"},
        {"{}", "/", "{}"},
    };
    for (const auto& c : cases) {
        Tag tag = tagOf(c.start);
        SchemaUtil::setDeepTag(tag, c.path);
        EXPECT_EQ(tag.stringify(), c.result) << c.start << " + " << c.path;
    }
}

// A group that loses its last member turns into a True and moves to the end of its parent, so sys
// ends up behind a. Only the direct parent is turned: removing a/b/c leaves b as a True and a as a
// group. The root stays a Tag and becomes {}. Paths that match nothing leave the tree as it was.
TEST(SchemaUtil, RemoveDeepTag) {
    const PathCase cases[] = {
        {R"({"sys":{"noChannel":true},"a":true})", "sys/noChannel", R"({"a":true,"sys":true})"},
        {R"({"a":{"b":true}})", "a/b", R"({"a":true})"},
        {R"({"a":{"b":{"c":true}}})", "a/b/c", R"({"a":{"b":true}})"},
        {R"({"a":{"b":true,"c":true}})", "a/b", R"({"a":{"c":true}})"},
        {R"({"a":true})", "a", "{}"},
        {R"({"a":{"b":true}})", "a/c", R"({"a":{"b":true}})"},
        {R"({"a":true})", "a/b", R"({"a":true})"},
        {"{}", "x/y", "{}"},
        {R"({"a":true})", "/", R"({"a":true})"},
    };
    for (const auto& c : cases) {
        Tag tag = tagOf(c.start);
        SchemaUtil::removeDeepTag(tag, c.path);
        EXPECT_EQ(tag.stringify(), c.result) << c.start << " - " << c.path;
    }
}

// Setting an existing tag keeps what is below it, and removing one drops its whole subtree.
// Removing an absent name is no error.
TEST(SchemaUtil, SetAndRemoveTag) {
    Tag tag = tagOf(R"({"x":{"y":true}})");
    SchemaUtil::setTag(tag, "x");
    SchemaUtil::setTag(tag, "z");
    EXPECT_EQ(tag.stringify(), R"({"x":{"y":true},"z":true})");
    SchemaUtil::removeTag(tag, "missing");
    SchemaUtil::removeTag(tag, "x");
    EXPECT_EQ(tag.stringify(), R"({"z":true})");
}

// Empty groups at every depth become True, and the converted ones go behind the members that stay:
// b, x, a comes out as x, a, b. In {"a":{"b":{}}} only b is converted, because a still has a
// member. An empty root stays {}.
TEST(SchemaUtil, ReduceEmptyTags) {
    const struct {
        const char* start;
        const char* result;
    } cases[] = {
        {R"({"b":{},"x":true,"a":{}})", R"({"x":true,"a":true,"b":true})"},
        {R"({"a":{"b":{}}})", R"({"a":{"b":true}})"},
        {R"({"a":{"c":{},"b":{}},"d":{}})", R"({"a":{"b":true,"c":true},"d":true})"},
        {"{}", "{}"},
    };
    for (const auto& c : cases) {
        Tag tag = tagOf(c.start);
        SchemaUtil::reduceEmptyTags(tag);
        EXPECT_EQ(tag.stringify(), c.result) << c.start;
    }
}

// An empty path and an empty name inside a path give different messages. Just one trailing slash
// is dropped, so "sys//" still ends in an empty name and is refused, while "a/b/" is valid in
// SetDeepTag.
TEST(SchemaUtil, ErrorsChangeNothing) {
    const char* start = R"({"sys":{"noChannel":true}})";
    const struct {
        const char* name;
        std::function<void(Tag&)> call;
        const char* message;
    } cases[] = {
        {"setTag", [](Tag& t) { SchemaUtil::setTag(t, ""); }, "SchemaUtil::setTag: tagName must not be empty"},
        {"removeTag", [](Tag& t) { SchemaUtil::removeTag(t, ""); }, "SchemaUtil::removeTag: tagName must not be empty"},
        {"setDeepTag", [](Tag& t) { SchemaUtil::setDeepTag(t, ""); }, "SchemaUtil::setDeepTag: tagPath must not be empty"},
        {"removeDeepTag", [](Tag& t) { SchemaUtil::removeDeepTag(t, ""); },
         "SchemaUtil::removeDeepTag: tagPath must not be empty"},
        {"getDeepTagContent", [](Tag& t) { (void)SchemaUtil::getDeepTagContent(t, "sys//noChannel"); },
         "invalid tagPath:sys//noChannel"},
        {"hasDeepTag", [](Tag& t) { (void)SchemaUtil::hasDeepTag(t, "sys//noChannel"); },
         "invalid tagPath:sys//noChannel"},
        {"setDeepTag_inner", [](Tag& t) { SchemaUtil::setDeepTag(t, "sys//x"); }, "invalid tagPath:sys//x"},
        {"removeDeepTag_inner", [](Tag& t) { SchemaUtil::removeDeepTag(t, "sys//noChannel"); },
         "invalid tagPath:sys//noChannel"},
        {"removeDeepTag_last", [](Tag& t) { SchemaUtil::removeDeepTag(t, "sys//"); }, "invalid tagPath:sys//"},
    };
    for (const auto& c : cases) {
        Tag tag = tagOf(start);
        EXPECT_THROW(c.call(tag), std::invalid_argument) << c.name;
        // Runs the same call a second time to get its message. This relies on the first, throwing
        // call having left the tag unchanged.
        EXPECT_EQ(outcome([&] { c.call(tag); }), c.message) << c.name;
        EXPECT_EQ(tag.stringify(), start) << c.name;
    }

    // Groups that setDeepTag has already put in place before the empty name stay.
    Tag tag = tagOf(R"({"a":true})");
    // Here a turns from a True into a group and b is added to it before the empty third name
    // throws, which leaves b as an empty group.
    EXPECT_EQ(outcome([&] { SchemaUtil::setDeepTag(tag, "a/b//c"); }), "invalid tagPath:a/b//c");
    EXPECT_EQ(tag.stringify(), R"({"a":{"b":{}}})");
}

// Tag paths of meta tag requests are the URL's segments after "/~/{doc}/meta/tag".
std::string tagPathOf(const std::string& url) {
    const Uri uri(url);
    // Skips the four parts "~", document, "meta" and "tag". The URL must have at least these four,
    // or the start iterator would lie past the end. For "/~/5/meta/tag/sys//x" the rest is sys, an
    // empty part and x.
    const Uri::Parts tail(uri.getParts().begin() + 4, uri.getParts().end());
    return Uri::toString(tail, false);
}

TEST(SchemaUtil, TagPathsFromRequestUrls) {
    const std::string bad = tagPathOf("/~/5/meta/tag/sys//x");
    // The empty segment has to survive the URL parsing; without it the calls below would get a
    // valid path and would not throw.
    ASSERT_EQ(bad, "sys//x");
    const char* start = R"({"sys":{"x":true}})";
    Tag tag = tagOf(start);
    // The four calls share one tag, so each must leave it untouched for the next.
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { SchemaUtil::setDeepTag(tag, bad); },
             [&] { SchemaUtil::removeDeepTag(tag, bad); },
             [&] { (void)SchemaUtil::hasDeepTag(tag, bad); },
             [&] { (void)SchemaUtil::getDeepTagContent(tag, bad); },
         }) {
        EXPECT_EQ(outcome(call), "invalid tagPath:sys//x");
        EXPECT_EQ(tag.stringify(), start);
    }

    // An escaped slash in a segment stays inside one tag name.
    const std::string escaped = tagPathOf("/~/5/meta/tag/a%2Fb");
    SchemaUtil::setDeepTag(tag, escaped);
    EXPECT_EQ(tag.stringify(), R"({"sys":{"x":true},"a/b":true})");
    EXPECT_TRUE(SchemaUtil::hasDeepTag(tag, escaped));
    // Brings back the starting text, since the tag was added directly under the root and no group
    // is left to turn into a True.
    SchemaUtil::removeDeepTag(tag, escaped);
    EXPECT_EQ(tag.stringify(), start);
}

// An absent flag counts as false. Setting a flag to false removes its entry, and does nothing if
// there is none.
TEST(SchemaUtil, StatusFlags) {
    SchemaUtil::StatusMap status;
    SchemaUtil::setStatus(status, "offline", false);
    EXPECT_TRUE(status.empty());
    EXPECT_TRUE(SchemaUtil::isStatus(status, "offline", false));
    EXPECT_FALSE(SchemaUtil::isStatus(status, "offline", true));

    status["a"] = true;
    // Stores an explicit false directly, which setStatus would not do, to show that it reads the
    // same as an absent flag.
    status["offline"] = false;
    status["z"] = true;
    EXPECT_TRUE(SchemaUtil::isStatus(status, "offline", false));
    EXPECT_FALSE(SchemaUtil::isStatus(status, "offline", true));
    SchemaUtil::setStatus(status, "offline", true);
    EXPECT_EQ(status.stringify(), R"({"a":true,"offline":true,"z":true})") << "set in place";
    EXPECT_TRUE(SchemaUtil::isStatus(status, "offline", true));
    SchemaUtil::setStatus(status, "offline", false);
    EXPECT_EQ(status.stringify(), R"({"a":true,"z":true})");
    // A new flag goes to the end, whereas the existing entry above kept its place between a and z.
    SchemaUtil::setStatus(status, "new", true);
    EXPECT_EQ(status.stringify(), R"({"a":true,"z":true,"new":true})");
}

}  // namespace
