/*
 * Writes and reads the bodies of the plain request and its two vendor forms. The vendor forms call
 * the base method first and then add a port and a 16-bit zero, so their bodies take 16 + 4 = 20
 * bytes.
 */
#include "platform/LonStack/ip/LtIpRequest.h"

#include "platform/LonStack/ip/LtIpBytes.h"
#include "platform/LonStack/ip/LtIpReqEchChnRouting.h"
#include "platform/LonStack/ip/LtIpReqEchDeviceId.h"

void LtIpRequest::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    w.u8(m_reason);
    w.u16(m_requestId);
    w.u8(m_segmentId);
    w.u32(m_since);
    w.u32(m_ipAddress);
}

bool LtIpRequest::parseBody(LtIpReader& r) {
    return r.u32(m_dateTime) && r.u8(m_reason) && r.u16(m_requestId) && r.u8(m_segmentId) && r.u32(m_since) &&
           r.u32(m_ipAddress);
}

void LtIpReqEchChnRouting::buildBody(LtIpWriter& w) const {
    LtIpRequest::buildBody(w);
    w.u16(m_port);
    w.u16(0);
}

bool LtIpReqEchChnRouting::parseBody(LtIpReader& r) {
    // Read only to consume its two bytes; a value other than zero is accepted.
    uint16_t mbz = 0;
    return LtIpRequest::parseBody(r) && r.u16(m_port) && r.u16(mbz);
}

void LtIpReqEchDeviceId::buildBody(LtIpWriter& w) const {
    LtIpRequest::buildBody(w);
    w.u16(m_port);
    w.u16(0);
}

bool LtIpReqEchDeviceId::parseBody(LtIpReader& r) {
    uint16_t mbz = 0;
    return LtIpRequest::parseBody(r) && r.u16(m_port) && r.u16(mbz);
}
