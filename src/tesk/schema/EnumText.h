#pragma once
#include <string>

#include "tesk/json/Value.h"

namespace tesk::schema {

// The codec of an enumeration that travels as its text: only a JSON string is accepted, and
// it goes through the class's text-to-value function (which never fails: a text outside the
// table gives the table's default). Written with the value-to-text function.
//   using ModeText = EnumText<E_Mode, &Meta::toMode, &Meta::toString>;
//   reader.resetting<ModeText>(SchemaKeys::str_mode, _mode, MODE_Default);
template <class E, E (*FromText)(const std::string&), const std::string& (*ToText)(E)>
struct EnumText {
    static bool accepts(const json::Value& v) { return v.isString(); }
    static E read(const json::Value& v) { return FromText(v.asString()); }
    static void write(json::Value& target, E value) { target = ToText(value); }
};

}  // namespace tesk::schema
