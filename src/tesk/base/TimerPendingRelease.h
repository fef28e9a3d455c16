#pragma once
#include <cstdint>

namespace tesk::base {

// The one receiver of "this timer event is done with": a task's loop after it processed a
// timer record, and a queue that refused or discarded one. The timer thread implements it to
// keep its count of events waiting per timer.
//
// release() runs on the thread that processed or refused the record, with no queue lock held.
// That may be the timer thread itself, inside its own send of a timer record.
class TimerPendingRelease {
public:
    virtual ~TimerPendingRelease();

    // One event of the timer will not be processed (again).
    virtual void releasePending(int32_t timerId) = 0;

    // Installs the process-wide receiver (not owned; null removes it). A receiver that goes
    // away must first be removed, while no queue or task can still be releasing.
    static void install(TimerPendingRelease* receiver);
    static TimerPendingRelease* installed();

    // Forwards timer ids above 0 to the installed receiver; does nothing without one.
    static void release(int32_t timerId);
};

}  // namespace tesk::base
