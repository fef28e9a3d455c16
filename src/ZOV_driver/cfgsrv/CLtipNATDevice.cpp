/*
 * Ties the routers behind one NAT device to the channel that owns them and stores or loads them
 * with the model. A router is entered in two lists, this device's and the channel's, so adding and
 * removing touch both. Storing and loading use the same field order, with the configuration
 * server's entry, if it sits here, placed before the routers.
 */
#include "ZOV_driver/cfgsrv/CLtipNATDevice.h"

#include "ZOV_driver/support/CArchive.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipConfigServer.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"

namespace tesk::lon_ltip_config_server {

namespace {
constexpr uint32_t kMinRecordBytes = 4;
}

int CLtipNATDevice::RemoveDev(CLtipDev* dev, bool deleteIt) {
    const bool behind = m_devices.remove(dev);
    if (m_pChannel) {
        m_pChannel->m_devices.remove(dev);
        m_pChannel->m_notify.remove(dev);
        m_pChannel->m_bChanged = 1;
    }
    // Deleted after the lists have let go of the router, so that none of them keeps a dead
    // pointer.
    if (deleteIt) delete dev;
    return behind ? 1 : 0;
}

CLtipDev* CLtipNATDevice::FindDevBySeenPort(uint16_t port) const {
    const int64_t now = CTime::GetCurrentTime().GetTime();
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_devices.at(i);
        if (!dev) return nullptr;
        // An expiry equal to the current second no longer matches.
        if (dev->m_wSeenPort == port && dev->m_seenPortExpiry > now) return dev;
    }
}

int CLtipNATDevice::CountEnabled() const {
    int n = 0;
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_devices.at(i);
        if (!dev) return n;
        if (!dev->m_bDisabled && dev->m_dwIpAddress != 0) ++n;
    }
}

void CLtipNATDevice::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_iNodeKind << m_strName << m_dwIpAddress << m_strName2;
        const bool ownsServer = m_pChannel && m_pChannel->m_pConfigServer && m_pChannel->m_pConfigServer->m_pNatDev == this;
        ar << static_cast<int32_t>(ownsServer ? 1 : 0);
        if (ownsServer) m_pChannel->m_pConfigServer->Serialize(ar);
        const auto routers = m_devices.snapshot();
        ar << static_cast<int32_t>(routers.size());
        for (CLtipDev* dev : routers) dev->Serialize(ar);
        return;
    }
    ar >> m_iNodeKind >> m_strName >> m_dwIpAddress >> m_strName2;
    int32_t ownsServer = 0;
    ar >> ownsServer;
    if (ownsServer == 1 && m_pChannel) {
        auto* entry = new CLtipConfigServer(m_pChannel, this);
        entry->Serialize(ar);
        // The old entry goes once the new one has been read.
        delete m_pChannel->m_pConfigServer;
        m_pChannel->m_pConfigServer = entry;
    }
    int32_t count = 0;
    ar >> count;
    int32_t n = 0;
    // The byte check stops a count that exceeds the data: count 9 with bytes for 2 routers ends
    // with n = 2 and the archive marked short.
    for (; n < count && ar.Remaining() >= kMinRecordBytes; ++n) {
        auto* dev = new CLtipDev(nullptr);
        dev->Serialize(ar);
        dev->m_pChannel = m_pChannel;
        dev->m_pNatDev = this;
        m_devices.append(dev);
        if (m_pChannel) m_pChannel->m_devices.append(dev);
    }
    if (n < count) ar.SetShort();
}

}  // namespace tesk::lon_ltip_config_server
