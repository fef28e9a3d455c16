/*
 * Writes and reads the response's four body fields in the same order, 4 + 1 + 2 + 1 = 8 bytes.
 */
#include "platform/LonStack/ip/LtIpResponse.h"

#include "platform/LonStack/ip/LtIpBytes.h"

void LtIpResponse::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    w.u8(m_code);
    w.u16(m_requestId);
    w.u8(m_segmentId);
}

bool LtIpResponse::parseBody(LtIpReader& r) {
    return r.u32(m_dateTime) && r.u8(m_code) && r.u16(m_requestId) && r.u8(m_segmentId);
}
