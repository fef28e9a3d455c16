#pragma once
// Internal to the framework: the service behind every TimerProxy. Users hold TimerProxy
// objects; this header is for the proxy itself and for tests.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "tesk/base/ITimerListener.h"
#include "tesk/base/Timer.h"

namespace tesk::base {

class TimerProxy;

// Owns the tick, one recurrent timer of the resolution, and the Next list of running proxies
// ordered by due time. The tick handler runs on the driver task: it fires the due proxies,
// re-arms the recurrent ones and calls their listeners with the mutex released.
class TimerProxyImpl : public ITimerListener {
public:
    using Clock = int64_t (*)();

    // Created on first use (after the timer registry) and kept until the process ends; the tick
    // is stopped at exit.
    static TimerProxyImpl& getInstance();

    // (Re)inserts the proxy on its grid; starts the tick when it is not running. False for null.
    bool addTimer(TimerProxy* proxy);
    // Removes the proxy; false when it was not known. Either way the proxy is not called by a
    // tick in progress, and the call returns once its listener no longer runs elsewhere.
    bool removeTimer(TimerProxy* proxy);
    // For a proxy that is not running: the same guarantee as removeTimer for the tick in
    // progress (a one-shot proxy is stopped before its listener is called), without a log line.
    void forgetStopped(TimerProxy* proxy);

    // The tick handler.
    void onTimer(Timer& timer) override;

    // Source of "now" (monotonic milliseconds); tests inject their own.
    void setClock(Clock clock);
    Timer& getTick() { return _tick; }
    // Proxies in the Next list.
    size_t size() const;

    TimerProxyImpl(const TimerProxyImpl&) = delete;
    TimerProxyImpl& operator=(const TimerProxyImpl&) = delete;

private:
    TimerProxyImpl();
    // Never runs: the service lives until the process ends.
    ~TimerProxyImpl() override;
    void shutdown();

    bool addTimerInternal(TimerProxy* proxy, int64_t now);
    int64_t getNextTimeRecurrent(TimerProxy* proxy, int64_t now);
    bool removeTimerInternal(TimerProxy* proxy);
    // Drops the proxy from the tick in progress and waits while its listener runs on another
    // thread. The lock is held.
    void cancelCall(TimerProxy* proxy, std::unique_lock<std::mutex>& lock);
    int64_t now() const { return _clock.load(std::memory_order_relaxed)(); }

    mutable std::mutex _mutex;
    std::multimap<int64_t, TimerProxy*> _next;
    std::unordered_map<TimerProxy*, int64_t> _index;
    Timer _tick;
    // The expired proxies of the tick in progress whose listeners are still to be called.
    std::set<TimerProxy*> _toCall;
    TimerProxy* _calling = nullptr;
    std::thread::id _callingThread;
    std::condition_variable _callDone;
    std::atomic<Clock> _clock;
    bool _closed = false;
};

}  // namespace tesk::base
