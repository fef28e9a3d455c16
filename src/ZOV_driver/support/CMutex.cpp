/*
 * Provides the shared LON stack lock, lets a thread drop and later restore its nested takes, and
 * implements a scope guard that can also receive its mutex late.
 */
#include "ZOV_driver/support/CMutex.h"

#include "ZOV_driver/support/CMutexLock.h"

namespace tesk::lon_ltip_config_server {

CMutex& lonStackMutex() {
    static CMutex mutex;
    return mutex;
}

int CMutex::releaseAll() {
    // Only the calling thread stores its own id, so a match proves that it holds the mutex and may
    // read _depth.
    if (_owner.load() != std::this_thread::get_id()) return 0;
    // Copied because unlock() counts _depth down during the loop.
    const int takes = _depth;
    for (int i = 0; i < takes; ++i) unlock();
    return takes;
}

void CMutex::reacquire(int takes) {
    for (int i = 0; i < takes; ++i) lock();
}

CMutexLock::CMutexLock(CMutex* m) : _mutex(m) {
    if (_mutex) _mutex->lock();
}

CMutexLock::~CMutexLock() {
    if (_mutex) _mutex->unlock();
}

void CMutexLock::lock(CMutex*& m) {
    if (_mutex || !m) return;
    _mutex = m;
    _mutex->lock();
}

}  // namespace tesk::lon_ltip_config_server
