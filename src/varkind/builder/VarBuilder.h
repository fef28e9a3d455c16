#pragma once
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "varkind/TypeId.h"
#include "varkind/VarType.h"
#include "varkind/builder/ItemBuilder.h"
#include "varkind/builder/TStateMachine.h"
#include "varkind/builder/VarTransitionTable.h"

namespace tesk::varkind {
class MemRefBase;
}

namespace tesk::varkind::builder {

// Reads nvt and cpt items into NV and CP types with their member trees and format texts.
// A second root member ends the file with the C string "illegal state".
class VarBuilder : public ItemBuilder, public VarTransitionTable, public TStateMachine<VarTransitionTable> {
public:
    VarBuilder();

    void reset() override;
    void onElement(const std::string& name, const Attributes& attributes) override;
    void onElementEnd(const std::string& name) override;
    void onValue(const std::string& name, const std::string& text) override;
    void processAction(int action, const Attributes* attributes, const std::string* value) override;

    // The text without SNVT/UNVT (kind NV) or SCPT/UCPT (kind CP); other texts unchanged.
    static std::string stripPrefix(const std::string& text, ResourceType* kind = nullptr);

private:
    Member* top() const { return stack.empty() ? nullptr : stack.back(); }
    bool addMember(Member* member);
    void setHref(MemRefBase* member, const Attributes* attributes);
    void setLimit(int action, const std::string& text);
    void setScaling(int action, const std::string& text);
    void createType(bool cp, const Attributes* attributes);

    std::string formatId;
    std::unique_ptr<VarType> type;
    std::deque<Member*> stack;
    // Scalars whose nc-type the item has named so far: only their negative limits are narrowed.
    std::set<const Member*> typedScalars;
    std::map<std::string, int> startEvents;
    std::map<std::string, int> endEvents;
    std::map<std::string, int> valueEvents;
};

}  // namespace tesk::varkind::builder
