#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include "ZOV_driver/support/CAsyncSocket.h"
#include "ZOV_driver/cfgsrv/CChannelIpLink.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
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

// The protocol engine of one served channel and its listener thread: parses every received
// datagram, keeps the router model current, answers requests, builds and sends the server's
// own packets, runs the commands the framework queues, retries unanswered requests and
// verifies routers before they show "normal". The thread holds the channel lock for each pass.
class CChannelListener {
public:
    static constexpr int kBufferSize = 10240;
    static constexpr int kMaxDatagram = 548;
    static constexpr int kRuntSize = 20;
    static constexpr int32_t kWaitMs = 250;
    static constexpr int32_t kReceivePhaseMs = 62;
    static constexpr int32_t kCheckIntervalMs = 250;
    static constexpr uint64_t kVerifyDelayMs = 500;

    // Command codes of QueueCommand.
    enum ECommand : int32_t {
        eCmdCommission = 1,
        eCmdNotify = 2,
        eCmdEmptyMembers = 3,
        eCmdTimeSyncSweep = 4,
        eCmdTimeSyncDevice = 5,
        eCmdDiagnose = 6,
        eCmdUpdatePerfsChan = 7,
        eCmdUpdatePerfsDev = 8,
        eCmdStats = 9,
        eCmdStatsClear = 10,
        eCmdEchConfig = 11,
        eCmdChanRouting = 12,
        eCmdDevConfigure = 13,
        eCmdDevInfo = 14,
        eCmdRecover = 15,
        eCmdDiagSweep = 16,
        eCmdWebOn = 17,
        eCmdWebOff = 18,
        eCmdReboot = 19,
        eCmdEchVersion = 20,
        eCmdEchMode = 21,
        eCmdDelete = 22,
    };

    // Loop figures of the receive phases (ms, datagrams, backlog).
    struct LoopStatistics {
        int32_t avgTime = 0, maxTime = 0;
        int32_t avgCount = 0, maxCount = 0;
        int32_t avgBacklog = 0, maxBacklog = 0;
    };

    CChannelListener();
    // Stops and joins the thread, then closes the socket.
    virtual ~CChannelListener();
    CChannelListener(const CChannelListener&) = delete;
    CChannelListener& operator=(const CChannelListener&) = delete;

    // Binds the socket to the channel's address and the listener's port (0 with a dynamic
    // port) and starts the thread. The channel is not owned and must outlive the listener.
    // False, without thread, when the socket cannot be had; also for a second set-up.
    [[nodiscard]] bool SetupListener(CLtipChannel* channel);
    // Puts the command for the router (null: none) into the slot and wakes the thread, true;
    // or queues it behind the slot, false. Takes the channel lock (callers may hold it).
    bool QueueCommand(int32_t command, CLtipDev* dev);
    // Executes the command in the slot and empties it (listener thread).
    void DoUICommand();
    // One transaction check over all routers.
    void DoTransCheck();
    // Commission (notify) the router, or every router for null.
    void DoUICommission(CLtipDev* dev);
    // Notifies the router, or every router for null, after rebuilding the membership packet.
    void DoNotifyCmps(CLtipDev* dev);
    void DoNotifyOne(CLtipDev* dev, bool longRetry);
    void ResendModeToAll();
    void RecoverChannel(CLtipDev* dev);
    void StartDiag(CLtipDev* dev);
    void ReportDiagRefused(CLtipDev* dev);
    void DiagSweep(bool timeSync);
    void StartTimeSyncSweep();
    bool HasDevices();
    bool isRunning() const { return m_thread.joinable() && m_bThreadAlive.load(); }
    int32_t threadResult() const { return m_iThreadResult.load(); }
    // A copy taken under the channel lock.
    LoopStatistics loopStatistics();
    // The commands waiting behind the slot, and the slot (under the channel lock).
    size_t queuedCommands();
    int32_t commandInSlot();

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

    std::atomic<int32_t> m_bStop{0};
    CChannelIpLink m_link;
    CServerSocket m_socket;
    LoopStatistics m_stats;
    int32_t m_iDiagIndex = 0;
    CLtipChannel* m_pChannel = nullptr;
    CLtipDev* m_pTargetDev = nullptr;
    CLtipChannel* m_pOrphanChannel = nullptr;
    uint16_t m_wPort = 0;
    LtIpSegmentor m_rxSegmentor;
    LtIpSegmentor m_txSegmentor;
    int32_t m_iTimeSyncIndex = -1;
    int32_t m_iCommand = 0;
    int32_t m_bTransPending = 0;
    int32_t m_iOwnRequestCounter = 0;
    uint8_t m_bScan = 0;
    tesk::base::MessageQueue* m_pDriverQueue = nullptr;
    // The resend waits of the routers' transactions in percent; set by the owner before
    // SetupListener.
    uint32_t m_iRetryPercent = 100;
    std::list<CLtipDev*> m_verifyList;
    std::list<std::pair<int32_t, CLtipDev*>> m_commands;

private:
    void TheListenThread();
    // One pass of the loop after the wait (the thread holds the channel lock).
    void pass(uint8_t* receiveBuffer, uint8_t* replyBuffer, uint32_t& lastCheck);
    void verifyStep();
    void channelDeadlines();
    void receivePhase(uint8_t* receiveBuffer, uint8_t* replyBuffer);
    void DoUIDisablecheck();
    void DoWebCtrl(CLtipDev* dev, bool on);
    void DoUIChanUpdate();
    // Whether the router is still one of the channel's (a queued or listed pointer may
    // outlive its router).
    bool known(const CLtipDev* dev) const;
    void cancelDiagnosis(CLtipDev* dev);
    void resend(CLtipDev* dev);

    void post(const UpdateMsg& msg);
    void flushPosts();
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
    std::thread m_thread;
    std::atomic<std::thread::id> m_listenerThreadId{};
    std::vector<UpdateMsg> m_outbox;  // listener thread only
    std::atomic<bool> m_bThreadAlive{false};
    std::atomic<int32_t> m_iThreadResult{0};
    static std::atomic<bool> s_packetLog;
    static std::atomic<bool> s_log;
};

}  // namespace tesk::lon_ltip_config_server
