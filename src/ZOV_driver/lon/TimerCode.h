#pragma once
#include <cstdint>

namespace tesk::lon_driver {

// Milliseconds -> the 4-bit LonTalk transaction-timer code (16 ms .. 3072 ms): the smallest code
// whose time is at least ms; 15 above 2048 ms.
[[nodiscard]] int32_t msToTimerCode(int32_t ms);
// Milliseconds -> the 4-bit group receive-timer code (128 ms .. 24576 ms); 15 above 16384 ms.
[[nodiscard]] int32_t msToReceiveTimerCode(int32_t ms);

}  // namespace tesk::lon_driver
