/*
 * Pins down how Value stores its kinds, what happens when it is read or changed as another kind,
 * and how it is copied, ordered and printed. Many checks run one access inside logOf, so that the
 * result and the log line are seen together. The tests share one rule: a const view leaves the
 * value alone and returns a neutral result, while a non-const view switches the value to the
 * requested kind, with a warning unless it was null. Whole trees come from parse(), which goes
 * through Converter.
 */
#include "tesk/json/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Converter.h"

using tesk::base::Buffer;
using tesk::base::Logger;
using tesk::json::JsonType;
using tesk::json::Value;
using tesk::testing::countOf;
using tesk::testing::logOf;
using namespace tesk::json;

namespace {

// Uses EXPECT because ASSERT can only return from a void function. After a failed conversion the
// caller goes on with whatever v holds.
Value parse(const std::string& text) {
    Value v;
    EXPECT_TRUE(Converter().convertToJson(text, v)) << text;
    return v;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(ValueKinds, ConstructionGivesKindAndEmptyPayload) {
    struct Case {
        const char* name;
        Value value;
        JsonType type;
        const char* text;
    };
    // An empty number prints as 0.0 and an empty integer as 0, so the text shows the kind as well.
    // The largest uint64 has all bits set, which reads as -1 in the signed storage, while
    // 4294967295 from an unsigned int fits and keeps its value. The cast on nullptr selects the
    // const char* constructor.
    const Case cases[] = {
        {"default", Value(), JT_Null, "null"},
        {"kind boolean", Value(JT_Boolean), JT_Boolean, "false"},
        {"kind integer", Value(JT_Integer), JT_Integer, "0"},
        {"kind number", Value(JT_Number), JT_Number, "0.0"},
        {"kind string", Value(JT_String), JT_String, "\"\""},
        {"kind array", Value(JT_Array), JT_Array, "[]"},
        {"kind object", Value(JT_Object), JT_Object, "{}"},
        {"kind buffer", Value(JT_Buffer), JT_Buffer, "\"\""},
        {"bool", Value(true), JT_Boolean, "true"},
        {"signed char sign-extended", Value(static_cast<signed char>(-5)), JT_Integer, "-5"},
        {"unsigned char is an integer", Value(static_cast<unsigned char>(200)), JT_Integer, "200"},
        {"unsigned int zero-extended", Value(4294967295u), JT_Integer, "4294967295"},
        {"uint64 keeps the bit pattern", Value(std::numeric_limits<uint64_t>::max()), JT_Integer, "-1"},
        {"float widened exactly", Value(0.5f), JT_Number, "0.5"},
        {"null C string is empty", Value(static_cast<const char*>(nullptr)), JT_String, "\"\""},
        {"string", Value(std::string("x")), JT_String, "\"x\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.getType(), c.type) << c.name;
        EXPECT_EQ(c.value.stringify(), c.text) << c.name;
    }
    // The constructor keeps the float's exact value, 0.10000000149..., and not the double 0.1.
    // setValue(float) behaves differently, as the setter test shows.
    EXPECT_EQ(Value(0.1f).asDouble(), static_cast<double>(0.1f));
}

TEST(ValueKinds, UndefinedKindIsKeptWithoutPayload) {
    std::string log = logOf(Logger::ERROR, [] {
        // 9 is no enumerator of JsonType; the value keeps it as its kind but has nothing to store
        // for it.
        Value odd(static_cast<JsonType>(9));
        EXPECT_EQ(odd.getType(), static_cast<JsonType>(9));
        EXPECT_STREQ(Value::typeName(odd.getType()), "(undefined)");
        EXPECT_EQ(odd.stringify(), "undefined");
        Value copy(odd);
        // The copy has the same kind, yet a value of unknown kind equals nothing, not even its own
        // copy, and is not ordered before it either.
        EXPECT_FALSE(odd == copy);
        EXPECT_FALSE(odd < copy);
    });
    // Exactly one line: neither stringify() nor the copy constructor may report the kind through
    // _initVariant again.
    EXPECT_EQ(countOf(log, "[json::_initVariant] unhandled enum 9"), 1);
    EXPECT_EQ(countOf(log, "[Value::operator==] unhandled enum 9"), 1);
}

TEST(ValueSetters, SwitchKindSilentlyAndStore) {
    std::string log = logOf(Logger::WARN, [] {
        Value v(JT_Object);
        v["a"] = 1;
        v.setValue(std::string("text"));
        EXPECT_EQ(v.stringify(), "\"text\"");
        // asString() returns a reference into v, so source and target are the same string. A
        // setValue that cleared the old content first would lose the text.
        v.setValue(v.asString());  // its own string changes nothing
        EXPECT_EQ(v.asString(), "text");
        // In C++ a pointer converts to bool more readily than to std::string. Without an overload
        // for C strings this call would store true.
        v.setValue("c");  // a C string is text, not a boolean
        EXPECT_TRUE(v.isString());
        v.setValue(static_cast<unsigned char>(7));
        EXPECT_TRUE(v.isInteger());
        v.setValue(2.5);
        EXPECT_EQ(v.stringify(), "2.5");
        // "%.7g" turns 0.1f into the text 0.1, and reading that gives exactly the double 0.1,
        // which the constructor does not.
        v.setValue(0.1f);  // rounded through its "%.7g" text
        EXPECT_EQ(v.asDouble(), 0.1);
        v.setValue(true);
        EXPECT_EQ(v.stringify(), "true");
    });
    // Covers all the switches above, including the one that drops an object with a member: setters
    // change the kind without a warning, unlike the non-const views.
    EXPECT_EQ(log, "");
}

TEST(ValueSetters, Uint64AboveInt64WarnsAndKeepsBits) {
    Value v;
    std::string log = logOf(Logger::WARN, [&] { v.setValue(std::numeric_limits<uint64_t>::max()); });
    EXPECT_NE(log.find("[json] value too big: 18446744073709551615 (limit 9223372036854775807)"), std::string::npos);

    log = logOf(Logger::WARN, [&] { EXPECT_EQ(v.asInt64(), -1); });
    EXPECT_EQ(log, "");
    // The bits are unchanged, so the unsigned read returns the original number. It still logs two
    // lines, because what is stored is -1: one for leaving the target's range and one for reading
    // a negative value as unsigned.
    log = logOf(Logger::WARN, [&] { EXPECT_EQ(v.asUint64(), std::numeric_limits<uint64_t>::max()); });
    EXPECT_EQ(countOf(log, "[json] numeric negative overflow: -1"), 1);
    EXPECT_EQ(countOf(log, "[json] accessing negative value as unsigned: -1"), 1);

    // The limit itself still fits into int64, so the warning starts one above it.
    log = logOf(Logger::WARN, [&] { v.setValue(static_cast<uint64_t>(9223372036854775807ULL)); });
    EXPECT_EQ(log, "");
}

TEST(ValueReads, IntegralReads) {
    using Read = std::function<long double(const Value&)>;
    // With the 64-bit mantissa of the x86 long double, every int64 and uint64 value is held
    // exactly, so one return type serves all eight reads.
    const Read i8 = [](const Value& v) { return v.asInt8(); };
    const Read u8 = [](const Value& v) { return v.asUint8(); };
    const Read i16 = [](const Value& v) { return v.asInt16(); };
    const Read u16 = [](const Value& v) { return v.asUint16(); };
    const Read i32 = [](const Value& v) { return v.asInt32(); };
    const Read u32 = [](const Value& v) { return v.asUint32(); };
    const Read i64 = [](const Value& v) { return v.asInt64(); };
    const Read u64 = [](const Value& v) { return v.asUint64(); };
    struct Case {
        const char* name;
        Value value;
        Read read;
        long double expected;
        // The number of entries must match the number of log lines exactly, but each entry only
        // has to be a part of the log.
        std::vector<std::string> warnings;
    };
    // Integers outside the target's range keep their low bits: 300 = 256 + 44 gives 44 as int8,
    // -129 gives 127, and 2^32 gives 0 as uint32. Values above the range log the overflow line and
    // values below it the negative one; an unsigned target adds a line of its own for a negative
    // value.
    const std::string overflow = "[json] numeric overflow: ";
    const std::string negative = "[json] numeric negative overflow: ";
    const std::string unsignedNeg = "[json] accessing negative value as unsigned: ";
    // Numbers follow another rule than integers: they are cut toward zero and then held at the
    // nearest limit, so 300.7 as uint8 is 255 and not 44, and NaN gives 0. Each of these reads
    // warns, even if the result fits, as for -2^63 as int64. The case 2^63 is delicate because the
    // int64 maximum, converted to double, rounds up to exactly 2^63; a plain "greater than" check
    // would let it through.
    const std::string number = "[json] accessing number as integral: ";
    const Case cases[] = {
        {"null is 0 silently", Value(), i32, 0, {}},
        {"true is 1", Value(true), u8, 1, {}},
        {"in range", Value(-128), i8, -128, {}},
        {"300 as int8 keeps the low bits", Value(300), i8, 44, {overflow + "300"}},
        {"-1 as uint16 logs both negative lines", Value(-1), u16, 65535, {negative + "-1", unsignedNeg + "-1"}},
        {"-129 as int8", Value(-129), i8, 127, {negative + "-129"}},
        {"int64 never warns", Value(std::numeric_limits<int64_t>::min()), i64, -9223372036854775807.0L - 1, {}},
        {"uint32 max fits", Value(4294967295LL), u32, 4294967295.0L, {}},
        {"2^32 as uint32", Value(4294967296LL), u32, 0, {overflow + "4294967296"}},
        {"2.9 truncated", Value(2.9), i32, 2, {number + "2.900000"}},
        {"-2.9 truncated toward zero", Value(-2.9), i32, -2, {number + "-2.900000"}},
        // Numbers outside the target's range are clamped.
        {"1e20 as int64 clamps", Value(1e20), i64, 9223372036854775807.0L, {number}},
        {"-1e20 as int64 clamps", Value(-1e20), i64, -9223372036854775807.0L - 1, {number}},
        {"1e20 as uint64 clamps", Value(1e20), u64, 18446744073709551615.0L, {number}},
        {"2^63 as int64 clamps", Value(9223372036854775808.0), i64, 9223372036854775807.0L, {number}},
        {"-2^63 as int64 fits", Value(-9223372036854775808.0), i64, -9223372036854775807.0L - 1, {number}},
        {"300.7 as uint8 clamps", Value(300.7), u8, 255, {number}},
        {"-5.5 as uint8 clamps to 0", Value(-5.5), u8, 0, {number}},
        {"-0.5 as uint32 is 0", Value(-0.5), u32, 0, {number}},
        {"-1e9 as int16 clamps", Value(-1e9), i16, -32768, {number}},
        {"+inf as int32 clamps", Value(kInf), i32, 2147483647, {number}},
        {"-inf as uint16 clamps", Value(-kInf), u16, 0, {number}},
        {"NaN is 0", Value(kNaN), i64, 0, {number}},
        {"string is 0", Value("12"), i32, 0, {"[json] accessing JT_String as integral"}},
        {"object is 0", Value(JT_Object), u64, 0, {"[json] accessing JT_Object as integral"}},
    };
    for (const Case& c : cases) {
        long double got = 0;
        std::string log = logOf(Logger::WARN, [&] { got = c.read(c.value); });
        EXPECT_EQ(got, c.expected) << c.name;
        // Each warning ends with one line break, so this also proves that a case without expected
        // warnings logs nothing at all.
        EXPECT_EQ(countOf(log, "\n"), static_cast<int>(c.warnings.size())) << c.name << ": " << log;
        for (const std::string& w : c.warnings) EXPECT_NE(log.find(w), std::string::npos) << c.name << ": " << log;
    }
}

TEST(ValueReads, FloatingAndBooleanReads) {
    struct Case {
        const char* name;
        Value value;
        double asDouble;
        bool asBool;
        bool warns;
    };
    // Null, integer 0 and both zeros of a number read as false. A string, array or buffer reads as
    // true without a look at its content, which is why the text "false" and an empty array are
    // true.
    const Case cases[] = {
        {"null", Value(), 0.0, false, false},
        {"true", Value(true), 1.0, true, false},
        {"integer", Value(-3), -3.0, true, false},
        {"zero integer", Value(0), 0.0, false, false},
        {"number", Value(0.25), 0.25, true, false},
        {"zero number", Value(-0.0), 0.0, false, false},
        {"string \"false\" is true", Value("false"), 0.0, true, true},
        {"empty array is true", Value(JT_Array), 0.0, true, true},
        {"buffer is true", Value(JT_Buffer), 0.0, true, true},
    };
    for (const Case& c : cases) {
        std::string log = logOf(Logger::WARN, [&] {
            EXPECT_EQ(c.value.asDouble(), c.asDouble) << c.name;
            EXPECT_EQ(c.value.asBool(), c.asBool) << c.name;
        });
        // Both reads write into the same log, but only the text "as number" is searched for; other
        // lines do not count here.
        EXPECT_EQ(log.find("as number") != std::string::npos, c.warns) << c.name << ": " << log;
    }
    // NaN is not equal to 0 and therefore reads as true.
    EXPECT_TRUE(Value(kNaN).asBool());
    // 1e300 is far above the float maximum of about 3.4e38. The result is infinity and not the
    // largest float, unlike the integral reads, which clamp.
    EXPECT_EQ(Value(1e300).asFloat(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Value(-1e300).asFloat(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(Value(0.1).asFloat(), 0.1f);
}

TEST(ValueViews, NonConstAccessorsSwitchKindWithWarning) {
    struct Case {
        const char* name;
        Value start;
        std::function<void(Value&)> access;
        JsonType after;
        const char* warning;  // nullptr: none
    };
    // Null counts as not yet typed and takes on the requested kind silently. For v["a"]["b"] on a
    // string only the outer switch warns: the new member "a" starts as null and becomes an object
    // without a line, so one warning is expected and not two.
    const Case cases[] = {
        {"asString on null", Value(), [](Value& v) { v.asString() = "s"; }, JT_String, nullptr},
        {"asString on integer", Value(5), [](Value& v) { v.asString(); }, JT_String,
         "[json] switching type JT_Integer -> JT_String"},
        {"asBuffer on string", Value("01"), [](Value& v) { v.asBuffer(); }, JT_Buffer,
         "[json] switching type JT_String -> JT_Buffer"},
        {"getArray on object", Value(JT_Object), [](Value& v) { v.getArray(); }, JT_Array,
         "[json] switching type JT_Object -> JT_Array"},
        {"getPropertyMap on bool", Value(true), [](Value& v) { v.getPropertyMap(); }, JT_Object,
         "[json] [getPropertyMap] switching type JT_Boolean -> JT_Object"},
        {"member on string", Value("x"), [](Value& v) { v["a"]["b"] = 1; }, JT_Object,
         "[json] switching type JT_String -> JT_Object"},
        {"member on null", Value(), [](Value& v) { v["a"]["b"] = 1; }, JT_Object, nullptr},
        {"element on number", Value(1.5), [](Value& v) { v[0u] = 1; }, JT_Array,
         "[json] switching type JT_Number -> JT_Array"},
        {"append on integer", Value(1), [](Value& v) { v.append(Value(2)); }, JT_Array,
         "[json] [append] switching type JT_Integer -> JT_Array"},
        {"resize on string", Value("x"), [](Value& v) { v.resize(2); }, JT_Array,
         "[json] [resize] switching type JT_String -> JT_Array"},
        {"append on array", Value(JT_Array), [](Value& v) { v.append(Value(2)); }, JT_Array, nullptr},
    };
    for (const Case& c : cases) {
        // The accessors change the value, so each case works on a copy of its start value.
        Value v = c.start;
        std::string log = logOf(Logger::WARN, [&] { c.access(v); });
        EXPECT_EQ(v.getType(), c.after) << c.name;
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << c.name << ": " << log;
            EXPECT_EQ(countOf(log, "\n"), 1) << c.name << ": " << log;
        } else {
            EXPECT_EQ(log, "") << c.name;
        }
    }
    Value nested;
    nested["a"]["b"] = 1;
    EXPECT_EQ(nested.stringify(), "{\"a\":{\"b\":1}}");
}

TEST(ValueViews, ConstAccessorsWarnAndReturnNeutralValues) {
    struct Case {
        const char* name;
        Value value;
        // The member and element cases compare addresses, because only the shared Value::nullValue
        // proves that nothing was found; a member that really holds null would look the same when
        // printed.
        std::function<bool(const Value&)> access;  // true when the neutral result came back
        const char* warning;
        Logger::Level level;
    };
    // The warnings for a wrong kind quote the value itself, so the text of a member named password
    // appears there as ***. A missing member in an object is an ordinary result and logs at DEBUG
    // only, while an index past the end of an array warns.
    const Case cases[] = {
        {"asString of integer", Value(5), [](const Value& v) { return v.asString().empty(); },
         "[json] accessing JT_Integer as string", Logger::WARN},
        {"asBuffer of null", Value(), [](const Value& v) { return v.asBuffer().getSize() == 0; },
         "[json] accessing JT_Null as buffer", Logger::WARN},
        {"getArray of string", Value("x"), [](const Value& v) { return v.getArray().empty(); },
         "[json] accessing array of JT_String", Logger::WARN},
        {"getPropertyMap of array", Value(JT_Array), [](const Value& v) { return v.getPropertyMap().empty(); },
         "[json] accessing properties of JT_Array", Logger::WARN},
        {"member of null", Value(), [](const Value& v) { return &v["a"] == &Value::nullValue; },
         "[json] using JT_Null (null) like a JT_Object", Logger::WARN},
        {"member of integer", Value(7), [](const Value& v) { return &v["a"] == &Value::nullValue; },
         "[json] using JT_Integer (7) like a JT_Object", Logger::WARN},
        {"missing member logs at debug only", parse("{\"b\":1}"),
         [](const Value& v) { return &v["a"] == &Value::nullValue; }, "[json] no property a found in JT_Object",
         Logger::DEBUG},
        {"element of object", parse("{\"b\":1}"), [](const Value& v) { return &v[0u] == &Value::nullValue; },
         "[json] using JT_Object ({\"b\":1}) like a JT_Array", Logger::WARN},
        {"element of object shows no secret", parse("{\"password\":\"hunter2\"}"),
         [](const Value& v) { return &v[0u] == &Value::nullValue; },
         "[json] using JT_Object ({\"password\":\"***\"}) like a JT_Array", Logger::WARN},
        {"element past the end", parse("[1,2]"), [](const Value& v) { return &v[2u] == &Value::nullValue; },
         "[json] index 2 is out of bounds (array-size: 2)", Logger::WARN},
    };
    for (const Case& c : cases) {
        // Taken before the access, to show afterwards that a const read has not changed or
        // converted the value.
        const Value before = c.value;
        bool neutral = false;
        std::string log = logOf(c.level, [&] { neutral = c.access(c.value); });
        EXPECT_TRUE(neutral) << c.name;
        EXPECT_NE(log.find(c.warning), std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(c.value, before) << c.name;
        if (c.level == Logger::DEBUG) {
            // Repeats the access one step stricter: at WARN level a missing member must leave no
            // trace in the log.
            EXPECT_EQ(logOf(Logger::WARN, [&] { c.access(c.value); }), "") << c.name;
        }
    }
}

TEST(ValueArrays, EmptyEntries) {
    Value v(JT_Array);
    // Writing to index 3 of an empty array makes it four entries long. The skipped slots 0 to 2
    // stay null pointers instead of getting a Value of their own, so code that walks getArray()
    // must check each entry.
    v[3u] = true;
    EXPECT_EQ(v.getSize(), 4u);
    EXPECT_EQ(v.getArray()[0], nullptr);
    EXPECT_EQ(v.stringify(), "[null,null,null,true]");
    // The const reference selects the const operator[], which answers an empty slot with the
    // shared nullValue.
    const Value& cv = v;
    EXPECT_EQ(&cv[0u], &Value::nullValue);

    // Prints the same text as v, but here each null is a Value of its own. Writing an array with
    // empty slots and reading it back therefore gives an array that is not equal to the first.
    Value present = parse("[null,null,null,true]");
    EXPECT_NE(v, present);  // an empty entry never equals a present null

    Value copy(v);
    EXPECT_EQ(copy.getArray()[1], nullptr);
    EXPECT_EQ(copy, v);

    v.resize(6);
    EXPECT_EQ(v.stringify(), "[null,null,null,true,null,null]");
    // Shrinking drops the entries at the end, including the true at index 3.
    v.resize(1);
    EXPECT_EQ(v.stringify(), "[null]");
}

TEST(ValueArrays, Remove) {
    Value v = parse("[1,2,3]");
    // An index past the end simply returns false without a log line, and so does removal from null
    // below. Only a value of another kind, such as the object further down, draws a warning.
    std::string log = logOf(Logger::WARN, [&] { EXPECT_FALSE(v.remove(7)); });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(v.remove(1));
    EXPECT_EQ(v.stringify(), "[1,3]");

    Value n;
    log = logOf(Logger::WARN, [&] { EXPECT_FALSE(n.remove(0)); });
    EXPECT_EQ(log, "");
    Value o(JT_Object);
    log = logOf(Logger::WARN, [&] { EXPECT_FALSE(o.remove(0)); });
    EXPECT_NE(log.find("[json] [remove] not an array (found: JT_Object)"), std::string::npos);
}

TEST(ValueObjects, MembersKeepInsertionOrder) {
    Value v;
    v["b"] = 1;
    v["a"] = 2;
    v["b"] = 3;  // keeps its place
    EXPECT_EQ(v.stringify(), "{\"b\":3,\"a\":2}");

    EXPECT_FALSE(v.removeProperty("x"));
    EXPECT_EQ(v.stringify(), "{\"b\":3,\"a\":2}");
    EXPECT_TRUE(v.removeProperty("b"));
    // b lost its place when it was removed, so setting it again appends it behind a. Overwriting
    // it, as above, would have kept the place.
    v["b"] = 4;
    EXPECT_EQ(v.stringify(), "{\"a\":2,\"b\":4}");
    EXPECT_FALSE(Value(5).removeProperty("a"));

    EXPECT_TRUE(v.hasProperty("a"));
    EXPECT_FALSE(v.hasProperty("c"));
    EXPECT_FALSE(Value("a").hasProperty("a"));
    ASSERT_NE(v.getProperty("a"), nullptr);
    // getProperty() returns a pointer to the stored member and not to a copy, so the 9 is visible
    // through findProperty() as well.
    v.getProperty("a")->setValue(9);
    EXPECT_EQ(v.findProperty("a")->asInt32(), 9);
    EXPECT_EQ(Value().findProperty("a"), nullptr);
    EXPECT_EQ(v.getSize(), 2u);
    EXPECT_FALSE(v.isEmpty());
    EXPECT_TRUE(Value(JT_Object).isEmpty());
    // Empty means without entries, so a scalar is empty even though it holds a value.
    EXPECT_TRUE(Value(5).isEmpty());
}

TEST(ValueObjects, GetPropertyAsString) {
    const Value v = parse(R"({"s":"text","n":5,"z":null,"o":{"a":[1]}})");
    struct Case {
        const char* key;
        const char* expected;
    };
    // A string comes back bare, without quotes, and other kinds as compact JSON. A member that is
    // present but null gives the text "null"; the default is used only when the name is missing or
    // the value is no object.
    const Case cases[] = {{"s", "text"}, {"n", "5"}, {"z", "null"}, {"o", "{\"a\":[1]}"}, {"missing", "dflt"}};
    for (const Case& c : cases) EXPECT_EQ(v.getPropertyAsString(c.key, "dflt"), c.expected) << c.key;
    EXPECT_EQ(v.getPropertyAsString("missing"), "");
    EXPECT_EQ(Value(3).getPropertyAsString("s", "d"), "d");
}

TEST(ValueCopies, DeepCopyAssignmentAndSwap) {
    Value a = parse(R"({"x":[1,{"y":"z"}],"b":"01 02"})");
    Value b = a;
    // Changes a node three levels down: a copy that shared any inner node with a would alter a
    // too.
    b["x"][1u]["y"] = "changed";
    EXPECT_EQ(a["x"][1u]["y"].asString(), "z");

    b = a;  // same kind: assigned in place
    EXPECT_EQ(b, a);
    b = Value(3);
    EXPECT_EQ(b.stringify(), "3");

    // Assigning a part of the value's own tree to it.
    Value tree = parse(R"({"inner":{"k":[1,2]}})");
    // The source lives inside the tree that the assignment replaces, so it has to be secured
    // before the old content is freed. The move below has the same problem.
    tree = tree["inner"];
    EXPECT_EQ(tree.stringify(), "{\"k\":[1,2]}");
    tree = std::move(tree["k"]);
    EXPECT_EQ(tree.stringify(), "[1,2]");
    // The argument is the array that is being extended. The new element must be a copy of the
    // state before the call, [1,2], and must not contain itself.
    tree.append(tree);
    EXPECT_EQ(tree.stringify(), "[1,2,[1,2]]");
    const Value& self = tree;
    tree = self;
    EXPECT_EQ(tree.stringify(), "[1,2,[1,2]]");
    Value keys = parse(R"(["k"])");
    // Using a name on an array turns it into an object and frees the array together with the
    // string that serves as the key, so the key must be saved first. Running at ERROR level keeps
    // the expected warning about the switch out of the output.
    logOf(Logger::ERROR, [&] { keys[keys[0u].asString()] = 1; });  // the key lives in the array
    EXPECT_EQ(keys.stringify(), R"({"k":1})");
    Value text("t");
    text.setValue(text.asString());
    // The value is both target and argument: it becomes an array, which drops its string, and the
    // new element must still hold "t".
    text.append(text);
    EXPECT_EQ(text.stringify(), R"(["t"])");

    Value s("text");
    Value o = parse("{\"a\":1}");
    // Swaps values of different kinds, so the kind has to travel with the content.
    s.swap(o);
    EXPECT_EQ(s.stringify(), "{\"a\":1}");
    EXPECT_EQ(o.stringify(), "\"text\"");
    s.swap(s);
    EXPECT_EQ(s.stringify(), "{\"a\":1}");

    Value moved(std::move(s));
    // A moved-from Value is null, which is more than the language asks of a moved-from object; it
    // can be used again right away.
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(moved.stringify(), "{\"a\":1}");
}

TEST(ValueCompare, EqualityAndOrder) {
    struct Case {
        const char* name;
        Value a, b;
        bool equal;
        bool less;  // a < b
    };
    auto buf = [](std::initializer_list<unsigned char> l) {
        std::vector<unsigned char> v(l);
        return Value(Buffer(v.data(), static_cast<unsigned int>(v.size())));
    };
    // Kind comes before content, so 1 is less than 1.0. Arrays, objects and buffers compare their
    // size next: [9] comes before [1,1]. Objects of equal size go by their keys in sorted order:
    // {"a":9,"b":5} and {"c":1,"a":9} agree on a, then b is less than c. String bytes count as
    // unsigned, so z, 7A, comes before a text starting with C3.
    const Case cases[] = {
        {"member order does not matter", parse(R"({"a":1,"b":2})"), parse(R"({"b":2,"a":1})"), true, false},
        {"integer 1 and number 1.0 differ, by kind", Value(1), Value(1.0), false, true},
        {"two NaNs are equal", Value(kNaN), Value(kNaN), true, false},
        {"infinities of one sign are equal", Value(kInf), Value(kInf), true, false},
        {"-0.0 equals 0.0", Value(-0.0), Value(0.0), true, false},
        {"null first", Value(), Value(false), false, true},
        {"false before true", Value(false), Value(true), false, true},
        {"integers signed", Value(-5), Value(3), false, true},
        {"strings byte-wise, prefix first", Value("ab"), Value("abc"), false, true},
        {"strings byte-wise, high bytes last", Value("z"), Value("\xC3\xA9"), false, true},
        {"shorter array first", parse("[9]"), parse("[1,1]"), false, true},
        {"arrays by first difference", parse("[1,2,9]"), parse("[1,3,0]"), false, true},
        {"fewer members first", parse(R"({"z":1})"), parse(R"({"a":1,"b":1})"), false, true},
        {"smaller key decides", parse(R"({"a":9,"b":5})"), parse(R"({"c":1,"a":9})"), false, true},
        {"equal keys: values decide", parse(R"({"a":1,"b":2})"), parse(R"({"b":3,"a":1})"), false, true},
        {"nested objects", parse(R"({"o":{"x":[1,{"y":null}]}})"), parse(R"({"o":{"x":[1,{"y":null}]}})"), true,
         false},
        {"buffers: shorter first", buf({9}), buf({0, 0}), false, true},
        {"buffers equal", buf({1, 0xAB}), buf({1, 0xAB}), true, false},
        {"string is not its buffer", Value("01"), buf({1}), false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.name;
        EXPECT_EQ(c.a < c.b, c.less) << c.name;
        // At most one of a < b and b < a may hold; sorting and ordered containers depend on it.
        EXPECT_FALSE(c.b < c.a && c.less) << c.name;
        // Equality and order must agree, so an equal pair is not less in either direction. This
        // matters for NaN and for -0.0, which are equal here although their bits or the usual ==
        // may say otherwise.
        if (c.equal) {
            EXPECT_FALSE(c.b < c.a) << c.name;
        }
    }
    // The kinds match here, so the contents decide: NaN is not less than a number, nor a number
    // less than NaN.
    EXPECT_FALSE(Value(kNaN) < Value(1.0));
    EXPECT_FALSE(Value(1.0) < Value(kNaN));

    // Works on pointers: two null pointers are equal, a null and a value are not, and otherwise
    // the values themselves are compared.
    EXPECT_TRUE(equalsOptional(nullptr, nullptr));
    Value one(1), other(1);
    EXPECT_FALSE(equalsOptional(&one, nullptr));
    EXPECT_TRUE(equalsOptional(&one, &other));
    Value* owned = new Value(2);
    // Frees the value and sets the caller's pointer to null. The second call below therefore gets
    // a null pointer and must do nothing.
    deleteValue(owned);
    EXPECT_EQ(owned, nullptr);
    deleteValue(owned);
}

TEST(ValueBuffers, ConvertToBuffer) {
    struct Case {
        const char* name;
        Value value;
        const char* text;
    };
    // Hex digits are taken in pairs and other characters are skipped, so "01 ab:FF" gives three
    // bytes. In "A1B" the B has no partner and is lost. Without a digit, or from a kind that is
    // not a string, the result is an empty buffer and not an error. A buffer prints as upper-case
    // pairs with blanks between them.
    const Case cases[] = {
        {"hex text of either case", Value("01 ab:FF"), "\"01 AB FF\""},
        {"odd last digit dropped", Value("A1B"), "\"A1\""},
        {"no digits", Value("xyz"), "\"\""},
        {"integer", Value(5), "\"\""},
        {"object", parse("{\"a\":1}"), "\"\""},
    };
    for (const Case& c : cases) {
        Value v = c.value;
        v.convertToBuffer();
        EXPECT_TRUE(v.isBuffer()) << c.name;
        EXPECT_EQ(v.stringify(), c.text) << c.name;
    }
    Value b("0102");
    b.convertToBuffer();
    // Converting twice must be harmless: reading the two bytes as hex text again would destroy
    // them.
    b.convertToBuffer();  // a buffer stays as it is
    EXPECT_EQ(b.stringify(), "\"01 02\"");
    EXPECT_EQ(b.asBuffer().getSize(), 2u);
    // A null source with a length gives a buffer of that many zero bytes.
    b.setValue(Buffer(nullptr, 3));
    EXPECT_EQ(b.stringify(), "\"00 00 00\"");
}
