/*
 * Writes and reads the statistics body in one fixed field order, which both methods must share;
 * parsing fails at the first counter that is missing.
 */
#include "platform/LonStack/ip/LtIpPktStats.h"

#include "platform/LonStack/ip/LtIpBytes.h"

void LtIpPktStats::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    w.u16(m_requestId);
    w.u8(m_segmentId);
    w.u8(m_form);
    for (uint32_t v : m_stats) w.u32(v);
}

bool LtIpPktStats::parseBody(LtIpReader& r) {
    if (!(r.u32(m_dateTime) && r.u16(m_requestId) && r.u8(m_segmentId) && r.u8(m_form))) return false;
    for (uint32_t& v : m_stats)
        if (!r.u32(v)) return false;
    return true;
}
