/*
 * Rebuilds the forwards of a path from JSON: a member's kind picks the target class, and the new
 * target then reads its own settings from the same value.
 */
#include "tesk/schema/fragment/Forward.h"

#include "tesk/base/JsonParsingStack.h"
#include "tesk/schema/fragment/forward/target/Complex.h"
#include "tesk/schema/fragment/forward/target/Simple.h"

namespace tesk::schema::fragment {

Forward::~Forward() = default;

bool Forward::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    _targets.clear();
    const json::Value::Object& members = source.getPropertyMap();
    for (auto it = members.begin(); it != members.end(); ++it) {
        base::JsonParsingStack::Guard guard(stack, it->first);
        const json::Value& value = it->second;
        forward::Target* target = nullptr;
        if (value.isBoolean()) {
            if (value.asBool()) target = new forward::target::Simple();
        } else if (value.isObject()) {
            target = new forward::target::Complex();
        }
        if (target == nullptr) continue;
        // Stored before the read, so the map already owns the target when fromJson fails; the
        // failed target and those before it stay, and later members are not read.
        _targets[it->first] = target;
        if (!target->fromJson(value, stack)) return false;
    }
    return true;
}

}  // namespace tesk::schema::fragment
