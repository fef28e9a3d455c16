#pragma once
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/LonStack/LtLogicalChannel.h"
#include "platform/LonStack/LtTypes.h"

// A logical channel on an IP-852 channel: claims its UDP address and port and carries the
// channel's authentication (MD5 secret) and its configuration-server check. Its link is a
// CIpLink; once started, its applications reach each other on the in-process IP-852 segment
// (LtSimNetwork::IP852_INTERFACE), transceiver id 154. Start errors: LT_INVALID_PARAMETER (address 0 or port outside 1..65535),
// LT_PORT_CONFLICT (the port is held), LT_LINK_FAILURE (the address is not local or the
// socket cannot be had). Safe to use from any thread.
class LtIpLogicalChannel : public LtLogicalChannel {
public:
    // index: the application index; address host order. The LonTalk channel and the flags are
    // carried, not interpreted.
    LtIpLogicalChannel(int index, uint32_t ipAddress, int port, LtLogicalChannel* lonTalkChannel, LtLreServer* lre,
                       int flags, const char* name);
    ~LtIpLogicalChannel() override;

    int getIndex() const { return _index; }
    uint32_t getIpAddress() const { return _address; }
    int getPort() const { return _port; }
    LtLogicalChannel* getLonTalkChannel() const { return _lonTalk; }

    // The LonTalk link that a router's IP half forwards to (not owned).
    void setMasterLonLink(LtLink* link);
    LtLink* getMasterLonLink() const;

    // The 16-byte MD5 secret (copied in and out) and whether packets carry digests.
    void getAuthenticSecret(uint8_t* secret) const;
    void setAuthenticSecret(const uint8_t* secret);
    bool getIsAuthenticating() const;
    void setAuthentication(bool on);

    // The configuration server this channel's node reports to (host order; 0, 0: none).
    void setConfigServer(uint32_t address, uint16_t port);
    void getConfigServer(uint32_t& address, uint16_t& port) const;
    // How long a check waits for the server's answer (ms, at least 1; 5000 at first).
    void setConfigServerCheckTimeout(int ms);
    // Starts a check of the configuration server (address and port 0: the configured one):
    // the node's registration (packet type 3, with a digest while the channel authenticates)
    // goes from the channel's socket to the server, and a thread of the check waits for any
    // packet from exactly that address and port. A check still running is ended first.
    // LT_NOT_OPEN on a channel that did not start, LT_NOT_CONFIGURED without a server.
    LtErrorType startConfigServerCheckEx(uint32_t address, uint16_t port);
    // The state of the last check and the server it checks: status 0 while it waits, 1 when
    // the server answered within the time-out, 3 when it did not; 0, 0, 0 when none was
    // started. (Other statuses come only from a test's script, LtSimNetwork.)
    void getConfigServerCheckCompleteEx(int& status, uint32_t& address, uint16_t& port) const;

    // The check's status values.
    enum CheckStatus : int { CHECK_RUNNING = 0, CHECK_ANSWERED = 1, CHECK_NO_ANSWER = 3 };

private:
    // Ends a running check's wait (its status stays as it is) and joins its thread.
    void endCheck();
    void awaitAnswer(uint32_t address, uint16_t port, int timeoutMs);

    int _index;
    uint32_t _address;
    int _port;
    LtLogicalChannel* _lonTalk;
    int _flags;
    int _socket = -1;
    mutable std::mutex _mutex;
    LtLink* _masterLink = nullptr;
    uint8_t _secret[16] = {};
    bool _authenticating = false;
    uint32_t _serverAddress = 0;
    uint16_t _serverPort = 0;
    bool _checkStarted = false;
    uint32_t _checkAddress = 0;
    uint16_t _checkPort = 0;
    int _checkStatus = CHECK_RUNNING;
    int _checkTimeoutMs = 5000;
    // Wakes the check's thread when the check ends early.
    int _wakeFd = -1;
    // Held while a check is started or ended (before _mutex): one thread joins the check's.
    std::mutex _checkControl;
    std::thread _checkThread;
};
