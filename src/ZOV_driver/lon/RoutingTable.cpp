/*
 * Converts between a 256-bit table and a JSON array of its set bit numbers. Reading only adds
 * bits, so a repeated number changes nothing.
 */
#include "ZOV_driver/lon/RoutingTable.h"

#include <cmath>

#include "tesk/json/Value.h"

namespace tesk::lon_driver {

void routingTableToJson(const uint8_t* table, json::Value& out) {
    out = json::Value(json::JT_Array);
    for (int n = 0; n < routingTableSize * 8; ++n)
        if ((table[n / 8] >> (n % 8)) & 1) out.append(json::Value(n));
}

void routingTableFromJson(const json::Value& value, uint8_t* table) {
    if (!value.isArray()) return;
    for (const json::Value* element : value.getArray()) {
        if (element == nullptr) continue;
        int64_t n = -1;
        if (element->isInteger()) {
            n = element->asInt64();
        } else if (element->isNumber()) {
            const double d = element->asDouble();
            // The range is tested before the cast, since converting a double that does not fit is
            // undefined; 7.0 counts as 7, while 7.5 leaves n at -1.
            if (d >= 0 && d < 256 && std::floor(d) == d) n = static_cast<int64_t>(d);
        }
        if (n < 0 || n >= routingTableSize * 8) continue;
        // n = 10 sets mask 0x04 in byte 1.
        table[n / 8] = static_cast<uint8_t>(table[n / 8] | (1u << (n % 8)));
    }
}

}  // namespace tesk::lon_driver
