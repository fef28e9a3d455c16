#pragma once
#include <cstdint>

namespace tesk::lon_ltip_config_server {

// Counts failures in windows and tells when a window held too many.
class FailHandler {
public:
    virtual ~FailHandler() = default;
    // One failure now; true when the window it closed reached the limit.
    bool fail();
    // The same at the given monotonic time in milliseconds.
    bool fail(uint64_t nowMs);

    int32_t m_iCount = 0;
    int32_t m_iLimit = 10;
    uint64_t m_window = 1000;      // ms
    uint64_t m_windowStart = 0;    // 0: no window yet
};

}  // namespace tesk::lon_ltip_config_server
