#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ZOV_driver/cfgsrv/CDevTrans.h"
#include "ZOV_driver/cfgsrv/CLtipNode.h"
#include "ZOV_driver/cfgsrv/CSPerfCfg.h"
#include "ZOV_driver/support/CTime.h"
#include "ZOV_driver/cfgsrv/FailHandler.h"
#include "ZOV_driver/cfgsrv/NtpIpAddrsEx.h"
#include "ZOV_driver/cfgsrv/Status.h"

namespace tesk::lon_ltip_config_server {

class CLtipChannel;
class CLtipNATDevice;

// One LonTalk/IP router (or IP-852 device) of a channel.
class CLtipDev : public CLtipNode {
public:
    // Status bits of GetStatus.
    enum : int32_t {
        STATUS_NORMAL = 1,
        STATUS_UNREGISTERED = 2,
        STATUS_TIMEOUT = 4,
        STATUS_OUT = 8,
        STATUS_ERROR = 16,
        STATUS_DISABLED = 32,
        STATUS_MAINTENANCE = 64,
    };
    // Last-error codes.
    enum : int32_t { ERR_TIMEOUT = 500, ERR_OUT_OF_SERVICE = 391, ERR_MAINTENANCE = 375, ERR_NOT_RESPONDING = 502 };
    static constexpr int kTimeZoneRuleBytes = 44;

    // Copies the channel's performance settings and time servers (without a channel: the
    // plug-in's default time servers).
    explicit CLtipDev(CLtipChannel* channel = nullptr);
    ~CLtipDev() override = default;

    // The NAT device's address when behind one, else its own.
    uint32_t GetIpAddress() const;
    // The NAT device's address when behind one other than the server's, else its own.
    uint32_t GetIpAddressForServer() const;
    // Its own address when both sit behind the same NAT device (and other is not this).
    uint32_t GetIpAddressSeenFrom(const CLtipDev* other) const;
    // Where this router reaches the configuration server.
    uint32_t GetConfigServerAddress() const;
    bool IsRegistered(const CLtipNATDevice* nat = nullptr) const;
    std::string GetDescription() const;
    // Sets the disabled and incompatible flags of a router that needs the compatible mode
    // in a channel that is not in it.
    int32_t GetStatus();
    // Frees the stored packets and forgets what the router was told.
    void Reset();
    // The time servers to configure: its own, else the channel's, else the default record.
    const NtpIpAddrsEx& GetNtpInfo(CLtipChannel* channel = nullptr, CLtipDev* dev = nullptr);
    // Starts a transaction awaiting `answerType`; timeout = 8 x the listener's base interval.
    void StartTransaction(uint8_t answerType, int32_t requestId, int32_t authMode, int32_t baseInterval);
    void EndTransaction();
    void Serialize(CArchive& ar) override;

    CLtipChannel* m_pChannel = nullptr;
    int32_t m_bInService = 0;
    int32_t m_bRecovery = 0;
    int32_t m_iLastError = 0;
    int32_t m_bTransPending = 0;
    int32_t m_iTransTimeout = 0;
    uint32_t m_dwRoutingReqResend = 0;
    CDevTrans m_trans;
    std::vector<uint8_t> m_scratch;
    CSPerfCfg m_reportedPerf;
    // Protocol counters and states.
    int32_t m_iStaleCfgCount = 0;
    int32_t m_iStaleRoutingCount = 0;
    int32_t m_iDiagState = 0;
    int32_t m_nDiagIndex = 0;
    int32_t m_iRequestCounter = 0;
    int32_t m_iRoutingReqCountdown = 0;
    int32_t m_iModeFailCount = 0;
    int32_t m_iReserved = 0;
    CLtipNATDevice* m_pNatDev = nullptr;
    int32_t m_bDisabled = 0;
    int32_t m_bDozavavDevice = 1;
    CTime m_tRegistration;
    CTime m_tLastContact;
    uint32_t m_dwMembershipDateTime = 0;
    uint32_t m_dwConfigDateTime = 0;
    uint8_t m_timeZoneRules[kTimeZoneRuleBytes] = {};
    CString m_strTimeZone;
    int32_t m_bOwnTimeServers = 0;
    NtpIpAddrsEx m_ntp;
    uint16_t m_wPort = 0;
    uint16_t m_wSeenPort = 0;
    int64_t m_seenPortExpiry = 0;  // seconds
    std::vector<uint8_t> m_regPacket;
    std::vector<uint8_t> m_routingPacket;
    int32_t m_iRouterType = 0;
    int32_t m_iRoutingSent = 0;
    int32_t m_bOwnPerf = 0;
    CSPerfCfg m_perf;
    int32_t m_bPerfUpdatePending = 0;
    int32_t m_iDeviceType = 0;  // 0 unknown, 1 "i.LON", 2 "i.LON 1000", 3 "VNI", 4 stack, 5 foreign
    CString m_strProduct;
    int32_t m_bMembershipListed = 0;
    int32_t m_iSupportedVersion = 0;
    int32_t m_iCompatibility = 0;
    int32_t m_bConfigNeeded1 = 1;
    int32_t m_bConfigNeeded2 = 1;
    int32_t m_bIncompatibleAnswer = 0;
    uint64_t m_verifyDue = 0;
    VerifyRouterState m_verifyState = eVrsIdle;
    uint8_t m_neuronId[6] = {};
    Status m_status;
    int32_t m_iDeviceId = 0;  // of the mirrored framework device
    uint8_t m_bIncompatible = 0;
    uint8_t m_bCheckOnly = 0;
    uint32_t m_dwCfgServerAddress = 0;
    uint16_t m_wCfgServerPort = 0;
    int32_t m_iVersionMajor = 0;
    int32_t m_iVersionMinor = 0;
    int32_t m_iVersionBuild = 0;
    uint8_t m_bRoutingRequest = 0;
    FailHandler m_failHandler;
    uint8_t m_bOverwrite = 0;
    std::vector<uint8_t> m_statistics;  // the last statistics block (30 words, host order)
    int32_t m_bStatisticsForm = 0;
    int64_t m_deletionTime = 0;
};

}  // namespace tesk::lon_ltip_config_server
