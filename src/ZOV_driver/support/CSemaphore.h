#pragma once

#include "ZOV_driver/support/BinarySemaphore.h"

namespace tesk::lon_ltip_config_server {

// A binary semaphore, created free; may be freed by a thread other than the taker.
class CSemaphore {
public:
    CSemaphore() = default;
    virtual ~CSemaphore() = default;
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // Waits without limit.
    bool Lock() { return _sem.take(); }
    bool Unlock() { _sem.give(); return true; }

private:
    BinarySemaphore _sem;
};

// Holds a semaphore for its own lifetime.
class CLocalLock {
public:
    explicit CLocalLock(CSemaphore* sem) : _sem(sem) {
        if (_sem) _sem->Lock();
    }
    ~CLocalLock() {
        if (_sem) _sem->Unlock();
    }
    CLocalLock(const CLocalLock&) = delete;
    CLocalLock& operator=(const CLocalLock&) = delete;

private:
    CSemaphore* _sem;
};

}  // namespace tesk::lon_ltip_config_server
