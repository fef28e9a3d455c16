#pragma once
#include "varkind/MemRefBase.h"

namespace tesk::varkind {

class EnumType;

// A one-byte enumeration member; typeId names the enumeration type.
class MemEnum : public MemRefBase {
public:
    MemEnum() : MemRefBase(K_Enum) { typeId.setType(RT_Enum); }

    Member* clone() const override;
    bool traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const override;
    uint32_t getElementBitCount(Context& context) const override;
    void setReferenceType(ResourceType) override {}

    // The enumeration from the manager, or null (with a warning).
    const EnumType* resolveEnum(TypeManager* manager) const;
};

}  // namespace tesk::varkind
