/*
 * Gives VarType the RT_Nv tag and a heap clone that the caller must delete, with skipFormats
 * passed on.
 */
#pragma once
#include "varkind/VarType.h"

namespace tesk::varkind {

// A network-variable type.
class NvType : public VarType {
public:
    NvType() : VarType(RT_Nv) {}
    VarType* clone(bool skipFormats) const override { return new NvType(*this, skipFormats); }

private:
    NvType(const NvType& other, bool skipFormats) : VarType(other, skipFormats) {}
};

}  // namespace tesk::varkind
