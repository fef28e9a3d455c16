/*
 * Handles one field in either direction; both branches must keep the same type and order.
 */
#include "ZOV_driver/cfgsrv/CLtipConfigServer.h"

#include "ZOV_driver/support/CArchive.h"

namespace tesk::lon_ltip_config_server {

void CLtipConfigServer::Serialize(CArchive& ar) {
    if (ar.IsStoring())
        ar << m_iNodeKind;
    else
        ar >> m_iNodeKind;
}

}  // namespace tesk::lon_ltip_config_server
