/*
 * Moves the map of command states to and from JSON.
 */
#include "tesk/schema/Command.h"

#include <string>

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"

namespace tesk::schema {

namespace {
const std::string str_state("state");
}

void Command::writeMembers(json::Value& target) const {
    // An empty map writes no member, so a document reading that output keeps its own states.
    if (!_state.empty()) MemberWriter(target).write(str_state, _state);
}

bool Command::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    return MemberReader(source, stack).nested(str_state, _state);
}

}  // namespace tesk::schema
