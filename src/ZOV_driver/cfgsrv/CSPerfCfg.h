#pragma once
#include <cstdint>

namespace tesk::lon_ltip_config_server {

// Performance settings of a channel or of one router.
struct CSPerfCfg {
    int32_t m_bAggregation = 1;
    int32_t m_iAggregationTime = 16;  // ms
    int32_t m_bBandwidthLimit = 0;
    int32_t m_iBandwidth = 1000;  // kbit/s
    int32_t m_bEscrow = 0;  // 1 when the reorder time-out is configured as 0
    int32_t m_iReserved = 0;
    int32_t m_bTos = 0;
    int32_t m_iTosBits = 0;
    int32_t m_iEscrowTime = 64;  // ms
};

}  // namespace tesk::lon_ltip_config_server
