/*
 * Turns the XML of one nvt or cpt element into an NvType or CpType with its tree of members. The
 * three callbacks translate an element name into an event, the transition table picks the next
 * state and an action, and processAction applies that action to the type. The stack holds the path
 * of open members as plain pointers into the tree, and its top receives the values being read. The
 * closing nvt or cpt tag passes the type on through addItem and returns the builder to its first
 * state, ready for another item.
 */
#include "varkind/builder/VarBuilder.h"

#include <cmath>

#include "tesk/base/Logger.h"
#include "tesk/util/StringUtils.h"
#include "varkind/CpType.h"
#include "varkind/MemAggregate.h"
#include "varkind/MemBitfield.h"
#include "varkind/MemEnum.h"
#include "varkind/MemFloat.h"
#include "varkind/MemRef.h"
#include "varkind/MemScalar.h"
#include "varkind/NvType.h"

namespace tesk::varkind::builder {

using tesk::base::Logger;
using tesk::util::StringUtils;

// The search takes the first row that fits, so a second row for the same state and event would
// never run. An event without a row in the current state is dropped and the state stays. The next
// state is stored before the action runs, which lets PA_checkPop, PA_pop, PA_setState and
// PA_callDone replace it; for those the third column is not the final word. PS_Ref, PS_Scalar and
// the other member states are entered from both PS_Item and PS_Member, so their end rows leave the
// way back to PA_checkPop.
const TransitionRow VarTransitionTable::rows[] = {
    {PS_Begin, PE_nvt, PS_Item, PA_createNVT},
    {PS_Begin, PE_cpt, PS_Item, PA_createCPT},
    {PS_Item, PE_default_VALUE, PS_Item, PA_setDefault},
    {PS_Item, PE_obsolete_VALUE, PS_Item, PA_setObsolete},
    {PS_Item, PE_inheriting_VALUE, PS_Item, PA_setInheriting},
    {PS_Item, PE_size_VALUE, PS_Item, PA_setSize},
    {PS_Item, PE_p_name_VALUE, PS_Item, PA_setProgName},
    {PS_Item, PE_unit, PS_Item, PA_setUnit},
    {PS_Item, PE_ref, PS_Ref, PA_pushRef},
    {PS_Item, PE_scalar, PS_Scalar, PA_pushScalar},
    {PS_Item, PE_float, PS_Float, PA_pushFloat},
    {PS_Item, PE_bitfield, PS_Bitfield, PA_pushBitfield},
    {PS_Item, PE_enum, PS_Enum, PA_pushEnum},
    {PS_Item, PE_aggregate, PS_Aggregate, PA_pushAggregate},
    {PS_Item, PE_formats, PS_Formats, PA_none},
    {PS_Item, PE_refs, PS_Item, PA_skipElement},
    {PS_Item, PE_nvt_end, PS_End, PA_callDone},
    {PS_Item, PE_cpt_end, PS_End, PA_callDone},
    {PS_Formats, PE_format, PS_Format, PA_rememberIdAttr},
    {PS_Formats, PE_formats_end, PS_Item, PA_none},
    {PS_Format, PE_format_VALUE, PS_Format, PA_addFormat},
    {PS_Format, PE_format_end, PS_Formats, PA_none},
    {PS_Ref, PE_ref_VALUE, PS_Ref, PA_setRefValue},
    {PS_Ref, PE_ref_end, PS_Ref, PA_checkPop},
    {PS_Scalar, PE_nc_type_VALUE, PS_Scalar, PA_setNcType},
    {PS_Scalar, PE_min_VALUE, PS_Scalar, PA_setMin},
    {PS_Scalar, PE_max_VALUE, PS_Scalar, PA_setMax},
    {PS_Scalar, PE_invalid_VALUE, PS_Scalar, PA_setInvalid},
    {PS_Scalar, PE_scaling, PS_Scaling, PA_none},
    {PS_Scalar, PE_array_min_size_VALUE, PS_Scalar, PA_setArrayMinSize},
    {PS_Scalar, PE_array_size_VALUE, PS_Scalar, PA_setArraySize},
    {PS_Scalar, PE_scalar_end, PS_Scalar, PA_checkPop},
    {PS_Float, PE_nc_type_VALUE, PS_Float, PA_setNcType},
    {PS_Float, PE_min_VALUE, PS_Float, PA_setMin},
    {PS_Float, PE_max_VALUE, PS_Float, PA_setMax},
    {PS_Float, PE_invalid_VALUE, PS_Float, PA_setInvalid},
    {PS_Float, PE_scaling, PS_Scaling, PA_none},
    {PS_Float, PE_array_min_size_VALUE, PS_Float, PA_setArrayMinSize},
    {PS_Float, PE_array_size_VALUE, PS_Float, PA_setArraySize},
    {PS_Float, PE_float_end, PS_Float, PA_checkPop},
    {PS_Bitfield, PE_signed_VALUE, PS_Bitfield, PA_setBitfieldSigned},
    {PS_Bitfield, PE_width_VALUE, PS_Bitfield, PA_setBitfieldWidth},
    {PS_Bitfield, PE_offset_VALUE, PS_Bitfield, PA_setBitfieldOffset},
    {PS_Bitfield, PE_min_VALUE, PS_Bitfield, PA_setMin},
    {PS_Bitfield, PE_max_VALUE, PS_Bitfield, PA_setMax},
    {PS_Bitfield, PE_invalid_VALUE, PS_Bitfield, PA_setInvalid},
    {PS_Bitfield, PE_scaling, PS_Scaling, PA_none},
    {PS_Bitfield, PE_array_min_size_VALUE, PS_Bitfield, PA_setArrayMinSize},
    {PS_Bitfield, PE_array_size_VALUE, PS_Bitfield, PA_setArraySize},
    {PS_Bitfield, PE_bitfield_end, PS_Bitfield, PA_checkPop},
    {PS_Scaling, PE_scaling_a_VALUE, PS_Scaling, PA_setScalingA},
    {PS_Scaling, PE_scaling_b_VALUE, PS_Scaling, PA_setScalingB},
    {PS_Scaling, PE_scaling_c_VALUE, PS_Scaling, PA_setScalingC},
    {PS_Scaling, PE_scaling_s_VALUE, PS_Scaling, PA_setScalingS},
    {PS_Scaling, PE_scaling_end, PS_Scaling, PA_setState},
    {PS_Enum, PE_ref, PS_Enum, PA_handleEnumRef},
    {PS_Enum, PE_ref_VALUE, PS_Enum, PA_setRefValue},
    {PS_Enum, PE_array_min_size_VALUE, PS_Enum, PA_setArrayMinSize},
    {PS_Enum, PE_array_size_VALUE, PS_Enum, PA_setArraySize},
    {PS_Enum, PE_enum_end, PS_Enum, PA_checkPop},
    {PS_Aggregate, PE_members, PS_Members, PA_none},
    {PS_Aggregate, PE_array_min_size_VALUE, PS_Aggregate, PA_setArrayMinSize},
    {PS_Aggregate, PE_array_size_VALUE, PS_Aggregate, PA_setArraySize},
    {PS_Aggregate, PE_aggregate_end, PS_Aggregate, PA_checkPop},
    {PS_Members, PE_member, PS_Member, PA_none},
    {PS_Members, PE_members_end, PS_Aggregate, PA_callBuildLookup},
    {PS_Member, PE_p_name_VALUE, PS_Member, PA_setProgName},
    {PS_Member, PE_ref, PS_Ref, PA_pushRef},
    {PS_Member, PE_scalar, PS_Scalar, PA_pushScalar},
    {PS_Member, PE_float, PS_Float, PA_pushFloat},
    {PS_Member, PE_bitfield, PS_Bitfield, PA_pushBitfield},
    {PS_Member, PE_enum, PS_Enum, PA_pushEnum},
    {PS_Member, PE_aggregate, PS_Aggregate, PA_pushAggregate},
    {PS_Member, PE_unit, PS_Member, PA_setUnit},
    {PS_Member, PE_array_min_size_VALUE, PS_Member, PA_setArrayMinSize},
    {PS_Member, PE_array_size_VALUE, PS_Member, PA_setArraySize},
    {PS_Member, PE_member_end, PS_Members, PA_pop},
};
// sizeof needs the complete array, so this definition has to stay below that of rows.
const size_t VarTransitionTable::rowCount = sizeof(rows) / sizeof(rows[0]);

// The names are indexed by the enum value, so their order has to match the state enum and PS_End
// has to stay its last entry. A state added to the enum without a name here would shift the later
// names or make the lookup run past the array.
const char* VarTransitionTable::stateName(int s) {
    static const char* const names[] = {"PS_Begin",    "PS_Item",    "PS_Ref",     "PS_Scalar",  "PS_Float",
                                        "PS_Scaling",  "PS_Bitfield", "PS_Enum",   "PS_Aggregate", "PS_Members",
                                        "PS_Member",   "PS_Formats", "PS_Format",  "PS_End"};
    return s >= 0 && s <= PS_End ? names[s] : "(unknown PState)";
}

// Follows the same scheme as stateName: one name per event in enum order, with PE_cpt_end as the
// upper bound. TStateMachine calls it for its traces, also with PE_None, which is why index 0 has
// a name.
const char* VarTransitionTable::eventName(int e) {
    static const char* const names[] = {
        "PE_None",          "PE_nvt",           "PE_cpt",
        "PE_default_VALUE", "PE_obsolete_VALUE", "PE_inheriting_VALUE",
        "PE_size_VALUE",    "PE_ref",           "PE_ref_VALUE",
        "PE_ref_end",       "PE_scalar",        "PE_nc_type_VALUE",
        "PE_min_VALUE",     "PE_max_VALUE",     "PE_invalid_VALUE",
        "PE_scaling",       "PE_scaling_a_VALUE", "PE_scaling_b_VALUE",
        "PE_scaling_c_VALUE", "PE_scaling_s_VALUE", "PE_scaling_end",
        "PE_scalar_end",    "PE_float",         "PE_float_end",
        "PE_bitfield",      "PE_signed_VALUE",  "PE_width_VALUE",
        "PE_offset_VALUE",  "PE_bitfield_end",  "PE_enum",
        "PE_enum_end",      "PE_aggregate",     "PE_members",
        "PE_member",        "PE_array_min_size_VALUE", "PE_array_size_VALUE",
        "PE_member_end",    "PE_members_end",   "PE_aggregate_end",
        "PE_p_name_VALUE",  "PE_unit",          "PE_formats",
        "PE_format",        "PE_format_VALUE",  "PE_format_end",
        "PE_formats_end",   "PE_refs",          "PE_nvt_end",
        "PE_cpt_end"};
    return e >= 0 && e <= PE_cpt_end ? names[e] : "(unknown PEvent)";
}

// Indexed by action number, with PA_callDone as the last valid one. A new action needs its name at
// the same position as in the enum.
const char* VarTransitionTable::actionName(int a) {
    static const char* const names[] = {
        "PA_none",          "PA_skipElement",      "PA_createNVT",         "PA_createCPT",       "PA_setDefault",
        "PA_setObsolete",   "PA_setInheriting",    "PA_setSize",           "PA_setArrayMinSize", "PA_setArraySize",
        "PA_setProgName",   "PA_pushRef",          "PA_setRefValue",       "PA_pushScalar",      "PA_setNcType",
        "PA_pushFloat",     "PA_pushBitfield",     "PA_pushEnum",          "PA_pushAggregate",   "PA_checkPop",
        "PA_pop",           "PA_rememberIdAttr",   "PA_addFormat",         "PA_setMin",          "PA_setMax",
        "PA_setInvalid",    "PA_setScalingA",      "PA_setScalingB",       "PA_setScalingC",     "PA_setScalingS",
        "PA_setState",      "PA_setBitfieldSigned", "PA_setBitfieldWidth", "PA_setBitfieldOffset", "PA_handleEnumRef",
        "PA_setUnit",       "PA_callBuildLookup",  "PA_callDone"};
    return a >= 0 && a <= PA_callDone ? names[a] : "(unknown PAction)";
}

// The state machine base only stores the pointer it is given; processAction is first called
// through it when an event arrives, after construction has finished.
VarBuilder::VarBuilder() : TStateMachine<VarTransitionTable>(this) {
    // Elements that just carry text, such as min or size, are not listed: their opening tag
    // becomes PE_None and is dropped, and onValue does the work.
    startEvents = {{"nvt", PE_nvt},         {"cpt", PE_cpt},         {"ref", PE_ref},
                   {"scalar", PE_scalar},   {"scaling", PE_scaling}, {"float", PE_float},
                   {"bitfield", PE_bitfield}, {"enum", PE_enum},     {"aggregate", PE_aggregate},
                   {"members", PE_members}, {"member", PE_member},   {"formats", PE_formats},
                   {"format", PE_format},   {"refs", PE_refs},       {"unit", PE_unit}};
    // unit and refs have a start event but no end event. Their rows leave the state as it is, so
    // there is nothing to return from when they close.
    endEvents = {{"nvt", PE_nvt_end},           {"cpt", PE_cpt_end},         {"ref", PE_ref_end},
                 {"scalar", PE_scalar_end},     {"scaling", PE_scaling_end}, {"float", PE_float_end},
                 {"bitfield", PE_bitfield_end}, {"enum", PE_enum_end},       {"aggregate", PE_aggregate_end},
                 {"members", PE_members_end},   {"member", PE_member_end},   {"formats", PE_formats_end},
                 {"format", PE_format_end}};
    // Names such as ref and format also occur in the other two maps; the callback that fires
    // decides which map is asked. Short names like a or s do no harm elsewhere, because only
    // PS_Scaling has rows for their events.
    valueEvents = {{"ref", PE_ref_VALUE},
                   {"format", PE_format_VALUE},
                   {"obsolete", PE_obsolete_VALUE},
                   {"inheriting", PE_inheriting_VALUE},
                   {"default", PE_default_VALUE},
                   {"size", PE_size_VALUE},
                   {"nc-type", PE_nc_type_VALUE},
                   {"min", PE_min_VALUE},
                   {"max", PE_max_VALUE},
                   {"invalid", PE_invalid_VALUE},
                   {"a", PE_scaling_a_VALUE},
                   {"b", PE_scaling_b_VALUE},
                   {"c", PE_scaling_c_VALUE},
                   {"s", PE_scaling_s_VALUE},
                   {"signed", PE_signed_VALUE},
                   {"width", PE_width_VALUE},
                   {"offset", PE_offset_VALUE},
                   {"array-min-size", PE_array_min_size_VALUE},
                   {"array-size", PE_array_size_VALUE},
                   {"p-name", PE_p_name_VALUE}};
}

// Cuts a leading SNVT, UNVT, SCPT or UCPT and reports through kind which family it named. The
// underscore stays: "SNVT_temp" gives "_temp" and RT_Nv. Without such a prefix the text comes back
// whole and kind is not written, so a caller that reads kind must initialise it. kind may be null.
std::string VarBuilder::stripPrefix(const std::string& text, ResourceType* kind) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::stripPrefix] '%s'\n", text.c_str());
    // Text shorter than four characters simply compares unequal, so substr(4) is reached only when
    // there are at least four to remove.
    if (text.compare(0, 4, "SNVT") == 0 || text.compare(0, 4, "UNVT") == 0) {
        if (kind) *kind = RT_Nv;
        return text.substr(4);
    }
    if (text.compare(0, 4, "SCPT") == 0 || text.compare(0, 4, "UCPT") == 0) {
        if (kind) *kind = RT_Cp;
        return text.substr(4);
    }
    return text;
}

// Drops everything that belongs to one item. stack and typedScalars hold pointers into the member
// tree, so they have to be emptied whenever the type goes.
void VarBuilder::reset() {
    state = PS_Begin;
    formatId.clear();
    stack.clear();
    typedScalars.clear();
    type.reset();
}

// An unknown name gives PE_None, which processEvent drops without a change of state. Attributes
// travel with start events only; the other two callbacks pass null for them, so actions have to
// test the pointer.
void VarBuilder::onElement(const std::string& name, const Attributes& attributes) {
    auto it = startEvents.find(name);
    const int event = it == startEvents.end() ? PE_None : it->second;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[VarBuilder::onElement] <%s> ==> %s / %s\n", name.c_str(), stateName(state), eventName(event));
    processEvent(event, &attributes, nullptr);
}

// End events carry neither attributes nor a value. Their main use is to leave a state, and for
// members also to take them off the stack.
void VarBuilder::onElementEnd(const std::string& name) {
    auto it = endEvents.find(name);
    const int event = it == endEvents.end() ? PE_None : it->second;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[VarBuilder::onElementEnd] </%s> ==> %s / %s\n", name.c_str(), stateName(state), eventName(event));
    processEvent(event, nullptr, nullptr);
}

// The text is passed by address and lives only for the duration of the call; processAction copies
// it before use.
void VarBuilder::onValue(const std::string& name, const std::string& text) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[VarBuilder::onValue] element=<%s> value='%s'\n", name.c_str(), text.c_str());
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::getValueEvent] element='%s'\n", name.c_str());
    auto it = valueEvents.find(name);
    processEvent(it == valueEvents.end() ? PE_None : it->second, nullptr, &text);
}

// Attaches a new member to the open aggregate, or makes it the root when nothing is open, and
// pushes it so that the following values reach it. It takes over the pointer in every case: on
// refusal the member is deleted, so a caller may touch it afterwards only when the result is true.
bool VarBuilder::addMember(Member* member) {
    if (!type) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarBuilder] member without nvt/cpt\n");
        delete member;
        return false;
    }
    if (!stack.empty()) {
        Member* t = stack.back();
        // Only an aggregate can hold children. A member element inside an open scalar, for
        // instance, is refused here.
        if (t && t->kind == Member::K_Aggregate) {
            static_cast<MemAggregate*>(t)->addChild(member);
            stack.push_back(member);
            return true;
        }
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder] cannot add member to %s\n", t ? t->getKindName() : "Invalid");
        delete member;
        return false;
    }
    // With an empty stack the member can only be the root, and a type has one root. A second one
    // at item level ends in the throw below.
    if (!type->root) {
        type->setRoot(member);
        stack.push_back(member);
        return true;
    }
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("illegal xml while parsing type=%s ix=%d\n", type->typeId.getId().c_str(), type->index);
    delete member;
    // The thrown value is a string literal, so a handler has to catch const char*; one for
    // std::exception would not see it.
    throw "illegal state";
}

// Derives the prefix and the resource kind of a reference from its href. If stripUri leaves
// "00/enums.xml", the prefix becomes "00" and the file part "enums", which selects RT_Enum. It
// serves both a ref member and the ref element inside an enum. The id itself is not taken from
// here but from the element text, in PA_setRefValue.
void VarBuilder::setHref(MemRefBase* member, const Attributes* attributes) {
    if (!attributes) return;
    auto href = attributes->find("href");
    if (href == attributes->end()) return;
    const std::string rest = stripUri(href->second);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder] invalid 'href'-attribute: >>>%s<<<\n", rest.c_str());
        return;
    }
    // The prefix is stored before the file part is examined, so it remains set even when one of
    // the later checks gives up.
    member->typeId.setPrefix(rest.substr(0, slash));
    // The search starts behind the slash, so a dot in the prefix does not count. The first dot
    // found ends the file name.
    const size_t dot = rest.find('.', slash + 1);
    if (dot == std::string::npos) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder] invalid 'href'-attribute : >>>%s<<<\n", rest.c_str());
        return;
    }
    const std::string file = rest.substr(slash + 1, dot - slash - 1);
    ResourceType kind;
    if (file == "enums")
        kind = RT_Enum;
    else if (file == "nvs")
        kind = RT_Nv;
    else if (file == "cps")
        kind = RT_Cp;
    else {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder] cannot determine type from 'href'-attribute: >>>%s<<<\n", rest.c_str());
        return;
    }
    member->setReferenceType(kind);
    // The kind is read back from typeId to notice a member that did not take it.
    if (member->typeId.getType() != kind && Logger::isEnabled(Logger::WARN))
        Logger::warning("[VarBuilder] failed to set ref-type to %s from 'href'-attribute: >>>%s<<<\n",
                        resourceTypeName(kind).c_str(), rest.c_str());
}

// Writes min, max or invalid of the top member, converting the text to the value type of its kind.
// The three actions differ only in the target field. Refs, enums and aggregates have no limits and
// are left unchanged with a warning.
void VarBuilder::setLimit(int action, const std::string& text) {
    Member* m = top();
    if (!m) return;
    const char* which = action == PA_setMin ? "min" : action == PA_setMax ? "max" : "invalid";
    switch (m->kind) {
    case Member::K_Float: {
        auto* f = static_cast<MemFloat*>(m);
        const double v = StringUtils::toDouble(text);
        (action == PA_setMin ? f->minValue : action == PA_setMax ? f->maxValue : f->invalidValue).set(v);
        return;
    }
    case Member::K_Scalar: {
        auto* s = static_cast<MemScalar*>(m);
        int64_t v = StringUtils::toInt64(text);
        // Only scalars whose nc-type was read and accepted are masked, so nc-type has to come
        // before the limits in the XML. With ncType 5 a limit of -1 becomes 65535, with ncType 1
        // it becomes 255. A negative limit read before the nc-type stays negative.
        if (v < 0 && typedScalars.count(s)) {
            // A negative limit of an unsigned type stands for its bit pattern.
            if (s->ncType == 1 || s->ncType == 3) v = v & 0xFF;
            else if (s->ncType == 5) v = v & 0xFFFF;
            else if (s->ncType == 7) v = v & 0xFFFFFFFFLL;
        }
        (action == PA_setMin ? s->minValue : action == PA_setMax ? s->maxValue : s->invalidValue).set(v);
        return;
    }
    case Member::K_Bitfield: {
        auto* b = static_cast<MemBitfield*>(m);
        // Bitfield limits are kept in 16 bits, so 40000 would be stored as -25536.
        const auto v = static_cast<int16_t>(StringUtils::toInt32(text));
        (action == PA_setMin ? b->minValue : action == PA_setMax ? b->maxValue : b->invalidValue).set(v);
        return;
    }
    default:
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder] cannot set '%s' in %s\n", which, m->getKindName());
    }
}

// Stores one scaling factor in the numeric member on top of the stack. Each kind parses the text
// in its own way, but all three end in the same 16-bit fields.
void VarBuilder::setScaling(int action, const std::string& text) {
    Member* m = top();
    if (!m) return;
    int64_t v;
    switch (m->kind) {
    case Member::K_Float: {
        const double d = std::trunc(StringUtils::toDouble(text));
        // Converting a double outside the int64_t range, or NaN, is undefined behaviour, so both
        // are caught before the cast. The bounds lie just inside the range. Ordinary values lose
        // their fraction towards zero: 2.7 gives 2 and -2.7 gives -2.
        v = std::isnan(d) ? 0 : d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(d);
        break;
    }
    case Member::K_Scalar: v = StringUtils::toInt64(text); break;
    case Member::K_Bitfield: v = StringUtils::toInt32(text); break;
    default:
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder] cannot set 'scaling/%s' in %s\n",
                            action == PA_setScalingA ? "a" : action == PA_setScalingB ? "b" : "c", m->getKindName());
        return;
    }
    // The switch has returned for every kind except float, scalar and bitfield, so the cast to
    // their numeric base holds.
    auto* n = static_cast<MemNumeric*>(m);
    // Keeps the low 16 bits and reads them as signed: 65535 becomes -1 and 70000 becomes 4464.
    // Going through unsigned types makes the masking independent of the sign.
    const auto low = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF));
    if (action == PA_setScalingA)
        n->scaleA = low;
    else if (action == PA_setScalingB)
        n->scaleB = low;
    else
        n->scaleC = low;
}

// Starts a new item. The type exists from here on even if attributes are missing, in which case it
// has a prefix but no id.
void VarBuilder::createType(bool cp, const Attributes* attributes) {
    if (cp)
        type = std::make_unique<CpType>();
    else
        type = std::make_unique<NvType>();
    // Assigning the new type has destroyed a previous one, so pointers into its tree must not
    // survive.
    stack.clear();
    typedScalars.clear();
    type->typeId.setPrefix(prefix);
    if (!attributes) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarBuilder] missing attributes in member\n");
        return;
    }
    setIdAndIndex(type.get(), attributes);
    // The id is kept without its family prefix. PA_setProgName and PA_addFormat strip their text
    // the same way before they compare it with this id.
    type->typeId.setId(stripPrefix(type->typeId.getId()));
    auto mark = attributes->find("stlp_std");
    if (mark != attributes->end() && mark->second == "yes") type->setFlag(AbstractType::F_StdProfile);
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace(cp ? "[VarBuilder::createCpt] %s\n" : "[VarBuilder::createNvt] %s\n", type->typeId.getId().c_str());
}

// Carries out one action of the table. t is the member on top of the stack before the action, and
// it is null while no member is open, which several cases use to tell item level from member
// level.
void VarBuilder::processAction(int action, const Attributes* attributes, const std::string* value) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::processAction] %s\n", actionName(action));
    // A missing value and an empty one both give an empty text, so cases where the difference
    // matters test value itself.
    const std::string text = value ? *value : std::string();
    Member* t = top();
    switch (action) {
    case PA_skipElement: skipElement(); break;
    case PA_createNVT: createType(false, attributes); break;
    case PA_createCPT: createType(true, attributes); break;
    case PA_setDefault:
        if (!type || !value) break;
        // Only a cpt creates a CpType, so this check is what permits the downcast.
        if (type->typeId.getType() == RT_Cp)
            static_cast<CpType*>(type.get())->defaultValue = text;
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder] can only set default value in CP\n");
        break;
    case PA_setObsolete:
        // The flag is set by the exact text "yes"; any other text leaves it as it was.
        if (type && text == "yes") type->setFlag(AbstractType::F_Obsolete);
        break;
    case PA_setInheriting:
        if (type && text == "yes") type->setFlag(AbstractType::F_Inheriting);
        break;
    case PA_setSize:
        if (type && value) type->size = StringUtils::toInt32(text);
        break;
    case PA_setArrayMinSize:
        if (t && value) t->arrayMinSize = static_cast<uint32_t>(StringUtils::toInt32(text));
        break;
    case PA_setArraySize:
        if (t && value) {
            t->arraySize = static_cast<uint32_t>(StringUtils::toInt32(text));
            // 0xFFFFFFFF marks a minimum that has not been set. An array-size of 8 alone gives a
            // minimum of 8 as well; after an array-min-size of 2 the 2 stays. A minimum that
            // arrives later overwrites the copied one, so the order of the two elements does not
            // matter.
            if (t->arrayMinSize == 0xFFFFFFFFu) t->arrayMinSize = t->arraySize;
        }
        break;
    case PA_setProgName:
        if (!value) break;
        // With a member open, p-name is its name. At item level it is only compared with the type
        // id, and nothing is stored.
        if (t) {
            if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::setProgName] '%s'\n", text.c_str());
            t->setProgName(text, type.get());
        } else if (type) {
            const std::string stripped = stripPrefix(text);
            if (stripped != type->typeId.getId() && Logger::isEnabled(Logger::WARN))
                Logger::warning("[VarBuilder] p-name differs from identifier: p-name=%s  id=%s\n", text.c_str(),
                                type->typeId.getId().c_str());
        }
        break;
    case PA_pushRef: {
        auto* ref = new MemRef();
        // After a refusal the object is already deleted, so the href may be read only when
        // addMember returned true.
        if (addMember(ref)) setHref(ref, attributes);
        break;
    }
    case PA_setRefValue: {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::setRefValue] %s\n", text.c_str());
        if (!t || !value) break;
        if (t->kind == Member::K_Enum) {
            static_cast<MemEnum*>(t)->typeId.setId(text);
        } else if (t->kind == Member::K_Ref) {
            auto* ref = static_cast<MemRef*>(t);
            ResourceType kind = RT_Invalid;
            // The prefix of the text also tells the kind. If it differs from the one found in the
            // href, the text prevails: "SCPT_x" after an href to nvs asks for RT_Cp.
            ref->typeId.setId(stripPrefix(text, &kind));
            if (kind != ref->typeId.getType()) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[VarBuilder::setRefValue] inferring resource type '%s' from '%s'\n",
                                  resourceTypeName(kind).c_str(), text.c_str());
                ref->setReferenceType(kind);
            }
        } else if (Logger::isEnabled(Logger::WARN)) {
            Logger::warning("[VarBuilder] cannot set 'ref' in %s\n", t->getKindName());
        }
        break;
    }
    case PA_pushScalar: addMember(new MemScalar()); break;
    case PA_pushFloat:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::pushFloat]\n");
        addMember(new MemFloat());
        break;
    case PA_pushBitfield:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::pushBitfield]\n");
        addMember(new MemBitfield());
        break;
    case PA_pushEnum:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::pushEnum]\n");
        addMember(new MemEnum());
        break;
    case PA_pushAggregate: {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::pushAggregate]\n");
        auto* aggregate = new MemAggregate();
        // The default iterator is just a filler for missing attributes; the test below checks the
        // pointer first and so never compares it.
        auto cat = attributes ? attributes->find("cat") : Attributes::const_iterator();
        if (!attributes || cat == attributes->end()) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarBuilder] missing attribute 'cat' in aggregate\n");
        } else if (cat->second == "union") {
            // Any other category keeps the default kind. This has to be settled before addMember,
            // which may delete the aggregate.
            aggregate->aggregateKind = MemAggregate::AK_Union;
        }
        addMember(aggregate);
        break;
    }
    case PA_setNcType: {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::setNcType] %s\n", text.c_str());
        if (!t || !value) break;
        // The cast first goes down to the concrete class and then up to NcTyped, so that the
        // pointer is adjusted correctly. Kinds other than scalar and float have no nc-type and
        // give null.
        NcTyped* typed = t->kind == Member::K_Scalar ? static_cast<NcTyped*>(static_cast<MemScalar*>(t))
                         : t->kind == Member::K_Float ? static_cast<NcTyped*>(static_cast<MemFloat*>(t))
                                                      : nullptr;
        const char* typeText = type ? type->typeId.getId().c_str() : "";
        if (!typed) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[VarBuilder][%s] cannot set nc-type (%s) in %s\n", typeText, text.c_str(),
                                t->getKindName());
            break;
        }
        const int code = ncTypeFromName(text);
        if (code == 0) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarBuilder] cannot set nc-type %s\n", text.c_str());
            break;
        }
        // A known code can still be wrong for the kind of member. Then the old ncType stays and
        // the member is not entered in typedScalars, so setLimit will not mask its negative
        // limits.
        if (typed->isValidNcType(code)) {
            typed->ncType = code;
            typedScalars.insert(t);
        }
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder][%s] invalid nc-type (%s) for %s\n", typeText, text.c_str(), t->getKindName());
        break;
    }
    case PA_checkPop:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::checkPop]\n");
        // A lone entry is the root, which has no enclosing member element to close it, so it is
        // popped at its own end tag. A deeper member stays on the stack until the member element
        // ends.
        if (stack.size() == 1) {
            processAction(PA_pop, nullptr, nullptr);
        } else {
            // The member is still on top here, so a p-name, unit or array-size that follows within
            // the same member element goes to it. For an aggregate with one scalar the stack is
            // [aggregate, scalar] at this point, and PE_member_end brings it back to [aggregate].
            state = PS_Member;
        }
        break;
    case PA_pop:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::pop]\n");
        if (!stack.empty()) stack.pop_back();
        // An empty stack means the root has closed and reading goes on at item level. Otherwise
        // the new top is the enclosing aggregate, whose next member may follow.
        state = stack.empty() || !stack.back() ? PS_Item : PS_Members;
        break;
    case PA_rememberIdAttr: {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::rememberIdAttr]\n");
        if (!attributes) break;
        auto id = attributes->find("id");
        if (id != attributes->end()) formatId = id->second;
        break;
    }
    case PA_addFormat: {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::rememberIdAttr] %s\n", text.c_str());
        if (!type || !value) break;
        if (formatId.empty()) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarBuilder] no 'id' given for format\n");
            break;
        }
        std::string key = stripPrefix(formatId);
        const std::string& id = type->typeId.getId();
        // Leaves just the part behind the type name as key. For the type "_temp" the format id
        // "SNVT_temp#SI" becomes "_temp#SI", then "#SI", then "SI". An id equal to the type name
        // gives the empty key, and one that does not begin with it is used whole after a warning.
        if (key.compare(0, id.size(), id) == 0) {
            key = key.substr(id.size());
            if (!key.empty() && key[0] == '#') key = key.substr(1);
        } else if (Logger::isEnabled(Logger::WARN)) {
            Logger::warning("[VarBuilder] format-id does not begin with type name: format='%s' type='%s' \n", key.c_str(),
                            id.c_str());
        }
        // A later format with the same key replaces the earlier one.
        type->formats[key] = StringUtils::trim(text);
        break;
    }
    case PA_setMin:
    case PA_setMax:
    case PA_setInvalid:
        if (value) setLimit(action, text);
        break;
    case PA_setScalingA:
    case PA_setScalingB:
    case PA_setScalingC:
        if (value) setScaling(action, text);
        break;
    case PA_setScalingS: break;
    case PA_setState:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::setState] top=%p\n", static_cast<const void*>(t));
        if (!t) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarBuilder] invalid state\n");
            break;
        }
        // PS_Scaling is shared by scalar, float and bitfield, so a fixed row cannot name the state
        // to return to; the kind of the open member decides it.
        switch (t->kind) {
        case Member::K_Ref: state = PS_Ref; break;
        case Member::K_Float: state = PS_Float; break;
        case Member::K_Scalar: state = PS_Scalar; break;
        case Member::K_Bitfield: state = PS_Bitfield; break;
        case Member::K_Enum: state = PS_Enum; break;
        case Member::K_Aggregate: state = PS_Aggregate; break;
        default:
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarBuilder] Invalid state\n");
        }
        break;
    case PA_setBitfieldSigned:
        if (!t || !value) break;
        if (t->kind == Member::K_Bitfield)
            static_cast<MemBitfield*>(t)->isSigned = text == "yes";
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder] cannot set 'signed' in %s\n", t->getKindName());
        break;
    case PA_setBitfieldWidth:
    case PA_setBitfieldOffset: {
        const bool width = action == PA_setBitfieldWidth;
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace(width ? "[VarBuilder::setBitfieldWidth] %s\n" : "[VarBuilder::setBitfieldOffset] %s\n",
                          text.c_str());
        if (!t || !value) break;
        if (t->kind == Member::K_Bitfield) {
            // The cast keeps the low 8 bits, so 256 would be stored as 0.
            const auto v = static_cast<uint8_t>(StringUtils::toInt32(text));
            (width ? static_cast<MemBitfield*>(t)->width : static_cast<MemBitfield*>(t)->offset) = v;
        } else if (Logger::isEnabled(Logger::WARN)) {
            Logger::warning(width ? "[VarBuilder] cannot set 'width' in %s\n" : "[VarBuilder] cannot set 'offset' in %s\n",
                            t->getKindName());
        }
        break;
    }
    case PA_handleEnumRef:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::handleEnumRef]\n");
        if (!t) break;
        // A ref inside an enum does not push a member: the enum itself takes the href, and the
        // state stays PS_Enum so that the text of the ref reaches it too.
        if (t->kind == Member::K_Enum)
            setHref(static_cast<MemEnum*>(t), attributes);
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[VarBuilder] cannot set 'href' in %s\n", t->getKindName());
        break;
    case PA_setUnit: {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::setUnit]\n");
        if (!type) break;
        if (!attributes) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarBuilder] missing attributes in unit member\n");
            break;
        }
        auto id = attributes->find("id");
        if (id == attributes->end()) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[VarBuilder] missing attribute 'id' in unit\n");
            break;
        }
        // A root member has already been popped when a unit follows it at item level, so the root
        // is used when no member is open. Before any member exists there is nothing to set.
        Member* m = t ? t : type->root;
        if (!m) break;
        // The element names just a string id. The text comes from the dictionary, which therefore
        // has to be filled before items are built; an unknown id leaves the unit as it was.
        const std::string* unit = lookupString(id->second);
        if (unit) {
            m->unit = *unit;
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[VarBuilder] setting unit '%s' in %s\n", unit->c_str(), m->getKindName());
        } else if (Logger::isEnabled(Logger::DEBUG)) {
            Logger::debug("[VarBuilder] no string for id '%s' unit in %s\n", id->second.c_str(), m->getKindName());
        }
        break;
    }
    case PA_callBuildLookup: {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::callBuildLookup]\n");
        Member* m = t ? t : (type ? type->root : nullptr);
        // By the time members closes, each child has been popped and the aggregate is on top
        // again, with its children and their names in place for the lookup.
        if (m && m->kind == Member::K_Aggregate) static_cast<MemAggregate*>(m)->buildLookup();
        break;
    }
    case PA_callDone:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[VarBuilder::callDone]\n");
        // These pointers lead into the tree that is about to be given away.
        stack.clear();
        // release gives up ownership, so type is null from here on and the reset below does not
        // destroy the finished item.
        addItem(type.release());
        onItemBuildDone();
        // Must come last: it replaces the PS_End set by the table with PS_Begin, which is what
        // allows the next nvt or cpt to be accepted.
        reset();
        break;
    default: break;
    }
}

}  // namespace tesk::varkind::builder
