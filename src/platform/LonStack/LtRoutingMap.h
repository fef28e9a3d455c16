#pragma once
#include <cstdint>
#include <cstring>

#include "platform/LonStack/LtDomain.h"

// The forwarding tables of a router half for one domain: a subnet map and a group map of 256 bits
// each (bit n = bit n mod 8 of byte n div 8). A value struct.
struct LtRoutingMap {
    LtDomain domain;
    uint8_t subnets[32];
    uint8_t groups[32];

    LtRoutingMap() {
        std::memset(subnets, 0xFF, sizeof subnets);
        std::memset(groups, 0xFF, sizeof groups);
    }
    bool hasSubnet(int subnet) const { return subnet >= 0 && subnet < 256 && (subnets[subnet / 8] >> (subnet % 8)) & 1; }
    bool hasGroup(int group) const { return group >= 0 && group < 256 && (groups[group / 8] >> (group % 8)) & 1; }
};
