/*
 * Lets a timer be served by the shared tick of TimerProxyImpl instead of the TimerRegistry,
 * reusing the fields and checks of Timer. Starting sets the running flag and then joins the
 * service; stopping clears the flag before leaving it. A proxy that is not running still goes to
 * the service on stop or destruction, because a tick may have taken it off the list without having
 * called it yet.
 */
#include "tesk/base/TimerProxy.h"

#include <atomic>

#include "tesk/base/Logger.h"
#include "tesk/base/TimerProxyImpl.h"

namespace tesk::base {

namespace {
std::atomic<int32_t> g_resolution{100};
}

TimerProxy::TimerProxy() = default;

TimerProxy::TimerProxy(const TimerProxy& other) : Timer(other) {}

TimerProxy& TimerProxy::operator=(const TimerProxy& other) {
    Timer::operator=(other);
    return *this;
}

TimerProxy::~TimerProxy() {
    if (getRunning()) {
        // Cleared here so that the base destructor, which calls Timer::stop, does not try to
        // unregister the proxy from the TimerRegistry.
        setRunning(false);
        (void)TimerProxyImpl::getInstance().removeTimer(this);
    } else {
        // A tick in progress may still be about to call this proxy.
        TimerProxyImpl::getInstance().forgetStopped(this);
    }
}

bool TimerProxy::start(ITimerListener* listener, int32_t millis, bool recurrent, int32_t firstRecurrentDelay) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[TimerProxy::start] Listener: %p, Msec: %d, recurrent: %s, Timer: %p  (first:%ldms)\n",
                      static_cast<void*>(listener), millis, recurrent ? "true" : "false", static_cast<void*>(this),
                      static_cast<long>(firstRecurrentDelay));
    if (!setTimerListener(listener, millis, recurrent, firstRecurrentDelay)) return false;
    const bool added = TimerProxyImpl::getInstance().addTimer(this);
    // setTimerListener has already set the flag; a service that is shut down refuses the proxy, so
    // the flag is taken back.
    if (!added) setRunning(false);
    return added;
}

bool TimerProxy::stop() {
    TimerProxyImpl& service = TimerProxyImpl::getInstance();
    if (!getRunning()) {
        // A one-shot proxy is stopped before its listener runs: cancel or wait for that call.
        service.forgetStopped(this);
        return false;
    }
    setRunning(false);
    return service.removeTimer(this);
}

void TimerProxy::setResolution(int32_t millis) {
    if (millis > 0) g_resolution.store(millis);
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("TimerProxy resolution is %ld ms\n", static_cast<long>(g_resolution.load()));
}

int32_t TimerProxy::getResolution() { return g_resolution.load(); }

}  // namespace tesk::base
