#pragma once
#include <cstdint>

namespace tesk::json {
class Value;
}

namespace tesk::lon_driver {

// A router's forwarding table: 256 bits in 32 bytes, bit n being bit n mod 8 (least
// significant first) of byte n div 8; a set bit forwards subnet (or group) n.
constexpr int32_t routingTableSize = 32;

// The numbers of the table's set bits, ascending, as a JSON array (out is replaced).
void routingTableToJson(const uint8_t* table, json::Value& out);
// Sets the bits that the array names in table (the caller clears it first). Elements that are
// no whole number from 0 to 255, and values that are no array, set nothing.
void routingTableFromJson(const json::Value& value, uint8_t* table);

}  // namespace tesk::lon_driver
