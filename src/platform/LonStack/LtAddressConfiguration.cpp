/*
 * Converts an address-table entry between its fields and the five-byte LonTalk form. The address
 * type decides which fields are written, so those that the type does not carry are lost in the
 * byte form. Reading finds the type from the first byte, and for type 0 from the second as well.
 * Both directions must keep the same layout.
 */
#include "platform/LonStack/LtAddressConfiguration.h"

#include "platform/LonStack/LtTimerCodes.h"

LtAddressConfiguration::LtAddressConfiguration(int index)
    : _index(index), _type(LT_AT_UNBOUND), _domainIndex(0), _subnet(0), _node(0), _group(0), _size(0),
      _member(0), _backlog(0), _maxResponses(0), _retry(0), _rptTimer(16), _rcvTimer(128), _txTimer(16) {}

// The table index counts too, so equal contents at different indexes compare unequal.
bool LtAddressConfiguration::operator==(const LtAddressConfiguration& o) const {
    return _index == o._index && _type == o._type && _domainIndex == o._domainIndex && _subnet == o._subnet &&
           _node == o._node && _group == o._group && _size == o._size && _member == o._member &&
           _backlog == o._backlog && _maxResponses == o._maxResponses && _retry == o._retry &&
           _rptTimer == o._rptTimer && _rcvTimer == o._rcvTimer && _txTimer == o._txTimer;
}

int LtAddressConfiguration::toLonTalk(uint8_t* d, int /*version*/) const {
    using namespace LtTimerCodes;
    const uint8_t domainBit = static_cast<uint8_t>(_domainIndex ? 0x80 : 0);
    const uint8_t rptRetry = static_cast<uint8_t>((msToTxCode(_rptTimer) << 4) | (_retry & 0x0F));
    const uint8_t tx = static_cast<uint8_t>(msToTxCode(_txTimer));
    // Clearing first gives an unbound or unknown type its all-zero form and leaves the unused
    // bytes of the other types at 0.
    for (int i = 0; i < LONTALK_LENGTH; ++i) {
        d[i] = 0;
    }
    switch (_type) {
    case LT_AT_SUBNET_NODE:
        d[0] = 0x01;
        d[1] = static_cast<uint8_t>(domainBit | (_node & 0x7F));
        d[2] = rptRetry;
        d[3] = tx;
        d[4] = static_cast<uint8_t>(_subnet);
        break;
    case LT_AT_GROUP:
    // Both group types give the same bytes, so an LT_AT_GROUP_ACK entry reads back as LT_AT_GROUP.
    case LT_AT_GROUP_ACK:
        // Size 5 and member 2 in domain 1 give 85 82.
        d[0] = static_cast<uint8_t>(0x80 | (_size & 0x7F));
        d[1] = static_cast<uint8_t>(domainBit | (_member & 0x7F));
        d[2] = rptRetry;
        d[3] = static_cast<uint8_t>((msToRcvCode(_rcvTimer) << 4) | tx);
        d[4] = static_cast<uint8_t>(_group);
        break;
    case LT_AT_BROADCAST:
    case LT_AT_BROADCAST_GROUP:
        d[0] = static_cast<uint8_t>(_type);
        d[1] = static_cast<uint8_t>(domainBit | (_backlog & 0x3F));
        d[2] = rptRetry;
        d[3] = static_cast<uint8_t>(((_maxResponses & 0x0F) << 4) | tx);
        d[4] = static_cast<uint8_t>(_subnet);
        break;
    case LT_AT_TURNAROUND:
        // This 1 is all that tells a turnaround entry from an unbound one by type; the domain
        // index is not written.
        d[1] = 0x01;
        d[2] = rptRetry;
        d[3] = tx;
        break;
    default:
        break;
    }
    return LONTALK_LENGTH;
}

bool LtAddressConfiguration::fromLonTalk(const uint8_t* d, int length, int /*version*/) {
    using namespace LtTimerCodes;
    if (d == nullptr || length < LONTALK_LENGTH) {
        return false;
    }
    // Everything but the index goes back to its default, so fields missing from the new type keep
    // nothing of the old entry.
    const int index = _index;
    *this = LtAddressConfiguration(index);
    _retry = d[2] & 0x0F;
    _rptTimer = txCodeToMs(d[2] >> 4);
    _txTimer = txCodeToMs(d[3] & 0x0F);
    _domainIndex = (d[1] & 0x80) ? 1 : 0;
    // Bit 7 must be tested first: the low seven bits of a group entry hold its size and could look
    // like another type.
    if (d[0] & 0x80) {
        _type = LT_AT_GROUP;
        _size = d[0] & 0x7F;
        _member = d[1] & 0x7F;
        _rcvTimer = rcvCodeToMs(d[3] >> 4);
        _group = d[4];
        return true;
    }
    switch (d[0] & 0x3F) {
    case LT_AT_SUBNET_NODE:
        _type = LT_AT_SUBNET_NODE;
        _node = d[1] & 0x7F;
        _subnet = d[4];
        break;
    case LT_AT_BROADCAST:
    case LT_AT_BROADCAST_GROUP:
        _type = d[0] & 0x3F;
        _backlog = d[1] & 0x3F;
        _maxResponses = d[3] >> 4;
        _subnet = d[4];
        break;
    case 0:
        _type = d[1] == 0x01 ? LT_AT_TURNAROUND : LT_AT_UNBOUND;
        // For type 0 the second byte is a marker, not a domain and node, so the domain bit read
        // above is dropped.
        _domainIndex = 0;
        break;
    default:
        _type = LT_AT_UNBOUND;
        _domainIndex = 0;
        break;
    }
    return true;
}
