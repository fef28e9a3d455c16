/*
 * Forwards the ids of finished timer events to one process-wide receiver, held in an atomic
 * pointer.
 */
#include "tesk/base/TimerPendingRelease.h"

#include <atomic>

namespace tesk::base {

namespace {
std::atomic<TimerPendingRelease*> g_receiver{nullptr};
}

TimerPendingRelease::~TimerPendingRelease() = default;

void TimerPendingRelease::install(TimerPendingRelease* receiver) {
    g_receiver.store(receiver, std::memory_order_release);
}

TimerPendingRelease* TimerPendingRelease::installed() { return g_receiver.load(std::memory_order_acquire); }

void TimerPendingRelease::release(int32_t timerId) {
    if (timerId <= 0) return;
    // One load serves both the check and the call, so a concurrent install cannot turn the pointer
    // null in between.
    if (TimerPendingRelease* receiver = g_receiver.load(std::memory_order_acquire))
        receiver->releasePending(timerId);
}

}  // namespace tesk::base
