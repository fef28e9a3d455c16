/*
 * Checks the text that the protocol viewer prints for packets, and the helpers that turn times,
 * addresses and message numbers into text. Packets are built by the real packet classes, in places
 * altered or cut by hand, and passed to ShowPacket, whose lines a capturing subclass collects.
 * Some checks use fixed line positions, so the order of the frame, direction, time, size and
 * raw-byte lines matters as much as their wording. The last test sends reports through the logger
 * and looks at what each level lets through.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZOV_driver/cfgsrv/LtIpProtocolViewer.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "platform/LonStack/ip/LtIpChanRouting.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "platform/LonStack/ip/LtIpRequest.h"
#include "platform/LonStack/ip/LtIpResponse.h"
#include "support/LogCapture.h"

using namespace tesk::lon_ltip_config_server;

namespace {

// Copies each line into a string, so the checks don't depend on how long the viewer keeps its
// buffer.
struct CapturingViewer : LtIpProtocolViewer {
    std::vector<std::string> lines;
    void Show(const char* line) override { lines.emplace_back(line); }
    // Compares whole lines: "IP port: 0" is not found in "IP port: 01" or in any longer line.
    bool has(const std::string& l) const {
        for (const auto& x : lines)
            if (x == l) return true;
        return false;
    }
};

sockaddr_in peer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x0A000102);
    a.sin_port = htons(1628);
    return a;
}

// Takes the buffer length from size() and expects build() to return a positive number. A failed
// build marks the test as failed but still returns the buffer.
std::vector<uint8_t> built(LtIpPktHeader& p) {
    std::vector<uint8_t> b(static_cast<size_t>(p.size()));
    EXPECT_GT(p.build(b.data(), static_cast<int>(b.size())), 0);
    return b;
}

}  // namespace

TEST(ProtocolViewerTest, MissingPacketShowsFrameAndNoData) {
    CapturingViewer v;
    const sockaddr_in a = peer();
    v.ShowPacket(0, &a, 0, nullptr);
    ASSERT_EQ(6u, v.lines.size());
    EXPECT_EQ("/" + std::string(80, '-') + "\\", v.lines[0]);
    EXPECT_EQ("Receive from 10.0.1.2:1628", v.lines[1]);
    // Only the start of the line is compared, because the rest changes with the clock.
    EXPECT_EQ(0u, v.lines[2].find("Now: "));
    EXPECT_EQ("Size: 0", v.lines[3]);
    EXPECT_EQ("No data", v.lines[4]);
    EXPECT_EQ("\\" + std::string(80, '-') + "/", v.lines[5]);
}

TEST(ProtocolViewerTest, HeaderWithAndWithoutNatExtension) {
    LtIpResponse r;
    r.m_bExtHdr = true;
    r.m_extLocalIp = 0xC0A80001;
    r.m_extNatIp = 0x01020304;
    r.m_extPort = 1629;
    r.m_code = 4;
    r.m_requestId = 77;
    auto bytes = built(r);
    CapturingViewer v;
    const sockaddr_in a = peer();
    // The first argument gives the direction: 1 prints "Send to", 0 prints "Receive from".
    v.ShowPacket(1, &a, static_cast<int32_t>(bytes.size()), bytes.data());
    EXPECT_EQ("Send to 10.0.1.2:1628", v.lines[1]);
    EXPECT_TRUE(v.has("Message size: 40"));
    EXPECT_TRUE(v.has("Packet type: Response packet [ Ack ] (7)"));
    EXPECT_TRUE(v.has("Local IP address: 192.168.0.1"));
    EXPECT_TRUE(v.has("NAT IP address: 1.2.3.4"));
    EXPECT_TRUE(v.has("IP port: 1629"));
    EXPECT_TRUE(v.has("Unused: 0x0000"));
    EXPECT_TRUE(v.has("Response: Device refused"));
    EXPECT_TRUE(v.has("Request ID: 77"));
    EXPECT_TRUE(v.has("Time stamp: 0ms"));

    // Two words of some other extension.
    std::vector<uint8_t> other(bytes.begin(), bytes.begin() + 20);
    // Makes the header fit the new extension: 20 header bytes plus 2 words of 4 bytes are 28, and
    // byte 4 holds the number of words.
    other[1] = 28;
    other[4] = 2;
    other.insert(other.end(), {0, 0, 0, 5, 0, 0, 0, 6});
    CapturingViewer w;
    w.ShowPacket(0, &a, static_cast<int32_t>(other.size()), other.data());
    EXPECT_TRUE(w.has("Data[0]: 5"));
    EXPECT_TRUE(w.has("Data[1]: 6"));
    // The two words must appear as plain data and not be read as the NAT extension.
    EXPECT_FALSE(w.has("IP port: 0"));
}

TEST(ProtocolViewerTest, RawBytesInLinesOf32) {
    LtIpRequest req;
    req.m_packetType = 100;
    auto bytes = built(req);  // 36 bytes
    CapturingViewer v;
    v.ShowPacket(0, nullptr, static_cast<int32_t>(bytes.size()), bytes.data());
    EXPECT_EQ("Receive from unknown address", v.lines[1]);
    EXPECT_EQ("Size: 36", v.lines[3]);
    // Each byte takes two hex digits and a space, with no space after the last: 32 bytes give 95
    // characters, and the 4 left over give 11.
    EXPECT_EQ(32u * 3 - 1, v.lines[4].size());
    // The first two bytes are the packet size, 0x0024 = 36, and the fourth is the type, 0x64 =
    // 100.
    EXPECT_EQ(0u, v.lines[4].find("00 24 01 64 00 00"));
    EXPECT_EQ(4u * 3 - 1, v.lines[5].size());
    EXPECT_EQ("  [Header]", v.lines[6]);
    EXPECT_EQ("Packet type: Request channel membership (100)", v.lines[9]);
}

TEST(ProtocolViewerTest, TruncatedSectionPrintsEveryLineAsZero) {
    LtIpChanRouting r;
    r.m_unicastPort = 1628;
    r.m_nodeType = 1;
    r.m_neuronIds = {1, 2, 3, 4, 5, 6};
    auto full = built(r);
    CapturingViewer whole;
    whole.ShowPacket(0, nullptr, static_cast<int32_t>(full.size()), full.data());
    // 20 header bytes, 4 of date-time and 2 of port make 26. The size field in the header still
    // gives the full length, so the viewer has to go by the length it is passed.
    std::vector<uint8_t> cut(full.begin(), full.begin() + 26);  // header, date-time, one port
    CapturingViewer part;
    part.ShowPacket(0, nullptr, static_cast<int32_t>(cut.size()), cut.data());
    // The fields that were cut off still get their lines, with zero values. Only the raw dump
    // shrinks, since 26 bytes fit into one line of 32.
    EXPECT_EQ(whole.lines.size() - 1, part.lines.size());  // one raw-byte line fewer
    EXPECT_TRUE(whole.has("Node type: LTIP router (1)"));
    EXPECT_TRUE(whole.has("Neuron ID bytes: 01 02 03 04 05 06 "));
    EXPECT_TRUE(part.has("Multicast port: 0"));
    EXPECT_TRUE(part.has("Unicast port: 0"));  // a 16-bit field needs both bytes
    EXPECT_TRUE(part.has("Node type: Unknown (0)"));
    EXPECT_TRUE(part.has("Unicast address: 0.0.0.0"));
}

TEST(ProtocolViewerTest, DeviceConfigurationNameCutTo79) {
    LtIpDevRegister d;
    d.m_packetType = 113;
    d.m_name.assign(120, 'n');
    auto bytes = built(d);
    CapturingViewer v;
    v.ShowPacket(0, nullptr, static_cast<int32_t>(bytes.size()), bytes.data());
    EXPECT_TRUE(v.has("Name length: 120"));
    EXPECT_TRUE(v.has("Name: " + std::string(79, 'n')));
    // The end of the packet goes, but the name length inside it stays 120. The size bytes are
    // rewritten so that the header agrees with the shorter packet, and the name must then come out
    // empty, not partly printed.
    bytes.resize(bytes.size() - 50);
    bytes[0] = 0;
    bytes[1] = static_cast<uint8_t>(bytes.size());
    CapturingViewer shortName;
    shortName.ShowPacket(0, nullptr, static_cast<int32_t>(bytes.size()), bytes.data());
    EXPECT_TRUE(shortName.has("Name: "));
}

// An unknown type prints the "<...>" line, while a type that has a name but no section doesn't.
// The request object only serves to carry the type byte.
TEST(ProtocolViewerTest, TypesWithoutSectionOrName) {
    LtIpRequest req;
    req.m_packetType = 200;
    auto unknown = built(req);
    CapturingViewer v;
    v.ShowPacket(0, nullptr, static_cast<int32_t>(unknown.size()), unknown.data());
    EXPECT_TRUE(v.has("Packet type: Unknown packet type (200)"));
    EXPECT_TRUE(v.has("<...>"));
    req.m_packetType = 247;  // named, no section
    auto named = built(req);
    CapturingViewer w;
    w.ShowPacket(0, nullptr, static_cast<int32_t>(named.size()), named.data());
    EXPECT_FALSE(w.has("<...>"));
    EXPECT_STREQ("Dozavav Version Request", LtIpProtocolViewer::shortTypeName(247));
    // A type without a short name gives null, so callers must check before they use the text.
    EXPECT_EQ(nullptr, LtIpProtocolViewer::shortTypeName(127));
}

TEST(MessageTextsTest, TextsOfTimesAddressesAndIds) {
    // Times count seconds from 1900, and 2208988800 of them lead to 1970. Earlier values print a
    // zero date, and the raw number follows in brackets either way.
    EXPECT_EQ("1970-01-01T00:00:00Z(2208988800)", dateTimeText(2208988800u));
    EXPECT_EQ("0000-00-00T00:00:00Z(100)", dateTimeText(100));
    // 3160900800 - 2208988800 = 951912000 seconds after 1970, which is noon on the day after 29
    // February 2000, so the leap day has to be counted.
    EXPECT_EQ("2000-03-01T12:00:00Z(3160900800)", dateTimeText(3160900800u));
    EXPECT_EQ("0ms", timeStampText(0));
    // A port of 0 leaves the port out of the text.
    EXPECT_EQ("10.1.2.3", IpToText(0x0A010203, 0));
    EXPECT_EQ("10.1.2.3:1628", IpToText(0x0A010203, 1628));
    sockaddr_in other{};
    other.sin_family = AF_INET6;
    EXPECT_EQ("unknown address family", addressText(&other));
    EXPECT_STREQ("Failed authentication on packet from %s", IdsToFormat(253));
    EXPECT_STREQ(IdsToFormat(328), IdsToFormat(412));
    // These numbers give an empty text and not null; EXPECT_STREQ would tell the two apart.
    EXPECT_STREQ("", IdsToFormat(263));
    EXPECT_STREQ("", IdsToFormat(331));
}

TEST(MessageTextsTest, ReportsReachTheLogByLevel) {
    using tesk::base::Logger;
    using tesk::testing::logOf;
    EXPECT_NE(std::string::npos, logOf(Logger::ERROR, [] { CSReportError("err %d", 1); }).find("err 1\n"));
    // Info reports are logged at the debug level, so a logger set to INFO shows neither of these
    // two.
    EXPECT_EQ("", logOf(Logger::INFO, [] { CSReportDebug("dbg"); }));
    EXPECT_EQ("", logOf(Logger::INFO, [] { CSReportInfo("inf"); }));
    EXPECT_NE(std::string::npos, logOf(Logger::DEBUG, [] { CSReportInfo("inf"); }).find("DEBUG - inf\n"));
    const std::string longText(3000, 'x');
    const std::string out = logOf(Logger::ERROR, [&] { CSReportError("%s", longText.c_str()); });
    // The pair of checks fixes the cut exactly: 2079 characters get through and 2080 in a row
    // never appear.
    EXPECT_NE(std::string::npos, out.find(std::string(2079, 'x') + "\n"));
    EXPECT_EQ(std::string::npos, out.find(std::string(2080, 'x')));
}
