/*
 * Checks how the JSON map and array templates read, write, copy and compare when they hold inline
 * values, objects or further maps. Helper templates such as roundTrip are instantiated per
 * container type and stored as plain function pointers, so that one table can mix containers.
 * Texts, flags, JSON values and integers sit directly in the container, whereas objects are held
 * by pointer and an entry may be null. That difference decides how null members, member order and
 * failed reads are treated. A failed read keeps the entries read before it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures_testutil.h"
#include "tesk/schema/TJsonArray.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/fragment/TagContent.h"
#include "tesk/schema/fragment/tagContent/Tag.h"
#include "tesk/schema/fragment/tagContent/True.h"

using fixture::parse;
using fixture::Probe;
using fixture::read;
using tesk::base::JsonSchema;
using tesk::base::TJsonArray;
using tesk::base::TJsonMap;
using tesk::json::Value;
using tesk::schema::fragment::TagContent;
using tesk::schema::fragment::tagContent::Tag;
using tesk::schema::fragment::tagContent::True;

namespace {

using TextMap = TJsonMap<std::string>;
using FlagMap = TJsonMap<bool>;
using ValueMap = TJsonMap<Value>;
using ProbeMap = TJsonMap<Probe>;
using TextMapMap = TJsonMap<TextMap>;
using TagContentMap = TJsonMap<TagContent, TagContent>;
using IntArray = TJsonArray<int64_t>;
using ProbeArray = TJsonArray<Probe>;

std::string text(const JsonSchema& schema) { return schema.stringify(); }

// Reads the source into a fresh container, then checks that the copy, the clone and a
// second read of what was written agree with it. Returns what the container writes.
template <class C>
std::string roundTrip(const Value& source) {
    C container;
    std::string error;
    EXPECT_TRUE(read(container, source, &error)) << error;
    const std::string written = text(container);

    const C copy(container);
    std::unique_ptr<JsonSchema> clone(container.clone());
    // The copy comes from the copy constructor and the clone through a base pointer, so both ways
    // of duplicating are held against the container.
    EXPECT_TRUE(copy.equals(container));
    EXPECT_TRUE(clone->equals(container));
    EXPECT_EQ(text(*clone), written);

    // The written text may differ from the source, as when 5 becomes "5", but reading it again
    // must change nothing more.
    C again;
    EXPECT_TRUE(read(again, parse(written)));
    EXPECT_EQ(text(again), written);
    return written;
}

// The function pointer fixes the container type of a row; source and written are JSON texts, and
// written is the complete expected output.
struct RoundTripCase {
    const char* name;
    std::string (*roundTrip)(const Value&);
    const char* source;
    const char* written;
};

// A text map turns 5 into "5" but an array into the empty text. For a flag map, 0 is false while
// "n" is true, so a text isn't interpreted as a word. The integer -9007199254740993 lies just
// beyond the range in which a double holds each integer exactly, so a detour through floating
// point would change its last digit. Input of another JSON kind succeeds and gives an empty
// container. Null inside an array of a value map is kept, though a direct null member is refused.
const RoundTripCase roundTripCases[] = {
    {"texts_take_the_text_of_scalars", roundTrip<TextMap>, R"({"a":"x","b":5,"c":true,"d":1.5,"e":-7})",
     R"({"a":"x","b":"5","c":"true","d":"1.5","e":"-7"})"},
    {"texts_of_arrays_and_objects_are_empty", roundTrip<TextMap>, R"({"arr":[1],"obj":{"k":1}})",
     R"({"arr":"","obj":""})"},
    {"flags_take_the_boolean_reading", roundTrip<FlagMap>, R"({"x":0,"y":"n","z":[1],"w":false})",
     R"({"x":false,"y":true,"z":true,"w":false})"},
    {"values_are_kept_as_they_are", roundTrip<ValueMap>, R"({"a":[1,{"b":null}],"c":"t","d":2.5})",
     R"({"a":[1,{"b":null}],"c":"t","d":2.5})"},
    {"objects_read_and_write_themselves", roundTrip<ProbeMap>, R"({"p":{"n":1,"v":[1,2],"m":"t"},"q":{}})",
     R"({"p":{"n":1,"v":[1,2],"m":"t"},"q":{"n":0,"v":[]}})"},
    {"maps_of_maps", roundTrip<TextMapMap>, R"({"u":{"a":"1"},"w":{}})", R"({"u":{"a":"1"},"w":{}})"},
    {"plain_tag_content_writes_null", roundTrip<TagContentMap>, R"({"a":true,"b":{"c":true}})",
     R"({"a":null,"b":null})"},
    {"tags_keep_their_tree", roundTrip<Tag>, R"({"a":true,"b":{"c":true}})", R"({"a":true,"b":{"c":true}})"},
    {"member_order_is_kept", roundTrip<TextMap>, R"({"z":"1","a":"2","m":"3"})", R"({"z":"1","a":"2","m":"3"})"},
    {"empty_object_gives_empty_map", roundTrip<ProbeMap>, R"({})", R"({})"},
    {"no_object_gives_empty_map", roundTrip<TextMap>, R"("abc")", R"({})"},
    {"integers_in_order", roundTrip<IntArray>, R"([3,1,2,-9007199254740993])", R"([3,1,2,-9007199254740993])"},
    {"json_null_element_reads_0", roundTrip<IntArray>, R"([null,2])", R"([0,2])"},
    {"no_array_gives_empty_array", roundTrip<IntArray>, R"(7)", R"([])"},
    {"objects_in_order", roundTrip<ProbeArray>, R"([{"n":2},{"n":1,"v":[5]}])",
     R"([{"n":2,"v":[]},{"n":1,"v":[5]}])"},
};

TEST(Containers, RoundTripPerValueKind) {
    for (const RoundTripCase& c : roundTripCases) {
        // The checks inside roundTrip don't know which row they run for; the trace adds the row's
        // name to their messages.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.roundTrip(parse(c.source)), c.written);
    }
}

// Fails the read of source and returns the error text and what the container then holds.
template <class C>
std::pair<std::string, std::string> failedRead(const Value& source) {
    // Starts empty, so the text returned holds nothing but what the failing read left behind.
    C container;
    std::string error;
    EXPECT_FALSE(read(container, source, &error));
    return {error, text(container)};
}

// JSON text can't express such an entry, because a written null parses to a null value, which an
// integer array reads as 0. The entry is added after parsing instead: "4,5" gives three entries,
// with the empty one at index 2.
Value withEmptyEntry(const std::string& head) {
    Value list = parse("[" + head + "]");
    list.resize(list.getSize() + 1);  // an entry that holds no value at all
    return list;
}

TEST(Containers, FailedReadsNameThePathAndKeepWhatWasRead) {
    // Builds a probe whose list is 1 followed by an empty entry, then puts it under "b" of an
    // outer object, so that the error path has to grow from "/v[1]" to "/b/v[1]".
    Value probeWithHole = parse(R"({"n":1})");
    probeWithHole["v"] = withEmptyEntry("1");
    Value probesWithHole = parse(R"({"a":{"n":5}})");
    probesWithHole["b"] = probeWithHole;

    // An inline member that fails leaves no entry, so "b" is missing from the kept text of the
    // text map. An object that fails stays in its map or array with what it had read, so "q" is
    // kept with its defaults, while "r" behind it is never reached. Paths name members with a
    // slash and elements with an index in brackets.
    const struct {
        const char* name;
        std::pair<std::string, std::string> (*failedRead)(const Value&);
        Value source;
        const char* error;
        const char* kept;  // no rollback: entries read before the failure stay
    } cases[] = {
        {"null_text_member", failedRead<TextMap>, parse(R"({"a":"x","b":null,"c":"y"})"),
         " : (no explicit fault message)", R"({"a":"x"})"},
        {"null_flag_member", failedRead<FlagMap>, parse(R"({"a":true,"b":null})"), " : (no explicit fault message)",
         R"({"a":true})"},
        {"null_value_member", failedRead<ValueMap>, parse(R"({"a":1,"b":null})"), " : (no explicit fault message)",
         R"({"a":1})"},
        {"object_with_message", failedRead<ProbeMap>, parse(R"({"p":{"n":1},"q":{"m":"bad"},"r":{}})"),
         "/q/m : rejected", R"({"p":{"n":1,"v":[]},"q":{"n":0,"v":[]}})"},
        {"object_without_message", failedRead<ProbeMap>, parse(R"({"p":{"n":1},"q":{"n":"1"}})"),
         " : (no explicit fault message)", R"({"p":{"n":1,"v":[]},"q":{"n":0,"v":[]}})"},
        {"empty_integer_entry_in_member", failedRead<Probe>, probeWithHole,
         "/v[1] : unexpected null-pointer in json-array for PODs", R"({"n":1,"v":[1]})"},
        {"nested_in_a_map", failedRead<ProbeMap>, probesWithHole,
         "/b/v[1] : unexpected null-pointer in json-array for PODs", R"({"a":{"n":5,"v":[]},"b":{"n":1,"v":[1]}})"},
        // Read as the top-level value, an array names its elements with an entry of its own.
        {"empty_object_entry_at_top", failedRead<ProbeArray>, withEmptyEntry(R"({"n":1})"),
         "/[1] : unexpected null-pointer in json-array for schema objects", R"([{"n":1,"v":[]}])"},
        {"empty_integer_entry_at_top", failedRead<IntArray>, withEmptyEntry("4,5"),
         "/[2] : unexpected null-pointer in json-array for PODs", R"([4,5])"},
        {"object_element_with_message", failedRead<ProbeArray>, parse(R"([{"n":1},{"m":"bad"},{}])"),
         "/[1]/m : rejected", R"([{"n":1,"v":[]},{"n":0,"v":[]}])"},
    };
    for (const auto& c : cases) {
        const auto [error, kept] = c.failedRead(c.source);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

TEST(Containers, ObjectMapsReadNullMembersThroughTheObject) {
    ProbeMap map;
    // Inline maps refuse a null member, but an object map creates the object and lets it read the
    // null itself, so the entry holds a real object.
    EXPECT_TRUE(read(map, parse(R"({"p":null})")));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_NE(map["p"], nullptr);
}

TEST(Containers, WritingIntoNullAndExistingTargets) {
    ProbeMap probes;
    Value empty;
    // A null target must become an object even when the map has no entries to write; otherwise the
    // text would be null.
    probes.toJson(empty);
    EXPECT_EQ(empty.stringify(), "{}");

    // Access to an unknown key adds the key with a null pointer. Such an entry is written as JSON
    // null and keeps its place in the order.
    probes["k"];  // added without an object
    probes["j"] = new Probe();
    Value withNull;
    probes.toJson(withNull);
    EXPECT_EQ(withNull.stringify(), R"({"k":null,"j":{"n":0,"v":[]}})");

    TextMap texts;
    texts["b"] = "2";
    texts["c"] = "3";
    Value existing = parse(R"({"c":"old","a":"1"})");
    // Writes into the existing object instead of replacing it: "c" is overwritten in its place,
    // "a" is left alone and "b" is appended.
    texts.toJson(existing);
    EXPECT_EQ(existing.stringify(), R"({"c":"3","a":"1","b":"2"})");

    ProbeArray array;
    // Arrays follow the same rule as maps: a null pointer is written as null, so the elements
    // behind it keep their index.
    array.getList().push_back(nullptr);
    array.getList().push_back(new Probe());
    Value list;
    array.toJson(list);
    EXPECT_EQ(list.stringify(), R"([null,{"n":0,"v":[]}])");
}

// Fills two maps of one type from two member texts each and compares them; both vectors must have
// at least two entries.
template <class M>
bool equalFilledInOrders(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    M a, b;
    EXPECT_TRUE(read(a, parse("{" + first[0] + "," + first[1] + "}")));
    EXPECT_TRUE(read(b, parse("{" + second[0] + "," + second[1] + "}")));
    // Guards the result: a map type whose equals always failed would otherwise look like one that
    // compares in order.
    EXPECT_TRUE(a.equals(a));
    return a.equals(b);
}

// Inline maps compare by key, whatever the order; object and tag maps compare in order.
// Stored documents and peers may rely on both, so both stay as they are.
TEST(Containers, MapEqualityIgnoresOrderOnlyForInlineValues) {
    const struct {
        const char* name;
        bool (*equalFilledInOrders)(const std::vector<std::string>&, const std::vector<std::string>&);
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"texts", equalFilledInOrders<TextMap>, R"("a":"1")", R"("b":"2")", true},
        {"flags", equalFilledInOrders<FlagMap>, R"("a":true)", R"("b":false)", true},
        {"values", equalFilledInOrders<ValueMap>, R"("a":[1])", R"("b":{})", true},
        {"objects", equalFilledInOrders<ProbeMap>, R"("a":{"n":1})", R"("b":{})", false},
        {"maps_of_maps", equalFilledInOrders<TextMapMap>, R"("a":{})", R"("b":{})", false},
        {"tags", equalFilledInOrders<Tag>, R"("a":true)", R"("b":{"c":1})", false},
    };
    // Both calls get the same two members, the second time swapped, so nothing but their order can
    // make the maps unequal.
    for (const auto& c : cases) EXPECT_EQ(c.equalFilledInOrders({c.a, c.b}, {c.b, c.a}), c.equal) << c.name;

    TextMap texts;
    FlagMap flags;
    // Both maps are empty, so the kind of value is the only difference left to find.
    EXPECT_FALSE(texts.equals(flags)) << "maps of other value kinds";
    ProbeMap one, two;
    one["k"];
    two["k"] = new Probe();
    EXPECT_FALSE(one.equals(two)) << "a null entry only equals a null entry";
    // Checked from both sides, because the null pointer is then once in the object compared and
    // once in its argument.
    EXPECT_FALSE(two.equals(one));
}

TEST(Containers, DeepCopyGivesTheOthersKeysOrderAndContent) {
    ProbeMap target, source;
    // The target shares "a" with the source and has an "x" of its own. After the copy "a" must
    // hold 1 instead of 9, and "x" must be gone.
    ASSERT_TRUE(read(target, parse(R"({"a":{"n":9},"x":{"n":8}})")));
    ASSERT_TRUE(read(source, parse(R"({"a":{"n":1},"b":{"n":2},"c":{}})")));
    source["d"];  // null entry stays null in the copy

    target.assign(source);
    EXPECT_EQ(text(target), R"({"a":{"n":1,"v":[]},"b":{"n":2,"v":[]},"c":{"n":0,"v":[]},"d":null})");
    EXPECT_TRUE(target.equals(source));
    target["a"]->n = 5;
    EXPECT_EQ(source["a"]->n, 1) << "the copy shares no object";

    TextMap texts;
    texts["keep"] = "1";
    FlagMap flags;
    flags["f"] = true;
    texts.assign(flags);  // another kind of map: nothing is copied
    EXPECT_EQ(text(texts), R"({"keep":"1"})");

    IntArray ints, other;
    ASSERT_TRUE(read(other, parse("[1,2]")));
    // Puts 7 into the target first, which proves that assignment replaces the list instead of
    // appending to it.
    ints.getList().push_back(7);
    ints = other;
    EXPECT_TRUE(ints.equals(other));
    ints.getList()[0] = 3;
    EXPECT_FALSE(ints.equals(other));
}

TEST(Containers, TagCopyTakesTheKindsOfTheSource) {
    Tag target, source;
    // The kinds are crossed on purpose: "a" changes from a nested tag to a plain true, and "b" the
    // other way round. Copying content into the existing objects wouldn't be enough, so the
    // entries have to take the source's classes.
    ASSERT_TRUE(read(target, parse(R"({"a":{"x":true},"b":true})")));
    ASSERT_TRUE(read(source, parse(R"({"a":true,"b":{"y":true}})")));
    target = source;
    EXPECT_EQ(text(target), R"({"a":true,"b":{"y":true}})");
    EXPECT_NE(dynamic_cast<True*>(target["a"]), nullptr);
    EXPECT_NE(dynamic_cast<Tag*>(target["b"]), nullptr);

    // The source may be part of the target itself.
    Tag& inner = static_cast<Tag&>(*target["b"]);
    // inner belongs to the entry "b" that this call replaces, so its content must be copied before
    // the old entries go. The target ends with "y" at its top level, and inner shouldn't be used
    // afterwards.
    target.assign(inner);
    EXPECT_EQ(text(target), R"({"y":true})");
}

}  // namespace
