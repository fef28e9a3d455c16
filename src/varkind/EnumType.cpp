/*
 * Keeps two maps in step, so that a value finds its name and a name finds its value.
 */
#include "varkind/EnumType.h"

#include "tesk/base/EmptyString.h"

namespace tesk::varkind {

void EnumType::add(int8_t value, const std::string& name) {
    // Both keys are checked before either insert, so a duplicate leaves both maps as they were.
    if (_byValue.count(value) || _byName.count(name)) return;
    _byValue.emplace(value, name);
    _byName.emplace(name, value);
}

const std::string& EnumType::getName(int8_t value) const {
    auto it = _byValue.find(value);
    return it == _byValue.end() ? base::emptyString : it->second;
}

int32_t EnumType::getValue(const std::string& name) const {
    auto it = _byName.find(name);
    return it == _byName.end() ? -1 : it->second;
}

}  // namespace tesk::varkind
