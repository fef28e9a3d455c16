/*
 * Converts interface speeds between text, plain integers and the enum, with one table deciding
 * which numbers count. The two toInterfaceSpeed overloads differ in their fallback: rejected text
 * becomes IS_Default, a rejected integer IS_Auto.
 */
#include "tesk/driver/InterfaceSpeed.h"

#include <algorithm>
#include <iterator>

#include "tesk/util/StringUtils.h"

namespace tesk::driver {

namespace {
// Must list the same numbers as the enum, apart from -1. Leaving -1 out is what makes
// toString(IS_Default) fall through to "default"; it also means the integer -1 converts to
// IS_Auto, while the text "-1" gives IS_Default.
constexpr int s_validSpeeds[] = {0,      50,     75,     110,     134,     150,     200,     300,
                                 600,    1200,   1800,   2400,    4800,    9600,    19200,   38400,
                                 57600,  115200, 230400, 460800,  500000,  576000,  921600,  1000000,
                                 1152000, 1500000, 2000000, 3000000, 3500000, 4000000};
}  // namespace

bool isValidInterfaceSpeed(int speed) {
    return std::find(std::begin(s_validSpeeds), std::end(s_validSpeeds), speed) != std::end(s_validSpeeds);
}

InterfaceSpeed toInterfaceSpeed(const std::string& text) {
    if (text == "default") return IS_Default;
    if (text == "auto") return IS_Auto;
    // A text that is no number is no speed either (the plain reading would make it 0, "auto").
    int speed = 0;
    if (!util::StringUtils::toInt32(text, speed)) return IS_Default;
    return isValidInterfaceSpeed(speed) ? static_cast<InterfaceSpeed>(speed) : IS_Default;
}

InterfaceSpeed toInterfaceSpeed(int speed) {
    return isValidInterfaceSpeed(speed) ? static_cast<InterfaceSpeed>(speed) : IS_Auto;
}

std::string toString(InterfaceSpeed speed) {
    if (speed == IS_Auto) return "auto";
    if (isValidInterfaceSpeed(speed)) return util::StringUtils::toString(static_cast<int>(speed));
    return "default";
}

}  // namespace tesk::driver
