#pragma once
#include <cstdint>
#include <string>

// The names of LonTalk address and service types, as bindings and address tables show them.
// Stateless; any thread.
namespace tesk::lon_driver {

// The display name of an address type ("subnet node", "unbound", ...); "" when unknown.
[[nodiscard]] const std::string& addressTypeName(int32_t type);
// The key name of an address type ("subnet_node", "" for unbound); "" when unknown.
[[nodiscard]] const std::string& addressTypeToString(int32_t type);
// "acknowledged", "repeated", "unacknowledged"; "" for any other number.
[[nodiscard]] const std::string& serviceTypeToString(int32_t type);
// 0, 1 or 2 for the three names (exact); 14 for any other text.
[[nodiscard]] int32_t serviceTypeFromString(const std::string& text);

}  // namespace tesk::lon_driver
