#pragma once
#include <cstdint>
#include <memory>

#include "varkind/Member.h"

namespace tesk::varkind {

// Base of the numeric members: the scaling A * 10^B * (raw + C) and the factor and offset a
// keyed format gives the member (kept for callers; the conversions do not use it).
class MemNumeric : public Member {
public:
    struct FormatScale {
        double factor = 1.0;
        double offset = 0.0;
    };

    int16_t scaleA = 1;
    int16_t scaleB = 0;
    int16_t scaleC = 0;
    std::unique_ptr<FormatScale> formatScale;

    bool isIdentityScaling() const { return scaleA == 1 && scaleB == 0 && scaleC == 0; }
    // A * 10^B * (C + raw).
    double scale(double raw) const;
    // The inverse, without rounding: 10^-B * value / A - C (A 0 counts as 1).
    double unscale(double value) const;
    // The value on the grid of the member's resolution 10^B * A.
    double snapToResolution(double value) const;
    // The format scale, created when missing.
    FormatScale& getFormatScale();

protected:
    explicit MemNumeric(Kind kind) : Member(kind) {}
    MemNumeric(const MemNumeric& other);
};

}  // namespace tesk::varkind
