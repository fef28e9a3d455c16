/*
 * Covers two kinds of address that accept several JSON forms. For a device address, the JSON kind
 * of the member picks a class: integer, array or object, with null leaving none and other kinds
 * being refused. A datapoint address is one class that holds null, an integer or an object, and it
 * logs and ignores the rest without failing. The tables list the input forms with the expected
 * state, error text or number of warnings, and the remaining tests cover null, equality and
 * copies.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "FragmentTest.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/schema/fragment/DeviceAddress.h"
#include "tesk/schema/fragment/DpAddress.h"
#include "tesk/schema/fragment/deviceaddress/Basic.h"
#include "tesk/schema/fragment/deviceaddress/Extended.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"

using fragtest::parse;
using fragtest::text;
using tesk::base::JsonParsingStack;
using tesk::json::Value;
using tesk::schema::Owned;
using tesk::schema::fragment::DeviceAddress;
using tesk::schema::fragment::DpAddress;
namespace da = tesk::schema::fragment::deviceaddress;

namespace {

// `None` stands for an empty slot and also for a plain `DeviceAddress` that is none of the three
// variants.
enum Kind { None, Basic, Extended, Object };

Kind kindOf(const DeviceAddress* a) {
    if (a == nullptr) return None;
    if (dynamic_cast<const da::Basic*>(a)) return Basic;
    if (dynamic_cast<const da::Extended*>(a)) return Extended;
    if (dynamic_cast<const da::Object*>(a)) return Object;
    return None;
}

// The "address" member of a device meta block: its JSON kind picks the variant.
struct VariantCase {
    const char* name;
    const char* member;
    bool ok;
    // The kind left in the slot after the read, which is checked for failed reads too.
    Kind kind;
    const char* written;  // what the variant writes back (when ok and an address is left)
    const char* error;    // the stack's error text when the read fails
};

// What a failed read leaves depends on where it stops. An unsupported kind leaves the slot empty,
// so the previous address is lost. When the variant has been chosen and its own read fails, the
// new variant stays: 2147483648, one above the largest 32-bit value, leaves a `Basic`, and
// `{"a":null}` leaves an `Object`.
const VariantCase variantCases[] = {
    {"integer_is_basic", "42", true, Basic, "42", ""},
    {"negative_integer_is_basic", "-2147483648", true, Basic, "-2147483648", ""},
    {"array_is_extended", "[1,2]", true, Extended, "[1,2]", ""},
    {"empty_array_is_extended", "[]", true, Extended, "[]", ""},
    {"object_keeps_member_order", R"({"subnet":3,"domain":[]})", true, Object, R"({"subnet":3,"domain":[]})", ""},
    {"null_leaves_no_address", "null", true, None, "", ""},
    {"text_is_unsupported", R"("abc")", false, None, "", "/address : unsupported type: string"},
    {"boolean_is_unsupported", "true", false, None, "", "/address : unsupported type: boolean"},
    {"number_is_unsupported", "1.5", false, None, "", "/address : unsupported type: number"},
    {"object_with_null_member_fails", R"({"a":null})", false, Object, "", " : (no explicit fault message)"},
    // Kept whole or refused: a number beyond 32 bits would be written back cut short.
    {"beyond_32_bits_is_refused", "5000000000", false, Basic, "",
     "/address : out of range (-2147483648..2147483647)"},
    {"just_beyond_32_bits_is_refused", "2147483648", false, Basic, "",
     "/address : out of range (-2147483648..2147483647)"},
};

TEST(DeviceAddress, VariantChosenByMemberKind) {
    for (const VariantCase& c : variantCases) {
        const Value member = parse(c.member);
        Owned<DeviceAddress> slot(new da::Basic());  // a previous address is always replaced
        JsonParsingStack stack;
        bool ok;
        {
            // The guard puts "address" on the path for the duration of the inner block, which is
            // where the "/address" in the error texts comes from. The block has to end before the
            // check that the entries are empty.
            JsonParsingStack::Guard guard(stack, "address");
            ok = DeviceAddress::readVariant(member, slot, stack);
        }
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(kindOf(slot.get()), c.kind) << c.name;
        if (ok) {
            EXPECT_TRUE(stack.getEntries().empty()) << c.name;
            // A successful read can still leave no address, namely for null, and then there is
            // nothing to write.
            if (slot.has()) {
                EXPECT_EQ(text(*slot.get()), c.written) << c.name;
            }
        } else {
            EXPECT_EQ(stack.getErrorString(), c.error) << c.name;
        }
    }
}

// A variant must hold a value of its kind, so null fails when it is read directly. In
// `readVariant` null is no failure, because no variant is created for it.
TEST(DeviceAddress, VariantsRefuseNull) {
    std::unique_ptr<DeviceAddress> variants[] = {std::make_unique<da::Basic>(), std::make_unique<da::Extended>(),
                                                 std::make_unique<da::Object>()};
    for (auto& v : variants) {
        // `typeid` applied to a reference of a polymorphic class yields the dynamic type, so a
        // failure message names the variant concerned.
        DeviceAddress& variant = *v;
        const fragtest::ReadResult r = fragtest::readValue(variant, Value());
        EXPECT_FALSE(r.ok) << typeid(variant).name();
        EXPECT_EQ(r.error, " : must not be null") << typeid(variant).name();
    }
    DeviceAddress plain;
    EXPECT_TRUE(fragtest::readValue(plain, Value()).ok);
    EXPECT_EQ(text(plain), "null");
}

TEST(DeviceAddress, BasicKeepsValueOnRefusedRead) {
    da::Basic a;
    a.setValue(-5);
    EXPECT_EQ(text(a), "-5");
    // 4294967295 is 2^32 - 1 and would turn into -1 if cut to 32 bits. The read must fail before
    // it touches the held -5.
    EXPECT_FALSE(fragtest::read(a, "4294967295").ok);
    EXPECT_EQ(a.getValue(), -5);
}

TEST(DeviceAddress, EqualityAndCopiesStayWithinAVariant) {
    da::Basic basic;
    da::Extended extended;
    DeviceAddress plain, otherPlain;
    EXPECT_FALSE(basic.equals(extended));
    EXPECT_FALSE(extended.equals(basic));
    EXPECT_TRUE(plain.equals(otherPlain));
    EXPECT_TRUE(plain.equals(basic));   // the plain address equals anything
    EXPECT_FALSE(basic.equals(plain));  // a variant only its own kind

    da::Basic other;
    other.setValue(7);
    EXPECT_FALSE(basic.equals(other));
    // Assigning from another variant is a silent no-op, so a caller gets no sign that the value
    // was not taken.
    basic.assign(extended);  // another variant: nothing copied
    EXPECT_EQ(basic.getValue(), 0);
    basic = other;
    EXPECT_TRUE(basic.equals(other));

    da::Object object;
    ASSERT_TRUE(fragtest::read(object, R"({"subnet":3,"node":[1,2]})").ok);
    std::unique_ptr<tesk::base::JsonSchema> copy(object.clone());
    EXPECT_EQ(kindOf(dynamic_cast<DeviceAddress*>(copy.get())), Object);
    EXPECT_TRUE(copy->equals(object));
    // The original changes after cloning; the clone must still write the 3, which shows that it
    // holds its own value.
    object.getValue()["subnet"] = Value(4);
    EXPECT_FALSE(copy->equals(object));
    EXPECT_EQ(text(*copy), R"({"subnet":3,"node":[1,2]})");
}

// A datapoint address takes null, an integer or an object; anything else is logged and the
// previous address stays. The read never fails.
struct DpCase {
    const char* name;
    const char* source;
    // For an ignored source this is "7", the value held before.
    const char* held;  // after reading into an address that held 7
    // `getInteger` gives -1 when no integer is held, so -1 alone does not tell whether one is
    // there; `isInteger` does.
    int64_t integer;
    int warnings;
};

const DpCase dpCases[] = {
    {"integer", "12", "12", 12, 0},
    {"object", R"({"a":1})", R"({"a":1})", -1, 0},
    {"null", "null", "null", -1, 0},
    {"text_is_ignored", R"("abc")", "7", 7, 1},
    {"number_is_ignored", "1.5", "7", 7, 1},
    {"array_is_ignored", "[1]", "7", 7, 1},
    {"boolean_is_ignored", "false", "7", 7, 1},
};

TEST(DpAddress, ReadTakesOnlyNullIntegerOrObject) {
    for (const DpCase& c : dpCases) {
        DpAddress a;
        a = 7;
        const Value source = parse(c.source);
        // Declared outside the lambda, so the result outlives the captured section and can be
        // checked after it.
        fragtest::ReadResult r{};
        const std::string log =
            fragtest::logOf(tesk::base::Logger::WARN, [&] { r = fragtest::readValue(a, source); });
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(text(a), c.held) << c.name;
        EXPECT_EQ(a.getInteger(), c.integer) << c.name;
        // Counted, not just searched for, so a duplicate warning fails as well as a missing one.
        EXPECT_EQ(fragtest::countOf(log, "[DpAddress::operator =] not an integer, object or null: "), c.warnings)
            << c.name << log;
    }
}

// An array is not accepted, so its content ends up in the warning. The password sits in an object
// inside the array, so masking has to reach nested members. The value is assigned directly here,
// which shows that the warning does not depend on a read.
TEST(DpAddress, WarningMasksSecrets) {
    DpAddress a;
    const std::string log = fragtest::logOf(tesk::base::Logger::WARN, [&] {
        a = parse(R"([{"password":"hunter2"}])");
    });
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_NE(log.find("***"), std::string::npos) << log;
}

// The order of members does not count here: `x` before `y` equals `y` before `x`. Assigning an
// integer replaces the object entirely, and copying takes over the kind along with the value.
TEST(DpAddress, EqualityIsJsonEquality) {
    DpAddress a, b;
    a = parse(R"({"x":1,"y":2})");
    b = parse(R"({"y":2,"x":1})");
    EXPECT_TRUE(a.equals(b));
    EXPECT_TRUE(a.isObject());
    b = 3;
    EXPECT_FALSE(a.equals(b));
    a = b;
    EXPECT_TRUE(a.isInteger());
    EXPECT_TRUE(a.equals(b));
}

}  // namespace
