#pragma once
#include <cstdint>

#include "varkind/TypeId.h"

namespace tesk::varkind {

// Base of every type a resource file set keeps: its id, its index in the resource file and
// its flags. Types are owned by their resource group (or the type manager's basic table).
class AbstractType {
public:
    enum Flag : uint32_t {
        F_Obsolete = 1,
        F_Inheriting = 2,    // a CP whose real type is that of the NV it applies to
        F_StdProfile = 4,    // "stlp_std" mark
        F_Variant = 8,       // copy of a type made for one keyed format
        F_CharEncoding = 16  // the enumeration "char_encoding_t"
    };

    explicit AbstractType(ResourceType type) { typeId.setType(type); }
    AbstractType(const AbstractType&) = default;
    AbstractType& operator=(const AbstractType&) = default;
    virtual ~AbstractType() = default;

    const TypeId& getTypeId() const { return typeId; }
    TypeId& getTypeId() { return typeId; }
    int32_t getIndex() const { return index; }
    void setIndex(int32_t i) { index = i; }
    uint32_t getFlags() const { return flags; }
    bool hasFlag(Flag f) const { return (flags & f) != 0; }
    void setFlag(Flag f) { flags |= f; }

    TypeId typeId;
    int32_t index = -1;
    uint32_t flags = 0;
};

}  // namespace tesk::varkind
