/*
 * Binds a UDP socket to the channel's address and port and uses it to check whether a
 * configuration server answers. The constructor records a start error for bad parameters or a
 * socket failure, and a check is refused unless the start succeeded. A check drains the socket,
 * sends one registration and leaves the waiting to a thread, which stores the outcome under _mutex
 * for getConfigServerCheckCompleteEx(). _checkControl serialises starting and ending a check and
 * is taken before _mutex; the join happens without _mutex held, because the thread takes that lock
 * itself.
 */
#include "platform/LonStack/ip/LtIpLogicalChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/LonStack/LtPlatform.h"
#include "platform/LonStack/impl/Network.h"
#include "platform/LonStack/ip/CIpLink.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "platform/LonStack/ip/LtMD5.h"

namespace {

// Datagrams of IP-852 fit one UDP packet of this size.
constexpr size_t kMaxDatagram = 1500;

}  // namespace

LtIpLogicalChannel::LtIpLogicalChannel(int index, uint32_t ipAddress, int port, LtLogicalChannel* lonTalkChannel,
                                       LtLreServer* lre, int flags, const char* name)
    : LtLogicalChannel(name, lre), _index(index), _address(ipAddress), _port(port), _lonTalk(lonTalkChannel),
      _flags(flags) {
    (void)_flags;
    // The range is tested while the port is still an int; after the cast to 16 bits below, 65537
    // would pass as port 1.
    if (ipAddress == 0 || port < 1 || port > 65535) {
        setStartError(LT_INVALID_PARAMETER);
        return;
    }
    _socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (_socket < 0) {
        setStartError(LT_LINK_FAILURE);
        return;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(ipAddress);
    at.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(_socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        // errno is saved first because close() may overwrite it.
        const int error = errno;
        ::close(_socket);
        _socket = -1;
        setStartError(error == EADDRINUSE ? LT_PORT_CONFLICT : LT_LINK_FAILURE);
        return;
    }
    // Non-blocking, so the read in endCheck() cannot hang. If no descriptor is had the channel
    // still starts, but startConfigServerCheckEx() then returns LT_NOT_OPEN.
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    setLink(std::make_unique<CIpLink>());
    setBus(lonstack::impl::Network::instance().ipSegment());
    setXcvrId(154);  // IP-852
    setStartError(LT_NO_ERROR);
}

LtIpLogicalChannel::~LtIpLogicalChannel() {
    {
        // The check's thread uses this object and both descriptors, so it is joined before they
        // are closed. After a failed start there is no thread and endCheck() returns at once.
        std::lock_guard<std::mutex> control(_checkControl);
        endCheck();
    }
    if (_wakeFd >= 0) ::close(_wakeFd);
    if (_socket >= 0) ::close(_socket);
}

void LtIpLogicalChannel::setMasterLonLink(LtLink* link) {
    std::lock_guard<std::mutex> guard(_mutex);
    _masterLink = link;
}

LtLink* LtIpLogicalChannel::getMasterLonLink() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _masterLink;
}

// The buffer must hold 16 bytes; with a null pointer nothing is written.
void LtIpLogicalChannel::getAuthenticSecret(uint8_t* secret) const {
    if (!secret) return;
    std::lock_guard<std::mutex> guard(_mutex);
    memcpy(secret, _secret, sizeof _secret);
}

void LtIpLogicalChannel::setAuthenticSecret(const uint8_t* secret) {
    std::lock_guard<std::mutex> guard(_mutex);
    if (secret)
        memcpy(_secret, secret, sizeof _secret);
    else
        memset(_secret, 0, sizeof _secret);
}

bool LtIpLogicalChannel::getIsAuthenticating() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _authenticating;
}

void LtIpLogicalChannel::setAuthentication(bool on) {
    std::lock_guard<std::mutex> guard(_mutex);
    _authenticating = on;
}

void LtIpLogicalChannel::setConfigServer(uint32_t address, uint16_t port) {
    std::lock_guard<std::mutex> guard(_mutex);
    _serverAddress = address;
    _serverPort = port;
}

void LtIpLogicalChannel::getConfigServer(uint32_t& address, uint16_t& port) const {
    std::lock_guard<std::mutex> guard(_mutex);
    address = _serverAddress;
    port = _serverPort;
}

// A running check keeps the time-out it copied when it started; a new value counts from the next
// check on.
void LtIpLogicalChannel::setConfigServerCheckTimeout(int ms) {
    std::lock_guard<std::mutex> guard(_mutex);
    _checkTimeoutMs = ms < 1 ? 1 : ms;
}

// The caller holds _checkControl but not _mutex: the thread may need _mutex to store its result,
// and joining it with that lock held would deadlock.
void LtIpLogicalChannel::endCheck() {
    if (!_checkThread.joinable()) return;
    const uint64_t one = 1;
    (void)!::write(_wakeFd, &one, sizeof one);
    _checkThread.join();
    // The thread never reads the wake counter, so it is reset here once the thread is gone. Left
    // set, it would end the next check at its first poll.
    uint64_t count = 0;
    (void)!::read(_wakeFd, &count, sizeof count);
}

LtErrorType LtIpLogicalChannel::startConfigServerCheckEx(uint32_t address, uint16_t port) {
    if (getStartError() != LT_NO_ERROR || _wakeFd < 0) return LT_NOT_OPEN;
    std::lock_guard<std::mutex> control(_checkControl);
    endCheck();
    LtIpDevRegister registration;
    int timeoutMs = 0;
    bool authenticating = false;
    uint8_t secret[16];
    {
        // Server, time-out and authentication settings are copied under one lock, so setters
        // called later do not affect this check.
        std::lock_guard<std::mutex> guard(_mutex);
        // Only 0, 0 together selects the configured server. An address with port 0 is not
        // completed from the configuration and ends in LT_NOT_CONFIGURED.
        if (address == 0 && port == 0) {
            address = _serverAddress;
            port = _serverPort;
        }
        _checkStatus = CHECK_RUNNING;
        if (address == 0 || port == 0) {
            // Makes the getter report 0, 0, 0 rather than the server of an earlier check.
            _checkStarted = false;
            return LT_NOT_CONFIGURED;
        }
        _checkStarted = true;
        _checkAddress = address;
        _checkPort = port;
        timeoutMs = _checkTimeoutMs;
        authenticating = _authenticating;
        memcpy(secret, _secret, sizeof secret);
    }
    // The node reports itself as an unconfigured router would: its address, port, Neuron ID
    // and the server it names, no configuration date.
    registration.m_ipUnicastAddress = _address;
    registration.m_ipUnicastPort = static_cast<uint16_t>(_port);
    registration.m_cfgServerAddress = address;
    registration.m_cfgServerPort = port;
    LtUniqueId id;
    if (LtPlatform::getUniqueId(_index, id)) registration.m_neuronIds.assign(id.getData(), id.getData() + 6);
    // Set before build(), so that the flag is among the bytes handed to the digest.
    if (authenticating) registration.m_protocolFlags |= LtIpPktHeader::kSecureFlag;
    uint8_t datagram[kMaxDatagram];
    // Room for the digest is held back from the buffer. The digest goes right behind the packet
    // and is not counted in the packet's own size field.
    int length = registration.build(datagram, static_cast<int>(sizeof datagram) - LtMD5::kDigestSize);
    if (length > 0 && authenticating) {
        LtMD5::digest(secret, 16, datagram, length, datagram + length, true);
        length += LtMD5::kDigestSize;
    }
    // What reached the socket before this check is no answer to it.
    uint8_t stale[kMaxDatagram];
    // Drained before sending, so a quick answer is not thrown away. An empty datagram gives 0,
    // hence only a negative result ends the loop.
    while (::recv(_socket, stale, sizeof stale, MSG_DONTWAIT) >= 0) {
    }
    // A failed build or send is not reported to the caller; the thread still waits, and without an
    // answer the check ends as CHECK_NO_ANSWER.
    if (length > 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address);
        to.sin_port = htons(port);
        (void)::sendto(_socket, datagram, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
    }
    _checkThread = std::thread([this, address, port, timeoutMs] { awaitAnswer(address, port, timeoutMs); });
    return LT_NO_ERROR;
}

void LtIpLogicalChannel::awaitAnswer(uint32_t address, uint16_t port, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline on the steady clock: packets from other senders cannot prolong the wait,
    // nor can changes of the wall clock.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[kMaxDatagram];
    for (;;) {
        // Rounded down to whole milliseconds, so less than 1 ms left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd fds[2] = {{_socket, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // The wake descriptor is looked at before the socket, so a request to end wins over an
        // answer that arrives at the same time.
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;  // ended early: the status stays
        if ((fds[0].revents & POLLIN) == 0) continue;
        // Reads all queued datagrams until none is left, dropping those of other senders, then
        // goes back to poll with the time that remains.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(_socket, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                         &fromLength);
            if (n < 0) break;
            // Only the server itself answers: the same address and the same port.
            if (from.sin_family == AF_INET && ntohl(from.sin_addr.s_addr) == address && ntohs(from.sin_port) == port) {
                std::lock_guard<std::mutex> guard(_mutex);
                _checkStatus = CHECK_ANSWERED;
                return;
            }
        }
    }
    std::lock_guard<std::mutex> guard(_mutex);
    _checkStatus = CHECK_NO_ANSWER;
}

// When the network's script supplies a result for this address and port, the channel's own state
// is not consulted.
void LtIpLogicalChannel::getConfigServerCheckCompleteEx(int& status, uint32_t& address, uint16_t& port) const {
    if (lonstack::impl::Network::instance().scriptedConfigServerCheck(_address, static_cast<uint16_t>(_port), status,
                                                                      address, port))
        return;
    std::lock_guard<std::mutex> guard(_mutex);
    status = _checkStarted ? _checkStatus : CHECK_RUNNING;
    address = _checkStarted ? _checkAddress : 0;
    port = _checkStarted ? _checkPort : 0;
}
