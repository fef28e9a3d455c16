#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <vector>

namespace tesk::lon_ltip_config_server {

// Verification of a router before its status may become "normal".
enum VerifyRouterState : int32_t {
    eVrsIdle = 0,
    eVrsDelay = 1,
    eVrsWaitForConfigResponse = 2,
    eVrsTimeSync = 3,
    eVrsDone = 4,
};

// The request a router has not answered yet, kept for resending.
class CDevTrans {
public:
    virtual ~CDevTrans() = default;
    sockaddr_in m_destination{};
    std::vector<uint8_t> m_payload;  // the packet as first built, without digest
    uint8_t m_expectedType = 0;      // 0: no transaction
    int32_t m_authMode = 2;
    int32_t m_retryPhase = 0;
    int32_t m_failed = 0;
    int32_t m_requestId = -1;
    int32_t m_retriesLeft = 4;
    uint32_t m_lastSend = 0;
};

}  // namespace tesk::lon_ltip_config_server
