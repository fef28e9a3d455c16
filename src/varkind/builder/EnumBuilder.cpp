/*
 * Turns the XML events of one enumt item into an EnumType. onElement, onElementEnd and onValue
 * translate tag names into events, the state machine matches them against the rows below, and
 * processAction does the work a row names. An e-member start tag leaves its id in actEnumString,
 * and the value text that follows pairs it with a number. The end tag hands the finished type to
 * the master and resets the builder, which can then read the next item.
 */
#include "varkind/builder/EnumBuilder.h"

#include "tesk/base/Logger.h"
#include "tesk/util/StringUtils.h"

namespace tesk::varkind::builder {

using tesk::base::Logger;

// Each row gives the current state, the event, the next state and the action. refs and comment
// have no end event: their skipElement also consumes the end tag, so the state must stay where it
// was.
const TransitionRow EnumTransitionTable::rows[] = {
    {PS_Begin, PE_enum, PS_Item, PA_setIdAndIndex},
    {PS_Item, PE_members, PS_Members, PA_none},
    {PS_Item, PE_refs, PS_Item, PA_skipElement},
    {PS_Item, PE_enum_end, PS_End, PA_callDone},
    {PS_Members, PE_member, PS_InMember, PA_setActEnumString},
    {PS_Members, PE_members_end, PS_Item, PA_none},
    {PS_InMember, PE_value_value, PS_InMember, PA_addEnumMember},
    {PS_InMember, PE_comment, PS_InMember, PA_skipElement},
    {PS_InMember, PE_member_end, PS_Members, PA_none},
};
// The header declares rows without a size, so the count can be taken only here, after the
// initializer.
const size_t EnumTransitionTable::rowCount = sizeof(rows) / sizeof(rows[0]);

// The names are indexed by the enum value, so they must keep the order of State; PS_End, the last
// one, is the upper bound of the check.
const char* EnumTransitionTable::stateName(int s) {
    static const char* const names[] = {"PS_Begin", "PS_Item", "PS_Members", "PS_InMember", "PS_End"};
    return s >= 0 && s <= PS_End ? names[s] : "(unknown PState)";
}

const char* EnumTransitionTable::eventName(int e) {
    static const char* const names[] = {"PE_None",        "PE_enum",    "PE_members", "PE_member", "PE_value_value",
                                        "PE_member_end",  "PE_members_end", "PE_comment", "PE_refs", "PE_enum_end"};
    return e >= 0 && e <= PE_enum_end ? names[e] : "(unknown PEvent)";
}

const char* EnumTransitionTable::actionName(int a) {
    static const char* const names[] = {"PA_none",         "PA_setIdAndIndex", "PA_setActEnumString",
                                        "PA_addEnumMember", "PA_skipElement",   "PA_callDone"};
    return a >= 0 && a <= PA_callDone ? names[a] : "(unknown PAction)";
}

// Deletes a type that was not handed over; after a hand-over type is already null.
void EnumBuilder::reset() {
    state = PS_Begin;
    actEnumString.clear();
    type.reset();
}

void EnumBuilder::onElement(const std::string& name, const Attributes& attributes) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[EnumBuilder::onElement] <%s>\n", name.c_str());
    int event = PE_None;
    if (name == "enumt")
        event = PE_enum;
    else if (name == "members")
        event = PE_members;
    else if (name == "e-member")
        event = PE_member;
    else if (name == "comment")
        event = PE_comment;
    else if (name == "refs")
        event = PE_refs;
    processEvent(event, &attributes, nullptr);
}

void EnumBuilder::onElementEnd(const std::string& name) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[EnumBuilder::onElementEnd] </%s>\n", name.c_str());
    int event = PE_None;
    if (name == "enumt")
        event = PE_enum_end;
    else if (name == "members")
        event = PE_members_end;
    else if (name == "e-member")
        event = PE_member_end;
    processEvent(event, nullptr, nullptr);
}

void EnumBuilder::onValue(const std::string& name, const std::string& text) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[EnumBuilder::onValue] element=<%s> value='%s'\n", name.c_str(), text.c_str());
    processEvent(name == "value" ? PE_value_value : PE_None, nullptr, &text);
}

void EnumBuilder::processAction(int action, const Attributes* attributes, const std::string* value) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[EnumBuilder::processAction] %s\n", actionName(action));
    switch (action) {
    case PA_setIdAndIndex:
        type = std::make_unique<EnumType>();
        type->typeId.setPrefix(prefix);
        setIdAndIndex(type.get(), attributes);
        break;
    case PA_setActEnumString: {
        if (!attributes) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[EnumBuilder] missing attributes in enum member\n");
            break;
        }
        auto id = attributes->find("id");
        if (id == attributes->end()) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[EnumBuilder] missing attribute 'id' in enum member\n");
            break;
        }
        actEnumString = id->second;
        break;
    }
    case PA_addEnumMember: {
        const std::string text = value ? *value : std::string();
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[EnumBuilder::addEnumMember] %s -> %s\n", actEnumString.c_str(), text.c_str());
        if (!type) break;
        // Enum values must fit a signed byte: 127 survives the cast, but 128 comes back as -128,
        // differs from n and is dropped with a warning.
        const int n = util::StringUtils::toInt32(text);
        if (n == static_cast<int8_t>(n))
            type->add(static_cast<int8_t>(n), actEnumString);
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[EnumBuilder] %s -> %s (overflow)\n", actEnumString.c_str(), text.c_str());
        // A later value cannot pick up the name of this member.
        actEnumString.clear();
        break;
    }
    case PA_skipElement: skipElement(); break;
    case PA_callDone:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[EnumBuilder::callDone]\n");
        // release empties type, so the reset below cannot delete an object that now belongs to the
        // master.
        addItem(type.release());
        onItemBuildDone();
        reset();
        break;
    default: break;
    }
}

}  // namespace tesk::varkind::builder
