/*
 * Stands in for a group of routers that a test can watch from outside. Peers are added first, then
 * start() launches the thread, which waits for datagrams, passes each to handle(), and sends
 * registrations that are due. handle() updates the state of the peer and answers through the
 * peer's own socket, so the server sees the right source address. Tests read that state through
 * accessors that take the same lock as the thread. stop() ends the thread and closes the sockets.
 */
#pragma once
// IP-852 router peers for the served channel's tests and benchmark: each peer is a UDP socket
// on its own loopback address (127.0.0.2 and up) that keeps a router's configuration as the
// configuration server gives it, registers with its server until it has been configured, and
// answers the server's requests as a router does: 99 (device configuration), 100 (channel
// membership), 104 (channel routing), 241 (time synchronisation), 247 (version) and 249
// (mode), and acknowledges a vendor configuration (243). A silent peer answers nothing.
// One thread serves every peer of a group.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/LonStack/ip/LtIpChanMembers.h"
#include "platform/LonStack/ip/LtIpChanRouting.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "platform/LonStack/ip/LtIpEchMode.h"
#include "platform/LonStack/ip/LtIpEchVersion.h"
#include "platform/LonStack/ip/LtIpPktHeader.h"
#include "platform/LonStack/ip/LtIpRequest.h"
#include "platform/LonStack/ip/LtIpResponse.h"
#include "platform/LonStack/ip/LtIpTimeSynch.h"

namespace cfgsrv_test {

// 127.0.0.1, the configuration server's address, and the first router address.
constexpr uint32_t kServerAddress = 0x7F000001;
constexpr uint32_t kFirstRouterAddress = 0x7F000002;
// Peers can share this port number because each one binds an address of its own.
constexpr uint16_t kRouterPort = 1628;

inline std::string dotted(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A free UDP port of 127.0.0.1 (the kernel's choice; free when the function returns).
inline uint16_t freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0 here, which makes bind pick a free one; getsockname then reads back which
    // it was.
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(kServerAddress);
    ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    socklen_t l = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &l);
    ::close(fd);
    return ntohs(s.sin_port);
}

// The Neuron ID of peer i: 80 00 00 00 hi lo.
inline void peerNeuronId(int i, uint8_t out[6]) {
    // Peer 300 is 0x012C and gets 80 00 00 00 01 2C. Only the low 16 bits of i are used, so IDs
    // repeat from 65536 on.
    const uint8_t id[6] = {0x80, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    std::memcpy(out, id, 6);
}

inline std::string neuronIdText(const uint8_t id[6]) {
    // Twelve hex digits and the terminating zero.
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", id[0], id[1], id[2], id[3], id[4], id[5]);
    return text;
}

// Owns the sockets and the thread. An index returned by add() stays valid for the life of the
// object, as peers are never removed. The accessors don't check the index.
class RouterPeers {
public:
    struct Peer {
        int fd = -1;
        uint32_t address = 0;
        uint16_t port = 0;
        uint8_t nid[6] = {};
        std::string name;
        // What the router holds: its server (the one it registers with until configured).
        uint32_t server = 0;
        uint16_t serverPort = 0;
        // The server reported in its registration before the first configuration.
        uint32_t reportedServer = 0;
        uint16_t reportedPort = 0;
        // Set by the first device configuration and never cleared. It ends the periodic
        // registration and decides which server a registration names.
        bool configured = false;
        uint32_t configDateTime = 0;
        // The membership date the peer reports, taken from a configuration or from a membership
        // packet, whichever came last. membersPacketDateTime changes only when a list really
        // arrives, so a difference between the two means that the list is still to be fetched.
        uint32_t membersDateTime = 0;
        uint16_t channelTimeout = 0;
        uint32_t timeServer1 = 0, timeServer2 = 0;
        uint16_t timeServerPort1 = 0, timeServerPort2 = 0;
        // The raw name bytes from the configuration. While they are empty, the peer reports the
        // name given to add().
        std::vector<uint8_t> configuredName;
        std::vector<LtIpChanMembers::Member> members;
        uint32_t membersPacketDateTime = 0;
        uint8_t mode = 0, standardMode = 0;
        uint32_t natAddress = 0;
        uint32_t routingDateTime = 0;
        // A silent peer sends neither answers nor registrations, but what it receives is still
        // counted.
        bool silent = false;
        // Source of the request IDs. It is raised before use, so the first request has ID 1.
        int requests = 0;
        std::map<uint8_t, int> received;  // packet type -> count
        // Starts at the clock's epoch, so the first registration is due in the first pass of the
        // thread.
        std::chrono::steady_clock::time_point nextRegistration{};
    };

    // registerEveryMs: how often an unconfigured peer registers.
    explicit RouterPeers(int registerEveryMs = 200) : _registerEveryMs(registerEveryMs) {}
    // The thread must have ended before the members go away: it uses them through this, and
    // destroying a std::thread that is still joinable terminates the program.
    ~RouterPeers() { stop(); }
    RouterPeers(const RouterPeers&) = delete;
    RouterPeers& operator=(const RouterPeers&) = delete;

    // A peer on address:port (host order) that registers with server:serverPort, reporting
    // reportedServer:reportedPort as its configuration server. -1 when the socket cannot be
    // bound; else the peer's index. Before start only.
    int add(uint32_t address, uint16_t port, const uint8_t nid[6], const std::string& name, uint32_t server,
            uint16_t serverPort, uint32_t reportedServer = 0, uint16_t reportedPort = 0) {
        auto peer = std::make_unique<Peer>();
        peer->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(address);
        s.sin_port = htons(port);
        if (peer->fd < 0 || ::bind(peer->fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
            // Peer has no destructor that closes its socket, so a failed bind has to close it
            // here.
            if (peer->fd >= 0) ::close(peer->fd);
            return -1;
        }
        peer->address = address;
        peer->port = port;
        std::memcpy(peer->nid, nid, 6);
        peer->name = name;
        peer->server = server;
        peer->serverPort = serverPort;
        peer->reportedServer = reportedServer;
        peer->reportedPort = reportedPort;
        // Taken once, so each routing answer of this peer carries the same date-time.
        peer->routingDateTime = LtIpPktHeader::getDateTime();
        // run() goes through _peers outside the lock when it fills its poll list, so the vector
        // must not change while the thread runs.
        _peers.push_back(std::move(peer));
        return static_cast<int>(_peers.size()) - 1;
    }

    void start() {
        // Cleared before the thread exists, or run() could see an old true value and return at
        // once. Call start() once per group: stop() closes the sockets and nothing opens them
        // again.
        _stop = false;
        _thread = std::thread([this] { run(); });
    }
    void stop() {
        // The order matters: flag, join, then close. The thread notices the flag after at most one
        // poll timeout plus the work in hand, and no descriptor is closed while it may still be in
        // use. With fd set to -1, a second call, such as the one from the destructor, finds
        // nothing to close.
        _stop = true;
        if (_thread.joinable()) _thread.join();
        for (auto& p : _peers)
            if (p->fd >= 0) {
                ::close(p->fd);
                p->fd = -1;
            }
    }

    size_t size() const { return _peers.size(); }
    void setSilent(size_t i, bool silent) {
        std::lock_guard<std::mutex> g(_lock);
        _peers[i]->silent = silent;
    }
    // Datagrams of the type the peer received.
    int received(size_t i, uint8_t type) {
        std::lock_guard<std::mutex> g(_lock);
        // Uses find and not [], so that asking for a type doesn't add an entry to the map.
        auto it = _peers[i]->received.find(type);
        return it != _peers[i]->received.end() ? it->second : 0;
    }
    // The last configuration the server gave the peer names this server and port.
    bool configuredBy(size_t i, uint32_t server, uint16_t port) {
        std::lock_guard<std::mutex> g(_lock);
        // The configured flag is needed because add() already fills in server and serverPort;
        // without it, a peer that was never configured could match.
        return _peers[i]->configured && _peers[i]->server == server && _peers[i]->serverPort == port;
    }
    // The last membership the server sent the peer (empty: none or an empty one).
    size_t memberCount(size_t i) {
        std::lock_guard<std::mutex> g(_lock);
        return _peers[i]->members.size();
    }
    uint32_t server(size_t i) {
        std::lock_guard<std::mutex> g(_lock);
        return _peers[i]->server;
    }
    // Copies of the peers' state for checks.
    Peer snapshot(size_t i) {
        std::lock_guard<std::mutex> g(_lock);
        // Copies field by field and leaves fd at -1, so the copy can't use the socket. Fields not
        // listed here, such as mode, silent and the date-times, keep their defaults in the copy
        // and say nothing about the peer.
        Peer copy;
        const Peer& p = *_peers[i];
        copy.address = p.address;
        copy.port = p.port;
        std::memcpy(copy.nid, p.nid, 6);
        copy.name = p.name;
        copy.server = p.server;
        copy.serverPort = p.serverPort;
        copy.configured = p.configured;
        copy.members = p.members;
        copy.received = p.received;
        return copy;
    }

private:
    template <class P>
    static std::vector<uint8_t> bytesOf(P& packet) {
        // An empty result means that the packet could not be built. sendTo() drops empty input, so
        // nothing goes out in that case.
        std::vector<uint8_t> bytes(static_cast<size_t>(packet.size()));
        if (packet.build(bytes.data(), static_cast<int>(bytes.size())) <= 0) bytes.clear();
        return bytes;
    }

    static void sendTo(const Peer& p, const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port) {
        if (bytes.empty()) return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address);
        to.sin_port = htons(port);
        (void)::sendto(p.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // Builds both the periodic registration and the answer to a configuration request; the two
    // differ only in the type. Before the first configuration, the date-times, timeout and time
    // servers in it are 0.
    static LtIpDevRegister registration(const Peer& p, uint8_t type) {
        LtIpDevRegister reg;
        reg.m_packetType = type;
        reg.m_dateTime = p.configDateTime;
        reg.m_routerType = 0;
        reg.m_ipUnicastAddress = p.address;
        reg.m_ipUnicastPort = p.port;
        reg.m_chanMembersDateTime = p.membersDateTime;
        reg.m_channelTimeout = p.channelTimeout;
        // Until it is configured, a peer names the reported server, which can differ from the one
        // it really sends to.
        reg.m_cfgServerAddress = p.configured ? p.server : p.reportedServer;
        reg.m_cfgServerPort = p.configured ? p.serverPort : p.reportedPort;
        reg.m_timeServer1 = p.timeServer1;
        reg.m_timeServer2 = p.timeServer2;
        reg.m_timeServerPort1 = p.timeServerPort1;
        reg.m_timeServerPort2 = p.timeServerPort2;
        reg.m_neuronIds.assign(p.nid, p.nid + 6);
        if (!p.configuredName.empty()) {
            reg.m_name = p.configuredName;
        } else {
            reg.m_name.assign(p.name.begin(), p.name.end());
            // A name given as text is sent with a terminating zero. A configured name goes back
            // byte for byte, with nothing added.
            reg.m_name.push_back(0);
        }
        return reg;
    }

    void handle(Peer& p, const uint8_t* data, int n, uint32_t fromAddress, uint16_t fromPort) {
        LtIpPktHeader header;
        if (!header.parseHeader(data, n)) return;
        const uint8_t type = header.m_packetType;
        // Counted before the silent check, so a test can see that the server keeps trying a silent
        // peer. A datagram whose header can't be parsed is not counted.
        ++p.received[type];
        if (p.silent) return;
        switch (type) {
        case PKTTYPE_DEVCONFIGURE: {
            LtIpDevRegister cfg;
            if (!cfg.parse(data, n)) return;
            // Replaces the server given to add(), so later registrations data names the new one.
            // The request below still goes to the sender of this datagram.
            p.server = cfg.m_cfgServerAddress;
            p.serverPort = cfg.m_cfgServerPort;
            p.configured = true;
            p.configDateTime = cfg.m_dateTime;
            p.membersDateTime = cfg.m_chanMembersDateTime;
            p.channelTimeout = cfg.m_channelTimeout;
            p.timeServer1 = cfg.m_timeServer1;
            p.timeServer2 = cfg.m_timeServer2;
            p.timeServerPort1 = cfg.m_timeServerPort1;
            p.timeServerPort2 = cfg.m_timeServerPort2;
            p.configuredName = cfg.m_name;
            // A router asks for the membership its new configuration names.
            if (cfg.m_chanMembersDateTime != 0 && cfg.m_chanMembersDateTime != p.membersPacketDateTime) {
                // If the last list received was dated 400 and the configuration names 500, the
                // peer asks for the list; if it names 400 again or 0, it doesn't.
                LtIpRequest request;
                request.m_packetType = PKTTYPE_REQCHNMEMBERS;
                request.m_dateTime = LtIpPktHeader::getDateTime();
                request.m_requestId = static_cast<uint16_t>(++p.requests);
                sendTo(p, bytesOf(request), fromAddress, fromPort);
            }
            break;
        }
        case PKTTYPE_CHNMEMBERS: {
            LtIpChanMembers members;
            if (!members.parse(data, n)) return;
            // Replaces the whole list and moves both dates on, so another configuration that names
            // this same date causes no new request.
            p.members = members.m_members;
            p.membersPacketDateTime = members.m_dateTime;
            p.membersDateTime = members.m_dateTime;
            break;
        }
        case PKTTYPE_REQDEVCONFIG: {
            // The answer has the packet type that the server itself uses to configure a peer,
            // filled with the peer's current state.
            LtIpDevRegister reg = registration(p, PKTTYPE_DEVCONFIGURE);
            sendTo(p, bytesOf(reg), fromAddress, fromPort);
            break;
        }
        case PKTTYPE_REQCHNMEMBERS: {
            LtIpChanMembers members;
            // Before any list has arrived, the answer is an empty list dated 0.
            members.m_dateTime = p.membersPacketDateTime;
            members.m_sendListDateTime = p.membersPacketDateTime;
            members.m_members = p.members;
            sendTo(p, bytesOf(members), fromAddress, fromPort);
            break;
        }
        case PKTTYPE_REQCHNROUTING: {
            LtIpChanRouting routing;
            routing.m_dateTime = p.routingDateTime;
            routing.m_unicastAddress = p.address;
            routing.m_unicastPort = p.port;
            routing.m_neuronIds.assign(p.nid, p.nid + 6);
            sendTo(p, bytesOf(routing), fromAddress, fromPort);
            break;
        }
        case PKTTYPE_TIMESYNCHREQ: {
            LtIpTimeSynch request;
            if (!request.parse(data, n)) return;
            LtIpTimeSynch answer;
            answer.m_packetType = PKTTYPE_TIMESYNCH;
            answer.m_dateTime = LtIpPktHeader::getDateTime();
            answer.m_dateTimeResponse = answer.m_dateTime;
            // Returns the timestamp of the request unchanged, next to the peer's own time, so the
            // requester can relate the answer to what it sent.
            answer.m_timestampRequest = request.m_timestampRequest;
            answer.m_timestampResponse = LtIpPktHeader::getTimestamp();
            sendTo(p, bytesOf(answer), fromAddress, fromPort);
            break;
        }
        case PKTTYPE_REQECHVERSION: {
            LtIpEchVersion version;
            version.m_dateTime = LtIpPktHeader::getDateTime();
            version.m_productName = "LonTalkStack";
            version.m_major = 1;
            version.m_versionSupported = 2;
            sendTo(p, bytesOf(version), fromAddress, fromPort);
            break;
        }
        case PKTTYPE_ECHMODE: {
            LtIpEchMode mode;
            if (!mode.parse(data, n)) return;
            // Stored without an answer; a later mode request returns these three values.
            p.mode = mode.m_mode;
            p.standardMode = mode.m_standardMode;
            p.natAddress = mode.m_natAddress;
            break;
        }
        case PKTTYPE_REQECHMODE: {
            LtIpEchMode mode;
            mode.m_dateTime = LtIpPktHeader::getDateTime();
            mode.m_mode = p.mode;
            mode.m_standardMode = p.standardMode;
            mode.m_natAddress = p.natAddress;
            sendTo(p, bytesOf(mode), fromAddress, fromPort);
            break;
        }
        case PKTTYPE_ECHCONFIG: {
            LtIpResponse ack;
            ack.m_dateTime = LtIpPktHeader::getDateTime();
            ack.m_code = LtIpResponse::OK;
            sendTo(p, bytesOf(ack), fromAddress, fromPort);
            break;
        }
        default:
            break;
        }
    }

    void run() {
        // Shared by all peers, as they are served one after another. recvfrom cuts a datagram
        // longer than 4096 bytes.
        std::vector<uint8_t> buffer(4096);
        while (!_stop) {
            std::vector<pollfd> fds;
            // Entry i belongs to peer i, and the loop below relies on that. The poll runs without
            // the lock, so accessors don't have to wait for it. Its limit of 20 ms also sets how
            // soon a stop or a due registration is noticed when no datagrams arrive.
            for (auto& p : _peers) fds.push_back(pollfd{p->fd, POLLIN, 0});
            (void)::poll(fds.data(), fds.size(), 20);
            std::lock_guard<std::mutex> g(_lock);
            for (size_t i = 0; i < _peers.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                // Empties the socket before the next peer has its turn. MSG_DONTWAIT makes
                // recvfrom return -1 once nothing is left, instead of blocking with the lock held.
                for (;;) {
                    sockaddr_in from{};
                    socklen_t l = sizeof from;
                    const ssize_t n = ::recvfrom(_peers[i]->fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                                 reinterpret_cast<sockaddr*>(&from), &l);
                    if (n <= 0) break;
                    handle(*_peers[i], buffer.data(), static_cast<int>(n), ntohl(from.sin_addr.s_addr),
                           ntohs(from.sin_port));
                }
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto& p : _peers) {
                // A peer whose server is 0 never registers and only answers.
                if (p->silent || p->configured || p->server == 0 || now < p->nextRegistration) continue;
                // Counted from now and not from the previous due time, so a late pass doesn't lead
                // to a burst of registrations.
                p->nextRegistration = now + std::chrono::milliseconds(_registerEveryMs);
                LtIpDevRegister reg = registration(*p, PKTTYPE_DEVREGISTER);
                sendTo(*p, bytesOf(reg), p->server, p->serverPort);
            }
        }
    }

    int _registerEveryMs;
    std::vector<std::unique_ptr<Peer>> _peers;
    // Guards the contents of the peers once the thread runs, not the vector itself, which has to
    // stay unchanged by then.
    std::mutex _lock;
    // Atomic because stop() sets it without taking the lock.
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace cfgsrv_test
