/*
 * Supplies the base defaults of JsonSchema; stringify lets the virtual toJson fill a fresh value
 * and returns that value's text.
 */
#include "tesk/base/JsonSchema.h"

#include "tesk/json/Value.h"

namespace tesk::base {

JsonSchema::~JsonSchema() = default;

void JsonSchema::toJson(json::Value&) const {}

bool JsonSchema::fromJson(const json::Value&, JsonParsingStack&) { return true; }

std::string JsonSchema::stringify(uint16_t indent) const {
    json::Value value;
    toJson(value);
    return value.stringify(indent);
}

}  // namespace tesk::base
