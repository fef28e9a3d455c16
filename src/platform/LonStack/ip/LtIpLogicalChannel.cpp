#include "platform/LonStack/ip/LtIpLogicalChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/LonStack/impl/Network.h"
#include "platform/LonStack/ip/CIpLink.h"

LtIpLogicalChannel::LtIpLogicalChannel(int index, uint32_t ipAddress, int port, LtLogicalChannel* lonTalkChannel,
                                       LtLreServer* lre, int flags, const char* name)
    : LtLogicalChannel(name, lre), _index(index), _address(ipAddress), _port(port), _lonTalk(lonTalkChannel),
      _flags(flags) {
    (void)_flags;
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
        const int error = errno;
        ::close(_socket);
        _socket = -1;
        setStartError(error == EADDRINUSE ? LT_PORT_CONFLICT : LT_LINK_FAILURE);
        return;
    }
    setLink(std::make_unique<CIpLink>());
    setBus(lonstack::impl::Network::instance().ipSegment());
    setXcvrId(154);  // IP-852
    setStartError(LT_NO_ERROR);
}

LtIpLogicalChannel::~LtIpLogicalChannel() {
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

LtErrorType LtIpLogicalChannel::startConfigServerCheckEx(uint32_t address, uint16_t port) {
    if (getStartError() != LT_NO_ERROR) return LT_NOT_OPEN;
    std::lock_guard<std::mutex> guard(_mutex);
    if (address == 0 && port == 0) {
        address = _serverAddress;
        port = _serverPort;
    }
    if (address == 0 || port == 0) {
        _checkStarted = false;
        return LT_NOT_CONFIGURED;
    }
    _checkStarted = true;
    _checkAddress = address;
    _checkPort = port;
    return LT_NO_ERROR;
}

void LtIpLogicalChannel::getConfigServerCheckCompleteEx(int& status, uint32_t& address, uint16_t& port) const {
    std::lock_guard<std::mutex> guard(_mutex);
    status = 0;
    address = _checkStarted ? _checkAddress : 0;
    port = _checkStarted ? _checkPort : 0;
}
