#pragma once
#include "varkind/NcTyped.h"
#include "varkind/TMemNumeric.h"

namespace tesk::varkind {

// A floating-point member of Neuron C type 9 (float) or 10 (double float).
class MemFloat : public TMemNumeric<double>, public NcTyped {
public:
    MemFloat() : TMemNumeric<double>(K_Float), NcTyped(9) {}

    Member* clone() const override;
    bool traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const override;
    uint32_t getElementBitCount(Context& context) const override;
    double scaledToRaw(double value, bool snap) const override;
    bool isValidNcType(int32_t code) const override { return code == 9 || code == 10; }
};

}  // namespace tesk::varkind
