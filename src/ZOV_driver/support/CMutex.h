#pragma once
#include <atomic>
#include <mutex>
#include <thread>

namespace tesk::lon_ltip_config_server {

// A re-entrant mutex owned by the taking thread; every take is released once.
// Also the process-wide LON stack lock (lonStackMutex).
class CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Waits without limit.
    void lock() {
        _mutex.lock();
        if (_depth++ == 0) _owner.store(std::this_thread::get_id());
    }
    void unlock() {
        if (--_depth == 0) _owner.store(std::thread::id());
        _mutex.unlock();
    }
    // Lets go of every take the calling thread holds; the count, to take them again with
    // reacquire (0 when it held none).
    int releaseAll();
    void reacquire(int takes);

private:
    std::recursive_mutex _mutex;
    std::atomic<std::thread::id> _owner{};
    int _depth = 0;  // only changed by the owner, while it holds the mutex
};

// The one lock around every network-management use of the LON stack.
CMutex& lonStackMutex();

// Lets the calling thread's takes of a mutex go for its lifetime and takes them again at its
// end: the way a thread that holds the stack lock waits for an answer without holding up the
// others. Nothing when the thread holds none.
class CMutexUnlock {
public:
    explicit CMutexUnlock(CMutex& mutex) : _mutex(mutex), _takes(mutex.releaseAll()) {}
    ~CMutexUnlock() { _mutex.reacquire(_takes); }
    CMutexUnlock(const CMutexUnlock&) = delete;
    CMutexUnlock& operator=(const CMutexUnlock&) = delete;

private:
    CMutex& _mutex;
    int _takes;
};

}  // namespace tesk::lon_ltip_config_server
