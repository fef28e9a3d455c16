#pragma once
#include <cstdint>

namespace tesk::base {

// Payload of a timer record: which timer fired and when (monotonic milliseconds).
struct TimerEvent {
    int32_t timerId = -1;  // -1: none
    int64_t timestamp = 0;

    TimerEvent() = default;
    TimerEvent(int32_t id, int64_t stamp) : timerId(id), timestamp(stamp) {}
};

}  // namespace tesk::base
