/*
 * Writes and reads the common packet header and leaves the body to the virtual buildBody() and
 * parseBody(). build() relies on bodySize() matching what buildBody() writes; parse() runs
 * parseHeader() first, since the body's start and length come from it.
 */
#include "platform/LonStack/ip/LtIpPktHeader.h"

#include <sys/time.h>

#include <ctime>

#include "platform/LonStack/ip/LtIpBytes.h"

// The unsigned 32-bit sum wraps in 2036, as NTP seconds do.
uint32_t LtIpPktHeader::getDateTime() { return static_cast<uint32_t>(time(nullptr)) + kTd1970; }

uint32_t LtIpPktHeader::getTimestamp(int kind) {
    (void)kind;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Computed in 64 bits; the 32-bit result wraps about every 49.7 days.
    const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    return static_cast<uint32_t>(ms);
}

int LtIpPktHeader::build(uint8_t* buffer, int bufferLength) {
    const int total = size();
    // The size field has 16 bits, hence the limit of 65535.
    if (!buffer || total > bufferLength || total > 0xFFFF) return 0;
    m_packetSize = static_cast<uint16_t>(total);
    m_extHdrSize = m_bExtHdr ? 3 : 0;
    LtIpWriter w(buffer, static_cast<size_t>(total));
    w.u16(m_packetSize);
    w.u8(static_cast<uint8_t>((m_version & 0x1F) | (m_version & 0xE0)));
    w.u8(m_packetType);
    w.u8(m_extHdrSize);
    w.u8(m_protocolFlags);
    w.u16(m_vendorCode);
    w.u32(m_session);
    w.u32(m_sequence);
    w.u32(m_timestamp);
    if (m_bExtHdr) {
        w.u32(m_extLocalIp);
        w.u32(m_extNatIp);
        w.u16(m_extPort);
        w.u16(0);
    }
    buildBody(w);
    // Catches a body whose written length differs from bodySize().
    return w.ok() && static_cast<int>(w.position()) == total ? total : 0;
}

int LtIpPktHeader::parseHeader(const uint8_t* data, int length) {
    if (!data || length < kBaseSize) return 0;
    LtIpReader r(data, static_cast<size_t>(length));
    r.u16(m_packetSize);
    r.u8(m_version);
    r.u8(m_packetType);
    r.u8(m_extHdrSize);
    r.u8(m_protocolFlags);
    r.u16(m_vendorCode);
    r.u32(m_session);
    r.u32(m_sequence);
    r.u32(m_timestamp);
    // The extension is counted in 32-bit words: 3 gives 20 + 12 = 32. Other sizes are skipped
    // unread, and bytes beyond m_packetSize, such as a digest, are allowed.
    const int headerLength = kBaseSize + 4 * m_extHdrSize;
    if (m_packetSize < headerLength || m_packetSize > length) return 0;
    m_bExtHdr = (m_extHdrSize == 3);
    if (m_bExtHdr) {
        r.u32(m_extLocalIp);
        r.u32(m_extNatIp);
        r.u16(m_extPort);
    }
    m_headerLength = headerLength;
    return 1;
}

int LtIpPktHeader::parse(const uint8_t* data, int length) {
    if (!parseHeader(data, length)) return 0;
    LtIpReader body(data + m_headerLength, static_cast<size_t>(m_packetSize - m_headerLength));
    return parseBody(body) && body.ok() ? 1 : 0;
}
