#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/LonStack/ip/CIpLink.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "platform/LonStack/ip/LtRouterApp.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A free UDP port of 127.0.0.1 (the kernel's choice, given back at once).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed structure leaves the port at 0, which makes bind pick an unused one; getsockname
    // below reads the choice back.
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(kLoopback);
    ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    socklen_t l = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &l);
    ::close(fd);
    return ntohs(s.sin_port);
}

}  // namespace

TEST(LtIpLogicalChannelTest, StartErrors) {
    const int port = freePort();
    // This channel stays alive to the end of the test, so its port remains bound and the "port
    // held" case below meets a real conflict.
    LtIpLogicalChannel holder(1, kLoopback, port, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(LT_NO_ERROR, holder.getStartError());
    EXPECT_NE(nullptr, dynamic_cast<CIpLink*>(holder.getLink()));
    struct Case {
        const char* name;
        uint32_t address;
        int port;
        int error;
    } cases[] = {
        {"no address", 0, port, LT_INVALID_PARAMETER},
        {"port 0", kLoopback, 0, LT_INVALID_PARAMETER},
        {"port beyond 16 bits", kLoopback, 70000, LT_INVALID_PARAMETER},
        {"port held", kLoopback, port, LT_PORT_CONFLICT},
        {"address not local", 0xC0000201, port, LT_LINK_FAILURE},
    };
    for (const auto& c : cases) {
        LtIpLogicalChannel ch(2, c.address, c.port, nullptr, nullptr, 0, "x");
        EXPECT_EQ(c.error, ch.getStartError()) << c.name;
        EXPECT_EQ(nullptr, ch.getLink()) << c.name;
        // A channel without a link answers LT_NOT_OPEN even though the server address and port
        // passed here are usable.
        EXPECT_EQ(LT_NOT_OPEN, ch.startConfigServerCheckEx(kLoopback, 1629)) << c.name;
    }
}

TEST(LtIpLogicalChannelTest, AuthenticationAndConfigServerCheck) {
    LtIpLogicalChannel ch(1, kLoopback, freePort(), nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(LT_NO_ERROR, ch.getStartError());
    uint8_t secret[16];
    ch.getAuthenticSecret(secret);
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(secret, secret + 16));
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ch.setAuthenticSecret(key);
    ch.setAuthentication(true);
    ch.getAuthenticSecret(secret);
    EXPECT_EQ(0, memcmp(key, secret, 16));
    EXPECT_TRUE(ch.getIsAuthenticating());

    // Starting from values other than the expected 0 shows that the getter really writes all three
    // outputs.
    int status = -1;
    uint32_t address = 1;
    uint16_t port = 1;
    EXPECT_EQ(LT_NOT_CONFIGURED, ch.startConfigServerCheckEx(0, 0));
    ch.getConfigServerCheckCompleteEx(status, address, port);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, address);
    EXPECT_EQ(0, port);
    // A server port nobody else uses: the check sends there.
    const int server = freePort();
    ch.setConfigServer(kLoopback, static_cast<uint16_t>(server));
    // The same 0, 0 arguments that gave LT_NOT_CONFIGURED above now succeed, because the server
    // set on the channel stands in for them.
    EXPECT_EQ(LT_NO_ERROR, ch.startConfigServerCheckEx(0, 0));
    ch.getConfigServerCheckCompleteEx(status, address, port);
    EXPECT_EQ(0, status);
    EXPECT_EQ(kLoopback, address);
    EXPECT_EQ(server, port);
}

TEST(CIpLinkTest, SendsDatagramsAndReleasesWhatItSent) {
    const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(0, ::bind(peer, reinterpret_cast<sockaddr*>(&s), sizeof s));
    socklen_t l = sizeof s;
    ::getsockname(peer, reinterpret_cast<sockaddr*>(&s), &l);
    CIpLink link;
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    auto* packet = new LtPktInfo(bytes, sizeof bytes);
    // The test's own reference keeps the packet alive beyond the send, so its count can still be
    // read; one reference is left afterwards and is released below.
    packet->addRef();
    EXPECT_EQ(LTSTS_OK, link.sendPacketTo(packet, kLoopback, ntohs(s.sin_port), packet->data(), packet->length()));
    EXPECT_EQ(1, packet->refCount());
    packet->release();
    pollfd p{peer, POLLIN, 0};
    // The one-second limit makes a lost datagram fail the test here instead of leaving recv
    // blocked.
    ASSERT_EQ(1, ::poll(&p, 1, 1000));
    uint8_t got[16];
    EXPECT_EQ(5, ::recv(peer, got, sizeof got, 0));
    EXPECT_EQ(0, memcmp(bytes, got, 5));
    ::close(peer);
    EXPECT_EQ(LTSTS_ERROR, link.sendPacketTo(nullptr, kLoopback, 1, nullptr, 0));
}

TEST(LtRouterAppTest, HalvesOnTwoIpChannelsRegisterAndPair) {
    LtIpLogicalChannel near(10, kLoopback, freePort(), nullptr, nullptr, 0, nullptr);
    LtIpLogicalChannel far(11, kLoopback, freePort(), nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(LT_NO_ERROR, near.getStartError());
    ASSERT_EQ(LT_NO_ERROR, far.getStartError());
    auto nearApp = std::make_unique<LtRouterApp>(10, &near, 1);
    auto farApp = std::make_unique<LtRouterApp>(11, &far, 1);
    EXPECT_EQ(LT_NO_ERROR, nearApp->getRegistrationResult());
    EXPECT_EQ(LT_NO_ERROR, farApp->getRegistrationResult());
    // Each half is told of the other through a plain pointer; the unique_ptrs remain the owners.
    nearApp->setPartner(farApp.get());
    farApp->setPartner(nearApp.get());
    EXPECT_EQ(farApp.get(), nearApp->getPartner());
    EXPECT_EQ(LT_NO_ERROR, nearApp->setOffline(false));
    EXPECT_FALSE(nearApp->isOffline());
    // A second half under a taken index is refused.
    LtRouterApp twice(10, &far, 1);
    // Index 10 is held by the half on the other channel, so an index has to be unique across
    // channels and not just within one.
    EXPECT_NE(LT_NO_ERROR, twice.getRegistrationResult());
    // Both halves go while their channels still exist, since near and far are destroyed at the end
    // of the scope.
    farApp.reset();
    nearApp.reset();
}
