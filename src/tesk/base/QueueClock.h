#pragma once
// Internal to the framework: the clock of the queue statistics.
#include <cstdint>

namespace tesk::base {

// Monotonic nanoseconds, cheap enough to read for every record sent and taken. Where the kernel
// keeps its own time by the CPU's time-stamp counter (constant and non-stop, its clocksource),
// the counter is read directly and scaled by a factor measured against CLOCK_MONOTONIC over the
// first kCalibrationNs of use; until then, and on every other machine, CLOCK_MONOTONIC is read.
// Readings on different threads are comparable either way.
class QueueClock {
public:
    static constexpr int64_t kCalibrationNs = 50000000;

    // 0 when no clock can be read.
    static int64_t nowNs();
    // Whether readings come from the counter by now.
    static bool usesCounter();
};

}  // namespace tesk::base
