/*
 * Counts failures in windows that open and close only when fail is called, so the verdict on a
 * window comes with the first failure after its end.
 */
#include "ZOV_driver/cfgsrv/FailHandler.h"

#include "ZOV_driver/support/CsTrace.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::lon_ltip_config_server {

bool FailHandler::fail() { return fail(tesk::util::DateTimeUtils::getTimestampInMs()); }

bool FailHandler::fail(uint64_t nowMs) {
    if (m_windowStart == 0) {
        m_windowStart = nowMs == 0 ? 1 : nowMs;
        m_iCount = 1;
        return false;
    }
    if (nowMs < m_windowStart + m_window) {
        ++m_iCount;
        return false;
    }
    // With limit 10 and window 1000, ten failures from 5000 to 5900 return false and one at 6000
    // returns true.
    CS_TRACE(0, "%d fails in %d ms", static_cast<int>(m_iCount), static_cast<int>(m_window));
    m_windowStart = nowMs == 0 ? 1 : nowMs;
    const bool tooMany = m_iCount >= m_iLimit;
    m_iCount = 0;
    return tooMany;
}

}  // namespace tesk::lon_ltip_config_server
