/*
 * Tests a document store addressed by discriminator and id: how it files documents, hands out ids,
 * records id and type, and walks documents by type. Documents are parsed from text and passed to
 * updateObj, which also reports through its position argument where the document went. Later
 * lookups and walks then show what was kept. Each case uses its own store, because ids depend on
 * what was stored before.
 */
#include "tesk/solo/Database.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

namespace tesk::solo {
namespace {

// The result is a raw pointer that the tests pass straight to updateObj and do not delete
// themselves. Bad text fails the test but still returns the value, so the pointer is never null.
json::Value* parse(const std::string& text) {
    auto* value = new json::Value();
    json::Parser parser(value);
    EXPECT_EQ(json::Parser::PS_Success, parser.parse(text)) << text;
    return value;
}

std::string textAt(const Database& store, int32_t discrim, int32_t id) {
    const Database::Object* object = store.find(discrim, id);
    // A position without an object and an object without a value both give "(none)".
    return object != nullptr && object->value ? object->value->stringify() : "(none)";
}

// One store per case; each step stores a document at a position and reports what it got.
struct Step {
    Database::Pos pos;
    const char* json;  // null: store no value
    bool result;
    Database::Pos filedAt;
};

struct StoreCase {
    const char* name;
    std::vector<Step> steps;
};

class DatabaseStoreTest : public ::testing::TestWithParam<StoreCase> {};

TEST_P(DatabaseStoreTest, FilesDocuments) {
    Database store;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        // updateObj writes the resolved position back, so it gets a copy and the step's own
        // position stays as given.
        Database::Pos pos = step.pos;
        // True means that a document was added at a free position. Replacing one and passing a
        // null value both give false.
        EXPECT_EQ(step.result, store.updateObj(pos, step.json ? parse(step.json) : nullptr)) << "step " << i;
        EXPECT_EQ(step.filedAt.toString(), pos.toString()) << "step " << i;
    }
}

const char* doc = R"({"meta":{"type":"/~/type/dev"}})";

// A -1 asks the store to choose: discriminator 0, or the next new id. One counter serves all
// discriminators, hence 0, 1 and then 2 under discriminator 1. In the last case ids 0 and 1 are
// taken, so the new id is 2; the next is 3 although {1,3} is filed, because only the same
// discriminator blocks an id.
INSTANTIATE_TEST_SUITE_P(
    Positions, DatabaseStoreTest,
    ::testing::Values(
        StoreCase{"newIdsAreSharedByAllDiscriminators",
                  {{{-1, -1}, doc, true, {0, 0}}, {{0, -1}, doc, true, {0, 1}}, {{1, -1}, doc, true, {1, 2}}}},
        StoreCase{"givenIdUnderDefaultDiscriminatorLeavesNextIdAlone",
                  {{{-1, 7}, doc, true, {0, 7}}, {{0, -1}, doc, true, {0, 0}}}},
        StoreCase{"secondStoreAtAPositionReplaces", {{{0, 3}, doc, true, {0, 3}}, {{0, 3}, doc, false, {0, 3}}}},
        StoreCase{"nullValueChangesNothing", {{{0, -1}, nullptr, false, {0, -1}}, {{0, -1}, doc, true, {0, 0}}}},
        // A new id never takes the place of a document filed under a given id.
        StoreCase{"newIdSkipsIdsInUse",
                  {{{0, 0}, doc, true, {0, 0}}, {{0, 1}, doc, true, {0, 1}}, {{0, -1}, doc, true, {0, 2}},
                   {{1, 3}, doc, true, {1, 3}}, {{0, -1}, doc, true, {0, 3}}}}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return info.param.name; });

// The id is written into "meta", and the type beside the document is what "meta"."type" holds
// when it is a string.
TEST(DatabaseTest, MetaIdAndTypeOfStoredDocuments) {
    // All are filed under id 4. An id already in "meta" is overwritten in place (99 becomes 4), a
    // missing one is appended, and a missing "meta" is created. An array has no place for "meta"
    // and stays as it was.
    const struct {
        const char* name;
        const char* json;
        const char* stored;
        const char* type;
    } cases[] = {
        {"typed", R"({"meta":{"type":"/~/type/channel","id":99},"x":1})",
         R"({"meta":{"type":"/~/type/channel","id":4},"x":1})", "/~/type/channel"},
        {"noType", R"({"meta":{"label":"a"}})", R"({"meta":{"label":"a","id":4}})", ""},
        {"typeNoString", R"({"meta":{"type":5}})", R"({"meta":{"type":5,"id":4}})", ""},
        {"noMeta", R"({"x":1})", R"({"x":1,"meta":{"id":4}})", ""},
        {"noObject", R"([1,2])", R"([1,2])", ""},
    };
    for (const auto& c : cases) {
        Database store;
        Database::Pos pos{0, 4};
        EXPECT_TRUE(store.updateObj(pos, parse(c.json))) << c.name;
        EXPECT_EQ(c.stored, textAt(store, 0, 4)) << c.name;
        ASSERT_NE(nullptr, store.find(0, 4)) << c.name;
        EXPECT_EQ(c.type, store.find(0, 4)->type) << c.name;
    }
}

TEST(DatabaseTest, WalksByTypePrefixInIdOrderWithinOneDiscriminator) {
    Database store;
    // The ids are deliberately out of order, so a walk in insertion order would give 9 before 5
    // and fail.
    const std::vector<std::pair<Database::Pos, const char*>> documents = {
        {{0, 9}, "/~/type/dev/LON/b"}, {{0, 2}, "/~/type/channel"}, {{0, 5}, "/~/type/dev/LON/a"},
        {{1, 1}, "/~/type/dev/LON/c"}, {{0, 7}, ""},
    };
    for (const auto& [at, type] : documents) {
        Database::Pos pos = at;
        // An empty type becomes a document without "meta", which the store keeps with an empty
        // type.
        const std::string json = *type ? std::string(R"({"meta":{"type":")") + type + "\"}}" : "{}";
        ASSERT_TRUE(store.updateObj(pos, parse(json)));
    }

    const auto walk = [&](int32_t discrim, const std::string& prefix, size_t stopAfter) {
        std::vector<std::string> seen;
        store.processByTypePrefix(discrim, prefix, [&](const Database::Pos& pos, Database::Object& object) {
            seen.push_back(pos.toString() + " " + object.type);
            // The callback's result says whether to go on. With stopAfter 1 the first document
            // makes the size 1, which is not below 1, so the walk ends there; 99 is more than any
            // walk here can reach.
            return seen.size() < stopAfter;
        });
        return seen;
    };
    using Seen = std::vector<std::string>;
    EXPECT_EQ((Seen{"0,5 /~/type/dev/LON/a", "0,9 /~/type/dev/LON/b"}), walk(0, "/~/type/dev", 99));
    EXPECT_EQ((Seen{"0,5 /~/type/dev/LON/a"}), walk(0, "/~/type/dev", 1)) << "false ends the walk";
    EXPECT_EQ((Seen{"1,1 /~/type/dev/LON/c"}), walk(1, "/~/type/dev", 99));
    EXPECT_EQ(Seen{}, walk(2, "", 99)) << "no documents for the discriminator";
    // The prefix must match in full: "/~/type/devices" departs from "/~/type/dev/LON/a" right
    // after "dev".
    EXPECT_EQ(Seen{}, walk(0, "/~/type/devices", 99));
    // Ids 2, 5, 7 and 9 belong to discriminator 0; the document under discriminator 1 is not
    // counted.
    EXPECT_EQ(4u, walk(0, "", 99).size()) << "an empty prefix visits the untyped document too";
}

}  // namespace
}  // namespace tesk::solo
