/*
 * Maps the kind number of a router message to its enumerator's name through a table indexed by
 * that number.
 */
#include "ZOV_driver/cfgsrv/UpdateMsg.h"

namespace tesk::lon_ltip_config_server {

UpdateMsg::~UpdateMsg() = default;

const char* UpdateMsg::kindName(int32_t kind) {
    static const char* const names[] = {"",
                                        "eNewRouter",
                                        "eUpdateRouterName",
                                        "eUpdateRouterNid",
                                        "eUpdateRouterIP",
                                        "eTimeSyncDevice",
                                        "eUpdateDeviceStatus",
                                        "eDeleteRouter",
                                        "eUpdateRouterCS",
                                        "eCheckRouterConfig",
                                        "eUpdateChannel"};
    // Slot 0 is a filler so that the kind serves as the index. A new kind needs an entry in the
    // right place and a higher bound here.
    return (kind >= 1 && kind <= 10) ? names[kind] : "";
}

}  // namespace tesk::lon_ltip_config_server
