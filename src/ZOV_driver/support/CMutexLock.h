#pragma once

#include "ZOV_driver/support/CMutex.h"

namespace tesk::lon_ltip_config_server {

// Scoped guard of a CMutex; may start empty and take a mutex later.
class CMutexLock {
public:
    // Takes m when it is not null.
    explicit CMutexLock(CMutex* m = nullptr);
    // Releases the held mutex once.
    ~CMutexLock();
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    // Takes m when nothing is held yet and m is not null; otherwise does nothing.
    void lock(CMutex*& m);
    bool holds() const { return _mutex != nullptr; }

private:
    CMutex* _mutex;
};

}  // namespace tesk::lon_ltip_config_server
