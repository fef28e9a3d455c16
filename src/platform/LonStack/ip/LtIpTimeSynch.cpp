/*
 * Writes and reads the 16-byte body; buildBody and parseBody must keep the same field order, and
 * parsing stops at the first failed read.
 */
#include "platform/LonStack/ip/LtIpTimeSynch.h"

#include "platform/LonStack/ip/LtIpBytes.h"

void LtIpTimeSynch::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    w.u32(m_dateTimeResponse);
    w.u32(m_timestampRequest);
    w.u32(m_timestampResponse);
}

bool LtIpTimeSynch::parseBody(LtIpReader& r) {
    return r.u32(m_dateTime) && r.u32(m_dateTimeResponse) && r.u32(m_timestampRequest) &&
           r.u32(m_timestampResponse);
}
