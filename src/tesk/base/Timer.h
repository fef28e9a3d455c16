#pragma once
#include <atomic>
#include <cstdint>

#include "tesk/base/TimerEvent.h"

namespace tesk::base {

class ITimerListener;

// A one-shot or recurrent timer in milliseconds, with an optional first delay for recurrent
// timers. While running it is registered with the TimerRegistry under an id of its own (a new
// one at every start); its listener is called on the task that owns the registry's target
// queue (the driver). A timer started before that queue is set is registered but never fires.
//
// Timers may be started and stopped from any thread. Stopping or destroying a timer from
// another thread while its listener runs waits until the listener has returned, so once stop
// or the destructor has returned the listener is not called for this timer again. The
// listener is not owned.
class Timer {
public:
    Timer();
    // Copies every field: a copy of a running timer claims to be running but is not registered.
    Timer(const Timer& other);
    Timer& operator=(const Timer& other);
    // Stops the timer.
    virtual ~Timer();

    // Restarts the timer: stops it, stores the fields, and registers it with a new id. False
    // (and stopped) for a null listener or a period below 1 ms. A first delay of 0 or more
    // applies to the first event of a recurrent timer only; -1 means none.
    virtual bool start(ITimerListener* listener, int32_t millis, bool recurrent = false,
                       int32_t firstRecurrentDelay = -1);
    // True when the timer was running and registered; false when it was not running.
    virtual bool stop();
    // True when running; otherwise starts again with the stored listener, period and
    // recurrence, without a first delay.
    virtual bool Continue();

    // Takes the firing time of the event.
    void applyTimerMsg(const TimerEvent& event) { _lastTimestamp.store(event.timestamp, std::memory_order_relaxed); }

    int32_t getMillis() const { return _millis; }
    ITimerListener* getListener() const { return _listener; }
    bool getRunning() const { return _running.load(std::memory_order_acquire); }
    void setRunning(bool running) { _running.store(running, std::memory_order_release); }
    bool isRecurrent() const { return _recurrent; }
    int32_t getFirstRecurrentDelay() const { return _firstRecurrentDelay; }
    bool hasFirstRecurrentDelay() const { return _firstRecurrentDelay >= 0; }
    void resetFirstRecurrentDelay() { _firstRecurrentDelay = -1; }
    // Monotonic milliseconds of the last event; 0 before the first.
    int64_t getLastTimestamp() const { return _lastTimestamp.load(std::memory_order_relaxed); }

    // Identity.
    bool operator==(const Timer& other) const { return this == &other; }
    bool operator!=(const Timer& other) const { return this != &other; }

protected:
    // The checks and fields of start (stop, store, validate) and the running flag, without
    // registering: for timers served elsewhere.
    bool setTimerListener(ITimerListener* listener, int32_t millis, bool recurrent, int32_t firstRecurrentDelay);

private:
    std::atomic<bool> _running{false};
    ITimerListener* _listener = nullptr;
    int32_t _millis = 0;
    bool _recurrent = false;
    int32_t _firstRecurrentDelay = -1;
    std::atomic<int64_t> _lastTimestamp{0};
};

}  // namespace tesk::base
