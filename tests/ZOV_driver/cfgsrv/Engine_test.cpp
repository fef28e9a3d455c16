/*
 * Tests how a CChannelListener turns received datagrams into replies, device state and driver
 * records, without starting its thread. The Engine fixture joins a served channel, an orphan
 * channel and a driver queue to one listener that owns a real loopback socket. A typical test
 * builds a packet, feeds it to ParseRxd under the address of a Peer, then reads that Peer's
 * socket, the captured log, the device fields and the queue. Other tests call the send and status
 * methods directly and look in the same places. The calls run on the test's own thread, so state
 * is read as soon as they return.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CLtipNATDevice.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "platform/LonStack/ip/CIpLink.h"
#include "platform/LonStack/ip/LtIpChanMembers.h"
#include "platform/LonStack/ip/LtIpChanRouting.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "platform/LonStack/ip/LtIpEchMode.h"
#include "platform/LonStack/ip/LtIpRequest.h"
#include "platform/LonStack/ip/LtIpResponse.h"
#include "platform/LonStack/ip/LtIpSegment.h"
#include "platform/LonStack/ip/LtIpSegmentor.h"
#include "platform/LonStack/ip/LtIpTimeSynch.h"
#include "platform/LonStack/ip/LtMD5.h"
#include "support/LogCapture.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

using namespace tesk::lon_ltip_config_server;
using tesk::base::Logger;
using tesk::testing::countOf;
using tesk::testing::logOf;

namespace {

constexpr uint32_t kServer = 0x7F000001;  // 127.0.0.1
// The peers sit on different loopback addresses, so the engine can tell them apart by address as
// well as by port. The constants are in host byte order; Peer applies htonl when it fills a
// sockaddr_in.
constexpr uint32_t kRouterA = 0x7F000002;
constexpr uint32_t kRouterB = 0x7F000003;
const uint8_t kKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

// A peer on a loopback address that collects what the engine sends it.
struct Peer {
    int fd = -1;
    uint32_t address = 0;
    uint16_t port = 0;
    explicit Peer(uint32_t a) : address(a) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Port 0 in the zeroed structure lets the kernel pick a free port at bind. getsockname
        // then reads the choice back, because device records and expected update records need the
        // real number.
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(a);
        ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
        socklen_t l = sizeof s;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &l);
        port = ntohs(s.sin_port);
    }
    ~Peer() { ::close(fd); }
    sockaddr_in from() const {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(address);
        s.sin_port = htons(port);
        return s;
    }
    // Waits up to waitMs for the first datagram, then 20 ms for each further one, and returns at
    // the first silence. An empty result therefore costs the full waitMs, which is why checks for
    // "nothing was sent" pass a shorter time. Datagrams are returned in order of arrival and are
    // gone from the socket afterwards.
    std::vector<std::vector<uint8_t>> drain(int waitMs = 100) {
        std::vector<std::vector<uint8_t>> got;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, got.empty() ? waitMs : 20) <= 0) return got;
            std::vector<uint8_t> d(4096);
            const ssize_t n = ::recv(fd, d.data(), d.size(), 0);
            if (n <= 0) return got;
            d.resize(static_cast<size_t>(n));
            got.push_back(d);
        }
    }
};

// Serializes a packet into a buffer of exactly size() bytes. A build that fails is recorded as a
// test failure, but the buffer is still returned.
std::vector<uint8_t> bytesOf(LtIpPktHeader& p) {
    std::vector<uint8_t> b(static_cast<size_t>(p.size()));
    EXPECT_GT(p.build(b.data(), static_cast<int>(b.size())), 0);
    return b;
}

std::vector<uint8_t> withDigest(std::vector<uint8_t> b, bool standard, bool secureBit) {
    // The flag must be set before the digest is taken, since the digest covers the header too.
    // Setting it afterwards would turn a valid packet into one with a wrong digest.
    if (secureBit) b[5] |= LtIpPktHeader::kSecureFlag;
    uint8_t d[16];
    LtMD5::digest(kKey, 16, b.data(), static_cast<int>(b.size()), d, standard);
    // The 16 digest bytes follow the packet without being counted in its length field: a packet
    // whose header says 40 travels as 56 bytes.
    b.insert(b.end(), d, d + 16);
    return b;
}

std::vector<uint8_t> typesOf(const std::vector<std::vector<uint8_t>>& datagrams) {
    std::vector<uint8_t> t;
    // The packet type is the fourth byte of the header. A datagram too short to have one is listed
    // as 0, so it still shows up in comparisons.
    for (const auto& d : datagrams) t.push_back(d.size() > 3 ? d[3] : 0);
    return t;
}

// Builds a registration as a newer router sends it, with the name's terminating zero counted as
// part of the name. A test for old routers has to take that zero off again.
LtIpDevRegister registration(const uint8_t nid[6], const char* name, uint32_t dateTime) {
    LtIpDevRegister r;
    r.m_dateTime = dateTime;
    r.m_neuronIds.assign(nid, nid + 6);
    r.m_name.assign(name, name + strlen(name));
    r.m_name.push_back(0);
    return r;
}

// Members are destroyed in reverse order of declaration, so the listener goes before the two
// channels it points to. Keep it declared after them.
struct Engine : ::testing::Test {
    CLtipChannel channel;
    CLtipChannel orphans;
    CChannelListener listener;
    std::unique_ptr<tesk::base::MessageQueue> queue{tesk::base::MessageQueue::create(1000)};
    Peer a{kRouterA};
    Peer b{kRouterB};
    std::vector<uint8_t> packetBuffer = std::vector<uint8_t>(CChannelListener::kBufferSize);
    std::vector<uint8_t> reply = std::vector<uint8_t>(CChannelListener::kBufferSize);

    void SetUp() override {
        channel.m_strName = "ch";
        channel.m_dwIpAddress = kServer;
        channel.m_bStandardMode = 1;
        channel.m_iChannelTimeout = 1500;
        orphans.m_iNodeKind = 2;
        orphans.m_strName = "Orphans";
        ASSERT_TRUE(listener.m_socket.Socket(SOCK_DGRAM));
        // Binding to port 0 and reading the port back must come before the listener's own port is
        // filled in, because GetSockName writes straight into channel.m_wPort. The pointers are
        // set next, and PrepareSegmentors runs last, when the listener already knows its channel.
        ASSERT_TRUE(listener.m_socket.Bind(0, "127.0.0.1"));
        uint32_t address = 0;
        ASSERT_TRUE(listener.m_socket.GetSockName(address, channel.m_wPort));
        listener.m_wPort = channel.m_wPort;
        listener.m_pChannel = &channel;
        listener.m_pOrphanChannel = &orphans;
        listener.m_pDriverQueue = queue.get();
        listener.PrepareSegmentors();
    }

    // Adds a device that the engine will recognise as the sender p, by address and port. The
    // channel's list receives the pointer; the returned one is for the test to set up and inspect
    // the same object.
    CLtipDev* router(const Peer& p, const char* name, int32_t id) {
        auto* dev = new CLtipDev(&channel);
        dev->m_dwIpAddress = p.address;
        dev->m_wPort = p.port;
        dev->m_strName = name;
        dev->m_iDeviceId = id;
        channel.m_devices.append(dev);
        return dev;
    }

    void deliver(const std::vector<uint8_t>& bytes, const Peer& p) {
        ASSERT_LE(bytes.size(), packetBuffer.size());
        // The bytes are copied into a buffer of the full receive size, as ParseRxd works on a
        // large buffer with a separate length. A test can therefore pass a datagram shorter than
        // its own header claims without the buffer ending there.
        memcpy(packetBuffer.data(), bytes.data(), bytes.size());
        const sockaddr_in from = p.from();
        listener.ParseRxd(packetBuffer.data(), &from, reply.data(), static_cast<int>(bytes.size()));
    }

    std::string deliverLogged(const std::vector<uint8_t>& bytes, const Peer& p) {
        return logOf(Logger::DEBUG, [&] { deliver(bytes, p); });
    }

    std::vector<UpdateMsg> updates() {
        std::vector<UpdateMsg> out;
        // A timeout of 0 makes this return at once when the queue is empty. Each record is copied
        // before its message is deleted, and a message of another type is deleted unseen. Calling
        // this also resets the queue, so a later call reports what was posted since.
        while (tesk::base::StaticMessage* r = queue->receive(0, tesk::base::MessageQueue::low)) {
            if (auto* m = dynamic_cast<UpdateMsg*>(r->getDynamicMessage())) out.push_back(*m);
            delete r;
        }
        return out;
    }
};

}  // namespace

// Each case changes one thing in a packet that is otherwise well formed, so the report can be put
// down to that change. The 20-byte case marks the lower limit: 19 bytes is a runt, while 20 bytes
// with a matching length byte is parsed. None of the five, the accepted one included, may post a
// record for the driver.
TEST_F(Engine, MalformedDatagramsAreReportedAndDropped) {
    router(a, "A", 1);
    LtIpRequest data;
    data.m_packetType = PKTTYPE_DATA;
    auto good = bytesOf(data);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* report;
    } cases[] = {
        {"19 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 19), "Runt packet (19 bytes) received from 127.0.0.2:"},
        {"20-byte header is parsed", [&] { auto x = std::vector<uint8_t>(good.begin(), good.begin() + 20); x[1] = 20; return x; }(),
         "Received a LonTalk Data packet from 127.0.0.2:"},
        {"size beyond datagram", [&] { auto x = good; x[1] = 0xFF; return x; }(), "Unknown packet type received from"},
        {"foreign vendor", [&] { auto x = good; x[7] = 2; return x; }(), "Non-Dozavav vendor-specific packet received from"},
        {"type without handling", [&] { auto x = good; x[3] = 96; return x; }(), "Received invalid or unknown packet from"},
    };
    for (const auto& c : cases) EXPECT_NE(std::string::npos, deliverLogged(c.bytes, a).find(c.report)) << c.name;
    EXPECT_TRUE(updates().empty());
}

// Separates packets that are merely reported from packets that are dropped. A digest of the other
// variant, or a missing secure bit, is logged as an error and the packet still goes through; an
// absent or wrong digest stops it. Acceptance is read from the ACK Response line in the log, which
// appears after authentication has passed.
TEST_F(Engine, AuthenticationVariantsSecureBitAndFailures) {
    channel.m_bAuthentication = 1;
    memcpy(channel.m_authKey, kKey, 16);
    CLtipDev* dev = router(a, "A", 1);
    LtIpResponse resp;
    resp.m_requestId = 5;
    const auto plain = bytesOf(resp);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* report;  // null: accepted silently
        bool accepted;
    } cases[] = {
        {"standard with secure bit", withDigest(plain, true, true), nullptr, true},
        {"other variant", withDigest(plain, false, false), "Wrong authentication algorithm used by 127.0.0.2:", true},
        {"standard without secure bit", withDigest(plain, true, false),
         "Missing secure bit in header for authenticated packet 127.0.0.2:", true},
        {"no digest", plain, "Runt or Missing authentication code on packet from", false},
        {"wrong digest", [&] { auto x = withDigest(plain, true, true); x.back() ^= 1; return x; }(),
         "Failed authentication on packet from 127.0.0.2:", false},
    };
    for (const auto& c : cases) {
        const std::string log = deliverLogged(c.bytes, a);
        if (c.report) {
            EXPECT_NE(std::string::npos, log.find(c.report)) << c.name << log;
        } else {
            // A correct packet must leave no error line at all. Otherwise the accepted cases that
            // do carry a report could not be told from it.
            EXPECT_EQ(std::string::npos, log.find("ERROR")) << c.name << log;
        }
        EXPECT_EQ(c.accepted, log.find("Received ACK Response packet from") != std::string::npos) << c.name;
        EXPECT_EQ(std::string::npos, log.find("112233445566")) << c.name;  // the key never shows
    }
    // A wrong digest on a registration leaves the model alone.
    const uint8_t nid[6] = {1, 2, 3, 4, 5, 6};
    // The sender's address, port and Neuron ID all match a known device here, so the flipped
    // digest bit is the one thing that can keep the registration out. The checks below cover the
    // counter, the stored packet, the driver queue and the reply.
    memcpy(dev->m_neuronId, nid, 6);
    auto reg = registration(nid, "A", 3900000000u);
    auto forged = withDigest(bytesOf(reg), true, true);
    forged[forged.size() - 1] ^= 0x80;
    const std::string log = deliverLogged(forged, a);
    EXPECT_NE(std::string::npos, log.find("actual    0x"));
    EXPECT_EQ(0, channel.m_iRegistrations);
    EXPECT_TRUE(dev->m_regPacket.empty());
    EXPECT_TRUE(updates().empty());
    EXPECT_TRUE(a.drain(50).empty());
}

// A registration whose sender and Neuron ID match no device creates a disabled entry in the orphan
// channel, never in the served one, and is announced to the driver as a new router. The record
// keeps two addresses apart: ipAddress is the one written in the packet, natAddress the one the
// datagram came from.
TEST_F(Engine, UnknownRegistrationBecomesDisabledOrphan) {
    const uint8_t nid[6] = {0x80, 0, 0, 0, 0, 9};
    // The name starts with byte 0xEE, and both the orphan and the posted record are expected to
    // hold a plain "i" in its place.
    auto reg = registration(nid, "\xeeLON", 3900000000u);
    reg.m_ipUnicastAddress = 0xC0A80005;  // reported behind a NAT
    reg.m_cfgServerAddress = 0x0A0A0A0A;
    reg.m_cfgServerPort = 1629;
    const std::string log = deliverLogged(bytesOf(reg), a);
    EXPECT_NE(std::string::npos, log.find("Packet received from unknown address/port 127.0.0.2:"));
    ASSERT_EQ(1, orphans.m_devices.size());
    CLtipDev* orphan = orphans.m_devices.at(0);
    EXPECT_EQ(1, orphan->m_bDisabled);
    EXPECT_STREQ("iLON", orphan->m_strName.c_str());
    EXPECT_EQ(0, memcmp(nid, orphan->m_neuronId, 6));
    auto posted = updates();
    ASSERT_FALSE(posted.empty());
    const UpdateMsg& n = posted.front();
    EXPECT_EQ(UpdateMsg::eNewRouter, n.kind);
    EXPECT_EQ("iLON", n.name);
    EXPECT_EQ(0xC0A80005u, n.ipAddress);
    EXPECT_EQ(kRouterA, n.natAddress);
    EXPECT_EQ(a.port, n.port);
    EXPECT_EQ(0x0A0A0A0Au, n.cfgServerAddress);
    EXPECT_EQ(1629, n.cfgServerPort);
    EXPECT_EQ(0, channel.m_devices.size());

    // A second registration finds the orphan again instead of adding one.
    deliver(bytesOf(reg), a);
    EXPECT_EQ(1, orphans.m_devices.size());

    // Without a Neuron ID an unknown sender is dropped without a word.
    LtIpDevRegister anonymous;
    const std::string quiet = deliverLogged(bytesOf(anonymous), b);
    EXPECT_EQ(std::string::npos, quiet.find("unknown address"));
    EXPECT_EQ(1, orphans.m_devices.size());
}

// Follows a full registration of a known router. The configuration packet has to be the first
// reply, and it carries this server's address and port and the channel's timeout of 1500. The mode
// and configuration packets are looked up by type, so their order among the later datagrams is
// left open.
TEST_F(Engine, KnownRouterRegistrationIsConfigured) {
    CLtipDev* dev = router(a, "A", 7);
    const uint8_t nid[6] = {0x80, 1, 2, 3, 4, 5};
    memcpy(dev->m_neuronId, nid, 6);
    auto reg = registration(nid, "A", 3900000000u);
    deliver(bytesOf(reg), a);
    const auto sent = a.drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(PKTTYPE_DEVCONFIGURE, sent[0][3]);
    LtIpDevRegister cfg;
    ASSERT_NE(0, cfg.parse(sent[0].data(), static_cast<int>(sent[0].size())));
    EXPECT_EQ(kServer, cfg.m_cfgServerAddress);
    EXPECT_EQ(channel.m_wPort, cfg.m_cfgServerPort);
    EXPECT_EQ(1500, cfg.m_channelTimeout);
    // The configuration sent back must be dated later than the registration it answers, so that it
    // counts as newer.
    EXPECT_GT(cfg.m_dateTime, 3900000000u);
    const auto types = typesOf(sent);
    EXPECT_NE(types.end(), std::find(types.begin(), types.end(), PKTTYPE_ECHCONFIG));
    EXPECT_NE(types.end(), std::find(types.begin(), types.end(), PKTTYPE_ECHMODE));
    EXPECT_EQ(1, dev->m_bInService);
    EXPECT_EQ(1, channel.m_iRegistrations);
    EXPECT_FALSE(dev->m_regPacket.empty());
    EXPECT_EQ(8, dev->m_iRoutingReqCountdown);
    bool checked = false;
    for (const auto& u : updates()) checked |= u.kind == UpdateMsg::eCheckRouterConfig && u.deviceId == 7;
    EXPECT_TRUE(checked);
}

// The date-time acts as the version of a configuration: sending the same content again must keep
// it, and changed content must raise it. The stored registration packet is what the new content is
// compared with, so each field set here has to equal what the listener would send. One difference
// would count as a change and make the first check fail.
TEST_F(Engine, ConfigurationDateTimeMovesOnlyOnChange) {
    CLtipDev* dev = router(a, "R1", 1);
    dev->m_iSupportedVersion = 2;
    // The router already holds exactly what this server would send it.
    LtIpDevRegister stored = registration(dev->m_neuronId, "R1", 3900000100u);
    stored.m_packetType = PKTTYPE_DEVCONFIGURE;
    stored.m_cfgServerAddress = kServer;
    stored.m_cfgServerPort = channel.m_wPort;
    stored.m_channelTimeout = 1500;
    stored.m_timeServerPort1 = 0;
    stored.m_timeServerPort2 = 0;
    dev->m_regPacket = bytesOf(stored);
    // Earlier than the stored packet's date-time on purpose. Both sends must carry 3900000100 from
    // the packet, not 3900000050 from the device.
    dev->m_dwConfigDateTime = 3900000050u;
    std::vector<uint32_t> stamps;
    for (int i = 0; i < 2; ++i) {
        listener.SendDevConfigure(dev, false);
        auto sent = a.drain();
        ASSERT_EQ(1u, sent.size());
        LtIpDevRegister cfg;
        ASSERT_NE(0, cfg.parse(sent[0].data(), static_cast<int>(sent[0].size())));
        stamps.push_back(cfg.m_dateTime);
    }
    EXPECT_EQ(3900000100u, stamps[0]);
    EXPECT_EQ(stamps[0], stamps[1]);
    dev->m_strName = "renamed";
    // A stamp taken from the present clock would be smaller than this value and look older to the
    // router. The new stamp must still be greater, with 255 values left before the 32-bit counter
    // wraps, and it is written back to the device so that the next change continues from it.
    dev->m_dwConfigDateTime = 0xFFFFFF00u;  // a router clock far ahead
    listener.SendDevConfigure(dev, false);
    auto sent = a.drain();
    ASSERT_EQ(1u, sent.size());
    LtIpDevRegister cfg;
    ASSERT_NE(0, cfg.parse(sent[0].data(), static_cast<int>(sent[0].size())));
    EXPECT_GT(cfg.m_dateTime, 0xFFFFFF00u);
    EXPECT_EQ(cfg.m_dateTime, dev->m_dwConfigDateTime);
}

// Covers two counters that wrap at different points. The device counter hands out 223 and then
// returns to 123; the channel counter standing at 600 gives 500.
TEST_F(Engine, RequestIdsWrap) {
    CLtipDev* dev = router(a, "A", 1);
    dev->m_iRequestCounter = 223;
    listener.ReqChanMembers(dev);
    // Plays the arrival of the channel-members packet that the first request waits for, so that
    // its transaction is closed before the second request is made.
    listener.MatchTransaction(dev, PKTTYPE_CHNMEMBERS, -1);
    listener.ReqChanMembers(dev);
    auto sent = a.drain();
    ASSERT_EQ(2u, sent.size());
    LtIpRequest first, second;
    ASSERT_NE(0, first.parse(sent[0].data(), static_cast<int>(sent[0].size())));
    ASSERT_NE(0, second.parse(sent[1].data(), static_cast<int>(sent[1].size())));
    EXPECT_EQ(223, first.m_requestId);
    EXPECT_EQ(123, second.m_requestId);
    EXPECT_EQ(123u, first.m_session);
    EXPECT_EQ(4, first.m_reason);

    channel.m_iRequestCounter = 600;  // segmented sends without an id take the channel's
    std::vector<uint8_t> big(600, 0);
    LtIpRequest hdr;
    hdr.m_packetType = PKTTYPE_DATA;
    auto h = bytesOf(hdr);
    memcpy(big.data(), h.data(), 20);
    // The length field is big-endian and overwrites the one copied with the header: 0x02 and 0x58
    // are 2 * 256 + 88 = 600. At that size the packet leaves as two segments, and the id is read
    // from the first of them.
    big[0] = 0x02;
    big[1] = 0x58;
    const sockaddr_in to = a.from();
    ASSERT_TRUE(listener.SendPacket(big.data(), 600, &to, nullptr, 2));
    auto segs = a.drain();
    ASSERT_EQ(2u, segs.size());
    LtIpSegment seg;
    ASSERT_NE(0, seg.parse(segs[0].data(), static_cast<int>(segs[0].size())));
    EXPECT_EQ(500, seg.m_requestId);
}

TEST_F(Engine, DigestedPacketsUpTo548GoWholeLargerOnesInSegments) {
    channel.m_bAuthentication = 1;
    memcpy(channel.m_authKey, kKey, 16);
    // SetUp prepared the segmentors while authentication was still off, so this is repeated now
    // that the channel has its key.
    listener.PrepareSegmentors();
    const sockaddr_in to = a.from();
    // The limit applies to the datagram with its digest. 532 + 16 = 548 bytes still go out whole,
    // while 533 + 16 = 549 would exceed the limit and the packet is split into two segments.
    for (int length : {532, 533}) {
        std::vector<uint8_t> packet(static_cast<size_t>(length), 0);
        packet[0] = static_cast<uint8_t>(length >> 8);
        packet[1] = static_cast<uint8_t>(length);
        packet[2] = 1;
        packet[3] = PKTTYPE_DATA;
        ASSERT_TRUE(listener.SendPacket(packet.data(), length, &to, nullptr, 2));
        auto sent = a.drain();
        if (length == 532) {
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(548u, sent[0].size());
            // The digest is checked over the 532 bytes as received, secure flag included, which
            // proves that the flag was set before the digest was computed.
            EXPECT_TRUE(LtMD5::checkDigest(kKey, 16, sent[0].data(), 532, sent[0].data() + 532, true));
            EXPECT_EQ(LtIpPktHeader::kSecureFlag, sent[0][5] & LtIpPktHeader::kSecureFlag);
        } else {
            ASSERT_EQ(2u, sent.size());
            EXPECT_EQ(PKTTYPE_SEGMENT, sent[0][3]);
            EXPECT_EQ(PKTTYPE_SEGMENT, sent[1][3]);
        }
    }
}

TEST_F(Engine, ReassembledPayloadLimit) {
    router(a, "A", 1);
    // Takes the place of the network: each segment the segmentor sends is delivered to the engine
    // at once, as if router A had sent it. Reassembly is thus finished by the time buildSegments
    // returns. The link has to release the packet descriptor itself; the bytes were already copied
    // for delivery.
    struct SegmentsToEngine : CIpLink {
        Engine* e = nullptr;
        const Peer* from = nullptr;
        LtSts sendPacketTo(LtPktInfo* packet, uint32_t, uint16_t, const uint8_t* data, int length) override {
            e->deliver(std::vector<uint8_t>(data, data + length), *from);
            packet->release();
            return LTSTS_OK;
        }
    } sink;
    sink.e = this;
    sink.from = &a;
    LtIpSegmentor segmentor;
    segmentor.setLink(&sink);
    for (int size : {10240, 10241}) {
        std::vector<uint8_t> payload(static_cast<size_t>(size), 0);
        // The inner packet states its own size in big-endian form: 10240 is 0x28 0x00 and 10241 is
        // 0x28 0x01. Both payloads are thus consistent, and the size limit alone decides between
        // them.
        payload[0] = static_cast<uint8_t>(size >> 8);
        payload[1] = static_cast<uint8_t>(size);
        payload[2] = 1;
        payload[3] = PKTTYPE_DATA;
        LtIpRequest req;
        // Using the size as request id gives the two transfers different ids, so the segments of
        // the second cannot be taken for parts of the first.
        req.m_requestId = static_cast<uint16_t>(size);
        const std::string log = logOf(Logger::DEBUG, [&] {
            ASSERT_TRUE(segmentor.buildSegments(req, payload.data(), size, kServer, channel.m_wPort));
        });
        if (size == 10240)
            EXPECT_NE(std::string::npos, log.find("Received a LonTalk Data packet")) << log.substr(0, 300);
        else
            EXPECT_NE(std::string::npos, log.find("Segmented payload size 10241 larger than max 10240, packet ignored"));
    }
}

// The offset is the response stamp minus the request stamp: 1000 is still in sync and 1021 is not.
// The third case follows a failing one, so it also proves that a good answer sets the device's
// error back to 0.
TEST_F(Engine, TimeOffsetAboveOneSecondMarksRouterOutOfSync) {
    CLtipDev* dev = router(a, "A", 1);
    dev->m_bOwnTimeServers = 1;
    dev->m_ntp.setHostName1("127.0.0.9");  // a usable time-server record
    // later: how far the echoed request time stamp lies ahead of now (a router may echo anything).
    struct Case { int32_t later; int32_t ahead; bool outOfSync; } cases[] = {
        {0, 1000, false}, {0, 1021, true}, {0, 0, false}, {1164191296, 1853004945, true}};
    for (const auto& c : cases) {
        LtIpTimeSynch sync;
        sync.m_packetType = PKTTYPE_TIMESYNCH;
        sync.m_timestampRequest = LtIpPktHeader::getTimestamp(1) + static_cast<uint32_t>(c.later);
        sync.m_timestampResponse = sync.m_timestampRequest + static_cast<uint32_t>(c.ahead);
        const std::string log = deliverLogged(bytesOf(sync), a);
        EXPECT_EQ(c.outOfSync, log.find("is out of time sync.") != std::string::npos) << c.ahead << log;
        EXPECT_EQ(c.outOfSync ? CLtipDev::ERR_TIMEOUT : 0, dev->m_iLastError) << c.ahead;
    }
}

// Deliveries 1 to 5 each lead to a reset, the sixth reports the failure without one, and the
// seventh resets again, so giving up also starts the count anew. A packet with the right mode then
// clears the count and is stored as the device's compatibility.
TEST_F(Engine, WrongModeIsCorrectedFiveTimesThenGivenUp) {
    CLtipDev* dev = router(a, "A", 1);
    LtIpEchMode wrong;
    wrong.m_mode = 1;  // the channel is in standard mode: 2 expected
    wrong.m_standardMode = 1;
    const auto bytes = bytesOf(wrong);
    for (int i = 1; i <= 7; ++i) {
        const std::string log = deliverLogged(bytes, a);
        const bool givesUp = i == 6;
        EXPECT_EQ(givesUp, log.find("Failed to set proper Dozavav Mode on 127.0.0.2:") != std::string::npos) << i;
        EXPECT_EQ(!givesUp, log.find(", resetting") != std::string::npos) << i;
    }
    a.drain();
    LtIpEchMode right;
    right.m_mode = 2;
    right.m_standardMode = 1;
    deliver(bytesOf(right), a);
    EXPECT_EQ(2, dev->m_iCompatibility);
    EXPECT_EQ(0, dev->m_iModeFailCount);
}

// Walks through the ways a request for another router's routing can end: the target is asked, the
// stored packet is returned, or the request is refused. A's request is not kept while B is being
// asked; A gets the routing by asking again.
TEST_F(Engine, RoutingRequestsAnsweredAskedOnceOrRefused) {
    CLtipDev* asker = router(a, "A", 1);
    CLtipDev* target = router(b, "B", 2);
    (void)asker;
    LtIpRequest req;
    req.m_packetType = PKTTYPE_REQCHNROUTING;
    req.m_requestId = 77;
    req.m_ipAddress = kRouterB;
    const auto ask = bytesOf(req);

    deliver(ask, a);  // B's routing is not known yet: B is asked
    deliver(ask, a);  // within 5 s: not asked again
    EXPECT_EQ(std::vector<uint8_t>{PKTTYPE_REQCHNROUTING}, typesOf(b.drain()));
    EXPECT_TRUE(a.drain(50).empty());

    LtIpChanRouting routing;
    routing.m_dateTime = 3900000000u;
    routing.m_unicastAddress = kRouterB;
    routing.m_unicastPort = b.port;
    routing.m_routerType = 12;
    deliver(bytesOf(routing), b);
    auto acked = b.drain();
    // One datagram is expected, the acknowledgement with code 0. The routing is stored with its
    // date-time, so that the same packet delivered again is reported as current.
    ASSERT_EQ(1u, acked.size());
    LtIpResponse ack;
    ASSERT_NE(0, ack.parse(acked[0].data(), static_cast<int>(acked[0].size())));
    EXPECT_EQ(0, ack.m_code);
    EXPECT_FALSE(target->m_routingPacket.empty());
    EXPECT_EQ(3900000000u, target->m_dwMembershipDateTime);
    EXPECT_NE(0u, channel.m_dwTick1);
    EXPECT_NE(std::string::npos, deliverLogged(bytesOf(routing), b).find("Received current Channel Routing packet"));
    b.drain();

    deliver(ask, a);  // now answered with B's stored routing
    auto answer = a.drain();
    // A's socket was last emptied before B's routing arrived. Exactly one datagram here therefore
    // also shows that B's routing was not passed on to A when it came in.
    ASSERT_EQ(1u, answer.size());
    EXPECT_EQ(PKTTYPE_CHNROUTING, answer[0][3]);
    EXPECT_EQ(1, target->m_iRoutingSent);

    req.m_ipAddress = 0x7F0000FE;  // nobody
    const std::string log = deliverLogged(bytesOf(req), a);
    EXPECT_NE(std::string::npos, log.find("Request for Channel Routing for unknown device"));
    auto refused = a.drain();
    ASSERT_EQ(1u, refused.size());
    LtIpResponse r;
    ASSERT_NE(0, r.parse(refused[0].data(), static_cast<int>(refused[0].size())));
    EXPECT_EQ(LtIpResponse::REFUSED, r.m_code);
    // The refusal repeats the id of the request, which lets the router match it to what it asked.
    EXPECT_EQ(77, r.m_requestId);
}

// The registration is dated 400 before the configuration the server holds, so it counts as stale.
// It is turned down twice and accepted the third time, after which the held date-time moves back
// from 3900000500 to 3900000100. Without this, a router that lost its newer date could never
// register again.
TEST_F(Engine, StaleRegistrationsOfOldRoutersAcceptedOnTheThird) {
    channel.m_bStandardMode = 0;
    channel.m_bCompatibleMode = 1;  // elsewhere such routers are disabled as incompatible
    CLtipDev* dev = router(a, "A", 1);
    dev->m_iSupportedVersion = 1;
    dev->m_bDozavavDevice = 0;
    dev->m_dwConfigDateTime = 3900000500u;
    // It answers to another configuration server, so nothing here takes its date-time over.
    dev->m_dwCfgServerAddress = 0x0A000009;
    dev->m_wCfgServerPort = 1629;
    const uint8_t nid[6] = {0x80, 9, 9, 9, 9, 9};
    memcpy(dev->m_neuronId, nid, 6);
    auto reg = registration(nid, "A", 3900000100u);
    reg.m_name.pop_back();  // old routers send no terminating zero
    reg.m_cfgServerAddress = 0x0A000009;
    reg.m_cfgServerPort = 1629;
    reg.m_channelTimeout = 1500;
    reg.m_timeServerPort1 = 0;
    reg.m_timeServerPort2 = 0;
    const auto bytes = bytesOf(reg);
    for (int i = 1; i <= 3; ++i) {
        const std::string log = deliverLogged(bytes, a);
        EXPECT_EQ(i < 3, log.find("Received stale device Registration packet from 127.0.0.2:") != std::string::npos) << i;
        EXPECT_EQ(i == 3, log.find("Accepting stale device Registration packet from") != std::string::npos) << i;
    }
    EXPECT_EQ(3900000100u, dev->m_dwConfigDateTime);
}

// No device is added, so the sender is unknown and is asked for its configuration. Five quick
// packets within one second give two requests; split two and three across a second boundary they
// give four, which explains the bounds below.
TEST_F(Engine, ExtendedNatAsksUnknownSendersAtMostTwiceASecond) {
    channel.m_bStandardMode = 0;  // extended-NAT mode
    LtIpResponse stray;
    const auto bytes = bytesOf(stray);
    for (int i = 0; i < 5; ++i) deliver(bytes, a);
    const auto asked = typesOf(a.drain());
    EXPECT_GE(asked.size(), 2u);
    EXPECT_LE(asked.size(), 4u);  // two per second, the burst may straddle a second boundary
    for (uint8_t t : asked) EXPECT_EQ(PKTTYPE_REQDEVCONFIG, t);
}

TEST_F(Engine, MembershipRequestAnsweredWithTheChannelPacket) {
    CLtipDev* dev = router(a, "A", 1);
    router(b, "B", 2);
    // The reply is the packet stored in the channel, so it has to be built after both routers are
    // added. Built earlier, it would not list them.
    channel.BuildMembersPacket();
    LtIpRequest req;
    req.m_packetType = PKTTYPE_REQCHNMEMBERS;
    req.m_requestId = 9;
    deliver(bytesOf(req), a);
    auto sent = a.drain();
    ASSERT_EQ(1u, sent.size());
    LtIpChanMembers members;
    ASSERT_NE(0, members.parse(sent[0].data(), static_cast<int>(sent[0].size())));
    EXPECT_EQ(2u, members.m_members.size());
    EXPECT_EQ(1, channel.m_iMembershipSent);

    // A disabled router (known by address and port, as in the extended-NAT mode) learns of no members.
    channel.m_bStandardMode = 0;
    dev->m_bDisabled = 1;
    deliver(bytesOf(req), a);
    sent = a.drain();
    ASSERT_EQ(1u, sent.size());
    ASSERT_NE(0, members.parse(sent[0].data(), static_cast<int>(sent[0].size())));
    // The same object was filled with two members above, so this also relies on parse replacing
    // the old list.
    EXPECT_TRUE(members.m_members.empty());
}

// DoUIDevUpdate works out the status words from the device fields and posts a record when the
// words differ from the last ones. Calling it twice in the same state must therefore give one
// record. An error of a known kind shows its own word in place of the general "error".
TEST_F(Engine, StatusWordsPostedOnlyWhenTheyChange) {
    CLtipDev* dev = router(a, "A", 5);
    dev->m_bInService = 1;
    listener.DoUIDevUpdate(dev);  // would be "normal": verified first, shown "out"
    EXPECT_TRUE(dev->m_status.has("out"));
    EXPECT_FALSE(dev->m_status.has("normal"));
    EXPECT_EQ(eVrsDelay, dev->m_verifyState);
    EXPECT_EQ(1u, listener.m_verifyList.size());
    listener.DoUIDevUpdate(dev);  // nothing changed: nothing posted
    auto posted = updates();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(UpdateMsg::eUpdateDeviceStatus, posted[0].kind);
    EXPECT_EQ(5, posted[0].deviceId);

    // Stands in for a finished verification. From this state the device may be shown as "normal",
    // and that change and the following one account for the two records counted below.
    dev->m_verifyState = eVrsDone;
    listener.DoUIDevUpdate(dev);
    EXPECT_TRUE(dev->m_status.has("normal"));
    dev->m_iLastError = CLtipDev::ERR_NOT_RESPONDING;
    listener.DoUIDevUpdate(dev);
    EXPECT_TRUE(dev->m_status.has("notResponding"));
    EXPECT_FALSE(dev->m_status.has("error"));
    EXPECT_EQ(2u, updates().size());

    // A router that needs the compatible mode shows why it is disabled, in place of "disable".
    dev->m_iLastError = 0;
    dev->m_iSupportedVersion = 1;
    listener.DoUIDevUpdate(dev);
    EXPECT_FALSE(dev->m_status.has("disable"));
    EXPECT_TRUE(dev->m_status.has("incompatible"));
    EXPECT_TRUE(dev->m_status.has("requiresCompatibleMode"));
}
