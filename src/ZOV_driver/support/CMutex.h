#pragma once
#include <mutex>

namespace tesk::lon_ltip_config_server {

// A re-entrant mutex owned by the taking thread; every take is released once.
// Also the process-wide LON stack lock (lonStackMutex).
class CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Waits without limit.
    void lock() { _mutex.lock(); }
    void unlock() { _mutex.unlock(); }

private:
    std::recursive_mutex _mutex;
};

// The one lock around every network-management use of the LON stack.
CMutex& lonStackMutex();

}  // namespace tesk::lon_ltip_config_server
