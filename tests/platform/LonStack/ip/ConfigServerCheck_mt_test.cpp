// The configuration-server check of an IP-852 channel: the node's registration goes from the
// channel's socket to the server, and only a packet from the server's own address and port
// within the time-out answers it. The check waits on a thread of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/LonStack/LtPlatform.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "platform/LonStack/ip/LtMD5.h"

namespace {

// Addresses are in host order here; the socket code converts them with htonl. Three separate
// loopback addresses let two sockets hold the same port number and still differ as senders.
constexpr uint32_t kServer = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kNode = 0x7F000002;    // 127.0.0.2
constexpr uint32_t kOther = 0x7F000003;   // 127.0.0.3

// A UDP socket on address (host order) and a port the kernel chooses, or the given one.
struct Udp {
    // With wanted left at 0 the kernel picks the port, and getsockname reads it back into port. A
    // failed bind is only recorded in bound, so a caller that asks for a fixed port has to check
    // it.
    explicit Udp(uint32_t address, uint16_t wanted = 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(address);
        s.sin_port = htons(wanted);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0;
        socklen_t l = sizeof s;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &l);
        port = ntohs(s.sin_port);
    }
    ~Udp() { ::close(fd); }
    // The destructor closes fd, so a copy would close the same descriptor twice.
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    // The next datagram within ms; empty when none came. from: its sender's port.
    std::vector<uint8_t> receive(int ms, uint16_t* fromPort = nullptr) {
        pollfd p{fd, POLLIN, 0};
        // A time-out (0) and a poll error (-1) both return an empty vector and leave fromPort
        // untouched.
        if (::poll(&p, 1, ms) != 1) return {};
        std::vector<uint8_t> data(2048);
        sockaddr_in from{};
        socklen_t l = sizeof from;
        const ssize_t n = ::recvfrom(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &l);
        // A failed read gives -1 and is cut to size 0, so the caller sees it just like silence.
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
        return data;
    }
    void sendTo(uint32_t address, uint16_t to) const {
        // The same four bytes go out in each case, so the cases differ only in who sends and when.
        const uint8_t bytes[4] = {0, 4, 1, 7};
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(address);
        s.sin_port = htons(to);
        (void)::sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&s), sizeof s);
    }

    int fd = -1;
    bool bound = false;
    uint16_t port = 0;
};

// A port of the node's address that nothing holds (the kernel's choice, given back at once).
uint16_t freeNodePort() {
    // The port is copied into the return value before probe's destructor closes the socket, so the
    // number is free for the channel to bind. Each test then checks getStartError before going on.
    Udp probe(kNode);
    return probe.port;
}

int statusOf(const LtIpLogicalChannel& channel, uint32_t* address = nullptr, uint16_t* port = nullptr) {
    // The start value -1 is neither "waiting" (0) nor a value the tests expect, so a call that
    // left status unset would show up.
    int status = -1;
    uint32_t a = 0;
    uint16_t p = 0;
    channel.getConfigServerCheckCompleteEx(status, a, p);
    if (address != nullptr) *address = a;
    if (port != nullptr) *port = p;
    return status;
}

// The check's status once it is no longer 0, or 0 after ms.
int finalStatus(const LtIpLogicalChannel& channel, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Status is read once before the loop, so a check that has already ended returns without a
    // sleep. After that it is polled every 5 ms until it changes or the deadline passes.
    int status = statusOf(channel);
    while (status == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = statusOf(channel);
    }
    return status;
}

TEST(ConfigServerCheck, TheRegistrationGoesFromTheChannelsSocketToTheServer) {
    for (bool authenticating : {false, true}) {
        Udp server(kServer);
        const uint16_t port = freeNodePort();  // given to the channel
        LtIpLogicalChannel channel(41, kNode, port, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(LT_NO_ERROR, channel.getStartError());
        const uint8_t nid[6] = {0x80, 0, 0, 0, 0x12, 0x34};
        // The id is stored under 41, the channel's own first argument, and before the check
        // starts, because the registration is expected to carry it in m_neuronIds.
        LtPlatform::setUniqueId(41, LtUniqueId(nid));
        const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
        channel.setAuthenticSecret(key);
        channel.setAuthentication(authenticating);
        channel.setConfigServer(kServer, server.port);

        // With address and port both 0 the check uses the server given to setConfigServer just
        // above.
        ASSERT_EQ(LT_NO_ERROR, channel.startConfigServerCheckEx(0, 0));
        uint16_t from = 0;
        const std::vector<uint8_t> got = server.receive(2000, &from);
        ASSERT_FALSE(got.empty()) << authenticating;
        EXPECT_EQ(port, from) << "sent from the channel's own socket";
        LtIpDevRegister reg;
        ASSERT_NE(0, reg.parse(got.data(), static_cast<int>(got.size())));
        EXPECT_EQ(PKTTYPE_DEVREGISTER, reg.m_packetType);
        EXPECT_EQ(kNode, reg.m_ipUnicastAddress);
        EXPECT_EQ(port, reg.m_ipUnicastPort);
        EXPECT_EQ(kServer, reg.m_cfgServerAddress);
        EXPECT_EQ(server.port, reg.m_cfgServerPort);
        EXPECT_EQ(std::vector<uint8_t>(nid, nid + 6), reg.m_neuronIds);
        // An authenticated datagram is the packet followed by its digest, and m_packetSize counts
        // only the packet. With a 16-byte digest, for example, a 60-byte datagram would leave 44
        // covered bytes.
        const int covered = static_cast<int>(got.size()) - (authenticating ? LtMD5::kDigestSize : 0);
        EXPECT_EQ(reg.m_packetSize, covered) << authenticating;
        if (authenticating) {
            EXPECT_NE(0, got[5] & LtIpPktHeader::kSecureFlag);
            // The digest is checked over the covered bytes only and read from the position right
            // behind them.
            EXPECT_TRUE(LtMD5::checkDigest(key, 16, got.data(), covered, got.data() + covered, true));
        }
        // The id is held by LtPlatform and not by the channel, so it is removed before the next
        // round.
        LtPlatform::clearUniqueId(41);
    }
}

TEST(ConfigServerCheck, OnlyThePacketOfTheServersAddressAndPortAnswers) {
    const struct {
        const char* name;
        bool answer;           // something answers
        bool fromOtherPort;    // from the server's address, another port
        bool fromOtherAddress; // from the server's port number on another address
        bool beforeStart;      // the server's packet was there before the check began
        int status;
    } cases[] = {
        {"the server answers", true, false, false, false, LtIpLogicalChannel::CHECK_ANSWERED},
        {"silence", false, false, false, false, LtIpLogicalChannel::CHECK_NO_ANSWER},
        {"another port of the server's address", true, true, false, false, LtIpLogicalChannel::CHECK_NO_ANSWER},
        {"another address, the server's port", true, false, true, false, LtIpLogicalChannel::CHECK_NO_ANSWER},
        {"a packet from before the check", false, false, false, true, LtIpLogicalChannel::CHECK_NO_ANSWER},
    };
    for (const auto& c : cases) {
        Udp server(kServer);
        Udp otherPort(kServer);
        // The server's port number is reused on another address, so this sender differs from the
        // server in the address alone.
        Udp otherAddress(kOther, server.port);
        // Without the bind, the datagram would leave from some other port and the case would no
        // longer test the address alone.
        ASSERT_TRUE(otherAddress.bound) << c.name;
        const uint16_t port = freeNodePort();
        LtIpLogicalChannel channel(42, kNode, port, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(LT_NO_ERROR, channel.getStartError());
        // Short enough that the four cases without a valid answer end quickly, yet the "waiting"
        // status below has to be read within these 300 ms.
        channel.setConfigServerCheckTimeout(300);
        if (c.beforeStart) {
            server.sendTo(kNode, port);
            // Gives the early datagram time to reach the channel's socket before the check begins.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(LT_NO_ERROR, channel.startConfigServerCheckEx(kServer, server.port)) << c.name;
        // Receiving the registration first proves that the check is under way before anything
        // answers it.
        ASSERT_FALSE(server.receive(2000).empty()) << c.name;
        uint32_t address = 0;
        uint16_t reported = 0;
        EXPECT_EQ(0, statusOf(channel, &address, &reported)) << c.name << ": waiting";
        EXPECT_EQ(kServer, address) << c.name;
        EXPECT_EQ(server.port, reported) << c.name;
        if (c.answer) {
            const Udp& sender = c.fromOtherPort ? otherPort : c.fromOtherAddress ? otherAddress : server;
            sender.sendTo(kNode, port);
        }
        EXPECT_EQ(c.status, finalStatus(channel, 3000)) << c.name;
        // The comma operator runs statusOf first, which refreshes address, and then compares it:
        // the server is still reported after the check has ended.
        EXPECT_EQ(kServer, (statusOf(channel, &address), address)) << c.name;
    }
}

TEST(ConfigServerCheck, WithoutServerNoCheckAndARestartWaitsAgain) {
    Udp server(kServer);
    const uint16_t port = freeNodePort();
    LtIpLogicalChannel channel(43, kNode, port, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(LT_NO_ERROR, channel.getStartError());
    // Both start at 1, so the zeros expected below must have been written by the call.
    uint32_t address = 1;
    uint16_t reported = 1;
    EXPECT_EQ(LT_NOT_CONFIGURED, channel.startConfigServerCheckEx(0, 0));
    EXPECT_EQ(0, statusOf(channel, &address, &reported));
    EXPECT_EQ(0u, address);
    EXPECT_EQ(0, reported);
    EXPECT_TRUE(server.receive(50).empty()) << "nothing is sent without a server";

    channel.setConfigServerCheckTimeout(100);
    ASSERT_EQ(LT_NO_ERROR, channel.startConfigServerCheckEx(kServer, server.port));
    EXPECT_EQ(LtIpLogicalChannel::CHECK_NO_ANSWER, finalStatus(channel, 3000));
    // Long enough that the second check cannot time out before its status is read, so 0 shows that
    // the earlier CHECK_NO_ANSWER was cleared.
    channel.setConfigServerCheckTimeout(60000);
    ASSERT_EQ(LT_NO_ERROR, channel.startConfigServerCheckEx(kServer, server.port));
    EXPECT_EQ(0, statusOf(channel)) << "a new check waits again";
}

TEST(ConfigServerCheck, AChannelThatGoesEndsItsWaitAtOnce) {
    Udp server(kServer);
    const uint16_t port = freeNodePort();
    const auto before = std::chrono::steady_clock::now();
    {
        LtIpLogicalChannel waiting(44, kNode, port, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(LT_NO_ERROR, waiting.getStartError());
        // The wait is twice the 60 s limit below: a destructor that sat out the time-out would
        // take about 120 s and fail, while a slow machine still has ample room.
        waiting.setConfigServerCheckTimeout(120000);
        ASSERT_EQ(LT_NO_ERROR, waiting.startConfigServerCheckEx(kServer, server.port));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
}

TEST(ConfigServerCheck, AScriptAnswersInPlaceOfTheServer) {
    Udp server(kServer);
    const uint16_t port = freeNodePort();
    LtIpLogicalChannel channel(45, kNode, port, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(LT_NO_ERROR, channel.getStartError());
    // No check is started in this test, so the 4 read back can only come from the script, which is
    // matched by the channel's address and port.
    LtSimNetwork::scriptConfigServerCheck(kNode, port, 4, 0, 0);
    uint32_t address = 1;
    uint16_t reported = 1;
    EXPECT_EQ(4, statusOf(channel, &address, &reported));
    EXPECT_EQ(0u, address);
    EXPECT_EQ(0, reported);
    // A status of -1 removes the script, and the channel reports its own state again, 0.
    LtSimNetwork::scriptConfigServerCheck(kNode, port, -1, 0, 0);
    EXPECT_EQ(0, statusOf(channel, &address)) << "the script ended";
    LtSimNetwork::scriptConfigServerCheck(kNode, port, 7, kServer, 1629);
    // The scripted 7 is still in place here, so the 0 read next shows that reset removed it.
    LtSimNetwork::reset();
    EXPECT_EQ(0, statusOf(channel)) << "reset ends every script";
}

}  // namespace
