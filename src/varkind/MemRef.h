#pragma once
#include "varkind/MemRefBase.h"

namespace tesk::varkind {

// Stands for the whole member tree of another NV or CP type at its place.
class MemRef : public MemRefBase {
public:
    MemRef() : MemRefBase(K_Ref) {}

    Member* clone() const override;
    bool traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const override;
    Member* findMemberAtPath(TypeManager* manager, const std::string& path) override;
    uint32_t getElementBitCount(Context& context) const override;
    void setReferenceType(ResourceType type) override { typeId.setType(type); }

    // Follows references to the first type whose root is no reference; null when a step does
    // not resolve or the chain loops (with a warning).
    const VarType* resolve(TypeManager* manager) const;
};

}  // namespace tesk::varkind
