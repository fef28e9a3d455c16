/*
 * Carries out the JsonSchema operations by copying or comparing one whole Value, with no mapping
 * of single fields; a dynamic_cast decides whether another document can take part.
 */
#include "tesk/json/GenericJson.h"

namespace tesk::json {

GenericJson::~GenericJson() = default;

base::JsonSchema* GenericJson::clone() const { return new GenericJson(*this); }

base::JsonSchema& GenericJson::assign(const base::JsonSchema& other) {
    if (const GenericJson* o = dynamic_cast<const GenericJson*>(&other); o != nullptr && o != this)
        _value = o->_value;
    return *this;
}

bool GenericJson::equals(const base::JsonSchema& other) const {
    const GenericJson* o = dynamic_cast<const GenericJson*>(&other);
    return o != nullptr && (o == this || _value == o->_value);
}

void GenericJson::toJson(Value& target) const { target = _value; }

bool GenericJson::fromJson(const Value& source, base::JsonParsingStack&) {
    // A caller can pass this object's own value, obtained from getValue(); it is then left alone.
    if (&source != &_value) _value = source;
    return true;
}

}  // namespace tesk::json
