#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

#include "ZOV_driver/CAsyncSocket.h"
#include "ZOV_driver/CChannelIpLink.h"
#include "platform/LonStack/ip/LtIpSegmentor.h"

class LtIpPktHeader;
class LtIpRequest;
class LtIpDevRegister;
class LtIpEchVersion;
class LtIpEchDeviceId;
class LtIpTimeSynch;

namespace tesk::base {
class MessageQueue;
}

namespace tesk::lon_ltip_config_server {

class CLtipChannel;
class CLtipDev;
class UpdateMsg;

// The protocol engine of one served channel: parses every received datagram, keeps the
// router model current, answers requests and builds and sends the server's own packets.
// Runs on the channel's listener thread, which holds the channel lock for each pass.
class CChannelListener {
public:
    static constexpr int kBufferSize = 10240;
    static constexpr int kMaxDatagram = 548;
    static constexpr int kRuntSize = 20;

    CChannelListener();
    virtual ~CChannelListener();
    CChannelListener(const CChannelListener&) = delete;
    CChannelListener& operator=(const CChannelListener&) = delete;

    // Handles one datagram of length bytes in packet (a buffer of kBufferSize bytes, since
    // reassembled segments are copied into it); reply is the thread's reply buffer.
    void ParseRxd(uint8_t* packet, const sockaddr_in* sender, uint8_t* reply, int length);

    // Sends packet[0..length) (authMode 1: always a digest, 2: when the channel
    // authenticates, else never; invert: the other digest variant). False on a socket error.
    bool SendPacket(const uint8_t* packet, int length, const sockaddr_in* to, const LtIpRequest* request,
                    int authMode, bool invert = false);
    bool SendResponse(uint8_t code, const sockaddr_in* to, uint16_t requestId);
    void SendDevConfigure(CLtipDev* dev, bool clear);
    void SendEmptyChanMembers(CLtipDev* dev);
    int SendCustomChannelMembership(CLtipDev* dev, const sockaddr_in* to, const LtIpRequest* request);
    void SendCustomChannelRouting(CLtipDev* routed, CLtipDev* requester, const sockaddr_in* to,
                                  const LtIpRequest* request);
    void SendEchMode(CLtipDev* dev, bool normalSending, bool requestMode);
    void SendUpdatePerfsDev(CLtipDev* dev, bool normalSending);
    void SendUpdatePerfsChan();
    void SendEchControl(CLtipDev* dev);

    void ReqChanMembers(CLtipDev* dev);
    void ReqDevConfigure(CLtipDev* dev);
    void ReqChanRouting(CLtipDev* asked, CLtipDev* wanted);
    void ReqDevStats(CLtipDev* dev, bool clear);
    void ReqEchConfig(CLtipDev* dev);
    void ReqEchVersion(CLtipDev* dev);
    void ReqEchMode(CLtipDev* dev);
    void ReqTsyncDev(CLtipDev* dev);
    void ReqDevInfo(CLtipDev* dev);
    void ReqDevID(CLtipDev* dev);

    void FillHeader(LtIpPktHeader& header) const;
    void InitRequest(LtIpRequest& request, uint8_t type, uint16_t requestId) const;

    // New buffers owned by the caller, or empty when the stored packet goes unchanged.
    bool CreateCustomChannelMembership(CLtipDev* dev, std::vector<uint8_t>& out);
    bool CreateCustomChannelRouting(CLtipDev* routed, CLtipDev* requester, std::vector<uint8_t>& out);

    void DecodeEchDevType(CLtipDev* dev, const LtIpEchVersion& version);
    void DoEchDevId(CLtipDev* dev, const LtIpEchDeviceId& id);
    void DoDevTsync(CLtipDev* dev, const LtIpTimeSynch& sync);
    bool CheckCSAddress(CLtipDev* dev, const LtIpDevRegister& reg);
    // Whether the registration differs from what this server would send; csDiffers tells
    // whether the configuration-server address is among the differences.
    bool CompareDevConfig(CLtipDev* dev, const LtIpDevRegister& reg, bool& csDiffers);
    bool ResolveNatSender(const LtIpPktHeader& header, const uint8_t* packet, int length, uint16_t& sourcePort,
                          CLtipDev*& dev, uint32_t sourceAddress);

    // The router's framework status from its state; posts it when it changed.
    void DoUIDevUpdate(CLtipDev* dev);
    // Next routing request of a running diagnosis; false when none is left.
    bool ReqNextChanRtng(CLtipDev* dev);
    void DoDevCfgDiag(CLtipDev* dev, const LtIpDevRegister& reg);
    void DoChmDiag(CLtipDev* dev, const uint8_t* packet, int length);
    void DoChanRoutingDiag(CLtipDev* dev, const uint8_t* packet, int length);
    // Base interval from the receive queue's fill level.
    int32_t LoadFactor() const;
    // Starts the router's transaction with a copy of the packet.
    void StartTransaction(CLtipDev* dev, const uint8_t* packet, int length, const sockaddr_in* to, uint8_t answerType,
                          int32_t requestId, int32_t authMode);
    // Ends the router's transaction when the packet answers it.
    bool MatchTransaction(CLtipDev* dev, uint8_t type, int32_t requestId);
    // Gives the segmentors their link and the channel's digest and header settings.
    void PrepareSegmentors();

    // Packet log (viewer) and engine log (dumps) switches of the service commands.
    static bool packetLogEnabled() { return s_packetLog.load(); }
    static void setPacketLog(bool on) { s_packetLog = on; }
    static bool logEnabled() { return s_log.load(); }
    static void setLog(bool on) { s_log = on; }

    CLtipChannel* m_pChannel = nullptr;
    CLtipChannel* m_pOrphanChannel = nullptr;
    uint16_t m_wPort = 0;
    tesk::base::MessageQueue* m_pDriverQueue = nullptr;
    uint8_t m_bScan = 0;
    LtIpSegmentor m_rxSegmentor;
    LtIpSegmentor m_txSegmentor;
    int32_t m_iOwnRequestCounter = 0;
    CServerSocket m_socket;
    CChannelIpLink m_link;
    int32_t m_iTimeSyncIndex = -1;
    int32_t m_bTransPending = 0;
    std::list<CLtipDev*> m_verifyList;

private:
    void post(const UpdateMsg& msg);
    void postForDev(int32_t kind, CLtipDev* dev);
    sockaddr_in destinationOf(const CLtipDev* dev) const;
    uint16_t nextRequestId(CLtipDev* dev);
    uint16_t nextOwnRequestId();
    uint16_t nextChannelRequestId();
    bool firstVariantStandard() const;
    // Sends once (normal) or the three ways of a router that may miss the mode.
    void sendVariants(const uint8_t* packet, int length, const sockaddr_in* to, bool normalSending);
    void buildAndSend(LtIpPktHeader& packet, CLtipDev* dev, int authMode);
    void handleRegistration(CLtipDev* dev, bool known, const uint8_t* packet, int length, const char* sender);
    void handleMembership(CLtipDev* dev, const uint8_t* packet, int length, const char* sender);
    void handleResponse(CLtipDev* dev, const uint8_t* packet, int length, const char* sender);
    void handleRouting(CLtipDev* dev, const uint8_t* packet, int length, const sockaddr_in* from, uint8_t* reply,
                       const char* sender);
    void handleMembersRequest(CLtipDev* dev, const uint8_t* packet, int length, const sockaddr_in* from,
                              const char* sender);
    void handleRoutingRequest(CLtipDev* dev, const LtIpPktHeader& header, const uint8_t* packet, int length,
                              const sockaddr_in* from, uint8_t* reply, const char* sender);
    void handleMode(CLtipDev* dev, const uint8_t* packet, int length, const char* sender, uint16_t port);
    void dump(const uint8_t* packet, int length) const;
    std::string timeZoneText(const CLtipDev* dev) const;

    int64_t m_burstSecond = 0;
    int32_t m_burstCount = 0;
    static std::atomic<bool> s_packetLog;
    static std::atomic<bool> s_log;
};

}  // namespace tesk::lon_ltip_config_server
