/*
 * Holds the vocabulary and the rule table of a state machine that reads type items: states, events
 * and actions as plain enums, plus static rows that refer to them. VarBuilder inherits this class
 * together with TStateMachine<VarTransitionTable> and implements processAction(), so the table
 * stays apart from the code that carries out the actions. States, events and actions travel as
 * int, and the three name functions take those same numbers.
 */
#pragma once
#include <cstddef>
#include <string>

#include "varkind/builder/ItemBuilder.h"
#include "varkind/builder/TStateMachine.h"

namespace tesk::varkind::builder {

// States, events, actions and rows of the NV/CP type builder.
class VarTransitionTable {
public:
    // The enumerators count up from 0, so one inserted in the middle renumbers all that follow it.
    // The same holds for Event and Action.
    enum State {
        PS_Begin,
        PS_Item,
        PS_Ref,
        PS_Scalar,
        PS_Float,
        PS_Scaling,
        PS_Bitfield,
        PS_Enum,
        PS_Aggregate,
        PS_Members,
        PS_Member,
        PS_Formats,
        PS_Format,
        PS_End
    };
    // One element can have up to three events: its start (PE_ref), its text (PE_ref_VALUE) and its
    // end (PE_ref_end). VarBuilder keeps a separate name-to-event map for each of the three kinds.
    enum Event {
        PE_None,
        PE_nvt,
        PE_cpt,
        PE_default_VALUE,
        PE_obsolete_VALUE,
        PE_inheriting_VALUE,
        PE_size_VALUE,
        PE_ref,
        PE_ref_VALUE,
        PE_ref_end,
        PE_scalar,
        PE_nc_type_VALUE,
        PE_min_VALUE,
        PE_max_VALUE,
        PE_invalid_VALUE,
        PE_scaling,
        PE_scaling_a_VALUE,
        PE_scaling_b_VALUE,
        PE_scaling_c_VALUE,
        PE_scaling_s_VALUE,
        PE_scaling_end,
        PE_scalar_end,
        PE_float,
        PE_float_end,
        PE_bitfield,
        PE_signed_VALUE,
        PE_width_VALUE,
        PE_offset_VALUE,
        PE_bitfield_end,
        PE_enum,
        PE_enum_end,
        PE_aggregate,
        PE_members,
        PE_member,
        PE_array_min_size_VALUE,
        PE_array_size_VALUE,
        PE_member_end,
        PE_members_end,
        PE_aggregate_end,
        PE_p_name_VALUE,
        PE_unit,
        PE_formats,
        PE_format,
        PE_format_VALUE,
        PE_format_end,
        PE_formats_end,
        PE_refs,
        PE_nvt_end,
        PE_cpt_end
    };
    enum Action {
        PA_none,
        PA_skipElement,
        PA_createNVT,
        PA_createCPT,
        PA_setDefault,
        PA_setObsolete,
        PA_setInheriting,
        PA_setSize,
        PA_setArrayMinSize,
        PA_setArraySize,
        PA_setProgName,
        PA_pushRef,
        PA_setRefValue,
        PA_pushScalar,
        PA_setNcType,
        PA_pushFloat,
        PA_pushBitfield,
        PA_pushEnum,
        PA_pushAggregate,
        PA_checkPop,
        PA_pop,
        PA_rememberIdAttr,
        PA_addFormat,
        PA_setMin,
        PA_setMax,
        PA_setInvalid,
        PA_setScalingA,
        PA_setScalingB,
        PA_setScalingC,
        PA_setScalingS,
        PA_setState,
        PA_setBitfieldSigned,
        PA_setBitfieldWidth,
        PA_setBitfieldOffset,
        PA_handleEnumRef,
        PA_setUnit,
        PA_callBuildLookup,
        PA_callDone
    };

    virtual ~VarTransitionTable() = default;
    // Both pointers may be null by their type, so an implementation must check before it reads the
    // one its action needs.
    virtual void processAction(int action, const Attributes* attributes, const std::string* value) = 0;

    // Declared without a bound, so sizeof cannot give its length here; loops over the rows need
    // rowCount.
    static const TransitionRow rows[];
    static const size_t rowCount;
    static const char* stateName(int state);
    static const char* eventName(int event);
    static const char* actionName(int action);
};

}  // namespace tesk::varkind::builder
