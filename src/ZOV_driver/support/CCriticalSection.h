#pragma once
#include <mutex>

namespace tesk::lon_ltip_config_server {

// Re-entrant for the thread that holds it.
class CCriticalSection {
public:
    bool Lock() { _mutex.lock(); return true; }
    bool Unlock() { _mutex.unlock(); return true; }

private:
    std::recursive_mutex _mutex;
};

}  // namespace tesk::lon_ltip_config_server
