/*
 * Checks that GenericJson keeps a JSON tree unchanged through reading, writing, copying and
 * comparing. Input texts become trees in parse(), which goes through Converter, and come back
 * through stringify(), toJson() or getValue(). Other is a second JsonSchema class whose equals()
 * accepts everything, so a refusal to match it can come only from GenericJson.
 */
#include "tesk/json/GenericJson.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/json/Converter.h"

using tesk::base::JsonParsingStack;
using tesk::json::GenericJson;
using tesk::json::Value;

namespace {

Value parse(const std::string& text) {
    Value v;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, v)) << text;
    return v;
}

TEST(GenericJson, WritesBackExactlyWhatItRead) {
    // stringify() is compared with the input byte for byte, so a text added here must already be
    // compact; a blank after a colon would fail.
    const char* texts[] = {
        R"({"meta":{"type":"/~/type/fb/x","id":1},"z":[1,2.5,null,"s",{"a":true}],"a":{}})",
        "null",
        "[]",
        "42",
        R"("text")",
    };
    for (const char* text : texts) {
        GenericJson doc;
        JsonParsingStack stack;
        ASSERT_TRUE(doc.fromJson(parse(text), stack)) << text;
        EXPECT_TRUE(stack.isOk());
        EXPECT_TRUE(stack.getEntries().empty());
        EXPECT_EQ(doc.stringify(), text);

        Value out = parse(R"({"old":1})");
        doc.toJson(out);
        EXPECT_EQ(out, doc.getValue()) << "the target is replaced, not merged: " << text;
    }
}

TEST(GenericJson, CopiesAndComparesTheValue) {
    GenericJson a(parse(R"({"x":1,"y":2})"));
    std::unique_ptr<tesk::base::JsonSchema> copy(a.clone());
    EXPECT_TRUE(copy->equals(a));
    EXPECT_TRUE(GenericJson(parse(R"({"y":2,"x":1})")).equals(a)) << "JSON equality: member order does not count";
    EXPECT_FALSE(GenericJson(parse(R"({"x":1.0,"y":2})")).equals(a)) << "1 and 1.0 differ";

    GenericJson b;
    b = a;
    EXPECT_TRUE(b.equals(a));
    // getValue() reaches into the tree stored in b. If b shared its nodes with a, both would
    // change and equals() would still return true.
    b.getValue()["x"] = 5;
    EXPECT_FALSE(b.equals(a)) << "the copy is deep";
}

// Another JsonSchema class, to see that GenericJson neither copies from nor equals it.
class Other : public tesk::base::JsonSchema {
public:
    tesk::base::JsonSchema* clone() const override { return new Other(*this); }
    tesk::base::JsonSchema& assign(const tesk::base::JsonSchema&) override { return *this; }
    bool equals(const tesk::base::JsonSchema&) const override { return true; }
};

TEST(GenericJson, IgnoresOtherClasses) {
    GenericJson doc(parse("[1]"));
    Other other;
    doc.assign(other);
    EXPECT_EQ(doc.stringify(), "[1]");
    EXPECT_FALSE(doc.equals(other));
}

}  // namespace
