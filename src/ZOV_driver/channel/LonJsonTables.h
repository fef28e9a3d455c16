#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "ZOV_driver/binding/AddressConfigTable.h"
#include "ZOV_driver/binding/BindingInfo.h"
#include "tesk/json/Value.h"

// The JSON forms of a device's address table and of bindings, and the names of LonTalk
// address and service types. Stateless; any thread.
namespace tesk::lon_driver {

// The display name of an address type ("subnet node", "unbound", ...); "" when unknown.
[[nodiscard]] const std::string& addressTypeName(int32_t type);
// The key name of an address type ("subnet_node", "" for unbound); "" when unknown.
[[nodiscard]] const std::string& addressTypeToString(int32_t type);
// "acknowledged", "repeated", "unacknowledged"; "" for any other number.
[[nodiscard]] const std::string& serviceTypeToString(int32_t type);
// 0, 1 or 2 for the three names (exact); 14 for any other text.
[[nodiscard]] int32_t serviceTypeFromString(const std::string& text);

// Writes "AddressCount" and one member per entry (key: the index) into out (made an object).
void addressTableToJson(const AddressConfigTable& table, json::Value& out);
// Writes the bindings numbered from "0" in key order into out (made an object); each member
// holds one member named by the binding's key.
void bindingsToJson(const std::map<std::string, BindingInfo>& bindings, json::Value& out);

}  // namespace tesk::lon_driver
