#pragma once
#include <cstdint>

#include "platform/LonStack/LtTypes.h"

// One entry of a node's address table. Timers are held in milliseconds and written as LonTalk
// timer codes (LtTimerCodes.h). A value class.
//
// Byte form (version 1, 5 bytes, ISO/IEC 14908-1 address-table entry):
//   subnet/node: 01, domain bit 7 | node, repeat code << 4 | retry, transmit code, subnet
//   group:       80 | size, domain bit 7 | member, repeat code << 4 | retry,
//                receive code << 4 | transmit code, group
//   broadcast:   03 (35: broadcast group), domain bit 7 | backlog, repeat code << 4 | retry,
//                max responses << 4 | transmit code, subnet
//   turnaround:  00, 01, repeat code << 4 | retry, transmit code, 00
//   unbound:     00 00 00 00 00
class LtAddressConfiguration {
public:
    enum : int { LONTALK_LENGTH = 5 };

    // An unbound entry with the given table index.
    explicit LtAddressConfiguration(int index = 0);

    int getIndex() const { return _index; }
    void setIndex(int index) { _index = index; }
    // LtAddressType (LT_AT_SUBNET_NODE, LT_AT_GROUP, ...).
    int getAddressType() const { return _type; }
    void setAddressType(int type) { _type = type; }
    int getDomainIndex() const { return _domainIndex; }
    void setDomainIndex(int index) { _domainIndex = index & 1; }
    int getSubnet() const { return _subnet; }
    void setSubnet(int subnet) { _subnet = subnet & 0xFF; }
    int getNode() const { return _node; }
    void setNode(int node) { _node = node & 0x7F; }
    int getGroup() const { return _group; }
    void setGroup(int group) { _group = group & 0xFF; }
    int getSize() const { return _size; }
    void setSize(int size) { _size = size & 0x7F; }
    int getMember() const { return _member; }
    void setMember(int member) { _member = member & 0x7F; }
    int getBacklog() const { return _backlog; }
    void setBacklog(int backlog) { _backlog = backlog & 0x3F; }
    int getMaxResponses() const { return _maxResponses; }
    void setMaxResponses(int count) { _maxResponses = count & 0x0F; }
    int getRetry() const { return _retry; }
    void setRetry(int retry) { _retry = retry & 0x0F; }
    int getRptTimer() const { return _rptTimer; }
    void setRptTimer(int ms) { _rptTimer = ms; }
    int getRcvTimer() const { return _rcvTimer; }
    void setRcvTimer(int ms) { _rcvTimer = ms; }
    int getTxTimer() const { return _txTimer; }
    void setTxTimer(int ms) { _txTimer = ms; }

    bool operator==(const LtAddressConfiguration& other) const;
    bool operator!=(const LtAddressConfiguration& other) const { return !(*this == other); }

    // Writes the byte form (5 bytes); returns its length. Only version 1.
    int toLonTalk(uint8_t* data, int version = 1) const;
    // Reads the byte form; false (entry unchanged) when fewer than 5 bytes are given.
    bool fromLonTalk(const uint8_t* data, int length, int version = 1);

private:
    int _index;
    int _type;
    int _domainIndex;
    int _subnet;
    int _node;
    int _group;
    int _size;
    int _member;
    int _backlog;
    int _maxResponses;
    int _retry;
    int _rptTimer;
    int _rcvTimer;
    int _txTimer;
};
