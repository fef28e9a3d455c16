#pragma once
#include <cstdint>

#include "varkind/TMemNumeric.h"

namespace tesk::varkind {

// A bit field of width bits whose most significant bit lies offset bits below the top of its byte.
class MemBitfield : public TMemNumeric<int16_t> {
public:
    MemBitfield() : TMemNumeric<int16_t>(K_Bitfield) {}

    Member* clone() const override;
    bool traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const override;
    uint32_t getElementBitCount(Context& context) const override;
    int16_t scaledToRaw(double value, bool snap) const override;

    // True when the field lies within its byte (width 1..8, offset + width at most 8).
    bool isWellFormed() const { return width > 0 && width <= 8 && offset + width <= 8; }

    bool isSigned = false;
    uint8_t width = 0;
    uint8_t offset = 0;
};

}  // namespace tesk::varkind
