#pragma once
#include <cstdint>

namespace tesk::lon_ltip_config_server {

// Seconds since 1970-01-01 UTC.
class CTime {
public:
    CTime() = default;
    explicit CTime(int64_t seconds) : _time(seconds) {}
    virtual ~CTime() = default;

    // The wall clock in seconds.
    static CTime GetCurrentTime();
    int64_t GetTime() const { return _time; }
    bool operator>(const CTime& other) const { return _time > other._time; }

private:
    int64_t _time = 0;
};

}  // namespace tesk::lon_ltip_config_server
