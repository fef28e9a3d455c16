#pragma once
#include <cstdint>

namespace tesk::base {

// Counters of one queue, copied out by MessageQueue::getStatistics. Arrays are indexed by
// effective priority 0..4; times are microseconds.
struct QueueStatistics {
    uint64_t sendCalls = 0;
    uint64_t sent[5] = {};
    uint64_t sentTotal = 0;
    uint32_t actual[5] = {};   // list lengths when the copy was taken
    uint32_t maximum[5] = {};  // longest list seen after a store (a reset restarts at the current length)
    uint64_t overflows[5] = {};
    uint64_t overflowsTotal = 0;
    uint64_t sendErrors = 0;  // priority out of range
    uint64_t receiveCalls = 0;
    uint64_t received[5] = {};
    uint64_t receivedTotal = 0;
    int32_t maxTimeInQueue = 0;
    int32_t avgTimeInQueue = 0;
    int32_t maxTimeProcessing = 0;
    int32_t avgTimeProcessing = 0;
};

}  // namespace tesk::base
