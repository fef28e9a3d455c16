#pragma once
#include <cstdint>

namespace tesk::base {

// Payload of a clock-change record: wall-clock milliseconds between two checks of the watcher.
struct TimeChanged {
    int64_t delta = 0;

    TimeChanged() = default;
    explicit TimeChanged(int64_t value) : delta(value) {}
};

}  // namespace tesk::base
