#pragma once

namespace tesk::base {

class Timer;

// Receiver of timer events. Its calls run on the task that owns the timer registry's target
// queue (the driver), one event at a time, never on the timer thread.
class ITimerListener {
public:
    virtual ~ITimerListener();

    // Asked first; true consumes the event and onTimer is not called.
    virtual bool beforeTimer(Timer& timer);
    virtual void onTimer(Timer& timer) = 0;
};

}  // namespace tesk::base
