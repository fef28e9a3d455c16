#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "ZOV_driver/binding/AddressConfigTable.h"
#include "ZOV_driver/binding/BindingInfo.h"
#include "ZOV_driver/binding/LonTypeNames.h"
#include "tesk/json/Value.h"

// The JSON forms of a device's address table and of bindings. Stateless; any thread.
namespace tesk::lon_driver {

// Writes "AddressCount" and one member per entry (key: the index) into out (made an object).
void addressTableToJson(const AddressConfigTable& table, json::Value& out);
// Writes the bindings numbered from "0" in key order into out (made an object); each member
// holds one member named by the binding's key.
void bindingsToJson(const BindingList& bindings, json::Value& out);

}  // namespace tesk::lon_driver
