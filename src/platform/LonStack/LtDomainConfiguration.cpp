/*
 * Holds one domain-table entry and converts it to and from its 15-byte form, where an invalid
 * domain marks the entry as unused.
 */
#include "platform/LonStack/LtDomainConfiguration.h"

#include <cstring>

LtDomainConfiguration::LtDomainConfiguration()
    : _index(0), _subnet(0), _node(0), _authType(0), _marker(0) {
    std::memset(_key, 0, sizeof _key);
}

LtDomainConfiguration::LtDomainConfiguration(int index, const LtDomain& domain, const uint8_t* key,
                                             int subnet, int node, int authType)
    : _index(index), _domain(domain), _subnet(subnet & 0xFF), _node(node & 0x7F), _authType(authType),
      _marker(node & 0x7F) {
    std::memset(_key, 0, sizeof _key);
    if (key != nullptr) {
        std::memcpy(_key, key, sizeof _key);
    }
}

void LtDomainConfiguration::getKey(uint8_t* key) const { std::memcpy(key, _key, sizeof _key); }

// A short key is padded with zeros and a long one cut to 12 bytes; null or a length of 0 clears
// it.
void LtDomainConfiguration::setKey(const uint8_t* key, int length) {
    std::memset(_key, 0, sizeof _key);
    if (key != nullptr && length > 0) {
        std::memcpy(_key, key, static_cast<size_t>(length < KEY_LENGTH ? length : KEY_LENGTH));
    }
}

bool LtDomainConfiguration::equals(const LtDomainConfiguration& other, bool ignoreKey) const {
    if (_domain != other._domain || _subnet != other._subnet || _node != other._node) {
        return false;
    }
    return ignoreKey || std::memcmp(_key, other._key, sizeof _key) == 0;
}

int LtDomainConfiguration::toLonTalk(uint8_t* data, int /*style*/) const {
    // Subnet, node and key of an unused entry are not written.
    if (!inUse()) {
        std::memset(data, 0xFF, LONTALK_LENGTH);
        return LONTALK_LENGTH;
    }
    _domain.get(data);
    data[6] = static_cast<uint8_t>(_subnet);
    data[7] = static_cast<uint8_t>(_node & 0x7F);
    data[8] = static_cast<uint8_t>(_domain.getLength());
    // Only the first 6 key bytes fit this form, so the other 6 read back as zero.
    std::memcpy(data + 9, _key, 6);
    return LONTALK_LENGTH;
}

bool LtDomainConfiguration::fromLonTalk(const uint8_t* data, int length, int /*style*/) {
    if (data == nullptr || length < LONTALK_LENGTH) {
        return false;
    }
    // An erased entry has length byte 255, which setDomain rejects, leaving the entry unused.
    _domain.setDomain(data, data[8]);
    _subnet = data[6];
    _node = data[7] & 0x7F;
    // The full byte is kept because masking hides erasure: 0xFF would read as node 127.
    _marker = data[7];
    std::memset(_key, 0, sizeof _key);
    std::memcpy(_key, data + 9, 6);
    return true;
}
