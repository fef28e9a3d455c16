#pragma once
#include "varkind/Member.h"
#include "varkind/TypeId.h"

namespace tesk::varkind {

// A member that names another type.
class MemRefBase : public Member {
public:
    // The builder passes the kind of the referenced resource file.
    virtual void setReferenceType(ResourceType type) = 0;

    const TypeId& getRefTypeId() const { return typeId; }
    TypeId typeId;

protected:
    explicit MemRefBase(Kind kind) : Member(kind) {}
    MemRefBase(const MemRefBase&) = default;
};

}  // namespace tesk::varkind
