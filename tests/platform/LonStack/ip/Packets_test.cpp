/*
 * Builds IP-852 packets into bytes, parses them back and compares fields, and also feeds in
 * damaged bytes that parsing must refuse with 0. One helper sizes a buffer from the packet object
 * and builds into it, so the size calculation and the writer are checked against each other for
 * each packet built that way. The segmentor tests replace the network by a sink that stores
 * outgoing segments, which are then parsed and handed to a second segmentor for reassembly. The
 * order in which segments are handed over decides whether a packet completes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/LonStack/ip/LtIpChanMembers.h"
#include "platform/LonStack/ip/LtIpChanRouting.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "platform/LonStack/ip/LtIpEchConfig.h"
#include "platform/LonStack/ip/LtIpEchControl.h"
#include "platform/LonStack/ip/LtIpEchDeviceId.h"
#include "platform/LonStack/ip/LtIpEchMode.h"
#include "platform/LonStack/ip/LtIpEchVersion.h"
#include "platform/LonStack/ip/LtIpPktStats.h"
#include "platform/LonStack/ip/LtIpReqEchChnRouting.h"
#include "platform/LonStack/ip/LtIpReqEchDeviceId.h"
#include "platform/LonStack/ip/LtIpRequest.h"
#include "platform/LonStack/ip/LtIpResponse.h"
#include "platform/LonStack/ip/LtIpSegment.h"
#include "platform/LonStack/ip/LtIpSegmentor.h"
#include "platform/LonStack/ip/LtIpTimeSynch.h"
#include "platform/LonStack/ip/LtMD5.h"

namespace {

std::vector<uint8_t> built(LtIpPktHeader& p) {
    std::vector<uint8_t> buffer(static_cast<size_t>(p.size()));
    // The buffer has exactly size() bytes, so build must write neither more nor less than size()
    // announced.
    EXPECT_EQ(p.size(), p.build(buffer.data(), static_cast<int>(buffer.size())));
    return buffer;
}

std::string hex(const std::vector<uint8_t>& d) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

TEST(LtIpPacketTest, RequestBytesInNetworkOrder) {
    LtIpRequest r;
    // A request object takes its packet type from the caller; it comes out as the 64 in the fourth
    // byte.
    r.m_packetType = PKTTYPE_REQCHNMEMBERS;
    r.m_session = 123;
    r.m_dateTime = 0x01020304;
    r.m_reason = 4;
    r.m_requestId = 0x0102;
    r.m_since = 0;
    r.m_ipAddress = 0xC0A80001;
    // The first row is the 20-byte header: size 0x0024 is 36, and session 123 is 0x7B. The second
    // row is the 16-byte body: date-time, reason, request id, a padding byte, since and address.
    EXPECT_EQ("0024" "01" "64" "00" "00" "0000" "0000007B" "00000000" "00000000"
              "01020304" "04" "0102" "00" "00000000" "C0A80001",
              hex(built(r)));
    // Building also stores the computed size in the object: 20 header bytes plus 16 of body.
    EXPECT_EQ(36, r.m_packetSize);
}

TEST(LtIpPacketTest, ExtendedHeaderRoundTrip) {
    LtIpResponse r;
    r.m_bExtHdr = true;
    r.m_extLocalIp = 0x0A000001;
    r.m_extNatIp = 0x0B000002;
    r.m_extPort = 1629;
    r.m_code = LtIpResponse::REFUSED;
    r.m_requestId = 150;
    auto bytes = built(r);
    // 20 bytes of fixed header, 12 of extension and 8 of response body.
    ASSERT_EQ(20 + 12 + 8, static_cast<int>(bytes.size()));
    EXPECT_EQ(3, bytes[4]);  // extension size in 32-bit words
    LtIpResponse back;
    ASSERT_NE(0, back.parse(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_TRUE(back.m_bExtHdr);
    // The parsed header length counts the extension too: 20 + 3 * 4 = 32. The body is found from
    // there.
    EXPECT_EQ(32, back.m_headerLength);
    EXPECT_EQ(0x0B000002u, back.m_extNatIp);
    EXPECT_EQ(1629, back.m_extPort);
    EXPECT_EQ(LtIpResponse::REFUSED, back.m_code);
    EXPECT_EQ(150, back.m_requestId);
}

TEST(LtIpPacketTest, MalformedInputIsRefused) {
    LtIpResponse r;
    r.m_requestId = 7;
    const auto good = built(r);
    // The intact packet has 28 bytes, 20 of header and 8 of body. Byte 1 is the low byte of the
    // packet size and byte 4 the extension size in words, so 200 there claims 800 bytes. The "body
    // cut short" case keeps size and datagram in agreement at 24, so it can fail only on the
    // missing half of the body.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"shorter than a header", [](std::vector<uint8_t>& b) { b.resize(19); }},
        {"packet size beyond the datagram", [](std::vector<uint8_t>& b) { b[1] = 200; }},
        {"packet size below the header", [](std::vector<uint8_t>& b) { b[1] = 10; }},
        {"body cut short", [](std::vector<uint8_t>& b) { b.resize(24); b[1] = 24; }},
        {"extension larger than the packet", [](std::vector<uint8_t>& b) { b[4] = 200; }},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so the faults do not add up.
        auto bytes = good;
        c.damage(bytes);
        LtIpResponse back;
        EXPECT_EQ(0, back.parse(bytes.data(), static_cast<int>(bytes.size()))) << c.name;
    }
    LtIpResponse fine;
    EXPECT_NE(0, fine.parse(good.data(), static_cast<int>(good.size())));
    std::vector<uint8_t> withDigest = good;
    withDigest.resize(good.size() + 16);  // trailing digest is not part of the packet
    // The size field still says 28 while 44 bytes are passed in: a datagram may be longer than its
    // packet, but not shorter.
    EXPECT_NE(0, fine.parse(withDigest.data(), static_cast<int>(withDigest.size())));
}

TEST(LtIpPacketTest, DeviceRegistrationRoundTripAndPeerCounts) {
    LtIpDevRegister d;
    d.m_dateTime = 3900000000u;
    d.m_ipUnicastPort = 1628;
    d.m_ipUnicastAddress = 0xC0A80102;
    d.m_cfgServerAddress = 0xC0A80101;
    d.m_cfgServerPort = 1629;
    d.m_channelTimeout = 1500;
    // Six bytes make up one Neuron ID; the vector holds the IDs back to back.
    d.m_neuronIds = {0x80, 1, 2, 3, 4, 5};
    d.m_mcAddresses = std::vector<uint8_t>(8, 0xEE);
    d.m_name = {'R', '1', 0};
    auto bytes = built(d);
    LtIpDevRegister back;
    ASSERT_NE(0, back.parse(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(d.m_neuronIds, back.m_neuronIds);
    EXPECT_EQ(d.m_mcAddresses, back.m_mcAddresses);
    EXPECT_EQ(d.m_name, back.m_name);
    EXPECT_EQ(0xC0A80101u, back.m_cfgServerAddress);
    EXPECT_EQ(1629, back.m_cfgServerPort);
    EXPECT_EQ(1500, back.m_channelTimeout);

    // A Neuron-ID count larger than the bytes there.
    auto lying = bytes;
    const size_t nidCount = 20 + 4 + 6 + 2;  // header, date-time, six flag bytes, channel time-out
    // The count starts at offset 20 + 4 + 6 + 2 = 32. Changing its first byte claims far more IDs
    // than the packet carries, and parse must notice before it copies them.
    lying[nidCount] = 0x10;
    EXPECT_EQ(0, back.parse(lying.data(), static_cast<int>(lying.size())));
    // A name length larger than the bytes there.
    auto longName = bytes;
    // The three name bytes are the last of the packet, so the byte four from the end is their
    // length.
    longName[longName.size() - 4] = 200;
    EXPECT_EQ(0, back.parse(longName.data(), static_cast<int>(longName.size())));
}

TEST(LtIpPacketTest, MembersRoutingAndVendorPacketsRoundTrip) {
    LtIpChanMembers m;
    m.m_dateTime = 10;
    m.m_sendListDateTime = 11;
    m.m_mbz = 12;
    m.m_members = {{0x0A000001, 1628, 5}, {0x0A000002, 1629, 6}};
    auto mb = built(m);
    // Header of 20, fixed body of 16, then 12 bytes for each member: 60 in all.
    EXPECT_EQ(20 + 16 + 2 * 12, static_cast<int>(mb.size()));
    LtIpChanMembers mBack;
    ASSERT_NE(0, mBack.parse(mb.data(), static_cast<int>(mb.size())));
    ASSERT_EQ(2u, mBack.m_members.size());
    EXPECT_EQ(0x0A000002u, mBack.m_members[1].ipAddress);
    EXPECT_EQ(1629, mBack.m_members[1].port);
    EXPECT_EQ(6u, mBack.m_members[1].dateTime);
    EXPECT_EQ(12u, mBack.m_mbz);
    // The member count sits 13 bytes into the body. Three members would need 36 bytes, but just 24
    // follow.
    mb[20 + 13] = 3;  // claims three members
    EXPECT_EQ(0, mBack.parse(mb.data(), static_cast<int>(mb.size())));

    LtIpChanRouting r;
    r.m_routerType = 12;
    r.m_nodeType = 1;
    r.m_neuronIds = {1, 2, 3, 4, 5, 6};
    r.m_subnetNodes = std::vector<uint8_t>(32, 0xFF);
    r.m_domains = {7, 8};
    auto rb = built(r);
    LtIpChanRouting rBack;
    ASSERT_NE(0, rBack.parse(rb.data(), static_cast<int>(rb.size())));
    EXPECT_EQ(12, rBack.m_routerType);
    EXPECT_EQ(r.m_subnetNodes, rBack.m_subnetNodes);
    EXPECT_EQ(r.m_domains, rBack.m_domains);

    LtIpEchConfig c;
    c.m_aggregation = true;
    c.m_authentication = true;
    c.m_mode = 2;
    c.m_aggregationTime = 16;
    c.m_escrowTime = 64;
    c.m_timeZonePresent = true;
    // A text longer than its field is shortened rather than refused: 200 characters go in and 127
    // come back.
    c.m_timeZone = std::string(200, 'z');  // cut to the field
    auto cb = built(c);
    LtIpEchConfig cBack;
    ASSERT_NE(0, cBack.parse(cb.data(), static_cast<int>(cb.size())));
    EXPECT_TRUE(cBack.m_aggregation);
    // This flag was left off between two that were set, so the round trip shows that the flags do
    // not spill into each other.
    EXPECT_FALSE(cBack.m_bandwidthLimit);
    EXPECT_TRUE(cBack.m_authentication);
    EXPECT_EQ(2, cBack.m_mode);
    EXPECT_EQ(64u, cBack.m_escrowTime);
    EXPECT_EQ(127u, cBack.m_timeZone.size());
    // The test does not set the vendor code; 1 is what a new packet object brings along.
    EXPECT_EQ(1, cBack.m_vendorCode);

    LtIpEchVersion v;
    v.m_productName = "LonTalkStack";
    v.m_versionSupported = 2;
    v.m_major = 4;
    auto vb = built(v);
    LtIpEchVersion vBack;
    ASSERT_NE(0, vBack.parse(vb.data(), static_cast<int>(vb.size())));
    EXPECT_EQ("LonTalkStack", vBack.m_productName);
    EXPECT_EQ(2, vBack.m_versionSupported);
    EXPECT_EQ(4, vBack.m_major);

    LtIpEchMode mode;
    mode.m_mode = 1;
    mode.m_standardMode = 1;
    mode.m_natAddress = 0x01020304;
    auto modeBytes = built(mode);
    LtIpEchMode modeBack;
    ASSERT_NE(0, modeBack.parse(modeBytes.data(), static_cast<int>(modeBytes.size())));
    EXPECT_EQ(1, modeBack.m_mode);
    EXPECT_EQ(0x01020304u, modeBack.m_natAddress);

    LtIpEchDeviceId id;
    id.m_ipAddress = 5;
    id.m_port = 1628;
    auto idBytes = built(id);
    LtIpEchDeviceId idBack;
    ASSERT_NE(0, idBack.parse(idBytes.data(), static_cast<int>(idBytes.size())));
    EXPECT_EQ(1628, idBack.m_port);

    LtIpReqEchDeviceId reqId;
    reqId.m_port = 1700;
    auto reqIdBytes = built(reqId);
    LtIpReqEchDeviceId reqIdBack;
    ASSERT_NE(0, reqIdBack.parse(reqIdBytes.data(), static_cast<int>(reqIdBytes.size())));
    EXPECT_EQ(1700, reqIdBack.m_port);

    LtIpReqEchChnRouting rr;
    rr.m_ipAddress = 9;
    rr.m_port = 1630;
    auto rrBytes = built(rr);
    LtIpReqEchChnRouting rrBack;
    ASSERT_NE(0, rrBack.parse(rrBytes.data(), static_cast<int>(rrBytes.size())));
    EXPECT_EQ(1630, rrBack.m_port);
    // The type was not assigned above, so this class supplies it by itself, unlike the plain
    // request and the time packet, where the caller sets it.
    EXPECT_EQ(PKTTYPE_REQCHNROUTING, rrBack.m_packetType);

    LtIpTimeSynch t;
    t.m_packetType = PKTTYPE_TIMESYNCH;
    t.m_timestampRequest = 1000;
    t.m_timestampResponse = 2000;
    auto tb = built(t);
    LtIpTimeSynch tBack;
    ASSERT_NE(0, tBack.parse(tb.data(), static_cast<int>(tb.size())));
    EXPECT_EQ(2000u, tBack.m_timestampResponse);

    LtIpPktStats s;
    s.m_form = 1;
    // The top bit is set, so the counter has to travel as an unsigned 32-bit value.
    s.m_stats[29] = 0xFFFFFFFE;
    auto sb = built(s);
    LtIpPktStats sBack;
    ASSERT_NE(0, sBack.parse(sb.data(), static_cast<int>(sb.size())));
    EXPECT_EQ(1, sBack.m_form);
    EXPECT_EQ(0xFFFFFFFEu, sBack.m_stats[29]);

    LtIpEchControl ctl;
    ctl.m_command = LtIpEchControl::kReboot;
    auto ctlBytes = built(ctl);
    LtIpEchControl ctlBack;
    ASSERT_NE(0, ctlBack.parse(ctlBytes.data(), static_cast<int>(ctlBytes.size())));
    // Comparing with the plain number pins the value that goes over the wire, not just the
    // constant's name.
    EXPECT_EQ(1, ctlBack.m_command);
}

TEST(LtIpPacketTest, DateTimeCountsFrom1900) {
    const uint32_t now = LtIpPktHeader::getDateTime();
    // getTd1970 is the distance from 1900 to 1970 in seconds, so a clock counting from 1970 would
    // fall short of this bound.
    EXPECT_GT(now, LtIpPktHeader::getTd1970() + 1700000000u);
}

namespace {

// Stands in for the link and copies each segment, so a test can look at the bytes after
// buildSegments has returned. The address and port are ignored.
struct CollectingSink : LtIpSegmentSink {
    std::vector<std::vector<uint8_t>> sent;
    bool sendSegment(const uint8_t* data, int length, uint32_t, uint16_t) override {
        sent.emplace_back(data, data + length);
        return true;
    }
};

}  // namespace

TEST(LtIpSegmentorTest, SplitsUnder548WithDigestAndReassembles) {
    CollectingSink sink;
    LtIpSegmentor out;
    out.setLink(&sink);
    const uint8_t key[16] = {9};
    out.setAuthentication(true, key, true);
    out.setExtendedHeader(true, 1, 2, 3);
    std::vector<uint8_t> packet(1200);
    // A changing pattern lets the final comparison catch segments joined in the wrong order, which
    // equal bytes would hide.
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 7);
    LtIpRequest req;
    req.m_requestId = 555;
    ASSERT_TRUE(out.buildSegments(req, packet.data(), static_cast<int>(packet.size()), 0x7F000001, 1628));
    // Two segments of at most 548 bytes hold 1096, less than the 1200 bytes given, so a third is
    // needed even before headers and digests are counted.
    ASSERT_EQ(3u, sink.sent.size());

    LtIpSegmentor in;
    uint8_t* whole = nullptr;
    int wholeLength = 0;
    for (size_t i = 0; i < sink.sent.size(); ++i) {
        const auto& d = sink.sent[i];
        EXPECT_LE(d.size(), 548u);
        // The last 16 bytes are the digest, computed over everything before them, header included.
        const int body = static_cast<int>(d.size()) - 16;
        EXPECT_TRUE(LtMD5::checkDigest(key, 16, d.data(), body, d.data() + body, true));
        EXPECT_EQ(LtIpPktHeader::kSecureFlag, d[5] & LtIpPktHeader::kSecureFlag);
        LtIpSegment seg;
        // The whole datagram is parsed, digest included, as the packet's own size field marks
        // where the segment ends. The digest was checked by the test above, since the receiving
        // segmentor is given no key.
        ASSERT_NE(0, seg.parse(d.data(), static_cast<int>(d.size())));
        EXPECT_EQ(555, seg.m_requestId);
        const bool done = in.receivedPacket(seg, 0x7F000001, 1628, whole, wholeLength);
        // Reassembly reports completion with the last segment alone, and that is when the output
        // pointer and length are filled in.
        EXPECT_EQ(i == sink.sent.size() - 1, done);
    }
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(packet, std::vector<uint8_t>(whole, whole + wholeLength));
    // The completed packet is an array the caller has to free; the segmentor keeps no assembly for
    // it.
    delete[] whole;
    EXPECT_EQ(0, in.pendingAssemblies());
}

TEST(LtIpSegmentorTest, GapsAndStraySegmentsCompleteNothing) {
    CollectingSink sink;
    LtIpSegmentor out;
    out.setLink(&sink);
    std::vector<uint8_t> packet(1200, 1);
    LtIpRequest req;
    req.m_requestId = 9;
    ASSERT_TRUE(out.buildSegments(req, packet.data(), 1200, 1, 2));
    std::vector<LtIpSegment> segs(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(0, segs[i].parse(sink.sent[i].data(), static_cast<int>(sink.sent[i].size())));

    LtIpSegmentor in;
    uint8_t* whole = nullptr;
    int n = 0;
    EXPECT_FALSE(in.receivedPacket(segs[1], 1, 2, whole, n));  // no first segment yet
    EXPECT_FALSE(in.receivedPacket(segs[0], 1, 2, whole, n));
    EXPECT_FALSE(in.receivedPacket(segs[2], 1, 2, whole, n));  // the middle one is missing
    EXPECT_EQ(nullptr, whole);
    // The gap discards the started packet at once, so the last segment does not leave a partial
    // one waiting.
    EXPECT_EQ(0, in.pendingAssemblies());
    // A new first segment starts again with the same request id, so the earlier failure leaves
    // nothing behind that blocks it.
    EXPECT_FALSE(in.receivedPacket(segs[0], 1, 2, whole, n));
    EXPECT_FALSE(in.receivedPacket(segs[1], 9, 2, whole, n));  // another sender's id space
    EXPECT_FALSE(in.receivedPacket(segs[1], 1, 2, whole, n));
    // The segment sent from address 9 did not disturb the assembly for address 1, so this one
    // still completes it.
    EXPECT_TRUE(in.receivedPacket(segs[2], 1, 2, whole, n));
    EXPECT_EQ(1200, n);
    delete[] whole;

    LtIpSegmentor noLink;
    // Without a link there is nowhere to send to, and the failure is reported by the return value.
    EXPECT_FALSE(noLink.buildSegments(req, packet.data(), 1200, 1, 2));
}
