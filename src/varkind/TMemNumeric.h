#pragma once
#include "varkind/MemNumeric.h"

namespace tesk::varkind {

// A numeric member with limits in raw units (before scaling) of type T.
template <typename T>
class TMemNumeric : public MemNumeric {
public:
    struct Limit {
        T value{};
        bool present = false;
        void set(T v) { value = v; present = true; }
    };

    Limit minValue;
    Limit maxValue;
    Limit invalidValue;

    // A * 10^B * (C + raw).
    virtual double rawToScaled(T raw) const { return scale(static_cast<double>(raw)); }
    // The raw number of a scaled value, snapped to the resolution first when asked.
    virtual T scaledToRaw(double value, bool snap) const = 0;

    // The check of a raw value against the limits: the invalid value passes, then min, max.
    bool inLimits(T v) const {
        if (invalidValue.present && v == invalidValue.value) return true;
        if (minValue.present && v < minValue.value) return false;
        if (maxValue.present && v > maxValue.value) return false;
        return true;
    }

protected:
    explicit TMemNumeric(Kind kind) : MemNumeric(kind) {}
    TMemNumeric(const TMemNumeric&) = default;
};

}  // namespace tesk::varkind
