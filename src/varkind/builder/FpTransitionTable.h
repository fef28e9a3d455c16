/*
 * Supplies the numbers and rows that drive the reading of a functional profile, plus their names
 * for the traces. The state machine looks up a row by state and event, and the derived builder
 * executes its action in processAction.
 */
#pragma once
#include <cstddef>
#include <string>

#include "varkind/builder/ItemBuilder.h"
#include "varkind/builder/TStateMachine.h"

namespace tesk::varkind::builder {

// States, events, actions and rows of the functional-profile builder.
class FpTransitionTable {
public:
    enum State { PS_Begin, PS_Item, PS_Inherit, PS_InheritRef, PS_Dps, PS_Dp, PS_Ref, PS_End };
    // The order is the index order of the array in eventName, and PE_fpt_end must stay last
    // because it is the upper bound there.
    enum Event {
        PE_None,
        PE_fpt,
        PE_obsolete_VALUE,
        PE_inherit,
        PE_ref,
        PE_ref_VALUE,
        PE_ref_end,
        PE_inherit_end,
        PE_nvs,
        PE_cps,
        PE_nv,
        PE_cp,
        PE_member_VALUE,
        PE_mandatory_VALUE,
        PE_dir_VALUE,
        PE_min_VALUE,
        PE_max_VALUE,
        PE_default_VALUE,
        PE_array_VALUE,
        PE_applies_VALUE,
        PE_nv_end,
        PE_cp_end,
        PE_nvs_end,
        PE_cps_end,
        PE_fpt_end
    };
    // The actions from PA_setMember to PA_setRef must stay together: processAction treats that
    // range as the ones needing a text and a current reference.
    enum Action {
        PA_none,
        PA_skipElement,
        PA_createFPT,
        PA_setObsolete,
        PA_rememberRefBase,
        PA_setInheritRef,
        PA_pushNv,
        PA_pushCp,
        PA_setMember,
        PA_setMandatory,
        PA_setDirection,
        PA_setMin,
        PA_setMax,
        PA_setDefault,
        PA_setArray,
        PA_setAppliesTo,
        PA_setRef,
        PA_callDone
    };

    virtual ~FpTransitionTable() = default;
    virtual void processAction(int action, const Attributes* attributes, const std::string* value) = 0;

    static const TransitionRow rows[];
    static const size_t rowCount;
    static const char* stateName(int state);
    static const char* eventName(int event);
    static const char* actionName(int action);
};

}  // namespace tesk::varkind::builder
