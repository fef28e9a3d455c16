/*
 * Writes a simple tag as JSON true and accepts only that back: the number 1 fails.
 */
#include "tesk/schema/fragment/tagContent/True.h"

namespace tesk::schema::fragment::tagContent {

True::~True() = default;

void True::writeMembers(json::Value& target) const { target = true; }

bool True::readMembers(const json::Value& source, base::JsonParsingStack&) {
    return source.isBoolean() && source.asBool();
}

}  // namespace tesk::schema::fragment::tagContent
