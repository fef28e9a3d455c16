/*
 * Provides kernel-style semaphores, delays, watchdog timers and host address lookup on the
 * standard library and POSIX calls. Semaphores stand alone, while all watchdogs share one detached
 * thread, created by the first start, which sleeps until the earliest expiry and runs the routine
 * with the lock released. Starting or cancelling does not search the queue: it raises the
 * watchdog's generation, and the thread drops entries that carry an older one.
 */
#include "platform/LonStack/LtOs.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

// The layer was written for an embedded kernel: binary semaphores map to a mutex and condition
// variable, watchdog timers to one timer thread of the library, ticks to milliseconds of
// std::chrono::steady_clock, and the host address to getifaddrs().

struct LtOsSemaphore {
    std::mutex mutex;
    std::condition_variable cond;
    // A flag, not a count: several gives before a take merge into one. It begins as false, so the
    // first semTake has to wait for a semGive.
    bool free = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// Zero point of tickGet, fixed by the first call. semBCreatez calls it so that ticks run from the
// first semaphore at the latest.
const Clock::time_point& epoch() {
    static const Clock::time_point start = Clock::now();
    return start;
}

}  // namespace

SEM_ID semBCreatez() {
    epoch();
    return new LtOsSemaphore();
}

STATUS semTake(SEM_ID sem, int ticks) {
    if (sem == nullptr) {
        return ERROR;
    }
    std::unique_lock<std::mutex> lock(sem->mutex);
    if (ticks == WAIT_FOREVER) {
        // The predicate covers both a give that came before the wait and a spurious wakeup.
        sem->cond.wait(lock, [sem] { return sem->free; });
    } else if (ticks <= 0) {
        // No waiting here: the semaphore is taken if free, else the call fails at once.
        if (!sem->free) {
            return ERROR;
        }
    } else if (!sem->cond.wait_for(lock, std::chrono::milliseconds(ticks), [sem] { return sem->free; })) {
        return ERROR;
    }
    // Done under the same lock as the test, so one give lets exactly one taker through.
    sem->free = false;
    return OK;
}

STATUS semGive(SEM_ID sem) {
    if (sem == nullptr) {
        return ERROR;
    }
    {
        std::lock_guard<std::mutex> lock(sem->mutex);
        sem->free = true;
    }
    sem->cond.notify_one();
    return OK;
}

STATUS semDelete(SEM_ID sem) {
    if (sem == nullptr) {
        return ERROR;
    }
    // Freed at once, so no thread may still be waiting on the semaphore or about to use it.
    delete sem;
    return OK;
}

int msToTicksX(int ms) { return ms < 0 ? 0 : ms; }

STATUS taskDelay(int ticks) {
    if (ticks > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ticks));
    } else {
        std::this_thread::yield();
    }
    return OK;
}

uint32_t tickGet() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch());
    // The 32 bits wrap after about 49.7 days. Compare times by unsigned difference: from
    // 0xFFFFFFFB to 5 is 10 ticks.
    return static_cast<uint32_t>(elapsed.count());
}

void OsalSleep(int ms) { taskDelay(ms); }

// ---- watchdog timers: one thread of the library runs every due routine ----

struct LtOsWatchdog {
    uint64_t generation = 0;  // changes on every start and cancel; a queued expiry of an older one is void
    bool armed = false;
    bool running = false;     // its routine runs now
    bool deleted = false;     // deleted by its own routine: freed when the routine returns
};

namespace {

// One mutex guards the queue and the state of all watchdogs. The condition variable serves two
// kinds of waiter, the timer thread and callers of remove(), hence notify_all.
class WatchdogThread {
public:
    static WatchdogThread& instance() {
        static WatchdogThread* thread = new WatchdogThread();  // lives until the process ends
        return *thread;
    }

    void start(LtOsWatchdog* wd, int ticks, FUNCPTR routine, int parameter) {
        std::lock_guard<std::mutex> lock(_mutex);
        // Voids an earlier start. Started for 100 ms and again 50 ms later, the watchdog is at
        // generation 2 when the entry of generation 1 comes due, so the routine runs once, at 150
        // ms.
        ++wd->generation;
        wd->armed = true;
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(ticks < 0 ? 0 : ticks);
        _queue.emplace(due, Entry{wd, wd->generation, routine, parameter});
        if (!_started) {
            _started = true;
            std::thread([this] { run(); }).detach();
        }
        // The new entry may be due before the one the thread sleeps for, so it must look again.
        _cond.notify_all();
    }

    // The queued entry stays until it comes due and is then dropped. A routine that is already
    // running is not waited for.
    void cancel(LtOsWatchdog* wd) {
        std::lock_guard<std::mutex> lock(_mutex);
        ++wd->generation;
        wd->armed = false;
    }

    void remove(LtOsWatchdog* wd) {
        std::unique_lock<std::mutex> lock(_mutex);
        ++wd->generation;
        wd->armed = false;
        // Entries point to the watchdog, so they must be gone before it is freed.
        for (auto it = _queue.begin(); it != _queue.end();) {
            it = it->second.wd == wd ? _queue.erase(it) : std::next(it);
        }
        // A routine deleting its own watchdog would wait for itself forever; run() frees the
        // watchdog after the routine returns.
        if (wd->running && std::this_thread::get_id() == _threadId) {
            wd->deleted = true;
            return;
        }
        // Once this returns, the routine is no longer running. The caller must not hold a lock
        // that the routine needs, or neither gets on.
        _cond.wait(lock, [wd] { return !wd->running; });
        delete wd;
    }

private:
    struct Entry {
        LtOsWatchdog* wd;
        uint64_t generation;
        FUNCPTR routine;
        int parameter;
    };

    void run() {
        std::unique_lock<std::mutex> lock(_mutex);
        _threadId = std::this_thread::get_id();
        for (;;) {
            if (_queue.empty()) {
                _cond.wait(lock);
                continue;
            }
            auto first = _queue.begin();
            if (first->first > Clock::now()) {
                // A copy: remove() may erase the entry while the wait has the lock released.
                const Clock::time_point due = first->first;
                _cond.wait_until(lock, due);
                // Start over instead of using the old entry: it may have been removed, or an
                // earlier one added.
                continue;
            }
            Entry entry = first->second;
            _queue.erase(first);
            if (entry.generation != entry.wd->generation || !entry.wd->armed) {
                continue;
            }
            entry.wd->armed = false;
            entry.wd->running = true;
            // The routine may start, cancel or delete watchdogs, its own included, and those calls
            // take this mutex.
            lock.unlock();
            if (entry.routine != nullptr) {
                entry.routine(entry.parameter);
            }
            lock.lock();
            if (entry.wd->deleted) {
                delete entry.wd;
                continue;
            }
            entry.wd->running = false;
            // Wakes a remove() that waits for this routine to end.
            _cond.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _cond;
    // Sorted by due time, so begin() is the next expiry; a multimap because two may fall on the
    // same instant.
    std::multimap<Clock::time_point, Entry> _queue;
    bool _started = false;
    std::thread::id _threadId;
};

}  // namespace

WDOG_ID wdCreate() { return new LtOsWatchdog(); }

STATUS wdStart(WDOG_ID wd, int ticks, FUNCPTR routine, int parameter) {
    if (wd == nullptr || routine == nullptr) {
        return ERROR;
    }
    WatchdogThread::instance().start(wd, ticks, routine, parameter);
    return OK;
}

STATUS wdCancel(WDOG_ID wd) {
    if (wd == nullptr) {
        return ERROR;
    }
    WatchdogThread::instance().cancel(wd);
    return OK;
}

STATUS wdDelete(WDOG_ID wd) {
    if (wd == nullptr) {
        return ERROR;
    }
    WatchdogThread::instance().remove(wd);
    return OK;
}

STATUS vxsAddrDotted(char* buffer) {
    if (buffer == nullptr) {
        return ERROR;
    }
    // Written first, so the caller has an address and gets OK even when the listing fails or no
    // interface qualifies. The buffer needs 16 bytes: 15 characters at most and the terminator.
    std::snprintf(buffer, 16, "%s", "127.0.0.1");
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return OK;
    }
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface can come without an address, so null is tested before the family. The first
        // IPv4 interface that is up and not loopback wins.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || (it->ifa_flags & IFF_UP) == 0 ||
            (it->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
        char text[INET_ADDRSTRLEN] = {0};
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
            std::snprintf(buffer, 16, "%s", text);
            break;
        }
    }
    freeifaddrs(list);
    return OK;
}

uint32_t vxsAddrGetAddr(const char* dotted) {
    struct in_addr addr;
    if (dotted == nullptr || inet_pton(AF_INET, dotted, &addr) != 1) {
        return 0xFFFFFFFFu;
    }
    return ntohl(addr.s_addr);
}
