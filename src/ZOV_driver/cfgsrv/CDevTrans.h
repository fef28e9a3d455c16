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

    // Starts a transaction with a copy of payload[0..length) (the packet without digest); no
    // transaction runs when the copy cannot be had.
    void XStart(const uint8_t* payload, int length, const sockaddr_in& destination, uint8_t expectedType,
                int32_t requestId);
    // True when the payload is due to be sent again (the retry is counted); false while
    // waiting and when the retries are used up (the transaction is then cleared and failed).
    bool CheckTimeout(uint32_t now);
    bool CheckTimeout();
    void Clear();
    // True, and the transaction ended, when the packet type or request id answers it.
    bool Match(uint8_t type, int32_t requestId);
    // The wait before the next resend, from the retry phase and the retries left.
    uint32_t WaitTime() const;

    sockaddr_in m_destination{};
    std::vector<uint8_t> m_payload;  // the packet as first built, without digest
    uint8_t m_expectedType = 0;      // 0: no transaction
    int32_t m_authMode = 2;
    int32_t m_retryPhase = 0;
    int32_t m_failed = 0;
    int32_t m_requestId = -1;
    int32_t m_retriesLeft = 4;
    uint32_t m_lastSend = 0;
    // The waits of WaitTime in percent (a setting of the served channel; tests shorten them).
    uint32_t m_waitPercent = 100;
};

}  // namespace tesk::lon_ltip_config_server
