/*
 * Writes and reads the channel routing body: 28 bytes of fixed fields, then the Neuron ID,
 * subnet/node and domain bytes back to back. The three lengths sit in the fixed part, so parsing
 * takes them first and then cuts the tail in that same order.
 */
#include "platform/LonStack/ip/LtIpChanRouting.h"

#include "platform/LonStack/ip/LtIpBytes.h"

int LtIpChanRouting::bodySize() const {
    return kFixedSize + static_cast<int>(m_neuronIds.size() + m_subnetNodes.size() + m_domains.size());
}

void LtIpChanRouting::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    w.u16(m_multicastPort);
    w.u16(m_unicastPort);
    w.u32(m_multicastAddress);
    w.u32(m_unicastAddress);
    w.u8(m_ipFlags);
    w.u8(m_routerType);
    w.u8(m_lonTalkFlags);
    w.u8(m_nodeType);
    // The three lengths count bytes, not entries.
    w.u16(static_cast<uint16_t>(m_neuronIds.size()));
    w.u16(0);
    w.u16(static_cast<uint16_t>(m_subnetNodes.size()));
    w.u16(static_cast<uint16_t>(m_domains.size()));
    w.bytes(m_neuronIds.data(), m_neuronIds.size());
    w.bytes(m_subnetNodes.data(), m_subnetNodes.size());
    w.bytes(m_domains.data(), m_domains.size());
}

bool LtIpChanRouting::parseBody(LtIpReader& r) {
    uint16_t nid = 0, mbz = 0, sn = 0, dom = 0;
    if (!(r.u32(m_dateTime) && r.u16(m_multicastPort) && r.u16(m_unicastPort) && r.u32(m_multicastAddress) &&
          r.u32(m_unicastAddress) && r.u8(m_ipFlags) && r.u8(m_routerType) && r.u8(m_lonTalkFlags) &&
          r.u8(m_nodeType) && r.u16(nid) && r.u16(mbz) && r.u16(sn) && r.u16(dom)))
        return false;
    // The sum is taken as size_t, so three lengths of 65535 make 196605 rather than wrapping. One
    // test covers the three copies below.
    if (static_cast<size_t>(nid) + sn + dom > r.remaining()) return false;
    m_neuronIds.assign(r.here(), r.here() + nid);
    // here() does not advance, so each copy needs its skip before the next one starts.
    r.skip(nid);
    m_subnetNodes.assign(r.here(), r.here() + sn);
    r.skip(sn);
    m_domains.assign(r.here(), r.here() + dom);
    r.skip(dom);
    return true;
}
