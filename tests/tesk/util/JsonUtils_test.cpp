/*
 * Checks the JsonUtils helpers on small documents written as text, mostly with a table that sets
 * each input beside its expected result. A local helper parses the text into a Value, the call
 * under test runs on it, and the outcome is compared through the compact stringify text, so the
 * order of members counts too. Only the file reading case needs files on disk, which it looks up
 * under TESK_TEST_DIR.
 */
#include "tesk/util/JsonUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tesk/base/EmptyString.h"
#include "tesk/base/JsonSchema.h"
#include "tesk/base/Uri.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

using tesk::base::JsonSchema;
using tesk::base::Uri;
using tesk::json::Value;
using tesk::util::JsonUtils;

namespace {

using namespace std::string_literals;

Value parse(const std::string& text) {
    Value v;
    // EXPECT is used because ASSERT returns without a value, which a function returning Value
    // cannot do. After a failed parse the caller goes on with whatever v holds.
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, v)) << text;
    return v;
}

TEST(JsonUtilsPath, WalkWithoutCreating) {
    const Value doc = parse(R"({"a":[10,20],"s":"text","o":{"k":{"z":true}},"e":[]})");
    const struct {
        const char* path;
        const char* found;  // compact text, or null when nothing is found
    } cases[] = {
        {"/a/1", "20"},
        {"/a/0", "10"},
        {"/a/2", nullptr},
        {"/a/-1", nullptr},
        {"/a/x", nullptr},
        {"/a/01", nullptr},  // an index reads strictly
        {"/o/k/z", "true"},
        {"o/k", R"({"z":true})"},
        {"/missing", nullptr},
        {"/s/k", nullptr},  // a string has no members
        {"/e/0", nullptr},
        {"", R"({"a":[10,20],"s":"text","o":{"k":{"z":true}},"e":[]})"},
    };
    for (const auto& c : cases) {
        const Uri path(c.path);
        // The walk runs over a const document and over a changeable copy, and both must agree. A
        // fresh copy per row keeps doc as the reference for the last check.
        Value mutableDoc = doc;
        const Value* constFound = JsonUtils::getChildAtPath(doc, path);
        const Value* found = JsonUtils::getChildAtPath(mutableDoc, path);
        ASSERT_EQ(constFound != nullptr, c.found != nullptr) << c.path;
        ASSERT_EQ(found != nullptr, c.found != nullptr) << c.path;
        if (c.found != nullptr) {
            EXPECT_EQ(constFound->stringify(), c.found) << c.path;
            EXPECT_EQ(found->stringify(), c.found) << c.path;
        }
        EXPECT_EQ(mutableDoc, doc) << c.path;  // reading never changes the tree
    }
}

// With the create flag, missing steps are filled in: an array grows to the asked index, and a
// string in the way gives place to an object. A step that cannot be made leaves the document as it
// was.
TEST(JsonUtilsPath, WalkCreating) {
    const struct {
        const char* doc;
        const char* path;
        const char* after;
    } cases[] = {
        {R"({"a":[10,20]})", "/a/3", R"({"a":[10,20,null,null]})"},
        {R"({"s":"text"})", "/s/k", R"({"s":{"k":null}})"},
        {R"({})", "/n/m", R"({"n":{"m":null}})"},
        {R"({"a":[10]})", "/a/b", R"({"a":[10]})"},  // no index: nothing created
        // An index from a request path beyond the bound creates nothing instead of a huge array.
        {R"({"a":[10]})", "/a/2147483647", R"({"a":[10]})"},
        {R"({"a":[10]})", "/a/65536", R"({"a":[10]})"},
    };
    for (const auto& c : cases) {
        Value doc = parse(c.doc);
        Value* created = JsonUtils::getChild(doc, Uri(c.path), true);
        EXPECT_EQ(doc.stringify(), c.after) << c.path;
        // Rows that create nothing may return null, so the pointer is tested first.
        if (created != nullptr) {
            EXPECT_TRUE(created->isNull()) << c.path;
        }
    }

    // The element between the old end and the new one is an empty entry: found as nothing.
    Value doc = parse(R"({"a":[10,20]})");
    // Index 3 on two elements adds entries 2 and 3. Both print as null, but only the one asked for
    // is a real node, so lookup tells them apart where the text cannot.
    ASSERT_NE(JsonUtils::getChild(doc, Uri("/a/3"), true), nullptr);
    EXPECT_EQ(JsonUtils::getChildAtPath(doc, Uri("/a/2")), nullptr);
    EXPECT_NE(JsonUtils::getChildAtPath(doc, Uri("/a/3")), nullptr);
}

TEST(JsonUtilsPath, StringAtPath) {
    const Value doc = parse(R"({"n":5,"s":"text","m":{"type":"/~/type/dev"}})");
    EXPECT_EQ(JsonUtils::getStringAtPath(doc, Uri("/s")), "text");
    EXPECT_EQ(JsonUtils::getStringAtPath(doc, Uri("m/type")), "/~/type/dev");
    // Addresses are compared, not texts: a number at the path, like a missing member, must give
    // the shared emptyString object, so the returned reference never points to a temporary.
    EXPECT_EQ(&JsonUtils::getStringAtPath(doc, Uri("/n")), &tesk::base::emptyString);
    EXPECT_EQ(&JsonUtils::getStringAtPath(doc, Uri("/none")), &tesk::base::emptyString);
}

// The path follows the first member of each object in written order, so z is taken before y. It
// ends at an empty object or at a value that is no object; an array ends it too, giving /x and not
// /x/0/y.
TEST(JsonUtils, ObjectToPath) {
    const struct {
        const char* json;
        const char* path;
    } cases[] = {
        {"null", ""},
        {R"({"a":{"b":{"c":1}}})", "/a/b/c"},
        {R"({"a":{"b":{}}})", "/a/b"},
        {R"({"a":{"z":1,"y":2},"b":3})", "/a/z"},
        {R"({"x":[{"y":1}]})", "/x"},
        {"{}", ""},
        {R"("text")", ""},
    };
    for (const auto& c : cases) {
        const Uri path = JsonUtils::objectToPath(parse(c.json));
        EXPECT_TRUE(path.isAbsolute()) << c.json;
        EXPECT_EQ(path.toString(), c.path) << c.json;
    }
}

TEST(JsonUtils, KindWords) {
    using namespace tesk::json;
    const struct {
        // Held as int so that numbers such as 99 and -1 fit in the table beside the enumerators.
        int type;
        const char* word;
    } cases[] = {{JT_Null, "null"},     {JT_Boolean, "boolean"}, {JT_Integer, "integer"}, {JT_Number, "number"},
                 {JT_String, "string"}, {JT_Array, "array"},     {JT_Object, "object"},   {JT_Buffer, "unknown"},
                 {99, "unknown"},       {-1, "unknown"}};
    for (const auto& c : cases) EXPECT_EQ(JsonUtils::toString(static_cast<JsonType>(c.type)), c.word) << c.type;
}

// A minimal document whose content is x. The throws flag makes writing fail once x is already in
// the Value; equals and assign ignore it, but clone copies it.
struct Doc : JsonSchema {
    int x = 0;
    bool throws = false;
    JsonSchema* clone() const override { return new Doc(*this); }
    JsonSchema& assign(const JsonSchema& o) override {
        // The reference form of dynamic_cast throws std::bad_cast for another type, while the
        // pointer form in equals lets it answer false.
        x = dynamic_cast<const Doc&>(o).x;
        return *this;
    }
    bool equals(const JsonSchema& o) const override {
        const Doc* d = dynamic_cast<const Doc*>(&o);
        return d != nullptr && d->x == x;
    }
    void toJson(Value& v) const override {
        v["x"] = Value(x);
        if (throws) throw std::runtime_error("half written");
    }
};

TEST(JsonUtils, DocumentsCompareAndWrite) {
    Doc a, b, c;
    c.x = 1;
    EXPECT_TRUE(JsonUtils::equals(nullptr, nullptr));
    EXPECT_FALSE(JsonUtils::equals(&a, nullptr));
    EXPECT_FALSE(JsonUtils::equals(nullptr, &a));
    EXPECT_TRUE(JsonUtils::equals(&a, &b));
    EXPECT_FALSE(JsonUtils::equals(&a, &c));

    EXPECT_EQ(JsonUtils::toString(c), "{\n   \"x\" : 1\n}");
    c.throws = true;
    // Capturing ends when the text is fetched below, so the comparison sees just what toString
    // wrote to stderr. The exception must be caught inside toString.
    testing::internal::CaptureStderr();
    const std::string text = JsonUtils::toString(c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[JsonUtils::toString] exception caught :  half written\n");
    EXPECT_EQ(text, "{\n   \"x\" : 1\n}");  // what was written before the throw
}

TEST(JsonUtils, ReadJsonFromFile) {
    const std::string dir = TESK_TEST_DIR;
    Value v(5);
    EXPECT_FALSE(JsonUtils::readJsonFromFile(v, dir + "/no_such_file.json"));
    EXPECT_EQ(v, Value(5));  // untouched

    EXPECT_TRUE(JsonUtils::readJsonFromFile(v, dir + "/JsonUtils_good.json"));
    EXPECT_EQ(v.stringify(), R"({"a":[1,2],"b":{"c":"text"}})");

    // v still holds the good document here, so the expected text also shows that a failed parse
    // replaces old content. Only the return value tells that the result is partial.
    EXPECT_FALSE(JsonUtils::readJsonFromFile(v, dir + "/JsonUtils_bad.json"));
    EXPECT_EQ(v.stringify(), R"({"a":1,"b":null})");  // what was read before the fault

    EXPECT_TRUE(JsonUtils::stringToJsonValue("[1,true]", v));
    EXPECT_EQ(v.stringify(), "[1,true]");
    EXPECT_FALSE(JsonUtils::stringToJsonValue("[1,", v));
}

TEST(JsonUtils, TraverseVisitsLeavesInOrder) {
    Value doc = parse(R"({"a":[1,{"b":true}],"c":null,"d":[],"e":{}})");
    std::vector<std::string> seen;
    // Writes a visit as its path steps, each followed by a comma, then the leaf's text. The empty
    // d and e hold no leaves and so add no entry.
    auto record = [&](const JsonUtils::PathList& path, Value& leaf) {
        std::string p;
        for (const std::string& s : path) p += s + ",";
        seen.push_back(p + leaf.stringify());
        return true;
    };
    EXPECT_TRUE(JsonUtils::traverse(doc, record));
    EXPECT_EQ(seen, (std::vector<std::string>{"a,0,1", "a,1,b,true", "c,null"}));

    // false stops the walk at once and is the result.
    int calls = 0;
    // The callback answers false on its first call and true afterwards, so a walk that went on
    // over the three leaves would leave calls at 3.
    EXPECT_FALSE(JsonUtils::traverse(doc, [&](const JsonUtils::PathList&, Value&) { return ++calls > 1; }));
    EXPECT_EQ(calls, 1);

    // Leaves may be changed; empty entries are visited as null; a given list is restored.
    Value arr;
    arr[2] = Value(3);
    JsonUtils::PathList prefix{"root"};
    // Setting index 2 made three entries. Each leaf sees two steps, root and its own index, so
    // each is overwritten with 2.
    EXPECT_TRUE(JsonUtils::traverse(
        arr,
        [](const JsonUtils::PathList& path, Value& leaf) {
            EXPECT_EQ(path.front(), "root");
            leaf = Value(static_cast<int>(path.size()));
            return true;
        },
        &prefix));
    EXPECT_EQ(arr.stringify(), "[2,2,2]");
    EXPECT_EQ(prefix, (JsonUtils::PathList{"root"}));

    // A root that is itself a leaf is visited once, with an empty path.
    Value leafRoot(7);
    seen.clear();
    EXPECT_TRUE(JsonUtils::traverse(leafRoot, record));
    EXPECT_EQ(seen, (std::vector<std::string>{"7"}));
}

TEST(JsonUtils, UnescapeFromJson) {
    const struct {
        const char* name;
        // std::string keeps all five bytes of the NulEnds input; a plain pointer would lose the
        // part after the zero before the call.
        std::string in, out;
    } cases[] = {
        {"Plain", "plain", "plain"},
        {"Empty", "", ""},
        {"Quote", R"(a\"b)", "a\"b"},
        {"Backslash", R"(a\\b)", R"(a\b)"},
        {"Slash", R"(\/)", "/"},
        {"Controls", R"(\n\t\r\b\f)", "\n\t\r\b\f"},
        {"Unicode", R"(\u00e9\u20AC)", "\xC3\xA9\xE2\x82\xAC"},
        {"SurrogatePair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {"Utf8Kept", "\xC3\xA9", "\xC3\xA9"},
        // Text after an unescaped quote cannot add members or change the value.
        {"InjectionCut", R"(a","x":"b)", "a"},
        {"InjectionCutObject", R"(a"},"x":{"y":")", "a"},
        {"TrailingLoneBackslashDropped", R"(abc\)", "abc"},
        {"TrailingEscapedBackslashKept", R"(abc\\)", R"(abc\)"},
        {"NulEnds", "ab\0cd"s, "ab"},
    };
    // The surrogate row must join both escapes into one four-byte character, not two of three
    // bytes.
    for (const auto& c : cases) EXPECT_EQ(JsonUtils::unescapeFromJson(c.in), c.out) << c.name;

    // Malformed escapes give some text, never an exception.
    for (const char* bad : {R"(\u12)", R"(\uzzzz)", R"(\ud83dx)", R"(\)", R"(\"\)"})
        EXPECT_NO_THROW((void)JsonUtils::unescapeFromJson(bad)) << bad;
}

}  // namespace
