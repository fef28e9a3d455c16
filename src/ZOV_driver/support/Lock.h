#pragma once

#include "ZOV_driver/support/BinarySemaphore.h"

namespace tesk::lon_ltip_config_server {

// A binary semaphore, created free; base of the device lists.
class Lock {
public:
    Lock() = default;
    virtual ~Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Waits without limit.
    void lock() const { _sem.take(); }
    void unlock() const { _sem.give(); }

private:
    mutable BinarySemaphore _sem;
};

}  // namespace tesk::lon_ltip_config_server
