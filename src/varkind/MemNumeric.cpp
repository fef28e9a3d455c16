#include "varkind/MemNumeric.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "tesk/base/Logger.h"
#include "varkind/MemBitfield.h"
#include "varkind/MemFloat.h"
#include "varkind/MemScalar.h"

namespace tesk::varkind {

using tesk::base::Logger;

namespace {

// Half away from zero, then clamped to [lo, hi]; NaN gives 0.
template <typename T>
T roundClamp(double r) {
    if (std::isnan(r)) return 0;
    r = r >= 0 ? r + 0.5 : r - 0.5;
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    if (r >= hi) return std::numeric_limits<T>::max();
    if (r <= lo) return std::numeric_limits<T>::min();
    return static_cast<T>(std::trunc(r));
}

bool countVisit(Member::Context& context, const Member& member) {
    if (++context.visits <= Member::kMaxVisits) return true;
    if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] walk too long at '%s'\n", member.progName.c_str());
    return false;
}

// The leaf step of scalars, floats and enumerations: leave an open bit-field byte, visit,
// then pass over the member's bytes.
bool visitLeaf(Member::Context& context, const Member& member, const Member::Callback& onMember, uint32_t bytes) {
    if (context.bitOffset != 0) {
        ++context.bytePos;
        context.bitOffset = 0;
    }
    context.refTarget = nullptr;
    if (!countVisit(context, member)) return false;
    if (!onMember(context, member)) return false;
    if (context.skipChildren) {
        context.skipChildren = false;
        return true;
    }
    context.bytePos += bytes;
    return true;
}

}  // namespace

uint32_t NcTyped::ncTypeSize(int32_t code) {
    static const uint32_t sizes[12] = {0, 1, 1, 1, 1, 2, 2, 4, 4, 4, 8, 0};
    return code >= 0 && code <= 11 ? sizes[code] : 0;
}

MemNumeric::MemNumeric(const MemNumeric& other)
    : Member(other), scaleA(other.scaleA), scaleB(other.scaleB), scaleC(other.scaleC) {
    if (other.formatScale) formatScale = std::make_unique<FormatScale>(*other.formatScale);
}

namespace {

// 10 to the power of e, as std::pow gives it; exponents that resource files use come from a
// table made by std::pow itself, so every result stays bit for bit the same.
constexpr int kPowLimit = 64;
struct PowersOfTen {
    double value[2 * kPowLimit + 1];
    PowersOfTen() {
        for (int e = -kPowLimit; e <= kPowLimit; ++e) value[e + kPowLimit] = std::pow(10.0, static_cast<double>(e));
    }
};

double pow10(int e) {
    static const PowersOfTen table;
    if (e >= -kPowLimit && e <= kPowLimit) return table.value[e + kPowLimit];
    return std::pow(10.0, static_cast<double>(e));
}

}  // namespace

// Negative exponents divide by the power of ten: 3 / 10 gives the double nearest to 0.3,
// where 3 * 0.1 does not.
double MemNumeric::scale(double raw) const {
    const double v = static_cast<double>(scaleA) * (static_cast<double>(scaleC) + raw);
    return scaleB < 0 ? v / pow10(-static_cast<int>(scaleB)) : v * pow10(scaleB);
}

double MemNumeric::unscale(double value) const {
    const double a = scaleA == 0 ? 1.0 : static_cast<double>(scaleA);
    const double v = scaleB < 0 ? value * pow10(-static_cast<int>(scaleB)) : value / pow10(scaleB);
    return v / a - static_cast<double>(scaleC);
}

double MemNumeric::snapToResolution(double value) const {
    const double q = pow10(scaleB) * (scaleA == 0 ? 1.0 : static_cast<double>(scaleA));
    if (q == 0.0 || !std::isfinite(q)) return value;
    return std::floor(value / q + 0.5) * q;
}

MemNumeric::FormatScale& MemNumeric::getFormatScale() {
    if (!formatScale) formatScale = std::make_unique<FormatScale>();
    return *formatScale;
}

// --- MemBitfield -------------------------------------------------------------

Member* MemBitfield::clone() const { return new MemBitfield(*this); }

uint32_t MemBitfield::getElementBitCount(Context&) const { return width; }

int16_t MemBitfield::scaledToRaw(double value, bool snap) const {
    return roundClamp<int16_t>(unscale(snap ? snapToResolution(value) : value));
}

bool MemBitfield::traverseMember(Context& context, const Callback& onMember, const Callback&) const {
    if (offset >= 8 && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[MemBitfield::traverseMember] _offset=%ld\n", static_cast<long>(offset));
    // The mark is the end of the field's bits, so a field at offset 0 that leaves bits free
    // also keeps the next non-bit-field member out of its byte.
    const uint32_t end = static_cast<uint32_t>(offset) + width;
    context.bitOffset = static_cast<uint8_t>(end > 255 ? 255 : end);
    if (!countVisit(context, *this)) return false;
    if (!onMember(context, *this)) return false;
    if (context.skipChildren) {
        context.skipChildren = false;
        return true;
    }
    if (end >= 8) {
        ++context.bytePos;
        context.bitOffset = 0;
    }
    return true;
}

// --- MemScalar ---------------------------------------------------------------

Member* MemScalar::clone() const { return new MemScalar(*this); }

uint32_t MemScalar::getElementBitCount(Context&) const { return 8 * ncTypeSize(ncType); }

int64_t MemScalar::scaledToRaw(double value, bool snap) const {
    return roundClamp<int64_t>(unscale(snap ? snapToResolution(value) : value));
}

bool MemScalar::traverseMember(Context& context, const Callback& onMember, const Callback&) const {
    return visitLeaf(context, *this, onMember, ncTypeSize(ncType));
}

// --- MemFloat ----------------------------------------------------------------

Member* MemFloat::clone() const { return new MemFloat(*this); }

uint32_t MemFloat::getElementBitCount(Context&) const { return 8 * ncTypeSize(ncType); }

double MemFloat::scaledToRaw(double value, bool snap) const {
    const double r = unscale(snap ? snapToResolution(value) : value);
    if (r > DBL_MAX) return DBL_MAX;
    // Bounded below as well: an overflow toward minus infinity is no less an overflow.
    if (r < -DBL_MAX) return -DBL_MAX;
    return r;
}

bool MemFloat::traverseMember(Context& context, const Callback& onMember, const Callback&) const {
    return visitLeaf(context, *this, onMember, ncTypeSize(ncType));
}

namespace detail {
bool visitEnumLeaf(Member::Context& context, const Member& member, const Member::Callback& onMember) {
    return visitLeaf(context, member, onMember, 1);
}
}  // namespace detail

}  // namespace tesk::varkind
