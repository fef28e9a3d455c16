#pragma once
#include <cstdint>

#include "tesk/base/Timer.h"

namespace tesk::base {

// A timer served by one shared tick instead of the timer thread: every running proxy sits in
// the proxy service's list, and on each tick (the resolution, 100 ms by default) the due
// proxies fire. Listeners run on the driver task like those of every other timer; the
// granularity of a proxy is the resolution. A recurrent proxy stays on its own period grid and
// drops the points it missed.
//
// As with Timer, stopping or destroying a proxy from another thread while its listener runs
// waits until the listener has returned; afterwards it is not called again.
class TimerProxy : public Timer {
public:
    TimerProxy();
    TimerProxy(const TimerProxy& other);
    TimerProxy& operator=(const TimerProxy& other);
    // Removes the proxy from the service.
    ~TimerProxy() override;

    // As Timer::start, but the proxy joins the shared tick (started when it is not running).
    bool start(ITimerListener* listener, int32_t millis, bool recurrent = false,
               int32_t firstRecurrentDelay = -1) override;
    // False when not running; otherwise true when the service knew the proxy.
    bool stop() override;

    // A value above 0 becomes the resolution; any other keeps it. The tick takes the
    // resolution when it starts. Logs the resolution in force.
    static void setResolution(int32_t millis);
    static int32_t getResolution();
};

}  // namespace tesk::base
