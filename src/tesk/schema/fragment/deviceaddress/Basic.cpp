/*
 * Writes the address as a bare integer and reads it back in 64 bits, refusing null first.
 */
#include "tesk/schema/fragment/deviceaddress/Basic.h"

#include <limits>

namespace tesk::schema::fragment::deviceaddress {

Basic::~Basic() = default;

void Basic::writeMembers(json::Value& target) const { target = getValue(); }

bool Basic::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    if (isNullRefused(source, stack)) return false;
    const int64_t value = source.asInt64();
    // The test needs the 64-bit number: 2147483648 cast to int32_t first would become -2147483648
    // and pass.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        stack.setError("out of range (-2147483648..2147483647)");
        return false;
    }
    _value = value;
    return true;
}

}  // namespace tesk::schema::fragment::deviceaddress
