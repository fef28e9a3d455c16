/*
 * Fires many timers from one recurrent tick. Running proxies sit in _next, ordered by due time,
 * and _index holds the due time of each so that its entry can be found again; both change together
 * under _mutex. Adding a proxy starts the tick if needed. A tick takes the due proxies off the
 * list, puts the recurrent ones back at their next grid point, and then calls the listeners one by
 * one without the mutex. _toCall, _calling and _callingThread let a stop on another thread cancel
 * a call or wait for it. A tick that leaves the list empty stops itself.
 */
#include "tesk/base/TimerProxyImpl.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/base/TimerProxy.h"
#include "tesk/base/TimerRegistry.h"
#include "tesk/base/TimerThread.h"

namespace tesk::base {

namespace {

const char* recurrentTag(const Timer* timer) { return timer->isRecurrent() ? "[recurrent]" : ""; }
void* ptr(const void* p) { return const_cast<void*>(p); }

}  // namespace

TimerProxyImpl& TimerProxyImpl::getInstance() {
    // Never destroyed, like the registry it is built on; the registry comes first, so at exit the
    // tick is stopped before the timer thread ends.
    static TimerProxyImpl* const instance = [] {
        TimerRegistry::getInstance();
        TimerProxyImpl* impl = new TimerProxyImpl();
        std::atexit([] { getInstance().shutdown(); });
        return impl;
    }();
    return *instance;
}

TimerProxyImpl::TimerProxyImpl() : _clock(&TimerThread::monotonicMs) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[TimerProxyImpl::TimerProxyImpl]\n");
}

TimerProxyImpl::~TimerProxyImpl() = default;

void TimerProxyImpl::shutdown() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[TimerProxyImpl::~TimerProxyImpl]\n");
    // Outside the mutex: this waits for a tick that runs on the driver task.
    _tick.stop();
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = true;
    _next.clear();
    _index.clear();
    _toCall.clear();
}

void TimerProxyImpl::setClock(Clock clock) { _clock.store(clock ? clock : &TimerThread::monotonicMs); }

size_t TimerProxyImpl::size() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _next.size();
}

bool TimerProxyImpl::addTimer(TimerProxy* proxy) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[TimerProxyImpl::addTimer] %p\n", ptr(proxy));
    if (!proxy) return false;
    std::unique_lock<std::mutex> lock(_mutex);
    if (_closed) return false;
    // A last time of 0 makes a recurrent proxy begin a new grid at the current time.
    proxy->applyTimerMsg(TimerEvent(-1, 0));
    if (removeTimerInternal(proxy) && Logger::isEnabled(Logger::TRACE))
        Logger::trace("[TimerProxyImpl::addTimer] removed timer since it already existed: %p\n", ptr(proxy));
    return addTimerInternal(proxy, now());
}

bool TimerProxyImpl::addTimerInternal(TimerProxy* proxy, int64_t time) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[TimerProxyImpl::addTimerInternal] TimerProxy: %p\n", ptr(proxy));
    if (!proxy) return false;
    // A one-shot proxy of 250 ms added at 1000 is due at 1250 and, with ticks at 1200 and 1300,
    // fires at 1300.
    const int64_t due = proxy->isRecurrent() ? getNextTimeRecurrent(proxy, time) : time + proxy->getMillis();
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[TimerProxyImpl::addTimerInternal] Timer: %p Insert next: %lld, TimerMillis: %ld %s\n",
                      ptr(proxy), static_cast<long long>(due), static_cast<long>(proxy->getMillis()),
                      recurrentTag(proxy));
    _next.emplace(due, proxy);
    _index[proxy] = due;
    if (!_tick.getRunning()) {
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[TimerProxyImpl::addTimerInternal] Timer: %p Start next: %lld \n", ptr(proxy),
                          static_cast<long long>(due));
        _tick.start(this, TimerProxy::getResolution(), true, -1);
    }
    return true;
}

int64_t TimerProxyImpl::getNextTimeRecurrent(TimerProxy* proxy, int64_t time) {
    const long millis = proxy->getMillis();
    if (proxy->hasFirstRecurrentDelay()) {
        const int32_t delay = proxy->getFirstRecurrentDelay();
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[getNextTimeRecurrent] [%p] (%ldms) using first time timeout of %ldms\n", ptr(proxy),
                          millis, static_cast<long>(delay));
        // The delay counts once, and the period then runs from that due time: with a delay of 50
        // and a period of 200, a start at 1000 gives 1050, then 1250.
        proxy->resetFirstRecurrentDelay();
        return time + delay;
    }
    int64_t last = proxy->getLastTimestamp();
    if (last == 0) {
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[TimerProxyImpl::addTimerInternal] NO CURRENT TIME for TimerProxy %p - using now=%lld\n",
                          ptr(proxy), static_cast<long long>(time));
        last = time;
    }
    // The grid points that passed are skipped in one step.
    const int64_t step = std::max<int64_t>(millis, 1);
    // The result lies after the current time, even when that time is itself a grid point. With
    // last 1000, a period of 250 and time 1620 this is 620 / 250 + 1 = 3, so the next point is
    // 1750 and the 2 points 1250 and 1500 are dropped.
    const int64_t additions = last > time ? 1 : (time - last) / step + 1;
    last += additions * step;
    if (additions >= 2 && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[TimerProxyImpl::addTimerInternal] %p (%ldms) [%lld] missed %ld recurring timer events\n",
                      ptr(proxy), millis, static_cast<long long>(time), static_cast<long>(additions - 1));
    return last;
}

bool TimerProxyImpl::removeTimer(TimerProxy* proxy) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[imerProxyImpl::removeTimer] Timer: %p\n", ptr(proxy));
    std::unique_lock<std::mutex> lock(_mutex);
    // The list and the pending calls are cleared under one lock, so no tick can pick the proxy up
    // between the two steps.
    const bool removed = removeTimerInternal(proxy);
    cancelCall(proxy, lock);
    return removed;
}

void TimerProxyImpl::forgetStopped(TimerProxy* proxy) {
    std::unique_lock<std::mutex> lock(_mutex);
    (void)removeTimerInternal(proxy);
    cancelCall(proxy, lock);
}

bool TimerProxyImpl::removeTimerInternal(TimerProxy* proxy) {
    auto indexed = _index.find(proxy);
    if (indexed == _index.end()) return false;
    auto range = _next.equal_range(indexed->second);
    auto found = std::find_if(range.first, range.second, [proxy](const auto& entry) { return entry.second == proxy; });
    if (found != range.second) {
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[TimerProxyImpl::removeTimerInternal] Timer: %p found in Next list\n", ptr(proxy));
        _next.erase(found);
    } else if (Logger::isEnabled(Logger::TRACE)) {
        Logger::trace("[TimerProxyImpl::removeTimerInternal] Timer: %p, Timer not found in Next list\n", ptr(proxy));
    }
    _index.erase(indexed);
    return true;
}

void TimerProxyImpl::cancelCall(TimerProxy* proxy, std::unique_lock<std::mutex>& lock) {
    _toCall.erase(proxy);
    const std::thread::id self = std::this_thread::get_id();
    // The calling thread itself does not wait, or a listener that stops its own proxy would block
    // forever.
    _callDone.wait(lock, [&] { return _calling != proxy || _callingThread == self; });
}

void TimerProxyImpl::onTimer(Timer& timer) {
    if (&timer != &_tick) return;
    const int64_t start = now();
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[TimerProxyImpl::onTimer] ENTER %lld\n", static_cast<long long>(start));

    std::vector<TimerProxy*> expiredOrder;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed) return;
        std::set<TimerProxy*> recurring;
        std::set<TimerProxy*> expired;
        // The list is sorted, so the first proxy not yet due ends the walk. Entries are only
        // collected here, because erasing them would invalidate the loop's iterator.
        for (const auto& [due, proxy] : _next) {
            if (start < due) {
                if (Logger::isEnabled(Logger::TRACE))
                    Logger::trace("[TimerProxyImpl::onTimer]  not expired %p  %lld\n", ptr(proxy),
                                  static_cast<long long>(due));
                break;
            }
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[TimerProxyImpl::onTimer]  expired %p  %lld %s\n", ptr(proxy),
                              static_cast<long long>(due), recurrentTag(proxy));
            if (proxy->isRecurrent()) recurring.insert(proxy);
            // Stores the due time, not the tick time, so that late ticks do not shift the grid:
            // due at 1250 with a period of 250 and served at 1300, a proxy is next due at 1500,
            // not 1550.
            proxy->applyTimerMsg(TimerEvent(-1, due));
            expired.insert(proxy);
        }
        for (TimerProxy* proxy : expired) {
            // Cleared before the listener runs, so the listener can start the one-shot proxy
            // again, also through Continue.
            if (!proxy->isRecurrent()) proxy->setRunning(false);
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[TimerProxyImpl::onTimer]  removeTimer: currentTime %lld, timer: %p %s\n",
                              static_cast<long long>(now()), ptr(proxy), recurrentTag(proxy));
            if (!removeTimerInternal(proxy) && Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[TimerProxyImpl::onTimer]  could not remove Timer: currentTime %lld, timer: %p %s\n",
                              static_cast<long long>(now()), ptr(proxy), recurrentTag(proxy));
        }
        // Re-armed before the listeners are called, so a listener that stops its own proxy also
        // takes this new entry off the list.
        for (TimerProxy* proxy : recurring) {
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[TimerProxyImpl::onTimer]  addTimer: currentTime %lld, timer: %p %s\n",
                              static_cast<long long>(now()), ptr(proxy), recurrentTag(proxy));
            addTimerInternal(proxy, start);
        }
        // Other threads may erase from _toCall while the listeners run, so the loop below goes
        // through a copy of its own. The calls follow the pointer order of the set, not the due
        // times.
        _toCall = expired;
        expiredOrder.assign(expired.begin(), expired.end());
    }

    const std::thread::id self = std::this_thread::get_id();
    for (TimerProxy* proxy : expiredOrder) {
        {
            // A proxy stopped or destroyed since the walk is not called.
            std::lock_guard<std::mutex> lock(_mutex);
            // The pointer may belong to a destroyed proxy, so it serves only as a key until the
            // erase shows that the call is still wanted.
            if (_toCall.erase(proxy) == 0) continue;
            _calling = proxy;
            _callingThread = self;
        }
        // Ends the call even when the listener throws, and wakes the threads waiting in
        // cancelCall.
        struct Done {
            TimerProxyImpl& service;
            ~Done() {
                std::lock_guard<std::mutex> lock(service._mutex);
                service._calling = nullptr;
                service._callDone.notify_all();
            }
        } done{*this};
        if (ITimerListener* listener = proxy->getListener()) {
            if (!listener->beforeTimer(*proxy)) listener->onTimer(*proxy);
        }
    }

    {
        std::lock_guard<std::mutex> lock(_mutex);
        _toCall.clear();
        if (_index.empty()) {
            if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("TimerProxyImpl  STOP\n");
            // Done under the mutex, so a proxy added at the same time is either seen in _index or
            // finds the tick stopped and starts it again. The wait in Timer::stop skips the thread
            // that is running the tick.
            _tick.stop();
        }
    }
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[TimerProxyImpl::onTimer] LEAVE %lld\n", static_cast<long long>(now()));
}

}  // namespace tesk::base
