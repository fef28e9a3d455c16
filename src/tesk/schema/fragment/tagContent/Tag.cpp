/*
 * Reads a tag container recursively: JSON objects turn into nested containers, other members that
 * read as true into leaves.
 */
#include "tesk/schema/fragment/tagContent/Tag.h"

#include "tesk/schema/fragment/tagContent/True.h"

namespace tesk::schema::fragment::tagContent {

Tag::~Tag() = default;

base::JsonSchema* Tag::clone() const { return new Tag(*this); }

bool Tag::fromJson(const json::Value& source, base::JsonParsingStack& stack) {
    clear();
    const json::Value::Object& members = source.getPropertyMap();
    for (auto it = members.begin(); it != members.end(); ++it) {
        base::JsonParsingStack::Guard guard(stack, it->first);
        const json::Value& value = it->second;
        if (value.isObject()) {
            TagContent*& entry = (*this)[it->first];
            Tag* nested = new Tag();
            // Filed in the map before it is read, so the container owns the nested tag and an
            // early return on failure does not leak it.
            entry = nested;
            if (!nested->fromJson(value, stack)) return false;
        } else if (value.asBool()) {
            (*this)[it->first] = new True();
        }
    }
    return true;
}

}  // namespace tesk::schema::fragment::tagContent
