#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "ZOV_driver/support/CCriticalSection.h"
#include "ZOV_driver/cfgsrv/CLtipNode.h"
#include "ZOV_driver/cfgsrv/CSPerfCfg.h"
#include "ZOV_driver/support/CTime.h"
#include "ZOV_driver/cfgsrv/LtipDeviceList.h"
#include "ZOV_driver/cfgsrv/NtpIpAddrsEx.h"

class LtIpPktHeader;

namespace tesk::lon_ltip_config_server {

class CChannelListener;
class CLtipConfigServer;
class CLtipDev;
class CLtipNATDevice;

// One served LonTalk/IP channel: its routers, NAT devices, settings and the membership
// packet it keeps ready. Owns its configuration-server entry, NAT devices and packets; the
// device list owns the routers.
class CLtipChannel : public CLtipNode {
public:
    static constexpr int32_t kSchema = 26;

    // Creates the channel's listener (not yet set up: no socket, no thread).
    CLtipChannel();
    // Deletes the listener first (its thread ends before the model goes), then the
    // configuration-server entry, NAT devices, routers and packets.
    ~CLtipChannel() override;

    // One whole pass of the listener against the framework side.
    void Lock() { m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }

    // Rebuilds the membership packet when the routers changed.
    void BuildMembersPacket();
    void ClearMembersPacket();

    CLtipDev* FindDevByIPAddrAndPort(uint32_t address, uint16_t port);
    CLtipDev* FindDevByIPAddrAndPortViaNat(uint32_t address, uint16_t port, CLtipNATDevice* nat);
    CLtipDev* FindDevBySeenPort(uint32_t address, uint16_t port);
    CLtipDev* FindDevByIPAddr(uint32_t address, bool skipDisabled, bool serverNat);
    CLtipDev* FindDevByName(const char* name, const CLtipDev* excluded);
    CLtipDev* FindDevById(int32_t deviceId);
    // Null for the empty Neuron ID; routers with the empty Neuron ID never match.
    CLtipDev* FindDevByUniqueId(const uint8_t neuronId[6]);
    CLtipNATDevice* FindNatDev(uint32_t address, const char* name, const CLtipNATDevice* excluded);
    CString MakeUniqueName(const char* name);
    uint32_t GetConfigServerNatAddress() const;
    CLtipNATDevice* GetConfigServerNatDev() const;
    // The time servers of the channel, or of the given one.
    const NtpIpAddrsEx& GetNtpInfo(CLtipChannel* channel = nullptr);
    // Local address, NAT address, port and extension flag of the packets the channel sends.
    void FillHeader(LtIpPktHeader& header) const;
    bool IsExtendedNatMode() const { return !m_bCompatibleMode && !m_bStandardMode; }
    // Removes the router from both lists (deleting it with the flag); returns 1.
    int RemoveDev(CLtipDev* dev, bool deleteIt = true);
    // 1 when the port cannot be had on the address (another socket holds it), else 0.
    int DoCheck1stLevelFullAddr(uint32_t address, uint16_t port, const char* name, CLtipChannel* channel, int flag);
    int DoCheck2ndLevelFullAddr(uint32_t address, uint16_t port, const char* name, CLtipNATDevice* nat, int flag);
    void Serialize(CArchive& ar) override;

    int32_t m_iRequestCounter = 500;
    int32_t m_iMaxTimeOffset = INT32_MIN;
    int32_t m_iMinTimeOffset = INT32_MAX;
    int32_t m_iRegistrations = 0;
    int32_t m_iMembershipSent = 0;
    int32_t m_iRoutingReceived = 0;
    int32_t m_iLastError = 0;  // 501 while out of time synchronisation
    // Owned; the owner of the channel may delete it and put a new one in its place.
    CChannelListener* m_pListener = nullptr;
    CCriticalSection m_lock;
    LtipDeviceList m_devices;
    LtipDeviceList m_notify;
    int32_t m_iMaxMembers = 256;
    CLtipConfigServer* m_pConfigServer = nullptr;
    std::list<CLtipNATDevice*> m_natDevices;
    CTime m_tStatsCleared;
    int32_t m_bStatsClearedValid = 0;
    uint32_t m_dwMembershipDateTime = 0;
    std::vector<uint8_t> m_membersPacket;
    std::vector<uint8_t> m_secondPacket;
    CString m_strDescription;
    uint16_t m_wPort = 0;
    int32_t m_bDynamicPort = 0;
    CSPerfCfg m_perf;
    uint32_t m_dwTick1 = 0;
    uint32_t m_dwTick3 = 0;
    uint32_t m_dwTick2 = 0;
    int32_t m_bOwnTimeServers = 0;
    NtpIpAddrsEx m_ntp;
    int32_t m_bAuthentication = 0;
    uint8_t m_authKey[16] = {};
    int32_t m_iChannelTimeout = 0;  // ms, at most 1500
    int32_t m_bCompatibleMode = 0;
    int32_t m_iReserved = 0;
    int32_t m_bStandardMode = 0;
    int32_t m_bChanged = 0;
    int32_t m_iChannelId = 0;

private:
    void serializeRouters(CArchive& ar, CLtipNATDevice* nat);
};

}  // namespace tesk::lon_ltip_config_server
