#pragma once
#include <cstdint>

namespace tesk::lon_driver {

// The periods of the configuration-server check that the driver's own IP-852 nodes run and of
// the SNTP status retry, in ms as the driver uses them. The driver setting
// "cfgSrvLinkTimeScale" (a factor above 0, default 1) scales all of them, so that tests can
// shorten a check without changing what it does.
struct CfgSrvLinkTimings {
    static constexpr const char* kTimeScaleOption = "cfgSrvLinkTimeScale";
    // Polls of one check's result.
    static constexpr int32_t kCheckPolls = 6;
    // The longest wait between two checks: one day.
    static constexpr int64_t kMaxPollIntervalMs = 86400000;

    int32_t checkFirstMs = 1000;     // from the start of a check to its first step
    int32_t checkPollMs = 10000;     // between two polls
    int32_t secondMs = 1000;         // one second of "cfgServerPollIntervall"
    int32_t answerTimeoutMs = 5000;  // the stack's wait for the server's answer
    int32_t sntpRetryMs = 2000;      // the SNTP check again while a server name is unresolved

    // Every period times factor, at least 1 ms.
    [[nodiscard]] CfgSrvLinkTimings scaled(double factor) const;
    // "cfgServerPollIntervall" seconds as ms, computed in 64 bits and capped at one day (at
    // least 1 ms); 0 for an interval below 1 second (no next check).
    [[nodiscard]] int32_t pollIntervalMs(int64_t seconds) const;
};

}  // namespace tesk::lon_driver
