/*
 * Models one router: which address it has for whom, the status it shows, its pending request and
 * its saved record. The address methods all turn on whether the router and the other side sit
 * behind the same NAT device. StartTransaction and EndTransaction keep the pending flag in step
 * with the expected type in m_trans, and GetStatus reads that flag. The free functions at the top
 * store settings and packets, and the channel's record uses them too, so a change of their format
 * touches both records.
 */
#include "ZOV_driver/cfgsrv/CLtipDev.h"

#include <cstdio>
#include <cstring>

#include "ZOV_driver/support/CArchive.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipNATDevice.h"
#include "ZOV_driver/support/CsTrace.h"
#include "ZOV_driver/cfgsrv/SavedState.h"
#include "ZOV_driver/cfgsrv/Utilities.h"

namespace tesk::lon_ltip_config_server {

namespace {
// A stored packet claims its own length; nothing the engine keeps is larger.
constexpr uint32_t kMaxStoredPacket = 65535;
}  // namespace

// The leading zero fills a reserved slot that readPerf reads and drops; leaving it out would shift
// the fields behind it.
void writePerf(CArchive& ar, const CSPerfCfg& p) {
    ar << static_cast<int32_t>(0) << p.m_bAggregation << p.m_iAggregationTime << p.m_bBandwidthLimit
       << p.m_iBandwidth << p.m_bEscrow << p.m_iReserved << p.m_bTos << p.m_iTosBits << p.m_iEscrowTime;
}

// An empty block is stored as its length alone.
void writeBlock(CArchive& ar, const std::vector<uint8_t>& block) {
    ar << static_cast<int32_t>(block.size());
    if (!block.empty()) ar.Write(block.data(), static_cast<uint32_t>(block.size()));
}

void readPerf(CArchive& ar, CSPerfCfg& p) {
    int32_t reserved = 0;
    ar >> reserved >> p.m_bAggregation >> p.m_iAggregationTime >> p.m_bBandwidthLimit >> p.m_iBandwidth >>
        p.m_bEscrow >> p.m_iReserved >> p.m_bTos >> p.m_iTosBits >> p.m_iEscrowTime;
}

// Replaces the block only after the length has passed its checks, so a refused record leaves the
// old bytes in place. The length output is set even when the claim is then refused.
bool readBlock(CArchive& ar, std::vector<uint8_t>& block, int32_t& length) {
    int32_t n = 0;
    if (ar.Read(&n, sizeof n) != sizeof n) return false;
    length = n;
    // The sign is tested before the casts. A length of 70000 fails the fixed limit, and 100 with
    // 40 bytes left fails the last test, both before memory is taken.
    if (n < 0 || static_cast<uint32_t>(n) > kMaxStoredPacket || static_cast<uint32_t>(n) > ar.Remaining()) {
        ar.SetShort();
        return false;
    }
    std::vector<uint8_t> fresh(static_cast<size_t>(n));
    if (n > 0) ar.Read(fresh.data(), static_cast<uint32_t>(n));
    block.swap(fresh);
    return true;
}

// A new router starts from the performance and time server settings of its channel, or from the
// global time servers without one.
CLtipDev::CLtipDev(CLtipChannel* channel) : m_pChannel(channel) {
    CS_TRACE(0, "Enter (this: %p)\n", static_cast<void*>(this));
    if (channel) {
        m_perf = channel->m_perf;
        m_ntp = channel->m_ntp;
    } else {
        m_ntp = NtpIpAddrsEx::globalDefault();
    }
}

uint32_t CLtipDev::GetIpAddress() const { return m_pNatDev ? m_pNatDev->m_dwIpAddress : m_dwIpAddress; }

// A server behind the same NAT device reaches the router by its own address; from elsewhere the
// NAT address is needed.
uint32_t CLtipDev::GetIpAddressForServer() const {
    const CLtipNATDevice* serverNat = m_pChannel ? m_pChannel->GetConfigServerNatDev() : nullptr;
    return (m_pNatDev && m_pNatDev != serverNat) ? m_pNatDev->m_dwIpAddress : m_dwIpAddress;
}

// Two routers behind one NAT device see each other's own addresses. For a null or the same router
// the outside address is given.
uint32_t CLtipDev::GetIpAddressSeenFrom(const CLtipDev* other) const {
    if (other && other != this && m_pNatDev && m_pNatDev == other->m_pNatDev) return m_dwIpAddress;
    return GetIpAddress();
}

// The reverse direction: a router outside the server's NAT device gets that device's address, the
// others get the channel's own. Without a channel the result is 0.
uint32_t CLtipDev::GetConfigServerAddress() const {
    if (!m_pChannel) return 0;
    const CLtipNATDevice* serverNat = m_pChannel->GetConfigServerNatDev();
    if (serverNat && serverNat != m_pNatDev) return serverNat->m_dwIpAddress;
    return m_pChannel->m_dwIpAddress;
}

// The router needs an address of its own, and the NAT device in front of it needs one too. A
// device passed in takes the place of the router's own, so a planned move can be tested first.
bool CLtipDev::IsRegistered(const CLtipNATDevice* nat) const {
    if (m_dwIpAddress == 0) return false;
    if (nat) return nat->m_dwIpAddress != 0;
    if (m_pNatDev) return m_pNatDev->m_dwIpAddress != 0;
    return true;
}

std::string CLtipDev::GetDescription() const {
    char text[64];
    // The longest text has 21 characters, well within the buffer.
    snprintf(text, sizeof text, "%d.%d.%d.%d:%d", static_cast<int>(m_dwIpAddress >> 24),
             static_cast<int>((m_dwIpAddress >> 16) & 255), static_cast<int>((m_dwIpAddress >> 8) & 255),
             static_cast<int>(m_dwIpAddress & 255), static_cast<int>(m_wPort));
    if (m_strName.IsEmpty()) return text;
    return "\"" + m_strName.str() + "\" (" + text + ")";
}

// The first matching rule wins: disabled, then the last error, then service and registration. The
// call can also change the router, because the version check sets flags that stay set afterwards.
int32_t CLtipDev::GetStatus() {
    const bool compatible = m_pChannel && m_pChannel->m_bCompatibleMode;
    // A router that needs the compatible mode counts as disabled and incompatible elsewhere.
    if (m_iSupportedVersion == 1 && !compatible) {
        m_bDisabled = 1;
        m_bIncompatible = 1;
    }
    if (m_bDisabled) return STATUS_DISABLED;
    switch (m_iLastError) {
    case 0: break;
    case ERR_TIMEOUT: return STATUS_TIMEOUT;
    case ERR_OUT_OF_SERVICE: return STATUS_OUT;
    case ERR_MAINTENANCE: return STATUS_MAINTENANCE;
    default: return STATUS_ERROR;
    }
    if (!m_bTransPending) {
        if (m_bInService) return STATUS_NORMAL;
        if (m_dwIpAddress == 0) return STATUS_UNREGISTERED;
        if (!m_pNatDev) return STATUS_OUT;
        // An address of its own is not enough for a router whose NAT device has none.
        if (m_pNatDev->m_dwIpAddress == 0) return STATUS_UNREGISTERED;
    }
    return STATUS_OUT;
}

// Forgets what was learned from the router and asks for configuration again through the two flags
// at the end. Name, addresses, port and the disabled flag stay.
void CLtipDev::Reset() {
    m_regPacket.clear();
    m_routingPacket.clear();
    m_iRouterType = 0;
    m_dwMembershipDateTime = 0;
    m_dwConfigDateTime = 0;
    m_bInService = 0;
    m_bTransPending = 0;
    m_iLastError = 0;
    m_bMembershipListed = 0;
    m_iCompatibility = 0;
    m_bConfigNeeded1 = 1;
    m_bConfigNeeded2 = 1;
}

// The router's own servers come before the channel's, and those before the global ones. As in the
// channel, a failed refresh gives the shared empty record.
const NtpIpAddrsEx& CLtipDev::GetNtpInfo(CLtipChannel* channel, CLtipDev* dev) {
    CLtipDev* router = dev ? dev : this;
    CLtipChannel* chan = channel ? channel : router->m_pChannel;
    NtpIpAddrsEx* record = &NtpIpAddrsEx::globalDefault();
    if (router->m_bOwnTimeServers)
        record = &router->m_ntp;
    else if (chan && chan->m_bOwnTimeServers)
        record = &chan->m_ntp;
    return record->updateNtpServerList().status != 0 ? NtpIpAddrsEx::empty() : *record;
}

void CLtipDev::StartTransaction(uint8_t answerType, int32_t requestId, int32_t authMode, int32_t baseInterval) {
    // A base interval of 1500 gives 12000.
    m_iTransTimeout = 8 * baseInterval;
    m_trans.m_expectedType = answerType;
    m_trans.m_requestId = requestId;
    m_trans.m_authMode = authMode;
    // A request started while another is pending replaces the expected answer but leaves the wait
    // flag as the first one set it.
    if (!m_bTransPending) {
        m_bTransPending = 1;
        // Statistics and configuration answers do not change what the status shows.
        m_bWait = (answerType == 112 || answerType == 243) ? 0 : 1;
    }
}

// Only the expected type is cleared in m_trans; its payload and request id stay.
void CLtipDev::EndTransaction() {
    m_bTransPending = 0;
    m_iTransTimeout = 0;
    m_trans.m_expectedType = 0;
    m_bWait = 1;
}

// Both halves must list the same fields in the same order. A failed length check ends loading
// early, and the fields not yet reached keep their values.
void CLtipDev::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_iNodeKind << m_strName << m_dwIpAddress << m_bDozavavDevice << m_bDisabled << m_wPort
           << m_tRegistration << m_tLastContact << m_dwMembershipDateTime << m_dwConfigDateTime << m_strName2
           << m_iDeviceType << m_strProduct << m_iSupportedVersion << m_iCompatibility;
        ar.Write(m_timeZoneRules, sizeof m_timeZoneRules);
        ar << m_strTimeZone << m_bOwnTimeServers;
        m_ntp.writeList(ar);
        ar << m_ntp.m_strHostName1 << m_ntp.m_strHostName2 << m_bMembershipListed;
        writeBlock(ar, m_regPacket);
        // The router type stands between the length and the bytes, so writeBlock cannot be used
        // here and the loader repeats the checks of readBlock.
        ar << static_cast<int32_t>(m_routingPacket.size()) << m_iRouterType;
        if (!m_routingPacket.empty()) ar.Write(m_routingPacket.data(), static_cast<uint32_t>(m_routingPacket.size()));
        ar << m_bOwnPerf;
        writePerf(ar, m_perf);
        return;
    }
    ar >> m_iNodeKind >> m_strName >> m_dwIpAddress >> m_bDozavavDevice >> m_bDisabled >> m_wPort >>
        m_tRegistration >> m_tLastContact >> m_dwMembershipDateTime >> m_dwConfigDateTime >> m_strName2 >>
        m_iDeviceType >> m_strProduct >> m_iSupportedVersion >> m_iCompatibility;
    // A short read must not leave the rules half replaced.
    uint8_t rules[kTimeZoneRuleBytes];
    if (ar.Read(rules, sizeof rules) == sizeof rules) memcpy(m_timeZoneRules, rules, sizeof rules);
    ar >> m_strTimeZone >> m_bOwnTimeServers;
    m_ntp.readList(ar);
    ar >> m_ntp.m_strHostName1 >> m_ntp.m_strHostName2 >> m_bMembershipListed;
    int32_t length = 0;
    if (!readBlock(ar, m_regPacket, length)) return;
    int32_t routingLength = 0;
    if (ar.Read(&routingLength, sizeof routingLength) != sizeof routingLength) return;
    ar >> m_iRouterType;
    if (routingLength < 0 || static_cast<uint32_t>(routingLength) > kMaxStoredPacket ||
        static_cast<uint32_t>(routingLength) > ar.Remaining()) {
        ar.SetShort();
        return;
    }
    std::vector<uint8_t> routing(static_cast<size_t>(routingLength));
    if (routingLength > 0) ar.Read(routing.data(), static_cast<uint32_t>(routingLength));
    m_routingPacket.swap(routing);
    // Stored records may hold 3, which is turned into 12 here, so that code running after a full
    // load need not handle it.
    if (m_iRouterType == 3) m_iRouterType = 12;
    ar >> m_bOwnPerf;
    readPerf(ar, m_perf);
}

}  // namespace tesk::lon_ltip_config_server
