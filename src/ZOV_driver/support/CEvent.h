#pragma once
#include <cstdint>

#include "ZOV_driver/support/BinarySemaphore.h"

namespace tesk::lon_ltip_config_server {

// An auto-reset event over a binary semaphore that starts signalled: the first wait
// returns at once, and waiters see at most one pending signal.
class CEvent {
public:
    CEvent() = default;
    virtual ~CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // True unless the wait of timeoutMs timed out.
    bool Lock(uint32_t timeoutMs) { return _sem.take(static_cast<int64_t>(timeoutMs)); }
    bool SetEvent() { _sem.give(); return true; }
    bool Unlock() { return SetEvent(); }

private:
    BinarySemaphore _sem;
};

}  // namespace tesk::lon_ltip_config_server
