/*
 * Converts the bodies of five packet classes between their fields and wire bytes. Each body starts
 * with a date-time, and each parser reads in the order its builder writes, reserved bytes
 * included. Text takes a fixed-width field, through two helpers shared by the configuration and
 * version bodies, so the fields after it keep their offsets whatever the text's length. A parser
 * returns false at the first field that does not fit, by then having overwritten the members read
 * before it.
 */
#include <cstring>

#include "platform/LonStack/ip/LtIpBytes.h"
#include "platform/LonStack/ip/LtIpEchConfig.h"
#include "platform/LonStack/ip/LtIpEchControl.h"
#include "platform/LonStack/ip/LtIpEchDeviceId.h"
#include "platform/LonStack/ip/LtIpEchMode.h"
#include "platform/LonStack/ip/LtIpEchVersion.h"

namespace {
// A zero-terminated text field of n bytes (the text cut to n - 1).
void writeText(LtIpWriter& w, const std::string& text, size_t n) {
    // n must be at least 1, since n - 1 would wrap for 0. With n = 8, ten characters are cut to
    // seven and one zero follows; three characters are followed by five zeros.
    const size_t used = text.size() < n - 1 ? text.size() : n - 1;
    w.bytes(reinterpret_cast<const uint8_t*>(text.data()), used);
    w.zeros(n - used);
}
// Looks at the bytes in place, so the whole field must be there first. strnlen stops at n, so a
// field with no zero gives all n characters; bytes after the first zero are dropped.
bool readText(LtIpReader& r, std::string& text, size_t n) {
    if (r.remaining() < n) return false;
    const char* field = reinterpret_cast<const char*>(r.here());
    text.assign(field, strnlen(field, n));
    return r.skip(n);
}
}  // namespace

void LtIpEchConfig::buildBody(LtIpWriter& w) const {
    // The switches take bits 0 to 5 and the mode bits 8 to 15: aggregation, authentication and
    // mode 2 together give 1 + 8 + 512 = 521.
    uint32_t flags = (m_aggregation ? 1u : 0u) | (m_bandwidthLimit ? 2u : 0u) | (m_escrow ? 4u : 0u) |
                     (m_authentication ? 8u : 0u) | (m_tos ? 16u : 0u) | (m_timeZonePresent ? 32u : 0u) |
                     (static_cast<uint32_t>(m_mode) << 8);
    w.u32(m_dateTime);
    w.u32(flags);
    w.u32(m_aggregationTime);
    w.u32(m_bandwidth);
    w.u32(m_escrowTime);
    w.u32(m_tosBits);
    // Without the flag the field is still written, as zeros, because the parser reads it in either
    // case.
    writeText(w, m_timeZonePresent ? m_timeZone : std::string(), kTimeZoneBytes);
}

bool LtIpEchConfig::parseBody(LtIpReader& r) {
    uint32_t flags = 0;
    if (!(r.u32(m_dateTime) && r.u32(flags) && r.u32(m_aggregationTime) && r.u32(m_bandwidth) &&
          r.u32(m_escrowTime) && r.u32(m_tosBits) && readText(r, m_timeZone, kTimeZoneBytes)))
        return false;
    m_aggregation = flags & 1;
    m_bandwidthLimit = flags & 2;
    m_escrow = flags & 4;
    m_authentication = flags & 8;
    m_tos = flags & 16;
    m_timeZonePresent = flags & 32;
    // The cast keeps bits 8 to 15 and drops those above.
    m_mode = static_cast<uint8_t>(flags >> 8);
    return true;
}

void LtIpEchControl::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    w.u8(m_command);
    w.zeros(3);
}

// The skip takes up the three zero bytes buildBody adds, and fails if they are absent.
bool LtIpEchControl::parseBody(LtIpReader& r) { return r.u32(m_dateTime) && r.u8(m_command) && r.skip(3); }

void LtIpEchVersion::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    writeText(w, m_productName, kProductBytes);
    w.u16(m_major);
    w.u16(m_minor);
    w.u16(m_build);
    w.u16(m_versionSupported);
}

bool LtIpEchVersion::parseBody(LtIpReader& r) {
    return r.u32(m_dateTime) && readText(r, m_productName, kProductBytes) && r.u16(m_major) && r.u16(m_minor) &&
           r.u16(m_build) && r.u16(m_versionSupported);
}

void LtIpEchMode::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    w.u8(m_mode);
    w.u8(m_standardMode);
    w.u16(0);
    w.u32(m_natAddress);
}

bool LtIpEchMode::parseBody(LtIpReader& r) {
    uint16_t mbz = 0;
    return r.u32(m_dateTime) && r.u8(m_mode) && r.u8(m_standardMode) && r.u16(mbz) && r.u32(m_natAddress);
}

void LtIpEchDeviceId::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    w.u32(m_ipAddress);
    w.u32(m_natAddress);
    w.u16(m_port);
    w.u16(0);
}

bool LtIpEchDeviceId::parseBody(LtIpReader& r) {
    // Read only to move past the two reserved bytes; their value is not checked.
    uint16_t mbz = 0;
    return r.u32(m_dateTime) && r.u32(m_ipAddress) && r.u32(m_natAddress) && r.u16(m_port) && r.u16(mbz);
}
