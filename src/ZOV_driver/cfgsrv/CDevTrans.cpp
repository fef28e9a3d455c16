/*
 * Tracks one request that awaits an answer and decides when it is sent again. XStart resets the
 * retry state and stamps the tick, CheckTimeout spends retries as the wait from WaitTime runs out,
 * and Match ends the transaction when an answer fits.
 */
#include "ZOV_driver/cfgsrv/CDevTrans.h"

#include <new>

#include "ZOV_driver/support/CsTrace.h"
#include "ZOV_driver/cfgsrv/Utilities.h"

namespace tesk::lon_ltip_config_server {

void CDevTrans::XStart(const uint8_t* payload, int length, const sockaddr_in& destination, uint8_t expectedType,
                       int32_t requestId) {
    m_payload.clear();
    m_retryPhase = 0;
    m_failed = 0;
    m_authMode = 2;
    m_requestId = requestId;
    m_retriesLeft = 4;
    m_lastSend = tickCount();
    m_expectedType = 0;
    if (!payload || length <= 0) return;
    try {
        m_payload.assign(payload, payload + length);
    } catch (const std::bad_alloc&) {
        CS_TRACE(0, "ASSERT %i", 0);
        return;
    }
    m_destination = destination;
    m_expectedType = expectedType;
}

uint32_t CDevTrans::WaitTime() const {
    uint32_t wait = 6000;
    if (m_retryPhase == 2) {
        wait = 30000;
    } else {
        switch (m_retriesLeft) {
        case 4: wait = 2000; break;
        case 3: wait = 3000; break;
        case 2: wait = 4000; break;
        case 1: wait = 5000; break;
        default: break;
        }
    }
    // Scaling happens in 64 bits and never gives zero: 2000 at 10 percent is 200, and 0 percent
    // still waits 1.
    if (m_waitPercent == 100) return wait;
    const uint64_t scaled = static_cast<uint64_t>(wait) * m_waitPercent / 100u;
    return scaled == 0 ? 1u : static_cast<uint32_t>(scaled);
}

bool CDevTrans::CheckTimeout(uint32_t now) {
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
    if (now - m_lastSend < WaitTime()) return false;
    if (m_retriesLeft != 0) {
        m_lastSend = now;
        const int32_t left = m_retriesLeft--;
        if (left == 1 && m_retryPhase == 1) {
            // A notified router is kept being asked, slowly, once the quick tries are used up.
            m_retryPhase = 2;
            // A negative count keeps the test for zero above from ending the slow phase.
            m_retriesLeft = -1;
            m_failed = 1;
        }
        return true;
    }
    Clear();
    // Set after Clear, which resets the flag.
    m_failed = 1;
    return false;
}

bool CDevTrans::CheckTimeout() { return CheckTimeout(tickCount()); }

void CDevTrans::Clear() {
    m_payload.clear();
    m_payload.shrink_to_fit();
    m_expectedType = 0;
    m_retryPhase = 0;
    m_failed = 0;
    m_authMode = 2;
    m_requestId = -1;
}

bool CDevTrans::Match(uint8_t type, int32_t requestId) {
    // Either the type or the id is enough, but an id of -1 means none and cannot match.
    if (type != m_expectedType && (requestId == -1 || requestId != m_requestId)) return false;
    Clear();
    return true;
}

}  // namespace tesk::lon_ltip_config_server
