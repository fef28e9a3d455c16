/*
 * Checks how the path to the current JSON member is kept during reading, so that an error can name
 * the member that was rejected. Guards put a member's name on the stack and take it off when their
 * scope ends, unless a fault was set or an exception is leaving the scope; the path then stays for
 * getErrorString. The same documents go through a reader built on Guard and one built on
 * MemberGuard, with the same results expected. Item, the element type of those documents, also
 * serves to test the comparing, copying and writing of JsonSchema.
 */
#include "tesk/base/JsonParsingStack.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tesk/base/JsonSchema.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

using tesk::base::JsonParsingStack;
using tesk::base::JsonSchema;
using tesk::json::Value;

namespace {

// A text that does not parse is reported with its content, but the test goes on with whatever v
// holds.
Value parse(const std::string& text) {
    Value v;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, v)) << text;
    return v;
}

// {"x": integer}; a non-integer x fails with a message, or silently when quiet.
struct Item : JsonSchema {
    // Shared by all Items, so a test that sets it has to set it back.
    static bool quiet;
    int64_t x = 0;
    // The caller owns the copy.
    JsonSchema* clone() const override { return new Item(*this); }
    JsonSchema& assign(const JsonSchema& o) override {
        // The reference cast throws std::bad_cast for another type, whereas equals uses the
        // pointer cast and simply answers false.
        x = dynamic_cast<const Item&>(o).x;
        return *this;
    }
    bool equals(const JsonSchema& o) const override {
        const Item* p = dynamic_cast<const Item*>(&o);
        return p != nullptr && p->x == x;
    }
    void toJson(Value& v) const override { v["x"] = Value(x); }
    bool fromJson(const Value& v, JsonParsingStack& stack) override {
        // Entered before the lookup, so that a missing x is reported under its name just like one
        // of the wrong type.
        JsonParsingStack::Guard guard(stack, "x");
        const Value* m = v.findProperty("x");
        if (m == nullptr || !m->isInteger()) {
            if (!quiet) stack.setError("not an integer");
            return false;
        }
        x = m->asInt64();
        return true;
    }
};
bool Item::quiet = false;

// {"a": {"list": [Item, ...]}}, read with one guard per member.
bool readList(const Value& v, JsonParsingStack& stack, std::vector<Item>& out) {
    // One entry serves the whole array. It starts without an index, which is why a list of the
    // wrong type is reported as /a/list and not as /a/list[0].
    JsonParsingStack::Guard guard(stack, "list");
    const Value* list = v.findProperty("list");
    if (list == nullptr || !list->isArray()) {
        stack.setError("not an array");
        return false;
    }
    for (uint32_t i = 0; i < list->getSize(); ++i) {
        // Has to come before the element is read. The first call makes the entry list[0], the
        // second list[1], so a fault in the second Item reads /a/list[1]/x.
        stack.nextIndex();
        Item item;
        // Item has already set its message, or none when quiet; adding one here would hide that
        // difference.
        if (!item.fromJson((*list)[i], stack)) return false;
        out.push_back(item);
    }
    return true;
}

bool readOuter(const Value& v, JsonParsingStack& stack, std::vector<Item>& out) {
    JsonParsingStack::Guard guard(stack, "a");
    const Value* a = v.findProperty("a");
    // A missing "a" makes the read fail without a message.
    return a != nullptr && readList(*a, stack, out);
}

// The same document read through one MemberGuard per object.
bool readListM(const Value& v, JsonParsingStack& stack, std::vector<Item>& out) {
    JsonParsingStack::MemberGuard member(v, stack);
    // A missing member comes back as the null value, so the array check below covers both an
    // absent list and one of the wrong type.
    const Value& list = member("list");
    if (!list.isArray()) {
        stack.setError("not an array");
        return false;
    }
    for (uint32_t i = 0; i < list.getSize(); ++i) {
        stack.nextIndex();
        Item item;
        if (!item.fromJson(list[i], stack)) return false;
        out.push_back(item);
    }
    return true;
}

bool readOuterM(const Value& v, JsonParsingStack& stack, std::vector<Item>& out) {
    JsonParsingStack::MemberGuard member(v, stack);
    (void)member("version");  // a second member, looked up before the one that fails
    // The second lookup replaces "version" on the stack, so a fault further down starts with /a.
    const Value& a = member("a");
    return !a.isNull() && readListM(a, stack, out);
}

struct ReadCase {
    const char* name;
    const char* json;
    bool quiet;
    bool ok;
    const char* error;  // getErrorString after the read
};

// The text is the path, " : " and the message. With no entries and no message, just the separator
// and the default words remain.
const ReadCase kReads[] = {
    {"NestedElementFails", R"({"a":{"list":[{"x":1},{"x":"y"}]}})", false, false, "/a/list[1]/x : not an integer"},
    {"FirstElementFails", R"({"a":{"list":[{"x":"y"}]}})", false, false, "/a/list[0]/x : not an integer"},
    {"ContainerFails", R"({"a":{"list":{}}})", false, false, "/a/list : not an array"},
    {"SilentFailureLeavesNoPath", R"({"a":{"list":[{"x":1},{"x":"y"}]}})", true, false,
     " : (no explicit fault message)"},
    {"SuccessLeavesStackAsItWas", R"({"a":{"list":[{"x":1},{"x":2}]}})", false, true,
     " : (no explicit fault message)"},
};

class NestedRead : public testing::TestWithParam<ReadCase> {};

TEST_P(NestedRead, ErrorTextNamesTheRejectedMember) {
    const ReadCase& c = GetParam();
    Item::quiet = c.quiet;
    const Value doc = parse(c.json);
    // Each reader gets its own stack and list, since a failed read leaves entries behind.
    for (auto reader : {&readOuter, &readOuterM}) {
        JsonParsingStack stack;
        std::vector<Item> items;
        EXPECT_EQ(reader(doc, stack, items), c.ok);
        EXPECT_EQ(stack.getErrorString(), c.error);
        // isOk tells whether a fault was set, not whether the read succeeded: a quiet failure
        // returns false and still leaves the stack ok.
        EXPECT_EQ(stack.isOk(), c.ok || c.quiet);
        if (c.ok) {
            EXPECT_TRUE(stack.getEntries().empty());
            EXPECT_EQ(stack.getMessage(), "");
            EXPECT_EQ(items.size(), 2u);
        }
    }
    Item::quiet = false;
}

INSTANTIATE_TEST_SUITE_P(Table, NestedRead, testing::ValuesIn(kReads),
                         [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST(JsonParsingStack, PathText) {
    using Entry = JsonParsingStack::Entry;
    // An index of 0 is written as [0], unlike an entry made without an index. An empty name still
    // gets its slash.
    const struct {
        std::vector<Entry> entries;
        const char* path;
    } cases[] = {
        {{}, ""},
        {{Entry("", 3)}, "/[3]"},
        {{Entry("")}, "/"},
        {{Entry("a"), Entry("list", 1), Entry("x")}, "/a/list[1]/x"},
        {{Entry("a", 0), Entry("b", 12)}, "/a[0]/b[12]"},
    };
    for (const auto& c : cases) {
        JsonParsingStack stack;
        for (const Entry& e : c.entries) stack.push(e);
        EXPECT_EQ(stack.getPath(), c.path);
    }
}

TEST(JsonParsingStack, TopLevelFaultAndEdges) {
    JsonParsingStack stack;
    stack.pop();        // nothing to pop: no harm
    stack.nextIndex();  // nothing to count
    EXPECT_EQ(stack.getPath(), "");
    stack.setError("bad document");
    EXPECT_FALSE(stack.isOk());
    EXPECT_EQ(stack.getErrorString(), " : bad document");
}

TEST(JsonParsingStack, GuardKeepsEntryAfterFaultOrException) {
    JsonParsingStack stack;
    { JsonParsingStack::Guard g(stack, "a"); }
    EXPECT_EQ(stack.getPath(), "");

    try {
        // The exception leaves the scope while the guard is alive, so "thrown" stays on the stack,
        // and the next guard adds "bad" below it: /thrown/bad.
        JsonParsingStack::Guard g(stack, "thrown");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(stack.getPath(), "/thrown");

    {
        JsonParsingStack::Guard g(stack, "bad");
        stack.setError("m");
    }
    EXPECT_EQ(stack.getErrorString(), "/thrown/bad : m");
}

TEST(JsonParsingStack, MemberGuardReplacesNameAndPopsOnce) {
    const Value doc = parse(R"({"a":1,"b":"two"})");
    JsonParsingStack stack;
    stack.push("outer");
    {
        JsonParsingStack::MemberGuard unused(doc, stack);  // never armed: pushes and pops nothing
    }
    EXPECT_EQ(stack.getPath(), "/outer");
    {
        JsonParsingStack::MemberGuard member(doc, stack);
        EXPECT_EQ(member("a").asInt64(), 1);
        // Asking for the same name again must not add a second entry.
        EXPECT_EQ(member("a").asInt64(), 1);
        EXPECT_EQ(stack.getPath(), "/outer/a");
        EXPECT_EQ(member("b").asString(), "two");
        EXPECT_EQ(stack.getPath(), "/outer/b");
        // Compared by address: a missing member yields the shared nullValue itself. Its name still
        // goes on the path, so a reader can report it as missing.
        EXPECT_EQ(&member("missing"), &Value::nullValue);
        EXPECT_EQ(stack.getPath(), "/outer/missing");
    }
    EXPECT_EQ(stack.getPath(), "/outer");

    const Value notObject(5);
    JsonParsingStack::MemberGuard member(notObject, stack);
    EXPECT_EQ(&member("a"), &Value::nullValue);
}

// ---- JsonSchema --------------------------------------------------------------------------

struct Other : JsonSchema {
    JsonSchema* clone() const override { return new Other(*this); }
    JsonSchema& assign(const JsonSchema&) override { return *this; }
    bool equals(const JsonSchema& o) const override { return dynamic_cast<const Other*>(&o) != nullptr; }
};

TEST(JsonSchema, ComparesCopiesAndWrites) {
    Item a, b;
    a.x = 7;
    b.x = 8;
    EXPECT_TRUE(a != b);
    // The cast picks the operator= of the base class; without it the compiler's own Item
    // assignment would run and assign would go untested.
    static_cast<JsonSchema&>(b) = a;  // operator= is assign
    EXPECT_EQ(b.x, 7);
    EXPECT_TRUE(a == b);

    std::unique_ptr<JsonSchema> copy(a.clone());
    EXPECT_TRUE(*copy == a);
    a.x = 9;
    EXPECT_EQ(dynamic_cast<Item&>(*copy).x, 7);  // deep

    const Other other;
    // Tried both ways round, because the left operand decides whose equals runs.
    EXPECT_TRUE(a != other);
    EXPECT_TRUE(other != a);

    EXPECT_EQ(a.stringify(), R"({"x":9})");
    EXPECT_EQ(other.stringify(), "null");  // the base toJson writes nothing

    JsonParsingStack stack;
    Other reader;
    EXPECT_TRUE(reader.fromJson(Value(1), stack));  // the base reader accepts anything
    EXPECT_TRUE(stack.isOk());
}

}  // namespace
