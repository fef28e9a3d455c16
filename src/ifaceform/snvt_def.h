#pragma once
#include "ifaceform/nv_def.h"

namespace tesk::ifaceform {

// A VAR record whose NV names a standard NV type by its index.
class snvt_def : public nv_def {
public:
    nv_def* clone() const override { return new snvt_def(*this); }

    unsigned snvtIndex = 0;  // first number of the "VAR Type Info" line, non-zero
};

}  // namespace tesk::ifaceform
