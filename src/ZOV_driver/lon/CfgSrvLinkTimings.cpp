/*
 * Scales the link check periods and turns a poll interval in seconds into a bounded wait in ms.
 */
#include "ZOV_driver/lon/CfgSrvLinkTimings.h"

#include <algorithm>
#include <cmath>

namespace tesk::lon_driver {

CfgSrvLinkTimings CfgSrvLinkTimings::scaled(double factor) const {
    CfgSrvLinkTimings t = *this;
    for (int32_t* ms : {&t.checkFirstMs, &t.checkPollMs, &t.secondMs, &t.answerTimeoutMs, &t.sntpRetryMs})
        *ms = static_cast<int32_t>(std::clamp<double>(std::lround(*ms * factor), 1.0, 2147483647.0));
    return t;
}

int32_t CfgSrvLinkTimings::pollIntervalMs(int64_t seconds) const {
    if (seconds < 1) return 0;
    // Seconds of 32 bits times a 32-bit unit stay well inside 64 bits.
    const int64_t ms = std::min<int64_t>(seconds, 2147483647) * static_cast<int64_t>(secondMs);
    // With the default secondMs, 100000 seconds make 100000000 ms, which the cap turns into
    // 86400000.
    return static_cast<int32_t>(std::clamp<int64_t>(ms, 1, kMaxPollIntervalMs));
}

}  // namespace tesk::lon_driver
