/*
 * Declares the builder that collects one enumt item through a table-driven state machine, which
 * calls back into processAction; the type and the pending member name live here between XML
 * events.
 */
#pragma once
#include <memory>
#include <string>

#include "varkind/EnumType.h"
#include "varkind/builder/EnumTransitionTable.h"
#include "varkind/builder/ItemBuilder.h"
#include "varkind/builder/TStateMachine.h"

namespace tesk::varkind::builder {

// Reads enumt items into enumeration types.
class EnumBuilder : public ItemBuilder, public EnumTransitionTable, public TStateMachine<EnumTransitionTable> {
public:
    EnumBuilder() : TStateMachine<EnumTransitionTable>(this) {}

    void reset() override;
    void onElement(const std::string& name, const Attributes& attributes) override;
    void onElementEnd(const std::string& name) override;
    void onValue(const std::string& name, const std::string& text) override;
    void processAction(int action, const Attributes* attributes, const std::string* value) override;

private:
    std::string actEnumString;
    // Owned from the enumt start tag until its end tag passes it to the master; null between
    // items.
    std::unique_ptr<EnumType> type;
};

}  // namespace tesk::varkind::builder
