#pragma once
#include <cstdint>

// Counters of a link since it was opened or cleared.
struct LtLinkStats {
    uint32_t transmittedPackets = 0;
    uint32_t receivedPackets = 0;
    uint32_t receivedPriorityPackets = 0;
    uint32_t transmissionErrors = 0;
    uint32_t missedPackets = 0;
    uint32_t collisions = 0;
    uint32_t backlogOverflows = 0;
    uint32_t backoffs = 0;
};
