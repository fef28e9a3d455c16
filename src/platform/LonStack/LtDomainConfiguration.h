#pragma once
#include <cstdint>

#include "platform/LonStack/LtDomain.h"

// One entry of a node's domain table: domain, subnet, node and authentication key. A value class.
//
// Byte form (ISO/IEC 14908-1 domain entry, style 0, 15 bytes): 6 id bytes, subnet, node byte
// (node in bits 0 to 6), length byte (0, 1, 3 or 6; any other value: entry not in use), 6 key
// bytes. An entry that is not in use is written with every byte 0xFF (erased memory).
class LtDomainConfiguration {
public:
    enum : int { LONTALK_LENGTH = 15, KEY_LENGTH = 12 };

    // Index 0, not in use, subnet and node 0, key zero.
    LtDomainConfiguration();
    // `key` holds 12 bytes (the first 6 are the classic key; none: zero). `authType` 0 is the
    // classic authentication, 1 the 12-byte key (carried, not used by the simulated network).
    LtDomainConfiguration(int index, const LtDomain& domain, const uint8_t* key, int subnet, int node,
                          int authType = 0);

    int getIndex() const { return _index; }
    void setIndex(int index) { _index = index; }
    const LtDomain& getDomain() const { return _domain; }
    LtDomain& getDomain() { return _domain; }
    void setDomain(const LtDomain& domain) { _domain = domain; }
    int getSubnet() const { return _subnet; }
    void setSubnet(int subnet) { _subnet = subnet & 0xFF; }
    int getNode() const { return _node; }
    void setNode(int node) { _node = node & 0x7F; }
    void getKey(uint8_t* key) const;
    void setKey(const uint8_t* key, int length);
    int getAuthType() const { return _authType; }
    // The entry holds a domain (its domain is valid).
    bool inUse() const { return _domain.isValid(); }
    // The raw node byte of the byte form the entry was read from (255: the device's entry is
    // erased, it has no subnet and node); for an entry built in memory the node number.
    int getMarkerByte() const { return _marker; }

    // Same domain, subnet and node, and (unless ignoreKey) the same key.
    bool equals(const LtDomainConfiguration& other, bool ignoreKey = false) const;
    bool operator==(const LtDomainConfiguration& other) const { return equals(other) && _index == other._index; }

    // Writes the byte form into `data` (15 bytes); returns the length written. Only style 0.
    int toLonTalk(uint8_t* data, int style = 0) const;
    // Reads the byte form; false (entry unchanged) when fewer than 15 bytes are given.
    bool fromLonTalk(const uint8_t* data, int length, int style = 0);

private:
    int _index;
    LtDomain _domain;
    int _subnet;
    int _node;
    uint8_t _key[KEY_LENGTH];
    int _authType;
    int _marker;
};
