// Forwarding tables of routers as JSON arrays of subnet or group numbers, both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZOV_driver/lon/RoutingTable.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

namespace {

using tesk::lon_driver::routingTableFromJson;
using tesk::lon_driver::routingTableSize;
using tesk::lon_driver::routingTableToJson;

// The text goes through the bit table and back, so the result shows what the table kept: each
// number once, in ascending order, whatever the input order.
std::string roundTrip(const std::string& text) {
    tesk::json::Value value;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, value)) << text;
    uint8_t table[routingTableSize];
    // Cleared first, so a bit that the reader leaves alone can't show up as leftover stack
    // content.
    std::memset(table, 0, sizeof table);
    routingTableFromJson(value, table);
    tesk::json::Value out;
    routingTableToJson(table, out);
    return out.stringify(0);
}

TEST(RoutingTableTest, ArraysNameTheSetBitsAndAnythingElseSetsNone) {
    // A number too large must be dropped, not wrapped: 300 cut to a byte would add 44 to the list.
    // 8.0 counts as whole, 7.5 does not.
    const struct {
        const char* name;
        const char* json;
        const char* table;
    } cases[] = {
        {"bits in order", "[9, 1]", "[1,9]"},
        {"twins and numbers of 256 up dropped", "[3, 300, 3]", "[3]"},
        {"both ends", "[0, 255, 256]", "[0,255]"},
        {"negatives, texts, nulls, objects and fractions", R"([-1, "5", null, {"n": 6}, 7.5, 8.0, true])", "[8]"},
        {"no array", R"({"0": 1})", "[]"},
        {"a number", "4", "[]"},
        {"an empty array", "[]", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.table, roundTrip(c.json)) << c.name;
}

TEST(RoutingTableTest, BitNIsBitNMod8OfByteNDiv8) {
    uint8_t table[routingTableSize] = {};
    table[0] = 0x02;   // subnet 1
    table[1] = 0x80;   // subnet 15
    // 255 = 31 * 8 + 7, so the highest number is the top bit of byte 31.
    table[31] = 0x80;  // subnet 255
    tesk::json::Value out;
    routingTableToJson(table, out);
    EXPECT_EQ("[1,15,255]", out.stringify(0));
    std::memset(table, 0xFF, sizeof table);
    // The value is reused: the call must replace the three earlier entries, or the count would
    // exceed 256.
    routingTableToJson(table, out);
    EXPECT_EQ(256u, out.getArray().size()) << "an all-set table forwards everything";
}

}  // namespace
