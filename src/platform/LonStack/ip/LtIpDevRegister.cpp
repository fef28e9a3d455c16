/*
 * Writes and reads the device registration body: 48 bytes of fixed fields, the multicast
 * addresses, the Neuron ID bytes and last a name behind a one-byte length. The multicast count is
 * in 8-byte entries while the Neuron ID count is in bytes, and both stand in the fixed part ahead
 * of the data they measure. Fields are written and read in one order, so a change to either method
 * needs the same change in the other.
 */
#include "platform/LonStack/ip/LtIpDevRegister.h"

#include "platform/LonStack/ip/LtIpBytes.h"

int LtIpDevRegister::bodySize() const {
    const size_t name = m_name.size() > 255 ? 255 : m_name.size();
    // Dividing and multiplying by 8 drops a trailing partial address: 20 bytes count as 16. The 1
    // is the name's length byte, which is written even for an empty name.
    return kFixedSize + static_cast<int>(m_mcAddresses.size() / 8 * 8 + m_neuronIds.size() + 1 + name);
}

void LtIpDevRegister::buildBody(LtIpWriter& w) const {
    const size_t mcCount = m_mcAddresses.size() / 8 > 255 ? 255 : m_mcAddresses.size() / 8;
    w.u32(m_dateTime);
    w.u8(m_ipFlags);
    w.u8(m_routerType);
    w.u8(m_lonTalkFlags);
    w.u8(m_nodeType);
    w.u8(static_cast<uint8_t>(mcCount));
    w.u8(m_mbz);
    w.u16(m_channelTimeout);
    w.u16(static_cast<uint16_t>(m_neuronIds.size()));
    w.u16(m_ipUnicastPort);
    w.u32(m_ipUnicastAddress);
    w.u32(m_chanMembersDateTime);
    w.u32(m_sendListDateTime);
    w.u32(m_cfgServerAddress);
    w.u32(m_timeServer1);
    w.u32(m_timeServer2);
    w.u16(m_cfgServerPort);
    w.u16(m_timeServerPort1);
    w.u16(m_timeServerPort2);
    w.u16(0);
    w.bytes(m_mcAddresses.data(), mcCount * 8);
    w.bytes(m_neuronIds.data(), m_neuronIds.size());
    // One byte holds the length, so a 300-byte name goes out as its first 255 bytes.
    const size_t name = m_name.size() > 255 ? 255 : m_name.size();
    w.u8(static_cast<uint8_t>(name));
    w.bytes(m_name.data(), name);
}

bool LtIpDevRegister::parseBody(LtIpReader& r) {
    uint8_t mcCount = 0;
    uint16_t neuronIdBytes = 0, mbz = 0;
    if (!(r.u32(m_dateTime) && r.u8(m_ipFlags) && r.u8(m_routerType) && r.u8(m_lonTalkFlags) &&
          r.u8(m_nodeType) && r.u8(mcCount) && r.u8(m_mbz) && r.u16(m_channelTimeout) && r.u16(neuronIdBytes) &&
          r.u16(m_ipUnicastPort) && r.u32(m_ipUnicastAddress) && r.u32(m_chanMembersDateTime) &&
          r.u32(m_sendListDateTime) && r.u32(m_cfgServerAddress) && r.u32(m_timeServer1) &&
          r.u32(m_timeServer2) && r.u16(m_cfgServerPort) && r.u16(m_timeServerPort1) &&
          r.u16(m_timeServerPort2) && r.u16(mbz)))
        return false;
    // Counts come from the peer: each is checked against the bytes actually there.
    if (static_cast<size_t>(mcCount) * 8 + neuronIdBytes > r.remaining()) return false;
    m_mcAddresses.assign(r.here(), r.here() + mcCount * 8);
    r.skip(mcCount * 8u);
    m_neuronIds.assign(r.here(), r.here() + neuronIdBytes);
    r.skip(neuronIdBytes);
    // Cleared first so that an object parsed a second time does not keep its old name when the
    // body ends here.
    m_name.clear();
    uint8_t nameLength = 0;
    if (!r.u8(nameLength)) return true;  // a registration without a name
    if (nameLength > r.remaining()) return false;
    m_name.assign(r.here(), r.here() + nameLength);
    r.skip(nameLength);
    return true;
}
