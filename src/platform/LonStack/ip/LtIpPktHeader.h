#pragma once
#include <cstddef>
#include <cstdint>

class LtIpReader;
class LtIpWriter;

// LonTalk/IP packet types (header byte 3).
enum LtIpPacketType : uint8_t {
    PKTTYPE_DATA = 1,
    PKTTYPE_DEVREGISTER = 3,
    PKTTYPE_CHNMEMBERS = 4,
    PKTTYPE_SENDLIST = 6,
    PKTTYPE_RESPONSE = 7,
    PKTTYPE_CHNROUTING = 8,
    PKTTYPE_REQSTATISTICS = 96,
    PKTTYPE_REQDEVCONFIG = 99,
    PKTTYPE_REQCHNMEMBERS = 100,
    PKTTYPE_REQSENDLIST = 102,
    PKTTYPE_REQCHNROUTING = 104,
    PKTTYPE_STATISTICS = 112,
    PKTTYPE_DEVCONFIGURE = 113,
    PKTTYPE_SEGMENT = 127,
    PKTTYPE_TIMESYNCHREQ = 241,
    PKTTYPE_TIMESYNCH = 242,
    PKTTYPE_ECHCONFIG = 243,
    PKTTYPE_REQECHCONFIG = 244,
    PKTTYPE_ECHCONTROL = 245,
    PKTTYPE_ECHVERSION = 246,
    PKTTYPE_REQECHVERSION = 247,
    PKTTYPE_ECHMODE = 248,
    PKTTYPE_REQECHMODE = 249,
    PKTTYPE_ECHDEVID = 250,
    PKTTYPE_REQECHDEVID = 251,
};

// The common header of every LonTalk/IP packet (20 bytes, network byte order), with the
// optional 3-word NAT extension: local address, NAT address, port, unused word.
// Create the packet, set its public fields, size() then build() into a buffer of that size;
// parse() reads a received packet and returns non-zero on success.
class LtIpPktHeader {
public:
    static constexpr int kBaseSize = 20;
    static constexpr int kExtSize = 12;
    static constexpr uint8_t kVersion = 1;
    static constexpr uint8_t kSecureFlag = 0x20;
    // Seconds between 1900-01-01 and 1970-01-01.
    static constexpr uint32_t kTd1970 = 2208988800u;

    LtIpPktHeader() = default;
    virtual ~LtIpPktHeader() = default;

    // Wall clock as seconds since 1900-01-01 UTC.
    static uint32_t getDateTime();
    static uint32_t getTd1970() { return kTd1970; }
    // Wall clock in milliseconds, 32 bits; any argument gives the same clock.
    static uint32_t getTimestamp(int kind = 1);

    int headerSize() const { return kBaseSize + (m_bExtHdr ? kExtSize : 0); }
    // Header plus body.
    int size() const { return headerSize() + bodySize(); }
    // Writes the whole packet (size() bytes) and sets m_packetSize; 0 when the buffer is short.
    int build(uint8_t* buffer, int bufferLength);
    // Reads header and body from length bytes (the body is bounded by the packet size).
    int parse(const uint8_t* data, int length);
    // Header only: the fields up to the extension; m_headerLength tells where the body begins.
    int parseHeader(const uint8_t* data, int length);

    uint16_t m_packetSize = 0;
    uint8_t m_version = kVersion;
    uint8_t m_packetType = 0;
    uint8_t m_extHdrSize = 0;  // 32-bit words, as received
    uint8_t m_protocolFlags = 0;
    uint16_t m_vendorCode = 0;
    uint32_t m_session = 0;
    uint32_t m_sequence = 0;
    uint32_t m_timestamp = 0;
    bool m_bExtHdr = false;
    uint32_t m_extLocalIp = 0;
    uint32_t m_extNatIp = 0;
    uint16_t m_extPort = 0;
    int m_headerLength = kBaseSize;  // of the parsed packet

protected:
    virtual int bodySize() const { return 0; }
    virtual void buildBody(LtIpWriter& w) const { (void)w; }
    virtual bool parseBody(LtIpReader& r) { (void)r; return true; }
};
