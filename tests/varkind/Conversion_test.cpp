/*
 * Checks the conversion of raw bytes to JSON and back through a TypeManager, by comparing exact
 * texts and bytes. Most tests feed tables of cases through the fixture's two helpers, which turn
 * hex text into a buffer, convert it and give back text. A fixture is built anew for each test, so
 * options set on its manager end with that test, while the log level is shared by the process and
 * has to be put back. Later tests compare two routes to the same result: type text against type
 * id, and direct conversion of a flat structure against the traced walk.
 */
#include <gtest/gtest.h>

#include "VarkindTest.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"
#include "varkind/BaseConverter.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"

using namespace tesk::varkind;
using tesk::base::BigEndian;
using tesk::base::Buffer;
using tesk::base::Logger;
using tesk::varkind::testing::bytes;
using tesk::varkind::testing::countOf;
using tesk::varkind::testing::fixtureBase;
using tesk::varkind::testing::hex;
using tesk::varkind::testing::logOf;
using tesk::varkind::testing::TempResources;
namespace json = tesk::json;

namespace {

// A text that does not parse fails the test but does not stop it; the caller then goes on with
// whatever the value holds.
json::Value parse(const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::Converter().convertToJson(text, v)) << text;
    return v;
}

// Builds the id of a standard type: the prefix is stripped from the name, and the last part of the
// id stays empty.
TypeId stdNv(const std::string& name) { return TypeId(RT_Nv, TypeId::stripPrefix(name), ""); }

// Gives each test a manager on the fixture files and keeps the log at ERROR meanwhile. The former
// level is kept in quiet and restored by the destructor, which also runs when an ASSERT leaves the
// test early.
class Conversion : public ::testing::Test {
protected:
    Conversion() : tm("LON") {
        tm.setBaseDir(fixtureBase());
        quiet = Logger::_logLevel.load();
        Logger::_logLevel.store(Logger::ERROR);
    }
    ~Conversion() override { Logger::_logLevel.store(quiet); }

    // Expects the conversion to succeed and returns the value as compact text, so comparisons also
    // cover member order and the difference between 25 and 25.0. The exception report is requested
    // on each call, but handed on only if the caller asks for it.
    std::string toJson(const TypeId& id, const std::string& raw, std::string* exceptions = nullptr) {
        json::Value out, ex;
        EXPECT_TRUE(tm.rawToJson(id, bytes(raw), out, &ex)) << id.toString() << " " << raw;
        if (exceptions) *exceptions = ex.stringify(0);
        return out.stringify(0);
    }
    // Hands back the bytes even when the conversion fails, so that a test can also pin down what
    // had been written up to the failing member.
    bool toRaw(const TypeId& id, const std::string& text, std::string& raw) {
        Buffer b;
        const bool ok = tm.jsonToRaw(id, parse(text), b);
        raw = hex(b);
        return ok;
    }

    TypeManager tm;
    int32_t quiet;
};

}  // namespace

// Out-of-range and invalid values still convert: the call succeeds, the number is delivered, and
// the fault appears only in the exception report.
TEST_F(Conversion, RawToJsonShapes) {
    // The exceptions text is [] when there is nothing to report, a bare string for a single
    // number, and a list of field and type pairs for a structure.
    struct Case {
        const char* name;
        const char* type;
        const char* raw;
        const char* json;
        const char* exceptions;
    };
    // Worked numbers: 09 C4 is 2500 in steps of 0.01, so 25.0, and F6 3C is -2500. C8 is 200 in
    // steps of 0.5, so 100.0. The union bytes 00 0A read as value 10, as delay 1.0 and, by their
    // first byte alone, as group_number 0. B5 is 101 101 01 in bits: high 5, mid -3 because its
    // top bit is a sign, low 1. In the list, 07 D1 is 2001, and the path in its report counts
    // elements from zero.
    const Case cases[] = {
        {"scaled number", "SNVT_temp_p", "09 C4", "25.0", "[]"},
        {"invalid value of a single number", "SNVT_temp_p", "7F FF", "327.67", "\"invalid\""},
        {"below minimum", "SNVT_temp_p", "80 00", "-327.68", "\"below-min\""},
        {"structure", "SNVT_switch", "C8 01", "{\"value\":100.0,\"state\":1}", "[]"},
        {"above maximum in a structure", "SNVT_switch", "CA 01", "{\"value\":101.0,\"state\":1}",
         "[{\"field\":\"value\",\"type\":\"above-max\"}]"},
        {"union shows every member from its first byte", "SNVT_switch_2", "04 C8 00 0A",
         "{\"function\":\"SET_DELAY\",\"setting\":100.0,\"setting_value\":{\"value\":10,\"change\":0,\"delay\":1.0,"
         "\"group_number\":0}}",
         "[]"},
        {"text by format", "SNVT_str_asc", "48 69 00 41 41 41 41 41", "{\"ascii\":\"Hi\"}", "[]"},
        {"char_set makes the following text UTF-16", "SNVT_str_int", "00 41 00 42 00 00 00 00 00",
         "{\"char_set\":0,\"unicode\":\"AB\"}", "[]"},
        {"enumeration name", "SNVT_occupancy", "02", "\"OC_BYPASS\"", "[]"},
        {"enumeration minus one has a name", "SNVT_occupancy", "FF", "\"OC_NUL\"", "[]"},
        {"enumeration without a name", "SNVT_occupancy", "07", "\"7\"", "[]"},
        {"float", "SNVT_flow_f", "42 C8 00 00", "100.0", "[]"},
        {"bit fields share a byte, signed field sign-extended", "SNVT_bits", "B5 07",
         "{\"high\":5,\"mid\":-3,\"low\":1,\"count\":7}", "[]"},
        {"references under their names", "SNVT_temp_pair", "09 C4 F6 3C", "{\"inside\":25.0,\"outside\":-25.0}", "[]"},
        {"array of structures with an exception path", "SNVT_list", "01 00 0A 02 07 D1 03 00 00",
         "{\"list\":[{\"id\":1,\"value\":10},{\"id\":2,\"value\":2001},{\"id\":3,\"value\":0}]}",
         "[{\"field\":\"list[1]/value\",\"type\":\"above-max\"}]"},
        {"arrays of references", "SNVT_temps", "09 C4 F6 3C C8 01 02 00",
         "{\"t\":[25.0,-25.0],\"s\":[{\"value\":100.0,\"state\":1},{\"value\":1.0,\"state\":0}]}", "[]"},
        {"short raw value reads zeros", "SNVT_switch", "C8", "{\"value\":100.0,\"state\":0}", "[]"},
    };
    for (const Case& c : cases) {
        std::string ex;
        // The call fills ex, which the next line compares, so the two checks must stay in this
        // order.
        EXPECT_EQ(toJson(stdNv(c.type), c.raw, &ex), c.json) << c.name;
        EXPECT_EQ(ex, c.exceptions) << c.name;
    }
}

// Covers types found outside the standard network variables. 00 64 is 100 in steps of 0.1, so
// 10.0; the second type is named by a full path, which toTypeId turns into an id.
TEST_F(Conversion, CpAndManufacturerTypes) {
    EXPECT_EQ(toJson(TypeId(RT_Cp, "maxSendTime", ""), "00 64"), "10.0");
    json::Value out;
    const TypeId reading = tm.toTypeId("/~/type/dp/LON/8000120000000000-3/UNVTreading");
    // The exception report may be left out; the conversion itself does not depend on it.
    ASSERT_TRUE(tm.rawToJson(reading, bytes("09 C4 01"), out));
    EXPECT_EQ(out.stringify(0), "{\"temp\":25.0,\"mode\":\"MODE_HEAT\"}");
}

TEST_F(Conversion, UnionAsHex) {
    // Bit 1 shows the union as one hex string instead of its members.
    tm.setUnionModeBits(1);
    EXPECT_EQ(toJson(stdNv("SNVT_switch_2"), "04 C8 00 0A"),
              "{\"function\":\"SET_DELAY\",\"setting\":100.0,\"setting_value\":\"00 0A\"}");
    // With bits 1 and 2 both set, reading gives the members again, so bit 2 prevails over the hex
    // form here.
    tm.setUnionModeBits(3);
    EXPECT_NE(toJson(stdNv("SNVT_switch_2"), "04 C8 00 0A").find("\"delay\":1.0"), std::string::npos);
}

// The type is a count byte, ten data bytes and a tail byte. The option decides whether the data
// takes its declared ten bytes or just as many as the count says, which moves the place of the
// tail.
TEST_F(Conversion, DynamicArrays) {
    const TypeId dyn = stdNv("SNVT_dyn_bytes");
    // Without the option the count has no effect on the layout: all ten data bytes are shown, and
    // the byte 05 belongs to the data, not to the tail.
    EXPECT_EQ(toJson(dyn, "03 0A 0B 0C 05 00 00 00 00 00 00 00"),
              "{\"count\":3,\"data\":\"0A 0B 0C 05 00 00 00 00 00 00\",\"tail\":0}");
    tm.setUseDynamicArrays(true);
    // Now the count of 3 ends the data after 0C, so the next byte, 05, is the tail.
    EXPECT_EQ(toJson(dyn, "03 0A 0B 0C 05"), "{\"count\":3,\"data\":\"0A 0B 0C\",\"tail\":5}");
    // No elements is a value too.
    EXPECT_EQ(toJson(dyn, "00 07"), "{\"count\":0,\"data\":\"\",\"tail\":7}");
    // A count beyond the declared size walks the declared elements only.
    EXPECT_EQ(toJson(dyn, "C8 01 02 03 04 05 06 07 08 09 0A 0B"),
              "{\"count\":200,\"data\":\"01 02 03 04 05 06 07 08 09 0A\",\"tail\":11}");

    std::string raw;
    // When writing, the count follows from the data and not from the JSON: count is given as 0,
    // yet three bytes of data make it 03.
    EXPECT_TRUE(toRaw(dyn, "{\"count\":0,\"data\":\"01 02 03\",\"tail\":9}", raw));
    EXPECT_EQ(raw, "03 01 02 03 09");
    // Twelve bytes of data are cut to the declared ten, and the count is written as 0A to match
    // what was kept.
    EXPECT_TRUE(toRaw(dyn, "{\"count\":0,\"data\":\"01 02 03 04 05 06 07 08 09 0A 0B 0C\",\"tail\":9}", raw));
    EXPECT_EQ(raw, "0A 01 02 03 04 05 06 07 08 09 0A 09");
}

// Runs with the manager's options as constructed; the tests after this one change them.
TEST_F(Conversion, JsonToRawValues) {
    // The raw text is checked for refused values too. It holds the members written before the
    // failure, such as 02 when state is missing, and is empty when the value is turned down before
    // the first member.
    struct Case {
        const char* name;
        const char* type;
        const char* json;
        bool ok;
        const char* raw;
    };
    // Worked numbers: 100.2 in steps of 0.5 is 200.4, snapped to 200, so C8. State 400 is cut to
    // 1. The enumeration number 2.9 loses its fraction and gives 02. 1e39 does not fit a float and
    // becomes the upper limit 1000, bytes 44 7A 00 00. Delay 2.5 is 25 steps of 0.1, so 00 19.
    // Group number 7 fills one byte and the other byte of the union is zero, so that the structure
    // keeps its length.
    const Case cases[] = {
        {"scaled number", "SNVT_temp_p", "25.0", true, "09 C4"},
        {"integer for a scaled member", "SNVT_temp_p", "25", true, "09 C4"},
        {"snapped to the resolution", "SNVT_switch", "{\"value\":100.2,\"state\":1}", true, "C8 01"},
        {"cut to the member maximum", "SNVT_switch", "{\"value\":1,\"state\":400}", true, "02 01"},
        {"missing member", "SNVT_switch", "{\"value\":1}", false, "02"},
        {"undefined key", "SNVT_switch", "{\"value\":1,\"state\":0,\"x\":1}", false, ""},
        {"not an object", "SNVT_switch", "[1,2]", false, ""},
        {"enumeration by name", "SNVT_occupancy", "\"OC_BYPASS\"", true, "02"},
        {"enumeration by integer", "SNVT_occupancy", "2", true, "02"},
        {"enumeration by number", "SNVT_occupancy", "2.9", true, "02"},
        {"enumeration by digits", "SNVT_occupancy", "\"2\"", true, "02"},
        {"enumeration of another kind", "SNVT_occupancy", "true", false, ""},
        {"text padded", "SNVT_str_asc", "{\"ascii\":\"Hi\"}", true, "48 69 00 00 00 00 00 00"},
        {"text cut", "SNVT_str_asc", "{\"ascii\":\"HelloWorld\"}", true, "48 65 6C 6C 6F 57 6F 72"},
        {"text must be a string", "SNVT_str_asc", "{\"ascii\":5}", false, ""},
        {"byte array as hex", "SNVT_dyn_bytes", "{\"count\":2,\"data\":\"0a 1b\",\"tail\":1}", true,
         "02 0A 1B 00 00 00 00 00 00 00 00 01"},
        {"byte array given as numbers", "SNVT_dyn_bytes", "{\"count\":2,\"data\":[1,2],\"tail\":1}", false, "02"},
        {"float", "SNVT_flow_f", "100.0", true, "42 C8 00 00"},
        {"float beyond its range is cut to the limits", "SNVT_flow_f", "1e39", true, "44 7A 00 00"},
        {"bit fields", "SNVT_bits", "{\"high\":5,\"mid\":-3,\"low\":1,\"count\":7}", true, "B5 07"},
        {"references", "SNVT_temp_pair", "{\"inside\":25.0,\"outside\":-25.0}", true, "09 C4 F6 3C"},
        {"array of structures", "SNVT_list",
         "{\"list\":[{\"id\":1,\"value\":10},{\"id\":2,\"value\":20},{\"id\":3,\"value\":0}]}", true,
         "01 00 0A 02 00 14 03 00 00"},
        {"array of structures too short", "SNVT_list", "{\"list\":[{\"id\":1,\"value\":10}]}", false, "01 00 0A"},
        {"delay selected by discriminator", "SNVT_switch_2",
         "{\"function\":\"SET_DELAY\",\"setting\":0,\"setting_value\":{\"delay\":2.5}}", true, "04 00 00 19"},
        {"two union members", "SNVT_switch_2",
         "{\"function\":5,\"setting\":0,\"setting_value\":{\"value\":1,\"delay\":2.5}}", false, "05 00 00 01"},
        {"union smaller member still takes the union's room", "SNVT_switch_2",
         "{\"function\":22,\"setting\":0,\"setting_value\":{\"group_number\":7}}", true, "16 00 07 00"},
    };
    for (const Case& c : cases) {
        std::string raw;
        EXPECT_EQ(toRaw(stdNv(c.type), c.json, raw), c.ok) << c.name;
        EXPECT_EQ(raw, c.raw) << c.name;
    }
}

// The options are switched one after another on the same manager, so each check also depends on
// those set above it.
TEST_F(Conversion, Options) {
    std::string raw;
    const TypeId sw = stdNv("SNVT_switch");
    tm.setAllowMissingFields(true);
    // An allowed gap is not filled with zeros: the output ends after the value byte.
    EXPECT_TRUE(toRaw(sw, "{\"value\":1}", raw));
    EXPECT_EQ(raw, "02");
    tm.setAllowMissingFields(false);
    tm.setAllowUndefinedFields(true);
    // The unknown key x is skipped and leaves no byte behind.
    EXPECT_TRUE(toRaw(sw, "{\"value\":1,\"state\":0,\"x\":1}", raw));
    EXPECT_EQ(raw, "02 00");

    // With cutting off, a value beyond the limits is refused. 400 does not even fit the one-byte
    // member, which is why it is logged as an overflow.
    tm.setAllowCuttingToMinMax(false);
    std::string log = logOf(Logger::WARN, [&] { EXPECT_FALSE(toRaw(sw, "{\"value\":1,\"state\":400}", raw)); });
    EXPECT_EQ(countOf(log, "[varkind/setRawValue] Integer overflow with value: 400 (int: 400)"), 1);
    // Within the raw range but beyond the member's maximum: refused without a message.
    EXPECT_FALSE(toRaw(sw, "{\"value\":1,\"state\":5}", raw));
    log = logOf(Logger::WARN, [&] { EXPECT_FALSE(toRaw(stdNv("SNVT_flow_f"), "1e39", raw)); });
    EXPECT_EQ(countOf(log, "Number overflow"), 1);
    // Cutting is switched on again so that the keyword checks below do not run under the stricter
    // rule.
    tm.setAllowCuttingToMinMax(true);

    const TypeId temp = stdNv("SNVT_temp_p");
    // While the keyword is not supported, the text is treated like any other string that is not a
    // number, and the refusal is logged.
    log = logOf(Logger::WARN, [&] { EXPECT_FALSE(toRaw(temp, "\"invalid\"", raw)); });
    EXPECT_EQ(countOf(log, "not a numeric value: \"invalid\""), 1);
    tm.setSupportInvalidKeyword(true);
    // The keyword writes the type's invalid pattern 7F FF, the same bytes that RawToJsonShapes
    // reports as invalid.
    EXPECT_TRUE(toRaw(temp, "\"invalid\"", raw));
    EXPECT_EQ(raw, "7F FF");
    // A member without an invalid value refuses the keyword.
    EXPECT_FALSE(toRaw(sw, "{\"value\":\"invalid\",\"state\":0}", raw));
}

TEST_F(Conversion, UnionModes) {
    std::string raw;
    const TypeId sw2 = stdNv("SNVT_switch_2");
    // Bit 4 writes just the member chosen by the discriminator. Function 4 selects delay, so value
    // 3 is ignored and 2.5 becomes 00 19.
    tm.setUnionModeBits(4);
    EXPECT_TRUE(toRaw(sw2, "{\"function\":4,\"setting\":0,\"setting_value\":{\"value\":3,\"delay\":2.5}}", raw));
    EXPECT_EQ(raw, "04 00 00 19");
    // The selected member has to be present: value alone does not stand in for the missing delay.
    EXPECT_FALSE(toRaw(sw2, "{\"function\":4,\"setting\":0,\"setting_value\":{\"value\":3}}", raw));

    // With no mode bit set, the true passed as last argument lets two union members through.
    // JsonToRawValues shows such a pair being refused.
    tm.setUnionModeBits(0);
    Buffer b;
    EXPECT_TRUE(tm.jsonToRaw(sw2, parse("{\"function\":5,\"setting\":0,\"setting_value\":{\"value\":1,\"change\":2}}"),
                             b, BigEndian, true));

    // In hex mode the string is laid into the two union bytes from the left: 01 becomes 01 00, and
    // a longer text loses its end with a warning.
    tm.setUnionModeBits(1);
    EXPECT_TRUE(toRaw(sw2, "{\"function\":4,\"setting\":0,\"setting_value\":\"01\"}", raw));
    EXPECT_EQ(raw, "04 00 01 00");
    const std::string log = logOf(Logger::WARN, [&] {
        EXPECT_TRUE(toRaw(sw2, "{\"function\":4,\"setting\":0,\"setting_value\":\"01 02 03\"}", raw));
    });
    EXPECT_EQ(raw, "04 00 01 02");
    EXPECT_EQ(countOf(log, "[JsonConverter::toRawStructEnd] shortening raw by 1 bytes: 01 02 03"), 1);
}

// Reads raw bytes to JSON and writes that JSON back. The bytes must come out unchanged, so
// scaling, sign, padding and union choice have to agree in both directions.
TEST_F(Conversion, RoundTrips) {
    struct Case {
        const char* type;
        const char* raw;
    };
    // The samples include negative numbers (F6 3C, FF 9C), set bits next to each other in one byte
    // (6E is 011 011 10) and a text padded with zeros, which writing has to add again.
    const Case cases[] = {
        {"SNVT_temp_p", "F6 3C"},          {"SNVT_switch", "C8 FF"},
        {"SNVT_switch_2", "05 64 01 02"},  {"SNVT_str_asc", "41 42 43 00 00 00 00 00"},
        {"SNVT_occupancy", "01"},          {"SNVT_flow_f", "3F C0 00 00"},
        {"SNVT_bits", "6E 2A"},            {"SNVT_temp_pair", "00 01 FF FF"},
        {"SNVT_list", "01 00 0A 02 FF 9C 03 07 D0"}, {"SNVT_temps", "09 C4 F6 3C C8 01 02 00"},
    };
    // As the driver has it: only the selected union field is written, several are allowed.
    tm.setUnionModeBits(12);
    for (const Case& c : cases) {
        json::Value value;
        // These are ASSERTs because the next step uses the result; comparing bytes after a failed
        // conversion would say nothing.
        ASSERT_TRUE(tm.rawToJson(stdNv(c.type), bytes(c.raw), value)) << c.type;
        Buffer back;
        ASSERT_TRUE(tm.jsonToRaw(stdNv(c.type), value, back)) << c.type << " " << value.stringify(0);
        EXPECT_EQ(hex(back), c.raw) << c.type << " " << value.stringify(0);
    }
}

// Basic types carry no scaling or limits from a resource file: 258 is simply 01 02.
TEST_F(Conversion, BasicTypes) {
    Buffer b;
    const TypeId u16 = tm.toTypeId("/~/type/value/uint16");
    EXPECT_TRUE(tm.jsonToRaw(u16, json::Value(258), b));
    EXPECT_EQ(hex(b), "01 02");
    json::Value v;
    EXPECT_TRUE(tm.rawToJson(u16, bytes("01 02"), v));
    EXPECT_EQ(v.stringify(0), "258");

    const TypeId i32 = tm.toTypeId("/~/type/value/int32");
    // Two bytes are too few for an int32 and the read fails, whereas a structure such as
    // SNVT_switch fills missing bytes with zeros.
    EXPECT_FALSE(tm.rawToJson(i32, bytes("01 02"), v));
    // Only the first four bytes count, FF FF FF FE being -2; the two extra bytes are ignored.
    EXPECT_TRUE(tm.rawToJson(i32, bytes("FF FF FF FE 77 77"), v));
    EXPECT_EQ(v.stringify(0), "-2");
    // Values that are no number, or do not fit, are refused rather than written as 0.
    EXPECT_FALSE(tm.jsonToRaw(u16, json::Value("abc"), b));
    // 70000 is above 65535, the largest uint16.
    EXPECT_FALSE(tm.jsonToRaw(u16, json::Value(70000), b));
    // An id built by hand with the whole path as its name is refused, although 1 would fit.
    EXPECT_FALSE(tm.jsonToRaw(TypeId(RT_Basic, "/~/type/value/int8", ""), json::Value(1), b));
    // 0.5 as a double is 3F E0 followed by six zero bytes; little-endian order puts 3F last.
    EXPECT_TRUE(tm.jsonToRaw(tm.toTypeId("/~/type/value/double"), json::Value(0.5), b, tesk::base::LittleEndian, false));
    EXPECT_EQ(hex(b), "00 00 00 00 00 00 E0 3F");
}

// The driver converts by the value type text; a text read before must convert as reading it
// afresh does, also once the file sets it found its type in are gone.
TEST_F(Conversion, ByValueTypeText) {
    struct Case {
        const char* text;
        const char* raw;
        const char* json;
    };
    // The first two rows share one type text and differ only in key order, so the second also
    // finds the text already read. Other rows have a different driver, a basic type, a text
    // without the leading path, an unknown type and a path that stops at the driver.
    const Case cases[] = {
        {"/~/type/value/LON/0000000000000000-0/SNVT_switch", "C8 01", "{\"state\":1,\"value\":100.0}"},
        {"/~/type/value/LON/0000000000000000-0/SNVT_switch", "C8 01", "{\"value\":100.0,\"state\":1}"},
        {"/~/type/value/OTHER/0000000000000000-0/SNVT_temp_p", "09 C4", "25.0"},
        {"/~/type/value/uint16", "01 02", "258"},
        {"0000000000000000-0/SNVT_switch", "C8 01", "{\"value\":100,\"state\":1}"},
        {"/~/type/value/LON/0000000000000000-0/SNVT_nothing", "01", "1"},
        {"/~/type/value/LON", "01", "1"},
    };
    // Converts once by text and once by id and compares the two routes with each other, not with
    // fixed values. Rows whose type cannot be found therefore pass as long as both routes give the
    // same result. The lambda works on the fixture's tm, so it can be used again after the
    // assignment below.
    auto check = [this](const Case& c, const char* when) {
        const TypeId id = tm.toTypeId(c.text);
        json::Value byText, byId, exByText, exById;
        EXPECT_EQ(tm.rawToJson(c.text, bytes(c.raw), byText, &exByText),
                  tm.rawToJson(id, bytes(c.raw), byId, &exById))
            << c.text << when;
        EXPECT_EQ(byText, byId) << c.text << when;
        EXPECT_EQ(exByText, exById) << c.text << when;
        Buffer rawByText, rawById;
        EXPECT_EQ(tm.jsonToRaw(c.text, parse(c.json), rawByText), tm.jsonToRaw(id, parse(c.json), rawById))
            << c.text << when;
        EXPECT_EQ(hex(rawByText), hex(rawById)) << c.text << when;
    };
    // The first round reads the texts, the second meets texts that were read before.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) check(c, round == 0 ? " (first)" : " (again)");
    // Out of range: the same report either way.
    json::Value v, ex;
    // D2 is 210 steps of 0.5, so 105, above the maximum of 100, and state 5 is too large as well.
    EXPECT_TRUE(tm.rawToJson(cases[0].text, bytes("D2 05"), v, &ex));
    EXPECT_EQ(ex.stringify(0), "[{\"field\":\"value\",\"type\":\"above-max\"},{\"field\":\"state\",\"type\":\"above-max\"}]");
    // The variable ex still holds the previous report, so the expected [] also shows that a call
    // replaces an old report.
    EXPECT_TRUE(tm.rawToJson(cases[0].text, bytes("C8 01"), v, &ex));
    EXPECT_EQ(ex.stringify(0), "[]");

    // A text with another driver logs its notice each time, not only when first read.
    const std::string log = logOf(Logger::TRACE, [&] {
        Buffer b;
        for (int i = 0; i < 2; ++i) (void)tm.jsonToRaw(cases[2].text, json::Value(25.0), b);
    });
    EXPECT_EQ(countOf(log, "probably wrong driver"), 2);

    // Assignment drops the file sets, and with them the types the texts found.
    TypeManager fresh("LON");
    fresh.setBaseDir(fixtureBase());
    // Assigns into the same object on purpose: the fixture's manager stays in place while the file
    // sets behind it change, which is when a remembered type must not be used any more.
    tm = fresh;
    for (const Case& c : cases) check(c, " (after assignment)");
}

// A structure of single numbers converts without the walk; tracing takes the walk, so the
// two are compared: results, values, bytes and exception reports must not differ.
TEST(FlatStructure, ConvertsAsTheWalkDoes) {
    // The type is defined in temporary resource files, since it needs a mix of number kinds in one
    // structure.
    TempResources res;
    // Wraps one number definition as a named structure member.
    auto scalar = [](const char* name, const char* inner) {
        return std::string("<member>") + inner + "<p-name>" + name + "</p-name></member>";
    };
    // The members take 2, 2, 4, 8, 4, 4 and 1 bytes, 25 in all, which is the length of the full
    // raw samples below.
    res.writeStd("nvs",
                 "<nvt id='SNVT_mix' idx='1'><aggregate cat='struct'><members>" +
                     scalar("a", "<scalar><nc-type>unsigned long</nc-type><max>60000</max>"
                                 "<scaling><a>1</a><b>-1</b></scaling></scalar>") +
                     scalar("b", "<scalar><nc-type>signed long</nc-type><min>-100</min><invalid>32767</invalid></scalar>") +
                     scalar("c", "<float><nc-type>float</nc-type><min>0</min><max>1000</max></float>") +
                     scalar("d", "<float><nc-type>double float</nc-type></float>") +
                     scalar("e", "<scalar><nc-type>unsigned quad</nc-type></scalar>") +
                     scalar("f", "<scalar><nc-type>s32_type</nc-type><scaling><a>5</a><b>-2</b><c>3</c></scaling></scalar>") +
                     scalar("g", "<scalar><nc-type>signed char</nc-type></scalar>") +
                     "</members></aggregate></nvt>");
    TypeManager tm("LON");
    tm.setBaseDir(res.base());
    tm.setUseDynamicArrays(true);
    const TypeId mix(RT_Nv, "_mix", "");
    // There is no fixture here, so the level is saved by hand. It must be below tracing for the
    // direct conversion to be taken at all.
    const int32_t quiet = Logger::_logLevel.load();
    Logger::_logLevel.store(Logger::ERROR);

    // The second row has b at its invalid value 7F FF and c at 1001, above 1000. In the third, a
    // is 60001, one above its maximum, b is -256, c is -1 and d is infinity. The last two rows are
    // too short and empty.
    const char* raws[] = {
        "01 02 FF F0 42 C8 00 00 3F E0 00 00 00 00 00 00 00 00 00 07 FF FF FF FE 80",
        "FF FF 7F FF 44 7A 40 00 00 00 00 00 00 00 00 00 FF FF FF FF 7F FF FF FF 7F",
        "EA 61 FF 00 BF 80 00 00 7F F0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "01 02 03",
        "",
    };
    // Includes keys in reverse order, a missing and an extra key, values out of range, wrong kinds
    // and values that are no object. The row with x in place of e has the right number of keys, so
    // counting them is not enough to detect it.
    const char* jsons[] = {
        "{\"a\":25.8,\"b\":-5,\"c\":100.0,\"d\":0.5,\"e\":7,\"f\":-0.25,\"g\":-128}",
        "{\"g\":1,\"f\":1,\"e\":1,\"d\":1,\"c\":1,\"b\":1,\"a\":1}",
        "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6}",
        "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8}",
        "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"x\":5,\"f\":6,\"g\":7}",
        "{\"a\":7000,\"b\":-1000,\"c\":1e39,\"d\":1e300,\"e\":-1,\"f\":1e12,\"g\":300}",
        "{\"a\":\"1\",\"b\":\"invalid\",\"c\":true,\"d\":null,\"e\":[1],\"f\":{},\"g\":0.5}",
        "{\"a\":1,\"b\":\"invalid\",\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7}",
        "[1,2]",
        "5",
        "{}",
    };
    struct Options {
        bool missing, undefined, cutting, invalidKeyword;
    };
    // Three chosen mixes, not every combination: strict with cutting, lenient without cutting, and
    // unknown keys allowed while missing ones are not.
    const Options options[] = {{false, false, true, false}, {true, true, false, true}, {false, true, true, true}};
    for (const Options& o : options) {
        tm.setAllowMissingFields(o.missing);
        tm.setAllowUndefinedFields(o.undefined);
        tm.setAllowCuttingToMinMax(o.cutting);
        tm.setSupportInvalidKeyword(o.invalidKeyword);
        for (const char* raw : raws) {
            json::Value flat, walk, flatEx, walkEx;
            // Runs at ERROR and so takes the direct route; the same call inside logOf at TRACE
            // takes the walk.
            const bool flatOk = tm.rawToJson(mix, bytes(raw), flat, &flatEx);
            bool walkOk = false;
            (void)logOf(Logger::TRACE, [&] { walkOk = tm.rawToJson(mix, bytes(raw), walk, &walkEx); });
            EXPECT_EQ(flatOk, walkOk) << raw;
            EXPECT_EQ(flat.stringify(0), walk.stringify(0)) << raw;
            EXPECT_EQ(flatEx.stringify(0), walkEx.stringify(0)) << raw;
        }
        for (const char* text : jsons) {
            // Both byte orders are tried, as the direct route has to place the bytes of each
            // number just as the walk does.
            for (auto order : {tesk::base::BigEndian, tesk::base::LittleEndian}) {
                const json::Value value = parse(text);
                Buffer flat, walk;
                const bool flatOk = tm.jsonToRaw(mix, value, flat, order, false);
                bool walkOk = false;
                (void)logOf(Logger::TRACE, [&] { walkOk = tm.jsonToRaw(mix, value, walk, order, false); });
                EXPECT_EQ(flatOk, walkOk) << text;
                // Compared after failures too, so both routes must leave the same partial bytes.
                EXPECT_EQ(hex(flat), hex(walk)) << text;
            }
        }
    }
    // The loops above use EXPECT and not ASSERT; an ASSERT would return before this line and leave
    // the changed level to later tests.
    Logger::_logLevel.store(quiet);
}

// An id that names no known type, or none at all, makes the call return false in either direction.
TEST_F(Conversion, UnknownTypesFail) {
    json::Value v;
    Buffer b;
    EXPECT_FALSE(tm.rawToJson(stdNv("SNVT_nothing"), bytes("01"), v));
    EXPECT_FALSE(tm.jsonToRaw(stdNv("SNVT_nothing"), json::Value(1), b));
    EXPECT_FALSE(tm.rawToJson(TypeId::None, bytes("01"), v));
}

// convertPacket reorders a whole value in place, member by member, without going through JSON.
TEST_F(Conversion, ByteOrderOfWholeValues) {
    const VarType* list = tm.getVarType(stdNv("SNVT_list"));
    ASSERT_NE(list, nullptr);
    Buffer b = bytes("01 00 0A 02 00 14 03 12 34");
    ASSERT_TRUE(list->convertPacket(&tm, BigEndian, b));
    // Each two-byte value is swapped, 00 0A to 0A 00, while the one-byte ids stay where they are.
    EXPECT_EQ(hex(b), "01 0A 00 02 14 00 03 34 12");

    const VarType* sw2 = tm.getVarType(stdNv("SNVT_switch_2"));
    b = bytes("04 C8 12 34");
    ASSERT_TRUE(sw2->convertPacket(&tm, BigEndian, b));
    // The union bytes 12 34 are left alone, though some of its members are two bytes wide.
    EXPECT_EQ(hex(b), "04 C8 12 34");

    const VarType* temp = tm.getVarType(stdNv("SNVT_temp_p"));
    b = bytes("01 02 03 04");
    const std::string log = logOf(Logger::DEBUG, [&] { ASSERT_TRUE(temp->convertPacket(&tm, BigEndian, b)); });
    // The type has two bytes and the buffer four: the first two are swapped, the rest is zeroed,
    // and the length stays. The difference in size is logged, not refused.
    EXPECT_EQ(hex(b), "02 01 00 00");
    EXPECT_EQ(countOf(log, "sizes differ, type max size 2 (buffer-size 4)"), 1);
    Buffer empty;
    EXPECT_FALSE(temp->convertPacket(&tm, BigEndian, empty));
}

// The table maps a type to its discriminator values and each of those to a member name. The entry
// 4 to delay is the choice that UnionModes relies on. A missing key makes at() throw, which fails
// the test.
TEST(UnionFieldTable, DefaultEntries) {
    const auto& table = unionFieldTable();
    const auto& sw = table.at("0000000000000000-0/SNVT_switch_2");
    EXPECT_EQ(sw.count(3), 0u);
    EXPECT_EQ(sw.at(131072), "value");
    EXPECT_EQ(sw.at(4), "delay");
    const auto& color = table.at("0000000000000000-0/SNVT_color_2");
    EXPECT_EQ(color.count(7), 0u);
    EXPECT_EQ(color.at(131072), "RGB");
}
