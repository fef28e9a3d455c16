#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"
#include <cstring>

#include "ZOV_driver/lon/DomainId.h"

namespace tesk::lon_driver {

// Asks the commissioning task to (de)commission both halves of a router.
class RouterCommissionMessage : public LonDriverMessage {
public:
    RouterCommissionMessage() : LonDriverMessage(K_RouterCommission) { std::memset(tables, 0xFF, sizeof tables); }

    // Forwarding tables: per side subnets of domain 0, subnets of domain 1, groups of domain 0,
    // groups of domain 1, 32 bytes each; near side first.
    enum : int32_t { TABLE_SIZE = 32, SIDE_SIZE = 4 * TABLE_SIZE };

    bool commission = true;
    NeuronId neuronId;
    DomainId domain;
    int32_t nearSubnet = 0;
    int32_t nearNode = 0;
    int32_t farSubnet = 0;
    int32_t farNode = 0;
    int32_t transactionTimer = 0;
    int32_t retryCount = 0;
    int32_t offlineDelay = 0;
    uint16_t nearChannelId = 0;
    uint16_t farChannelId = 0;
    uint8_t routerMode = 0;  // 0 configured, 1 learning, 2 bridge, 3 repeater
    uint8_t tables[2 * SIDE_SIZE];

    // The table of a side (0 near, 1 far), domain index and kind (false subnets, true groups).
    uint8_t* table(int32_t side, int32_t domainIndex, bool groups) {
        return tables + side * SIDE_SIZE + (groups ? 2 : 0) * TABLE_SIZE + domainIndex * TABLE_SIZE;
    }
};

}  // namespace tesk::lon_driver
