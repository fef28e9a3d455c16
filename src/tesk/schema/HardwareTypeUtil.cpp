/*
 * Translates hardware types to and from their JSON texts through one table whose index is the
 * enumeration's value, so the order of the texts must follow the enumerators.
 */
#include "tesk/schema/HardwareTypeUtil.h"

#include <cstddef>

#include "tesk/base/EmptyString.h"

namespace tesk::schema {

namespace {

// Indexed by the enumeration's value.
const std::string texts[] = {
    "Virtual", "Pending", "Unknown", "Device", "Ethernet", "Backbone", "RS-232", "RS-485",
    "EV-DO", "WiFi", "FTT", "PLA", "PLC", "TP-XF78", "TP-XF1250", "TP-RS485",
    "RF-10", "Bluetooth", "LevelConverter", "Custom", "RF", "IR", "FO", "PL",
};
constexpr std::size_t textCount = sizeof(texts) / sizeof(texts[0]);
// Catches a missing or surplus text (HT_PL is 23, so 24 are needed), but not two texts in swapped
// places.
static_assert(textCount == HT_PL + 1, "one text per hardware type");

}  // namespace

HardwareType HardwareTypeUtil::toHardwareType(const std::string& text) {
    // The position found is the type itself: "RS-232" sits at index 6, which is HT_RS232.
    for (std::size_t i = 0; i < textCount; ++i)
        if (texts[i] == text) return static_cast<HardwareType>(i);
    return HT_Unknown;
}

const std::string& HardwareTypeUtil::toString(HardwareType type) {
    const auto i = static_cast<int32_t>(type);
    return i >= 0 && static_cast<std::size_t>(i) < textCount ? texts[i] : base::emptyString;
}

}  // namespace tesk::schema
