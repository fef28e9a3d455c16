/*
 * Builds an FpType from the XML events of one fpt item. The event maps turn a tag name into an
 * event, the state machine picks the row and processAction applies it. Each f-nv or f-cp start tag
 * adds a DpRef to the type and makes it current; the value texts that follow fill it in. A ref
 * element works in two steps: its start tag leaves the prefix from the href in refBase, and its
 * text then supplies the id. The end tag of fpt hands the type to the master and resets the
 * builder.
 */
#include "varkind/builder/FpBuilder.h"

#include "tesk/base/Logger.h"
#include "tesk/util/StringUtils.h"

namespace tesk::varkind::builder {

using tesk::base::Logger;
using tesk::util::StringUtils;

// f-nvs and f-cps share PS_Dps, and f-nv and f-cp share PS_Dp, because their contents are read
// alike; which kind a reference has is kept in its dpType, not in the state. ref occurs in two
// places, so PS_InheritRef and PS_Ref keep apart whether its text names the base profile or the
// type of a reference.
const TransitionRow FpTransitionTable::rows[] = {
    {PS_Begin, PE_fpt, PS_Item, PA_createFPT},
    {PS_Item, PE_obsolete_VALUE, PS_Item, PA_setObsolete},
    {PS_Item, PE_inherit, PS_Inherit, PA_none},
    {PS_Item, PE_nvs, PS_Dps, PA_none},
    {PS_Item, PE_cps, PS_Dps, PA_none},
    {PS_Item, PE_fpt_end, PS_End, PA_callDone},
    {PS_Inherit, PE_ref, PS_InheritRef, PA_rememberRefBase},
    {PS_Inherit, PE_inherit_end, PS_Item, PA_none},
    {PS_InheritRef, PE_ref_VALUE, PS_InheritRef, PA_setInheritRef},
    {PS_InheritRef, PE_ref_end, PS_Inherit, PA_none},
    {PS_Dps, PE_nv, PS_Dp, PA_pushNv},
    {PS_Dps, PE_cp, PS_Dp, PA_pushCp},
    {PS_Dps, PE_nvs_end, PS_Item, PA_none},
    {PS_Dps, PE_cps_end, PS_Item, PA_none},
    {PS_Dp, PE_member_VALUE, PS_Dp, PA_setMember},
    {PS_Dp, PE_mandatory_VALUE, PS_Dp, PA_setMandatory},
    {PS_Dp, PE_dir_VALUE, PS_Dp, PA_setDirection},
    {PS_Dp, PE_min_VALUE, PS_Dp, PA_setMin},
    {PS_Dp, PE_max_VALUE, PS_Dp, PA_setMax},
    {PS_Dp, PE_default_VALUE, PS_Dp, PA_setDefault},
    {PS_Dp, PE_array_VALUE, PS_Dp, PA_setArray},
    {PS_Dp, PE_applies_VALUE, PS_Dp, PA_setAppliesTo},
    {PS_Dp, PE_ref, PS_Ref, PA_rememberRefBase},
    {PS_Dp, PE_nv_end, PS_Dps, PA_none},
    {PS_Dp, PE_cp_end, PS_Dps, PA_none},
    {PS_Ref, PE_ref_VALUE, PS_Ref, PA_setRef},
    {PS_Ref, PE_ref_end, PS_Dp, PA_none},
};
const size_t FpTransitionTable::rowCount = sizeof(rows) / sizeof(rows[0]);

const char* FpTransitionTable::stateName(int s) {
    static const char* const names[] = {"PS_Begin", "PS_Item", "PS_Inherit", "PS_InheritRef",
                                        "PS_Dps",   "PS_Dp",   "PS_Ref",     "PS_End"};
    return s >= 0 && s <= PS_End ? names[s] : "(unknown PState)";
}

const char* FpTransitionTable::eventName(int e) {
    static const char* const names[] = {
        "PE_None",         "PE_fpt",          "PE_obsolete_VALUE", "PE_inherit",         "PE_ref",
        "PE_ref_VALUE",    "PE_ref_end",      "PE_inherit_end",    "PE_nvs",             "PE_cps",
        "PE_nv",           "PE_cp",           "PE_member_VALUE",   "PE_mandatory_VALUE", "PE_dir_VALUE",
        "PE_min_VALUE",    "PE_max_VALUE",    "PE_default_VALUE",  "PE_array_VALUE",     "PE_applies_VALUE",
        "PE_nv_end",       "PE_cp_end",       "PE_nvs_end",        "PE_cps_end",         "PE_fpt_end"};
    return e >= 0 && e <= PE_fpt_end ? names[e] : "(unknown PEvent)";
}

// The array follows the order of Action, which processAction also relies on for its range test.
const char* FpTransitionTable::actionName(int a) {
    static const char* const names[] = {
        "PA_none",       "PA_skipElement", "PA_createFPT",   "PA_setObsolete", "PA_rememberRefBase", "PA_setInheritRef",
        "PA_pushNv",     "PA_pushCp",      "PA_setMember",   "PA_setMandatory", "PA_setDirection",   "PA_setMin",
        "PA_setMax",     "PA_setDefault",  "PA_setArray",    "PA_setAppliesTo", "PA_setRef",         "PA_callDone"};
    return a >= 0 && a <= PA_callDone ? names[a] : "(unknown PAction)";
}

// One tag name can stand for up to three events, hence three maps: ref gives PE_ref at its start
// tag, PE_ref_VALUE for its text and PE_ref_end at its end tag. A name missing from a map becomes
// PE_None.
FpBuilder::FpBuilder() : TStateMachine<FpTransitionTable>(this) {
    startEvents = {{"fpt", PE_fpt}, {"inheriting", PE_inherit}, {"ref", PE_ref}, {"f-nvs", PE_nvs},
                   {"f-cps", PE_cps}, {"f-nv", PE_nv},           {"f-cp", PE_cp}};
    endEvents = {{"fpt", PE_fpt_end}, {"inheriting", PE_inherit_end}, {"ref", PE_ref_end}, {"f-nvs", PE_nvs_end},
                 {"f-cps", PE_cps_end}, {"f-nv", PE_nv_end},          {"f-cp", PE_cp_end}};
    valueEvents = {{"ref", PE_ref_VALUE},         {"obsolete", PE_obsolete_VALUE}, {"member", PE_member_VALUE},
                   {"mandatory", PE_mandatory_VALUE}, {"dir", PE_dir_VALUE},       {"min", PE_min_VALUE},
                   {"max", PE_max_VALUE},         {"default", PE_default_VALUE},   {"array", PE_array_VALUE},
                   {"applies", PE_applies_VALUE}};
}

// current points to a reference added to type, so both are dropped together.
void FpBuilder::reset() {
    state = PS_Begin;
    refBase.clear();
    current = nullptr;
    type.reset();
}

void FpBuilder::onElement(const std::string& name, const Attributes& attributes) {
    auto it = startEvents.find(name);
    const int event = it == startEvents.end() ? PE_None : it->second;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[FpBuilder::onElement] <%s> ==> %s / %s\n", name.c_str(), stateName(state), eventName(event));
    processEvent(event, &attributes, nullptr);
}

void FpBuilder::onElementEnd(const std::string& name) {
    auto it = endEvents.find(name);
    const int event = it == endEvents.end() ? PE_None : it->second;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[FpBuilder::onElementEnd] </%s> ==> %s / %s\n", name.c_str(), stateName(state), eventName(event));
    processEvent(event, nullptr, nullptr);
}

void FpBuilder::onValue(const std::string& name, const std::string& text) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[FpBuilder::onValue] element=<%s> value='%s'\n", name.c_str(), text.c_str());
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[FpBuilder::getValueEvent] element='%s'\n", name.c_str());
    auto it = valueEvents.find(name);
    processEvent(it == valueEvents.end() ? PE_None : it->second, nullptr, &text);
}

// Appends a reference of the given kind and makes it the target of the value actions. An absent
// idx leaves the index 0 and an absent id leaves the name empty; both are only logged.
void FpBuilder::pushRef(DpRef::DpType kind, const Attributes* attributes) {
    // If no reference gets added, the value actions must find no target, or they would go on
    // changing the previous one.
    current = nullptr;
    if (!type) return;
    std::string name;
    int32_t index = 0;
    if (attributes) {
        auto id = attributes->find("id");
        if (id != attributes->end())
            name = id->second;
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[FpBuilder::setIdAndIndex] no 'id'-attr found in %s\n", type->typeId.getId().c_str());
        auto idx = attributes->find("idx");
        if (idx != attributes->end())
            index = StringUtils::toInt32(idx->second);
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[FpBuilder::setIdAndIndex] no 'idx'-attr found in %s\n", type->typeId.getId().c_str());
    }
    auto* ref = new DpRef(type.get(), kind, index);
    ref->name = name;
    type->add(ref);
    current = ref;
}

// Carries out the action of a table row. attributes comes with start tags and value with texts, so
// either may be null. The range test covers the nine actions from PA_setMember to PA_setRef; their
// cases use value and current without a null check of their own.
void FpBuilder::processAction(int action, const Attributes* attributes, const std::string* value) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[FpBuilder::processAction] %s\n", actionName(action));
    // The value actions change the current reference and need a text.
    if (action >= PA_setMember && action <= PA_setRef && (!value || !current)) return;
    switch (action) {
    case PA_skipElement: skipElement(); break;
    case PA_createFPT: {
        type = std::make_unique<FpType>();
        current = nullptr;
        type->typeId.setPrefix(prefix);
        if (!attributes) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[FpBuilder] missing attributes in member\n");
            break;
        }
        setIdAndIndex(type.get(), attributes);
        // setIdAndIndex stored the id as written in the file, so the prefix can be cut off only
        // after it.
        type->typeId.setId(TypeId::stripPrefix(type->typeId.getId()));
        auto mark = attributes->find("stlp_std");
        if (mark != attributes->end() && mark->second == "yes") type->setFlag(AbstractType::F_StdProfile);
        auto key = attributes->find("key");
        if (key != attributes->end())
            type->setKey(StringUtils::toInt32(key->second));
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[FpBuilder::setIdAndIndex] no key for %s\n", type->typeId.getId().c_str());
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[FpBuilder::createNvt] %s\n", type->typeId.getId().c_str());
        break;
    }
    case PA_setObsolete:
        if (type && value && *value == "yes") type->setFlag(AbstractType::F_Obsolete);
        break;
    // The part of the stripped href before its first slash becomes the prefix for the id that
    // follows: abc/def gives abc. Without a slash the whole rest is taken and a warning is logged.
    case PA_rememberRefBase: {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[FpBuilder::rememberRefBase]\n");
        if (!attributes) break;
        auto href = attributes->find("href");
        if (href == attributes->end()) break;
        const std::string rest = stripUri(href->second);
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[FpBuilder::rememberRefBase] ref-base='%s'\n", rest.c_str());
            refBase = rest;
        } else {
            refBase = rest.substr(0, slash);
        }
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[FpBuilder::rememberRefBase] => '%s'\n", refBase.c_str());
        break;
    }
    // The base is filled in place through the reference getBase returns. It combines the id in the
    // text with the prefix remembered from the start tag, which is used up here.
    case PA_setInheritRef:
        if (type && value) {
            TypeId& base = type->getBase();
            base.setType(RT_Fp);
            base.setPrefix(refBase);
            base.setId(TypeId::stripPrefix(*value));
        }
        refBase.clear();
        break;
    case PA_pushNv: pushRef(DpRef::DT_Nv, attributes); break;
    case PA_pushCp: pushRef(DpRef::DT_Cp, attributes); break;
    case PA_setMember: current->memberNumber = StringUtils::toInt32(*value); break;
    // Any text other than yes, including an empty one, means not mandatory.
    case PA_setMandatory: current->mandatory = *value == "yes"; break;
    // 0 stands for input and 1 for output; another text leaves the direction as it was and is
    // logged.
    case PA_setDirection:
        if (*value == "input")
            current->direction = 0;
        else if (*value == "output")
            current->direction = 1;
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[FpBuilder::setDirection] direction unhandled: '%s'\n", value->c_str());
        break;
    // The has flags tell a limit or default of 0 apart from one that the file does not give.
    case PA_setMin:
        current->minValue = StringUtils::toDouble(*value);
        current->hasMin = true;
        break;
    case PA_setMax:
        current->maxValue = StringUtils::toDouble(*value);
        current->hasMax = true;
        break;
    case PA_setDefault:
        current->defaultValue = StringUtils::toDouble(*value);
        current->hasDefault = true;
        break;
    // The test is for the one negative text, so every other text, even an empty one, marks an
    // array.
    case PA_setArray: current->isArray = *value != "not permitted"; break;
    case PA_setAppliesTo: current->appliesTo = *value; break;
    // dpType was fixed by pushRef and decides whether the text names a CP or an NV type; refBase
    // supplies the prefix.
    case PA_setRef:
        if (type) current->typeId = TypeId(current->dpType == DpRef::DT_Cp ? RT_Cp : RT_Nv, TypeId::stripPrefix(*value), refBase);
        break;
    case PA_callDone:
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[FpBuilder::callDone]\n");
        // current points to a reference of the type, so it is cleared before the type changes
        // hands.
        current = nullptr;
        addItem(type.release());
        onItemBuildDone();
        reset();
        break;
    default: break;
    }
}

}  // namespace tesk::varkind::builder
