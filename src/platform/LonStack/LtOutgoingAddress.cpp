/*
 * Each set method first resets the object to an unbound address, then writes the fields its kind
 * of destination uses and leaves domain, timer and retries to setTiming. Nothing of an earlier
 * destination therefore survives a second call. The constructor of LtIncomingAddress is defined
 * here too.
 */
#include "platform/LonStack/LtOutgoingAddress.h"

#include "platform/LonStack/LtIncomingAddress.h"
#include "platform/LonStack/LtTimerCodes.h"

LtOutgoingAddress::LtOutgoingAddress()
    : _type(LT_AT_UNBOUND), _domainIndex(0), _subnet(0), _node(0), _group(0), _groupSize(0), _backlog(0),
      _txTimer(LtTimerCodes::txCodeToMs(0)), _retries(0) {}

void LtOutgoingAddress::setTiming(int domainIndex, int txTimer, int retries) {
    // Only bit 0 counts: 2 selects entry 0.
    _domainIndex = domainIndex & 1;
    // Converting to a code and back leaves a time the timer can hold, so getTxTimer may return
    // more than was passed in.
    _txTimer = LtTimerCodes::txCodeToMs(LtTimerCodes::msToTxCode(txTimer));
    _retries = retries < 0 ? 0 : (retries > 15 ? 15 : retries);
}

void LtOutgoingAddress::setSubnetNode(int domainIndex, int subnet, int node, int txTimer, int retries) {
    *this = LtOutgoingAddress();
    _type = LT_AT_SUBNET_NODE;
    _subnet = subnet & 0xFF;
    // Masked, not clamped: node 130 becomes 2.
    _node = node & 0x7F;
    setTiming(domainIndex, txTimer, retries);
}

void LtOutgoingAddress::setUniqueId(int domainIndex, int subnet, const LtUniqueId& id, int txTimer, int retries) {
    *this = LtOutgoingAddress();
    _type = LT_AT_UNIQUE_ID;
    _subnet = subnet & 0xFF;
    _uniqueId = id;
    setTiming(domainIndex, txTimer, retries);
}

void LtOutgoingAddress::setBroadcast(int domainIndex, int subnet, int backlog, int txTimer, int retries) {
    *this = LtOutgoingAddress();
    _type = LT_AT_BROADCAST;
    _subnet = subnet & 0xFF;
    _backlog = backlog & 0x3F;
    setTiming(domainIndex, txTimer, retries);
}

void LtOutgoingAddress::setGroup(int domainIndex, int group, int groupSize, int txTimer, int retries) {
    *this = LtOutgoingAddress();
    _type = LT_AT_GROUP;
    _group = group & 0xFF;
    _groupSize = groupSize & 0x7F;
    setTiming(domainIndex, txTimer, retries);
}

LtIncomingAddress::LtIncomingAddress()
    : _format(LT_AF_BROADCAST), _domainIndex(0), _subnet(0), _node(0), _destSubnet(0), _destNode(0), _group(0) {}
