/*
 * Checks how an IP link sends a packet through a listener's UDP socket and what becomes of the
 * packet's reference. One link is taken through three states in order: no socket set, a bound
 * socket, and the same socket closed. The test holds a second reference to each packet, so the
 * count after the call tells whether the link gave up its own. A loopback peer receives the
 * datagram and shows its content and source port.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListenerPeer_testutil.h"
#include "ZOV_driver/support/CAsyncSocket.h"
#include "ZOV_driver/cfgsrv/CChannelIpLink.h"
#include "support/LogCapture.h"

using namespace tesk::lon_ltip_config_server;
using cfgsrv_test::kLoopback;
using cfgsrv_test::Peer;
using tesk::base::Logger;
using tesk::testing::logOf;

namespace {

// A packet the test keeps a reference of, so that what the link does with its own shows.
struct HeldPacket {
    LtPktInfo* packet;
    explicit HeldPacket(const std::vector<uint8_t>& bytes)
        : packet(new LtPktInfo(bytes.data(), static_cast<int>(bytes.size()))) {
        // The count is now two: one reference for the link to release and one for the test. After
        // a completed send it reads 1, and the destructor drops that last one.
        packet->addRef();
    }
    ~HeldPacket() { packet->release(); }
};

}  // namespace

TEST(ChannelIpLinkTest, SendsFromTheListenerSocketAndReleases) {
    Peer peer;
    CServerSocket socket;
    ASSERT_TRUE(socket.Socket(SOCK_DGRAM));
    // Port 0 lets the system choose; the chosen port is read back and later compared with the
    // sender's port at the peer.
    ASSERT_TRUE(socket.Bind(0, "127.0.0.1"));
    uint32_t address = 0;
    uint16_t ownPort = 0;
    ASSERT_TRUE(socket.GetSockName(address, ownPort));
    CChannelIpLink link;
    EXPECT_EQ(15, link.getLinkAttribute());

    const std::vector<uint8_t> bytes{0, 20, 1, 127, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    {
        HeldPacket held(bytes);  // no socket yet: nothing sent, the packet counts as done
        EXPECT_EQ(LTSTS_OK, link.sendPacketTo(held.packet, kLoopback, peer.port, held.packet->data(), held.packet->length()));
        EXPECT_EQ(1, held.packet->refCount());
        EXPECT_TRUE(peer.drain(20).empty());
    }
    link.setSocket(&socket);
    {
        HeldPacket held(bytes);
        EXPECT_EQ(LTSTS_OK, link.sendPacketTo(held.packet, kLoopback, peer.port, held.packet->data(), held.packet->length()));
        EXPECT_EQ(1, held.packet->refCount());
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Larger than the 20 bytes sent, so surplus bytes would show in the length check.
        std::vector<uint8_t> got(64);
        const ssize_t n = ::recvfrom(peer.fd, got.data(), got.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), n);
        got.resize(static_cast<size_t>(n));
        EXPECT_EQ(bytes, got);
        EXPECT_EQ(ownPort, ntohs(from.sin_port));
    }
    // The link still points to this socket object, so the next send goes to a closed socket
    // instead of taking the no-socket path.
    socket.Close();
    {
        HeldPacket held(bytes);  // a socket error: reported, the packet stays with the caller
        LtSts status = LTSTS_OK;
        const std::string log = logOf(Logger::ERROR, [&] {
            status = link.sendPacketTo(held.packet, kLoopback, peer.port, held.packet->data(), held.packet->length());
        });
        EXPECT_EQ(LTSTS_ERROR, status);
        EXPECT_EQ(2, held.packet->refCount());
        EXPECT_NE(std::string::npos, log.find("UDP: Socket write error: "));
        // On an error the link keeps its hands off the count, so the test releases that reference
        // itself; the destructor then drops the last one.
        held.packet->release();
    }
}
