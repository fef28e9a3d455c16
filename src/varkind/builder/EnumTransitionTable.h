/*
 * Supplies the table a generic state machine runs on to read an enumeration, with trace names for
 * its numbers; the derived builder implements processAction to carry out the actions.
 */
#pragma once
#include <cstddef>
#include <string>

#include "varkind/builder/ItemBuilder.h"
#include "varkind/builder/TStateMachine.h"

namespace tesk::varkind::builder {

// States, events, actions and rows of the enumeration builder.
class EnumTransitionTable {
public:
    // The values of State, Event and Action also index the name arrays in the source file, so a
    // new value needs its name at the same position.
    enum State { PS_Begin, PS_Item, PS_Members, PS_InMember, PS_End };
    enum Event {
        PE_None,
        PE_enum,
        PE_members,
        PE_member,
        PE_value_value,
        PE_member_end,
        PE_members_end,
        PE_comment,
        PE_refs,
        PE_enum_end
    };
    enum Action { PA_none, PA_setIdAndIndex, PA_setActEnumString, PA_addEnumMember, PA_skipElement, PA_callDone };

    virtual ~EnumTransitionTable() = default;
    virtual void processAction(int action, const Attributes* attributes, const std::string* value) = 0;

    static const TransitionRow rows[];
    static const size_t rowCount;
    static const char* stateName(int state);
    static const char* eventName(int event);
    static const char* actionName(int action);
};

}  // namespace tesk::varkind::builder
