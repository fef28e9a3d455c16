/*
 * Declares the integer leaf of the member tree, joining the scaling of numeric members to a type
 * code that sets its byte width.
 */
#pragma once
#include <cstdint>

#include "varkind/NcTyped.h"
#include "varkind/TMemNumeric.h"

namespace tesk::varkind {

// An integer member of Neuron C type 1..8, with 64-bit limits.
class MemScalar : public TMemNumeric<int64_t>, public NcTyped {
public:
    MemScalar() : TMemNumeric<int64_t>(K_Scalar), NcTyped(1) {}

    Member* clone() const override;
    bool traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const override;
    uint32_t getElementBitCount(Context& context) const override;
    int64_t scaledToRaw(double value, bool snap) const override;
    // Codes 9 and 10 are refused, being the floating-point ones that MemFloat accepts.
    bool isValidNcType(int32_t code) const override { return code >= 1 && code <= 8; }
};

}  // namespace tesk::varkind
