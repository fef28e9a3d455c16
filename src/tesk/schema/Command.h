#pragma once
#include "tesk/schema/Object.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::schema {

// The document of the commands addressed to another document: the envelope (with a plain
// meta block) and the states of its commands by command name, under "state".
class Command : public TSchema<Command, Object> {
public:
    // Command name -> state; the map owns the states.
    using StateMap = base::TJsonMap<fragment::Cmd>;

    // A default envelope and no states.
    Command() = default;
    // Copies the envelope and every state.
    Command(const Command&) = default;
    Command& operator=(const Command& other) {
        assign(other);
        return *this;
    }

    StateMap& getState() { return _state; }
    const StateMap& getState() const { return _state; }

private:
    friend Schema;
    void assignMembers(const Command& other) { _state.copyFrom(other._state); }
    bool equalsMembers(const Command& other) const { return _state.equals(other._state); }
    // "state" only when there is at least one state.
    void writeMembers(json::Value& target) const;
    // A missing or null "state" keeps the states.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    StateMap _state;
};

}  // namespace tesk::schema
