// The configuration server's listener takes every datagram an IP-852 peer sends: known and
// unknown routers, routers behind NAT, signed and unsigned, whole and segmented packets, in
// the middle of the server's own requests, diagnoses and time synchronisations. Whatever they
// send, the listener keeps its model and buffers sound and sends only well-formed packets.
//
// Nothing leaves the process: the harness's sendto takes every datagram the engine sends (it
// checks and drops it), and usleep returns at once so that a router's settle pause does not
// slow the runs.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipConfigServer.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CLtipNATDevice.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "platform/LonStack/ip/LtIpPktHeader.h"
#include "platform/LonStack/ip/LtMD5.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

using namespace tesk::lon_ltip_config_server;

extern "C" ssize_t sendto(int, const void* buffer, size_t length, int, const struct sockaddr* to, socklen_t toLength) {
    // A datagram of the engine: at most one UDP payload, a whole header, to an IPv4 address.
    if (buffer == nullptr || length > 65507 || to == nullptr || toLength < static_cast<socklen_t>(sizeof(sockaddr_in)) ||
        to->sa_family != AF_INET)
        __builtin_trap();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    (void)sum;
    if (length < static_cast<size_t>(LtIpPktHeader::kBaseSize)) __builtin_trap();
    const size_t declared = (static_cast<size_t>(bytes[0]) << 8) | bytes[1];
    // The digest follows the packet; nothing else does.
    if (declared != length && declared + LtMD5::kDigestSize != length) __builtin_trap();
    return static_cast<ssize_t>(length);
}

extern "C" int usleep(useconds_t) { return 0; }

namespace {

constexpr uint32_t kServer = 0x7F000001;   // 127.0.0.1
constexpr uint32_t kNatBox = 0x7F000009;   // the NAT device of some routers
constexpr uint16_t kServerPort = 1629;
const uint8_t kKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

class Input {
public:
    Input(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    uint8_t byte() { return _at < _size ? _data[_at++] : 0; }
    uint16_t word() {
        const uint16_t high = byte();
        return static_cast<uint16_t>((high << 8) | byte());
    }
    size_t take(uint8_t* out, size_t count) {
        const size_t n = std::min(count, _size - _at);
        if (n > 0) std::memcpy(out, _data + _at, n);
        _at += n;
        return n;
    }
    bool empty() const { return _at >= _size; }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// The routers of the channel as the input describes them (up to four, on 127.0.0.2 and up).
void addRouters(Input& in, CLtipChannel& channel, CLtipNATDevice* nat) {
    const int count = in.byte() % 5;
    for (int i = 0; i < count; ++i) {
        const uint8_t flags = in.byte();
        const uint8_t more = in.byte();
        auto* dev = new CLtipDev(&channel);
        dev->m_dwIpAddress = 0x7F000002 + static_cast<uint32_t>(i);
        dev->m_wPort = static_cast<uint16_t>(1628 + i);
        dev->m_strName = (std::string("router") + static_cast<char>('A' + i)).c_str();
        dev->m_iDeviceId = 10 + i;
        dev->m_bDisabled = (flags & 0x01) != 0;
        if ((flags & 0x02) != 0) {
            const uint8_t id[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, static_cast<uint8_t>(i + 1)};
            std::memcpy(dev->m_neuronId, id, 6);
        }
        if ((flags & 0x04) != 0 && nat != nullptr) {
            dev->m_pNatDev = nat;
            nat->m_devices.append(dev);
        }
        dev->m_iSupportedVersion = (flags & 0x08) != 0 ? 2 : 1;
        dev->m_iDeviceType = (flags >> 4) % 6;
        dev->m_iDiagState = more % 4;
        dev->m_verifyState = static_cast<VerifyRouterState>((more >> 2) % 5);
        dev->m_bOverwrite = (more & 0x10) != 0;
        dev->m_bCheckOnly = (more & 0x20) != 0;
        dev->m_bDozavavDevice = (more & 0x40) != 0;
        dev->m_iCompatibility = (more & 0x80) != 0 ? 1 : 0;
        dev->m_dwConfigDateTime = in.word();
        dev->m_dwMembershipDateTime = in.word();
        channel.m_devices.append(dev);
    }
}

// Where a datagram comes from: a router of the channel, a router's address with another port,
// the NAT device, or a stranger.
sockaddr_in senderOf(Input& in, CLtipChannel& channel) {
    const uint8_t who = in.byte();
    const int routers = channel.m_devices.size();
    switch (who % 6) {
        case 0:
        case 1:
            if (routers > 0) {
                CLtipDev* dev = channel.m_devices.at((who >> 3) % routers);
                if (dev != nullptr) return socketAddress(dev->m_dwIpAddress, dev->m_wPort);
            }
            return socketAddress(0x7F000002, 1628);
        case 2: return socketAddress(0x7F000002 + ((who >> 3) % 4), in.word());
        case 3: return socketAddress(kNatBox, in.word());
        default: return socketAddress(0x7F000020 + ((who >> 3) % 8), in.word());
    }
}

void datagram(Input& in, CChannelListener& listener, CLtipChannel& channel, std::vector<uint8_t>& packet,
              std::vector<uint8_t>& reply) {
    const sockaddr_in from = senderOf(in, channel);
    const uint8_t flags = in.byte();
    // A received datagram holds at most 2048 bytes (the socket's receive size).
    size_t length = in.word() % (CAsyncSocket::kMaxDatagram + 1);
    length = in.take(packet.data(), length);
    // Help the mutations: the declared size, the secure bit and a digest as a peer makes them.
    if ((flags & 0x01) != 0 && length >= 2) {
        packet[0] = static_cast<uint8_t>(length >> 8);
        packet[1] = static_cast<uint8_t>(length);
    }
    if ((flags & 0x02) != 0 && length >= 6) packet[5] |= LtIpPktHeader::kSecureFlag;
    if ((flags & 0x04) != 0 && length + LtMD5::kDigestSize <= CAsyncSocket::kMaxDatagram) {
        LtMD5::digest(kKey, 16, packet.data(), static_cast<int>(length), packet.data() + length, (flags & 0x08) != 0);
        length += LtMD5::kDigestSize;
    }
    // Bytes past the datagram are what the buffer held before.
    listener.ParseRxd(packet.data(), &from, reply.data(), static_cast<int>(length));
}

void command(Input& in, CChannelListener& listener, CLtipChannel& channel) {
    const int32_t code = 1 + in.byte() % 22;
    const uint8_t which = in.byte();
    const int routers = channel.m_devices.size();
    CLtipDev* dev = (which & 0x80) != 0 || routers == 0 ? nullptr : channel.m_devices.at(which % routers);
    (void)listener.QueueCommand(code, dev);
    listener.DoUICommand();
}

void drain(tesk::base::MessageQueue& queue) {
    while (tesk::base::StaticMessage* record = queue.receive(0, tesk::base::MessageQueue::low)) delete record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The packet log and the engine's send errors print to standard output; the fuzzer's
    // own output goes to standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tesk::base::Logger::_logLevel = -1;
    if (size < 2) return 0;
    Input in(data, size);
    const uint8_t setup = in.byte();
    std::unique_ptr<tesk::base::MessageQueue> queue(tesk::base::MessageQueue::create(0));
    CLtipChannel orphans;
    orphans.m_iNodeKind = 2;
    orphans.m_strName = "Orphans";
    CLtipChannel channel;
    channel.m_strName = "ch";
    channel.m_iChannelId = 3;
    channel.m_dwIpAddress = kServer;
    channel.m_wPort = kServerPort;
    channel.m_iChannelTimeout = 1500;
    channel.m_bCompatibleMode = (setup & 0x01) != 0;
    channel.m_bStandardMode = (setup & 0x02) != 0;
    channel.m_bAuthentication = (setup & 0x04) != 0;
    std::memcpy(channel.m_authKey, kKey, 16);
    auto* nat = new CLtipNATDevice(&channel);
    nat->m_dwIpAddress = kNatBox;
    nat->m_strName = "nat";
    channel.m_natDevices.push_back(nat);
    channel.m_pConfigServer = new CLtipConfigServer(&channel, (setup & 0x08) != 0 ? nat : nullptr);
    addRouters(in, channel, nat);
    channel.BuildMembersPacket();
    {
        CChannelListener listener;
        // A socket that is never bound: what it sends goes to the harness's sendto.
        if (!listener.m_socket.Socket(SOCK_DGRAM)) return 0;
        listener.m_wPort = kServerPort;
        listener.m_pChannel = &channel;
        listener.m_pOrphanChannel = (setup & 0x10) != 0 ? &orphans : nullptr;
        listener.m_pDriverQueue = queue.get();
        listener.m_bScan = (setup & 0x20) != 0 ? 1 : 0;
        CChannelListener::setLog((setup & 0x40) != 0);
        CChannelListener::setPacketLog((setup & 0x80) != 0);
        listener.PrepareSegmentors();
        std::vector<uint8_t> packet(CChannelListener::kBufferSize);
        std::vector<uint8_t> reply(CChannelListener::kBufferSize);
        for (int step = 0; step < 64 && !in.empty(); ++step) {
            const uint8_t kind = in.byte() % 8;
            if (kind < 6)
                datagram(in, listener, channel, packet, reply);
            else if (kind == 6)
                command(in, listener, channel);
            else
                listener.DoTransCheck();
            drain(*queue);
        }
        CChannelListener::setLog(false);
        CChannelListener::setPacketLog(false);
    }
    drain(*queue);
    return 0;
}
