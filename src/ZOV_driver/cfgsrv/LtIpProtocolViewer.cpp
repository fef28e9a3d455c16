/*
 * Turns one raw LonTalk/IP packet into a framed block of text lines. ShowPacket takes the lock,
 * points the shared read state at the caller's bytes and prints them as hex; showHeader then reads
 * the fixed fields and stores the packet type, and a switch hands the rest to the section method
 * for that type. The sections pull their fields through bounds-checked readers that advance one
 * common position, so the reads must stand in wire order and a field cannot be skipped even if
 * nobody needs its value. Finished lines leave through the virtual Show.
 */
#include "ZOV_driver/cfgsrv/LtIpProtocolViewer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ZOV_driver/support/CsTrace.h"
#include "ZOV_driver/cfgsrv/Utilities.h"

namespace tesk::lon_ltip_config_server {

namespace {
// Line widths of the sections.
constexpr size_t kWide = 127;
constexpr size_t kDevCfg = 99;
constexpr size_t kNarrow = 79;

struct TypeName {
    int32_t type;
    const char* shortName;
    const char* longName;
};
// An entry gives a type its names only; decoding its body also needs a case in ShowPacket. Type 3
// has a short name but no case, so its dump simply ends after the header.
const TypeName kTypes[] = {
    {1, nullptr, "Data packet (1)"},
    {3, "Device Register", "Device registration packet - from device to server (3)"},
    {4, "Channel Member", "Channel membership packet (4)"},
    {6, nullptr, "Send list packet (6)"},
    {7, "Response", "Response packet [ Ack ] (7)"},
    {8, "Channel Routing", "Channel routing packet (8)"},
    {96, nullptr, "Request statistics (96)"},
    {99, "Request Device Configuration", "Request device configuration (99)"},
    {100, "Request Channel Members", "Request channel membership (100)"},
    {102, nullptr, "Request send list (102)"},
    {104, "Request Channel Routing", "Request channel routing (104)"},
    {112, nullptr, "Statistic (112)"},
    {113, "Device Configuration", "Device configure packet - response from device or server (113)"},
    {127, nullptr, "Segment (127)"},
    {241, "Time Sync Request", "Time sync request (241)"},
    {242, "Time Sync Response", "Time sync response (242)"},
    {243, "Dozavav Configuration", "Dozavav configuration (243)"},
    {244, "Dozavav Configuration Request", "Dozavav configuration request (244)"},
    {245, "Dozavav Control", "Dozavav control (245)"},
    {246, "Dozavav Version", "Dozavav version (246)"},
    {247, "Dozavav Version Request", "Dozavav version request (247)"},
    {248, "Dozavav Mode", "mode packet (for backward compatibility) (248)"},
    {249, "Dozavav Mode Request", "Mode request packet (249)"},
    {250, "Dozavav Device ID", "Dozavav device ID (250)"},
    {251, "Dozavav Device ID", "Dozavav device ID request (251)"},
};

// Linear search, so the entries may stand in any order. The result points into static data and
// stays valid for the whole run.
const TypeName* findType(int32_t type) {
    for (const auto& t : kTypes)
        if (t.type == type) return &t;
    return nullptr;
}
}  // namespace

// Null covers two cases: a type that is not in the table, and a listed one without a short name,
// such as 1 or 127.
const char* LtIpProtocolViewer::shortTypeName(int32_t type) {
    const TypeName* t = findType(type);
    return t ? t->shortName : nullptr;
}

std::string LtIpProtocolViewer::longTypeName(int32_t type) {
    if (const TypeName* t = findType(type)) return t->longName;
    // The longest text, with an 11-character negative number, needs 34 bytes including the
    // terminator, so 48 never cuts it.
    char text[48];
    snprintf(text, sizeof text, "Unknown packet type (%i)", static_cast<int>(type));
    return text;
}

// The 0 given at the end of the packet looks like a real 0 byte; where the difference matters the
// caller asks has(1) first, as showDeviceConfigure does for the name length.
uint32_t LtIpProtocolViewer::u8() {
    if (!has(1)) return 0;
    return m_pData[m_iPos++];
}

// Big-endian: the bytes 01 02 give 258. With a single byte left it returns 0 and leaves that byte
// for a later u8().
uint32_t LtIpProtocolViewer::u16() {
    if (!has(2)) return 0;
    const uint32_t v = (static_cast<uint32_t>(m_pData[m_iPos]) << 8) | m_pData[m_iPos + 1];
    m_iPos += 2;
    return v;
}

uint32_t LtIpProtocolViewer::u32() {
    if (!has(4)) return 0;
    // The casts come before the shifts because a byte promotes to signed int, which cannot hold a
    // top byte of 0x80 or more shifted by 24.
    const uint32_t v = (static_cast<uint32_t>(m_pData[m_iPos]) << 24) |
                       (static_cast<uint32_t>(m_pData[m_iPos + 1]) << 16) |
                       (static_cast<uint32_t>(m_pData[m_iPos + 2]) << 8) | m_pData[m_iPos + 3];
    m_iPos += 4;
    return v;
}

void LtIpProtocolViewer::line(size_t limit, const char* format, ...) {
    // Sized for the largest limit: a limit above kWide would let vsnprintf write past the end.
    // Longer texts are cut to limit characters, the extra one being the terminator.
    char text[kWide + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, limit + 1, format, args);
    va_end(args);
    Show(text);
}

// u32() has already put the value in host order, so the top byte prints first: 0x01020304 gives 1,
// 2, 3 and 4. An address that does not fit prints as four zeros.
void LtIpProtocolViewer::addressLine(size_t limit, const char* label) {
    const uint32_t a = u32();
    line(limit, "%s%u.%u.%u.%u", label, a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

// Consumes count bytes even when line() cuts the text, so the next field still starts in the right
// place. With a limit of 79 and a label of 17 characters, 62 remain: 21 bytes show, and only the
// space after the last one is lost.
void LtIpProtocolViewer::bytesLine(size_t limit, const char* label, uint32_t count) {
    std::string text = label;
    char hex[4];
    for (uint32_t i = 0; i < count; ++i) {
        // A count larger than the rest of the packet ends here instead of adding up to 65535
        // zeros.
        if (!has(1)) break;
        snprintf(hex, sizeof hex, "%02x ", u8());
        text += hex;
    }
    line(limit, "%s", text.c_str());
}

void LtIpProtocolViewer::ShowPacket(int32_t direction, const sockaddr_in* peer, int32_t length, const uint8_t* bytes) {
    // Held for the whole dump: it keeps the lines of two packets from mixing and guards the
    // position, length and type that the readers share.
    CLocalLock lock(this);
    // A null pointer or a length of 0 or less becomes an empty packet, while the Size line below
    // still shows the length as passed.
    m_iLength = (bytes && length > 0) ? length : 0;
    m_pData = bytes;
    m_iPos = 0;
    const std::string address = addressText(peer);
    Show(("/" + std::string(80, '-') + "\\").c_str());
    line(kNarrow, "%s%s", direction == 1 ? "Send to " : "Receive from ", address.c_str());
    line(kNarrow, "Now: %s", currentTimeText().c_str());
    line(kNarrow, "Size: %i", static_cast<int>(length));
    if (m_iLength > 0) {
        std::string hex;
        char pair[4];
        // A full row holds 32 bytes. Its first pair has no leading space, so it is 2 + 31 * 3 = 95
        // characters long, more than kNarrow, and goes to Show directly instead of through line().
        // A shorter last row is flushed at the final byte.
        for (int32_t i = 0; i < m_iLength; ++i) {
            snprintf(pair, sizeof pair, i % 32 == 0 ? "%02X" : " %02X", bytes[i]);
            hex += pair;
            if (i % 32 == 31 || i == m_iLength - 1) {
                Show(hex.c_str());
                hex.clear();
            }
        }
        // Must run before the switch: it sets m_iType and leaves the position just after the
        // extended header, where the sections start reading.
        showHeader();
        switch (m_iType) {
        case 4: showChannelMembers(); break;
        case 7: showResponse(); break;
        case 8: showChannelRouting(); break;
        case 99: showRequestDeviceConfig(); break;
        case 104: showRequestChannelRouting(); break;
        case 113: showDeviceConfigure(); break;
        case 242: showTimeSync(); break;
        case 243: showEchConfigure(); break;
        case 246: showEchVersion(); break;
        default:
            // Reached by types without a section. Those with a short name, such as 241, add
            // nothing; the others, unknown types included, get the placeholder.
            if (!shortTypeName(m_iType)) Show("<...>");
            break;
        }
        // The summary is written for non-empty packets only. A null name is replaced because %s
        // needs a real string.
        const char* name = shortTypeName(m_iType);
        trace(2, direction == 1 ? " %s S %3i %s" : " %s R %3i %s", address.c_str(), static_cast<int>(m_iType),
              name ? name : "???");
    } else {
        Show("No data");
    }
    Show(("\\" + std::string(80, '-') + "/").c_str());
    // The bytes belong to the caller and may be gone after the call, so the pointer is not kept.
    m_pData = nullptr;
}

// The fixed part takes 20 bytes and is followed by ext words of 32 bits. The message size is only
// printed; the bounds come from the length given to ShowPacket.
void LtIpProtocolViewer::showHeader() {
    Show("  [Header]");
    line(kNarrow, "Message size: %u", u16());
    const uint32_t version = u8();
    // The low five bits are the version and the top three are shown apart: 0x21 gives version 1
    // and bits 0x20.
    line(kNarrow, "Version: %i (Version bits: 0x%02x)", static_cast<int>(version & 0x1F), version & 0xE0);
    m_iType = static_cast<int32_t>(u8());
    line(kNarrow, "Packet type: %s", longTypeName(m_iType).c_str());
    const uint32_t ext = u8();
    line(kNarrow, "Extended header size: %i", static_cast<int>(ext));
    line(kNarrow, "Protocol flags: 0x%02x", u8());
    line(kNarrow, "Vendor code: %u", u16());
    line(kNarrow, "Session: %i", static_cast<int>(u32()));
    line(kNarrow, "Sequence: %i", static_cast<int>(u32()));
    line(kNarrow, "Time stamp: %s", timeStampText(u32()).c_str());
    // Three words are read as two addresses, a port and a spare field, 4 + 4 + 2 + 2 = 12 bytes.
    // Other sizes print as raw words, at most 255. Both branches step over ext * 4 bytes when the
    // packet holds them, which keeps the body aligned.
    if (ext == 3) {
        addressLine(kNarrow, "Local IP address: ");
        addressLine(kNarrow, "NAT IP address: ");
        line(kNarrow, "IP port: %i", static_cast<int>(u16()));
        line(kNarrow, "Unused: 0x%04x", u16());
    } else {
        for (uint32_t i = 0; i < ext; ++i) line(kNarrow, "Data[%i]: %i", static_cast<int>(i), static_cast<int>(u32()));
    }
}

void LtIpProtocolViewer::showChannelMembers() {
    Show("  [ChannelMembers]");
    line(kNarrow, "Date time: %s", dateTimeText(u32()).c_str());
    line(kNarrow, "Send List Date time: %s", dateTimeText(u32()).c_str());
    line(kNarrow, "Mbz: 0x%08x", u32());
    const uint32_t count = u16();
    line(kNarrow, "List Size: %i", static_cast<int>(count));
    line(kNarrow, "Mbz10: %i", static_cast<int>(u16()));
    // An entry is 4 + 2 + 2 + 4 = 12 bytes. A count of 3 with 24 bytes left prints two entries and
    // stops.
    for (uint32_t i = 0; i < count; ++i) {
        // Entries the packet does not hold print once as zeros; no runaway loop on a lying count.
        if (!has(12) && i > 0) break;
        Show("[Entry]");
        addressLine(kNarrow, "  IP address: ");
        line(kNarrow, "  Port: %u", u16());
        line(kNarrow, "  Mbz: %u", u16());
        line(kNarrow, "  Date time: %s", dateTimeText(u32()).c_str());
    }
}

void LtIpProtocolViewer::showChannelRouting() {
    Show("  [ChannelRouting]");
    line(kNarrow, "Date time: %s", dateTimeText(u32()).c_str());
    line(kNarrow, "Multicast port: %i", static_cast<int>(u16()));
    line(kNarrow, "Unicast port: %i", static_cast<int>(u16()));
    addressLine(kNarrow, "Multicast address: ");
    addressLine(kNarrow, "Unicast address: ");
    line(kNarrow, "IP flags: 0x%02x", u8());
    line(kNarrow, "Router type: %i", static_cast<int>(u8()));
    line(kNarrow, "LonTalk flags: 0x%02x", u8());
    const int nodeType = static_cast<int>(u8());
    const char* kinds[] = {"Unknown", "LTIP router", "IP node", "IP proxy", "IPIP router"};
    // Values outside 1 to 4 use slot 0, so the index stays inside the array while the raw number
    // is still printed.
    line(kNarrow, "Node type: %s (%i)", kinds[(nodeType >= 1 && nodeType <= 4) ? nodeType : 0], nodeType);
    const uint32_t nid = u16();
    line(kNarrow, "Neuron ID bytes: %i", static_cast<int>(nid));
    line(kNarrow, "Mbz: %i", static_cast<int>(u16()));
    const uint32_t sn = u16();
    line(kNarrow, "Subnet node bytes: %i", static_cast<int>(sn));
    const uint32_t dom = u16();
    line(kNarrow, "Domain bytes: %i", static_cast<int>(dom));
    // The lists come after all three counts and have no separators, so they must be read in the
    // same order as the counts.
    bytesLine(kNarrow, "Neuron ID bytes: ", nid);
    bytesLine(kNarrow, "Subnet node bytes: ", sn);
    bytesLine(kNarrow, "Domain bytes: ", dom);
}

void LtIpProtocolViewer::showDeviceConfigure() {
    Show("  [DeviceConfigure]");
    line(kDevCfg, "Time stamp: %s", dateTimeText(u32()).c_str());
    line(kDevCfg, "IP Flags: %i", static_cast<int>(u8()));
    line(kDevCfg, "Router Type: %i", static_cast<int>(u8()));
    line(kDevCfg, "LON Talk Flags: %i", static_cast<int>(u8()));
    line(kDevCfg, "IP Node Type: %i", static_cast<int>(u8()));
    const uint32_t mc = u8();
    line(kDevCfg, "MC Address Count: %i", static_cast<int>(mc));
    line(kDevCfg, "Mbz: %i", static_cast<int>(u8()));
    line(kDevCfg, "Channel Timeout: %i", static_cast<int>(u16()));
    const uint32_t nid = u16();
    line(kDevCfg, "Neuron ID Bytes: %i", static_cast<int>(nid));
    line(kDevCfg, "IP Unicast Port: %i", static_cast<int>(u16()));
    addressLine(kDevCfg, "IP/UC address: ");
    line(kDevCfg, "Channel Member Time stamp: %i", static_cast<int>(u32()));
    line(kDevCfg, "Send List Time stamp: %i", static_cast<int>(u32()));
    addressLine(kDevCfg, "IP Address CS: ");
    addressLine(kDevCfg, "IP Address TS1: ");
    addressLine(kDevCfg, "IP Address TS2: ");
    line(kDevCfg, "Port CS: %u", u16());
    line(kDevCfg, "Port TS1: %u", u16());
    line(kDevCfg, "Port TS2: %u", u16());
    line(kDevCfg, "mbz: %u", u16());
    // Each address takes 8 bytes, so a count of 3 steps over 24. The line has room for 28 whole
    // bytes, yet all of them are consumed.
    bytesLine(kDevCfg, "MC addresses: ", mc * 8);
    bytesLine(kDevCfg, "Neuron ID bytes: ", nid);
    // Taken before the read, because u8() gives 0 both for a missing length byte and for an empty
    // name.
    const bool hasLength = has(1);
    const uint32_t nameLength = u8();
    line(kDevCfg, "Name length: %u", nameLength);
    if (hasLength && has(static_cast<int32_t>(nameLength))) {
        // Only the copy is limited to 79 characters; the position moves by the full length. A name
        // of 100 bytes shows its first 79 and consumes 100.
        const size_t shown = nameLength < kNarrow ? nameLength : kNarrow;
        std::string name(reinterpret_cast<const char*>(m_pData + m_iPos), shown);
        // Cuts the name at its first zero byte, so padding does not become part of it.
        name.resize(strnlen(name.c_str(), shown));
        m_iPos += static_cast<int32_t>(nameLength);
        line(kDevCfg, "Name: %s", name.c_str());
    } else {
        Show("Name: ");
    }
}

void LtIpProtocolViewer::showEchConfigure() {
    Show("  [DozavavConfigure]");
    line(kWide, "Date time: %s", dateTimeText(u32()).c_str());
    line(kWide, "Flags: 0x%08x", u32());
    line(kWide, "Aggregation Time: %d", static_cast<int>(u32()));
    line(kWide, "Band width (kBit): %d", static_cast<int>(u32()));
    line(kWide, "Escrow timer: %d", static_cast<int>(u32()));
    line(kWide, "TOS bits: %d", static_cast<int>(u32()));
    std::string zone;
    // A fixed field of 128 bytes that need not hold a terminator, hence the bounded strnlen. When
    // fewer bytes remain, the zone stays empty and nothing is consumed. The label takes 11 of the
    // 127 characters, so at most 116 of the zone show.
    if (has(128)) {
        zone.assign(reinterpret_cast<const char*>(m_pData + m_iPos), strnlen(reinterpret_cast<const char*>(m_pData + m_iPos), 128));
        m_iPos += 128;
    }
    line(kWide, "Time zone: %s", zone.c_str());
}

void LtIpProtocolViewer::showEchVersion() {
    Show("  [DozavavVersion]");
    line(kNarrow, "Date time: %s", dateTimeText(u32()).c_str());
    std::string product;
    // All 16 bytes are consumed however short the name is, since the version numbers follow the
    // fixed field.
    if (has(16)) {
        product.assign(reinterpret_cast<const char*>(m_pData + m_iPos), strnlen(reinterpret_cast<const char*>(m_pData + m_iPos), 16));
        m_iPos += 16;
    }
    line(kNarrow, "Product name: %s", product.c_str());
    line(kNarrow, "Major version: %d", static_cast<int>(u16()));
    line(kNarrow, "Minor version: %d", static_cast<int>(u16()));
    line(kNarrow, "Build number: %d", static_cast<int>(u16()));
    line(kNarrow, "Version supported: %d", static_cast<int>(u16()));
}

// The first two values are absolute seconds and the last two are millisecond counters, so they
// need different formatters.
void LtIpProtocolViewer::showTimeSync() {
    Show("  [IpTimeSync]");
    line(kWide, "Date time: %s", dateTimeText(u32()).c_str());
    line(kWide, "Date time response: %s", dateTimeText(u32()).c_str());
    line(kWide, "Time stamp request: %s", timeStampText(u32()).c_str());
    line(kWide, "Time stamp response: %s", timeStampText(u32()).c_str());
}

// Same field widths and order as showRequestDeviceConfig, 16 bytes in all, but the reason is left
// as a number.
void LtIpProtocolViewer::showRequestChannelRouting() {
    Show("  [RequestChannelRouting]");
    line(kNarrow, "Date time: %s", dateTimeText(u32()).c_str());
    line(kNarrow, "Reason: %u", u8());
    line(kNarrow, "Request ID: %u", u16());
    line(kNarrow, "Segment ID: %u", u8());
    line(kNarrow, "Since time stamp: %u", u32());
    addressLine(kNarrow, "IP/UC address: ");
}

void LtIpProtocolViewer::showRequestDeviceConfig() {
    Show("  [RequestDeviceConfig]");
    line(kNarrow, "Time stamp: %s", dateTimeText(u32()).c_str());
    const int reason = static_cast<int>(u8());
    // Only 0, 1, 4 and 8 have names; the number printed beside the text keeps other values
    // recognisable.
    const char* text = reason == 0 ? "Normal" : reason == 1 ? "Verify" : reason == 4 ? "All" : reason == 8 ? "Move" : "Unknown";
    line(kNarrow, "Reason: %s request(%i)", text, reason);
    line(kNarrow, "Request ID: %i", static_cast<int>(u16()));
    line(kNarrow, "Segment ID: %i", static_cast<int>(u8()));
    line(kNarrow, "Since time stamp: %i", static_cast<int>(u32()));
    addressLine(kNarrow, "IP/UC address: ");
}

void LtIpProtocolViewer::showResponse() {
    Show("  [Response]");
    line(kNarrow, "Date time: %s", dateTimeText(u32()).c_str());
    const int code = static_cast<int>(u8());
    const char* texts[] = {"Success", "Can't change", "Bad message", "Can't take the configuration",
                           "Device refused", "Not supported"};
    // The upper bound protects the texts array; it must grow together with the list above.
    if (code >= 0 && code <= 5)
        line(kNarrow, "Response: %s", texts[code]);
    else
        line(kNarrow, "Unknown response type: %i", code);
    line(kNarrow, "Request ID: %i", static_cast<int>(u16()));
    line(kNarrow, "Segment: %i", static_cast<int>(u8()));
}

// The text always goes through %s, since a device name from a packet may contain percent signs.
// Show takes no lock itself; ShowPacket holds it around the block.
void ProtocolViewer::Show(const char* text) {
    printf("%s\n", text);
    CS_TRACE(0, "%s", text);
    trace(1, " %s", text);
}

// The first call builds the object, and the language guarantees a single construction even when
// threads race. Callers must not delete it.
ProtocolViewer& ProtocolViewer::global() {
    // Never destroyed, like the debug log it writes to.
    static ProtocolViewer* viewer = new ProtocolViewer();
    return *viewer;
}

}  // namespace tesk::lon_ltip_config_server
