/*
 * Declares the builder that assembles one functional profile across many XML events: the profile
 * itself, the reference now being filled and the prefix of the last ref tag persist here from
 * event to event.
 */
#pragma once
#include <map>
#include <memory>
#include <string>

#include "varkind/FpType.h"
#include "varkind/builder/FpTransitionTable.h"
#include "varkind/builder/ItemBuilder.h"
#include "varkind/builder/TStateMachine.h"

namespace tesk::varkind::builder {

// Reads fpt items into functional profiles with their NV and CP references.
class FpBuilder : public ItemBuilder, public FpTransitionTable, public TStateMachine<FpTransitionTable> {
public:
    FpBuilder();

    void reset() override;
    void onElement(const std::string& name, const Attributes& attributes) override;
    void onElementEnd(const std::string& name) override;
    void onValue(const std::string& name, const std::string& text) override;
    void processAction(int action, const Attributes* attributes, const std::string* value) override;

private:
    void pushRef(DpRef::DpType kind, const Attributes* attributes);

    std::string refBase;
    std::unique_ptr<FpType> type;
    // The last reference added to type; null before the first one and after a reset.
    DpRef* current = nullptr;
    std::map<std::string, int> startEvents;
    std::map<std::string, int> endEvents;
    std::map<std::string, int> valueEvents;
};

}  // namespace tesk::varkind::builder
