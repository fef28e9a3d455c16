#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/cfgsrv/ConfigServerMessage.h"

namespace tesk::lon_ltip_config_server {

// What the engine tells the driver task about a router; sent as a heap copy that the
// driver's queue owns.
class UpdateMsg : public ConfigServerMessage {
public:
    enum EKind : int32_t {
        eNewRouter = 1,
        eUpdateRouterName = 2,
        eUpdateRouterNid = 3,
        eUpdateRouterIP = 4,
        eTimeSyncDevice = 5,
        eUpdateDeviceStatus = 6,
        eDeleteRouter = 7,
        eUpdateRouterCS = 8,
        eCheckRouterConfig = 9,
        eUpdateChannel = 10,
    };
    UpdateMsg() = default;
    UpdateMsg(const UpdateMsg&) = default;
    UpdateMsg& operator=(const UpdateMsg&) = default;
    ~UpdateMsg() override;

    // The enumerator's name, "" for an unknown kind.
    static const char* kindName(int32_t kind);

    int32_t kind = 0;
    int32_t channelId = 0;
    int32_t deviceId = 0;
    std::string name;
    uint32_t ipAddress = 0;   // host order
    uint32_t natAddress = 0;  // host order
    uint16_t port = 0;
    uint8_t uniqueId[6] = {};
    uint32_t cfgServerAddress = 0;  // host order
    int32_t cfgServerPort = 0;
};

}  // namespace tesk::lon_ltip_config_server
