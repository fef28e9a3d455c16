#pragma once
#include <cstdint>

#include "ZOV_driver/support/CObject.h"
#include "ZOV_driver/support/CString.h"

namespace tesk::lon_ltip_config_server {

// Common part of the channel, configuration-server, NAT-device and router entries.
class CLtipNode : public CObject {
public:
    CLtipNode() : m_id(static_cast<int64_t>(reinterpret_cast<intptr_t>(this))) {}
    ~CLtipNode() override = default;
    CLtipNode(const CLtipNode&) = delete;
    CLtipNode& operator=(const CLtipNode&) = delete;

    int32_t m_iNodeKind = 5;  // 1 served channel, 2 orphan channel, 5 new node
    int64_t m_id;             // unique while the node lives; not stored
    CString m_strName2;       // a NAT device's key
    CString m_strName;
    uint32_t m_dwIpAddress = 0;  // host order
    int32_t m_bWait = 0;         // for a router: a status update is due
};

}  // namespace tesk::lon_ltip_config_server
