/*
 * Holds the routers and NAT devices of a channel, finds them by address, port, name or id, and
 * turns them into a membership packet and a saved record. A router behind a NAT device can stand
 * in the channel's list and in that device's list at once, so removal has to reach both. Walks
 * over a device list go by index until at() gives null. The membership date ties the kept packet
 * to the router list: BuildMembersPacket compares the two and moves the date forward on a change.
 * None of the methods here takes m_lock.
 */
#include "ZOV_driver/cfgsrv/CLtipChannel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ZOV_driver/support/CArchive.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipConfigServer.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CLtipNATDevice.h"
#include "ZOV_driver/support/CsTrace.h"
#include "ZOV_driver/cfgsrv/SavedState.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "platform/LonStack/ip/LtIpChanMembers.h"

namespace tesk::lon_ltip_config_server {

namespace {
// The smallest record a saved count can stand for; bounds counts by the bytes there.
constexpr uint32_t kMinRecordBytes = 4;

// Zero means that the router has no date yet, so 1 is sent in its place. The comparison and the
// building of the packet both go through here, otherwise an unchanged router would look changed on
// each pass.
uint32_t membershipStamp(const CLtipDev* dev) { return dev->m_dwMembershipDateTime == 0 ? 1 : dev->m_dwMembershipDateTime; }

// Decides membership for both the comparison and the new packet. If the two used different tests,
// the packet would be rebuilt each time.
bool qualifiesAsMember(const CLtipDev* dev) { return !dev->m_bDisabled && dev->IsRegistered(); }

bool expired(int64_t expiry) { return expiry <= CTime::GetCurrentTime().GetTime(); }
}  // namespace

CLtipChannel::CLtipChannel() : m_pListener(new CChannelListener()) {}

CLtipChannel::~CLtipChannel() {
    delete m_pListener;
    m_pListener = nullptr;
    delete m_pConfigServer;
    // The routers still listed belong to the channel; nobody else frees them.
    for (CLtipDev* dev : m_devices.snapshot()) delete dev;
    for (CLtipNATDevice* nat : m_natDevices) delete nat;
}

void CLtipChannel::ClearMembersPacket() { m_membersPacket.clear(); }

// Parses the kept packet and walks it side by side with the qualifying routers. It returns early
// only if the date, the number of entries and each entry's address, port and stamp agree in the
// same order, so a mere reordering also leads to a new packet. With no routers at all the packet
// is dropped and the date stays.
void CLtipChannel::BuildMembersPacket() {
    CS_TRACE(0, "Enter");
    if (m_devices.size() == 0) {
        ClearMembersPacket();
        return;
    }
    // Taken from the old packet before it is cleared, because outside compatible mode the new
    // packet carries this value on.
    uint32_t previousMbz = 0;
    if (!m_membersPacket.empty()) {
        LtIpChanMembers old;
        if (old.parse(m_membersPacket.data(), static_cast<int>(m_membersPacket.size()))) {
            previousMbz = old.m_mbz;
            if (old.m_dateTime == m_dwMembershipDateTime && !old.m_members.empty()) {
                size_t entry = 0;
                bool same = true;
                for (int i = 0;; ++i) {
                    CLtipDev* dev = m_devices.at(i);
                    if (!dev) break;
                    // Skipped routers do not advance the entry index, so both sides stay aligned.
                    if (!qualifiesAsMember(dev)) continue;
                    if (entry >= old.m_members.size()) {
                        same = false;
                        break;
                    }
                    const auto& m = old.m_members[entry++];
                    if (m.ipAddress != dev->GetIpAddress() || m.port != dev->m_wPort ||
                        m.dateTime != membershipStamp(dev)) {
                        same = false;
                        break;
                    }
                }
                // The count catches routers that have gone: with 3 old entries and 2 matching
                // routers left, entry ends at 2 and the packet is rebuilt.
                if (same && entry == old.m_members.size()) return;
            }
        }
    }
    CSReportDebug("Creating new Channel Membership packet for channel %s", m_strName.c_str());
    ClearMembersPacket();
    // If the clock gives 1000 and the last date was 1005, the new date becomes 1006.
    uint32_t stamp = LtIpPktHeader::getDateTime();
    // Never backwards, so routers always see a newer membership, even after a clock change.
    if (stamp <= m_dwMembershipDateTime) stamp = m_dwMembershipDateTime + 1;
    m_dwMembershipDateTime = stamp;

    LtIpChanMembers packet;
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_devices.at(i);
        if (!dev) break;
        if (!qualifiesAsMember(dev)) continue;
        packet.m_members.push_back({dev->GetIpAddress(), dev->m_wPort, membershipStamp(dev)});
        dev->m_bMembershipListed = 1;
    }
    packet.m_dateTime = stamp;
    packet.m_sendListDateTime = stamp;
    packet.m_mbz = m_bCompatibleMode ? stamp : previousMbz;
    FillHeader(packet);
    std::vector<uint8_t> buffer(static_cast<size_t>(packet.size()));
    // The buffer is taken over only after a successful build. On failure the kept packet stays
    // empty, so the next call finds nothing to compare and tries again.
    if (packet.build(buffer.data(), static_cast<int>(buffer.size())) > 0) m_membersPacket.swap(buffer);
}

CLtipDev* CLtipChannel::FindDevByIPAddrAndPort(uint32_t address, uint16_t port) {
    CS_TRACE(0, "Number of router: %i", m_devices.size());
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_devices.at(i);
        if (!dev) return nullptr;
        if (dev->GetIpAddress() == address && dev->m_wPort == port) return dev;
    }
}

// Looks first for the address seen from outside, then for the router's own address among those
// behind the given NAT device. The second step is needed because GetIpAddress hides the own
// address of a router behind NAT.
CLtipDev* CLtipChannel::FindDevByIPAddrAndPortViaNat(uint32_t address, uint16_t port, CLtipNATDevice* nat) {
    if (CLtipDev* dev = FindDevByIPAddrAndPort(address, port)) return dev;
    if (!nat) return nullptr;
    for (int i = 0;; ++i) {
        CLtipDev* dev = nat->m_devices.at(i);
        if (!dev) return nullptr;
        if (dev->m_dwIpAddress == address && dev->m_wPort == port) return dev;
    }
}

CLtipDev* CLtipChannel::FindDevBySeenPort(uint32_t address, uint16_t port) {
    // The first NAT device with this address settles the result, even if it knows no router for
    // the port.
    for (CLtipNATDevice* nat : m_natDevices)
        if (nat->m_dwIpAddress == address) return nat->FindDevBySeenPort(port);
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_devices.at(i);
        if (!dev) return nullptr;
        if (dev->m_wSeenPort == port && !expired(dev->m_seenPortExpiry)) return dev;
    }
}

// Finds a router by address alone, so it has to deal with several routers sharing one. Direct
// routers are compared by their own address. A NAT address stands for a router only if that is the
// sole one behind the device or, with skipDisabled, the sole enabled one: of three routers with
// two disabled, the third is found.
CLtipDev* CLtipChannel::FindDevByIPAddr(uint32_t address, bool skipDisabled, bool serverNat) {
    const CLtipNATDevice* serverNatDev = GetConfigServerNatDev();
    CLtipDev* candidate = nullptr;
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_devices.at(i);
        if (!dev) break;
        const bool passes = !(skipDisabled && dev->m_bDisabled);
        // With serverNat set, routers behind the same NAT device as the configuration server count
        // as direct and are compared by their own address.
        const bool direct = !dev->m_pNatDev || (serverNat && dev->m_pNatDev == serverNatDev);
        if (direct) {
            if (dev->m_dwIpAddress != address || !passes) continue;
            if (candidate) return nullptr;  // the address is ambiguous
            candidate = dev;
            // Outside extended NAT mode the first match wins, so the check for a second one above
            // matters in that mode only.
            if (!IsExtendedNatMode()) return candidate;
        } else if (dev->m_pNatDev->m_dwIpAddress == address && passes) {
            if (dev->m_pNatDev->m_devices.size() == 1) return dev;
            if (!skipDisabled) return candidate;
            if (dev->m_pNatDev->CountEnabled() == 1) return dev;
            return candidate;
        }
    }
    return candidate;
}

// A null name finds nothing. The excluded router is passed over, so a router can be checked for a
// name clash without finding itself.
CLtipDev* CLtipChannel::FindDevByName(const char* name, const CLtipDev* excluded) {
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_devices.at(i);
        if (!dev) return nullptr;
        if (dev != excluded && name && strcmp(dev->m_strName.c_str(), name) == 0) return dev;
    }
}

CLtipDev* CLtipChannel::FindDevById(int32_t deviceId) {
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_devices.at(i);
        if (!dev) return nullptr;
        if (dev->m_iDeviceId == deviceId) return dev;
    }
}

CLtipDev* CLtipChannel::FindDevByUniqueId(const uint8_t neuronId[6]) {
    static const uint8_t kEmpty[6] = {};
    if (!neuronId || memcmp(neuronId, kEmpty, 6) == 0) return nullptr;
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_devices.at(i);
        if (!dev) return nullptr;
        if (memcmp(dev->m_neuronId, kEmpty, 6) != 0 && memcmp(dev->m_neuronId, neuronId, 6) == 0) return dev;
    }
}

// A non-empty name decides alone and the address is then ignored; the address counts only without
// a name.
CLtipNATDevice* CLtipChannel::FindNatDev(uint32_t address, const char* name, const CLtipNATDevice* excluded) {
    const bool byName = name && *name;
    for (CLtipNATDevice* nat : m_natDevices) {
        if (nat == excluded) continue;
        if (byName ? strcmp(nat->m_strName2.c_str(), name) == 0 : nat->m_dwIpAddress == address) return nat;
    }
    return nullptr;
}

// Tries the plain name, then numbered ones: if "A" and "A(1)" are taken, the result is "A(2)". The
// name is not reserved, so a second call before the router is listed gives the same one.
CString CLtipChannel::MakeUniqueName(const char* name) {
    if (!FindDevByName(name, nullptr)) return CString(name);
    CString candidate;
    for (int n = 1;; ++n) {
        candidate.Format("%s(%d)", name ? name : "", n);
        if (!FindDevByName(candidate.c_str(), nullptr)) return candidate;
    }
}

CLtipNATDevice* CLtipChannel::GetConfigServerNatDev() const { return m_pConfigServer ? m_pConfigServer->m_pNatDev : nullptr; }

uint32_t CLtipChannel::GetConfigServerNatAddress() const {
    const CLtipNATDevice* nat = GetConfigServerNatDev();
    return nat ? nat->m_dwIpAddress : 0;
}

// Refreshes the chosen record first and hands out the shared empty record if that reports a
// non-zero status. The result is a reference into the channel or a shared record, so it must not
// outlive the channel.
const NtpIpAddrsEx& CLtipChannel::GetNtpInfo(CLtipChannel* channel) {
    CLtipChannel* chan = channel ? channel : this;
    NtpIpAddrsEx* record = chan->m_bOwnTimeServers ? &chan->m_ntp : &NtpIpAddrsEx::globalDefault();
    return record->updateNtpServerList().status != 0 ? NtpIpAddrsEx::empty() : *record;
}

// The NAT address is 0 when the configuration server has no entry or is not behind a NAT device.
void CLtipChannel::FillHeader(LtIpPktHeader& header) const {
    header.m_extLocalIp = m_dwIpAddress;
    header.m_extNatIp = GetConfigServerNatAddress();
    header.m_extPort = m_wPort;
    header.m_bExtHdr = IsExtendedNatMode();
}

// Tries both lists before anything else, since a router may be in one or both. The pointer is
// followed and deleted only if a list held it, so a call with an unlisted pointer merely sets the
// changed flag. With deleteIt false the router also leaves its NAT device's list, and the caller
// has to free it.
int CLtipChannel::RemoveDev(CLtipDev* dev, bool deleteIt) {
    const bool listed = m_devices.remove(dev);
    const bool notified = m_notify.remove(dev);
    // A router deleted here must not stay behind its NAT device as a dangling entry.
    if ((listed || notified) && dev->m_pNatDev) dev->m_pNatDev->m_devices.remove(dev);
    m_bChanged = 1;
    if (deleteIt && (listed || notified)) {
        CS_TRACE(0, "Delete CLtipDev %p\n", static_cast<void*>(dev));
        dev->m_deletionTime = monotonicMicros();
        delete dev;
    }
    return 1;
}

// Finds out by binding a UDP socket for a moment and closing it again. If no socket can be made,
// the port is reported as not taken.
int CLtipChannel::DoCheck1stLevelFullAddr(uint32_t address, uint16_t port, const char* name, CLtipChannel* channel,
                                          int flag) {
    (void)channel, (void)flag;
    if ((!name || !*name) && address == 0) return 0;
    // Taken: another socket of this host holds the address and port already.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_addr.s_addr = htonl(address);
    probe.sin_port = htons(port);
    // Only EADDRINUSE counts as taken; other failures, such as an address this host does not have,
    // give 0. The error is read here because close may change it.
    const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken ? 1 : 0;
}

int CLtipChannel::DoCheck2ndLevelFullAddr(uint32_t address, uint16_t port, const char* name, CLtipNATDevice* nat,
                                          int flag) {
    (void)port, (void)nat, (void)flag;
    if ((!name || !*name) && address == 0) return 0;
    CS_TRACE(0, " **** TBD ****");
    return 0;
}

// The count goes first, because the loader reads it to know how many records follow. Routers
// behind a NAT device are left out of the channel's own list here, or they would be stored as
// direct ones.
void CLtipChannel::serializeRouters(CArchive& ar, CLtipNATDevice* nat) {
    // The routers stored here: those of the NAT device, or the channel's direct ones.
    std::vector<CLtipDev*> routers;
    if (nat) {
        routers = nat->m_devices.snapshot();
    } else {
        for (CLtipDev* dev : m_devices.snapshot())
            if (!dev->m_pNatDev) routers.push_back(dev);
    }
    ar << static_cast<int32_t>(routers.size());
    for (CLtipDev* dev : routers) dev->Serialize(ar);
}

// The record has no field names, so the loading half must read the same fields in the same order
// and width as the storing half writes them. Loading appends to the NAT and router lists without
// emptying them first.
void CLtipChannel::Serialize(CArchive& ar) {
    CS_TRACE(0, "Enter");
    ar.SetSchema(kSchema);
    if (ar.IsStoring()) {
        ar << m_iNodeKind << m_strName << m_strDescription << m_dwIpAddress << m_wPort << m_bDynamicPort << m_dwTick3
           << m_iChannelTimeout << m_bOwnTimeServers;
        m_ntp.writeList(ar);
        ar << m_ntp.m_strHostName1 << m_ntp.m_strHostName2 << m_bAuthentication;
        ar.Write(m_authKey, sizeof m_authKey);
        ar << m_dwTick1 << m_bCompatibleMode << m_bStandardMode << m_dwTick2 << m_strName2 << m_iReserved
           << m_dwMembershipDateTime;
        writeBlock(ar, m_membersPacket);
        writeBlock(ar, m_secondPacket);
        writePerf(ar, m_perf);
        // A server entry behind a NAT device is not stored here, and the flag 0 tells the loader
        // that no record follows.
        const bool ownEntry = m_pConfigServer && !m_pConfigServer->m_pNatDev;
        ar << static_cast<int32_t>(ownEntry ? 1 : 0);
        if (ownEntry) m_pConfigServer->Serialize(ar);
        ar << static_cast<int32_t>(m_natDevices.size());
        for (CLtipNATDevice* nat : m_natDevices) nat->Serialize(ar);
        serializeRouters(ar, nullptr);
        CS_TRACE(0, "Leave");
        return;
    }

    ar >> m_iNodeKind >> m_strName >> m_strDescription >> m_dwIpAddress >> m_wPort >> m_bDynamicPort >> m_dwTick3 >>
        m_iChannelTimeout >> m_bOwnTimeServers;
    m_ntp.readList(ar);
    ar >> m_ntp.m_strHostName1 >> m_ntp.m_strHostName2 >> m_bAuthentication;
    // Read into a local buffer so that a short record leaves the present key whole instead of half
    // replaced.
    uint8_t key[sizeof m_authKey];
    if (ar.Read(key, sizeof key) == sizeof key) memcpy(m_authKey, key, sizeof key);
    ar >> m_dwTick1 >> m_bCompatibleMode;
    // The limit is not stored; it follows from the mode and has to be set again after each load.
    m_iMaxMembers = m_bCompatibleMode ? 40 : 256;
    ar >> m_bStandardMode >> m_dwTick2 >> m_strName2 >> m_iReserved >> m_dwMembershipDateTime;
    int32_t length = 0;
    // Stops at the first bad block, since the position of the fields behind it is no longer known.
    if (!readBlock(ar, m_membersPacket, length) || !readBlock(ar, m_secondPacket, length)) {
        CS_TRACE(0, "Leave");
        return;
    }
    readPerf(ar, m_perf);
    int32_t ownEntry = 0;
    ar >> ownEntry;
    if (ownEntry == 1) {
        auto* entry = new CLtipConfigServer(this, nullptr);
        entry->Serialize(ar);
        delete m_pConfigServer;
        m_pConfigServer = entry;
    }
    int32_t natCount = 0;
    ar >> natCount;
    int32_t n = 0;
    // The saved count is not relied on: a count of 1000000 with 3 bytes left creates no object.
    // The archive is then marked short below.
    for (; n < natCount && ar.Remaining() >= kMinRecordBytes; ++n) {
        auto* nat = new CLtipNATDevice(this);
        nat->Serialize(ar);
        m_natDevices.push_back(nat);
    }
    if (n < natCount) ar.SetShort();
    int32_t routerCount = 0;
    ar >> routerCount;
    for (n = 0; n < routerCount && ar.Remaining() >= kMinRecordBytes; ++n) {
        // Built without a channel, so it starts with the global time servers until its record is
        // read. The channel is attached before the router is listed.
        auto* dev = new CLtipDev(nullptr);
        dev->Serialize(ar);
        dev->m_pChannel = this;
        m_devices.append(dev);
    }
    if (n < routerCount) ar.SetShort();
    CS_TRACE(0, "Leave");
}

}  // namespace tesk::lon_ltip_config_server
