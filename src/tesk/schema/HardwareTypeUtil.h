#pragma once
#include <string>

#include "tesk/schema/HardwareType.h"

namespace tesk::schema {

// Text conversions of HardwareType, matched exactly and case-sensitively.
class HardwareTypeUtil {
public:
    HardwareTypeUtil() = delete;

    // The type of the text; any other text, the empty one included, gives HT_Unknown.
    [[nodiscard]] static HardwareType toHardwareType(const std::string& text);
    // The text of the type; tesk::base::emptyString for a value outside the table.
    [[nodiscard]] static const std::string& toString(HardwareType type);
};

}  // namespace tesk::schema
