#pragma once
#include <cstdint>
#include <string>

namespace tesk::driver {

// Interface speeds in bit/s; -1 the default speed, 0 automatic.
enum InterfaceSpeed : int32_t {
    IS_Default = -1,
    IS_Auto = 0,
    IS_50 = 50,
    IS_75 = 75,
    IS_110 = 110,
    IS_134 = 134,
    IS_150 = 150,
    IS_200 = 200,
    IS_300 = 300,
    IS_600 = 600,
    IS_1200 = 1200,
    IS_1800 = 1800,
    IS_2400 = 2400,
    IS_4800 = 4800,
    IS_9600 = 9600,
    IS_19200 = 19200,
    IS_38400 = 38400,
    IS_57600 = 57600,
    IS_115200 = 115200,
    IS_230400 = 230400,
    IS_460800 = 460800,
    IS_500000 = 500000,
    IS_576000 = 576000,
    IS_921600 = 921600,
    IS_1000000 = 1000000,
    IS_1152000 = 1152000,
    IS_1500000 = 1500000,
    IS_2000000 = 2000000,
    IS_3000000 = 3000000,
    IS_3500000 = 3500000,
    IS_4000000 = 4000000
};

// True for 0 and the listed speeds.
bool isValidInterfaceSpeed(int speed);
// "default" -1, "auto" 0, the decimal text of a valid speed that speed, anything else
// (other numbers, texts that are no number) -1.
InterfaceSpeed toInterfaceSpeed(const std::string& text);
// A valid speed as it is, anything else 0.
InterfaceSpeed toInterfaceSpeed(int speed);
// "auto" for 0, the digits of a valid speed, "default" for anything else.
std::string toString(InterfaceSpeed speed);

}  // namespace tesk::driver
