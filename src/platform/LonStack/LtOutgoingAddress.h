#pragma once
#include "platform/LonStack/LtTypes.h"
#include "platform/LonStack/LtUniqueId.h"

// Destination and transaction timing of an outgoing message. The transaction timer is given in
// milliseconds and rounded up to the next LonTalk timer time (16 to 3072 ms); it is both the
// retry interval of acknowledged and request service and the repeat interval of repeated
// service. Retries 0 to 15. A value class; a new address is unbound.
class LtOutgoingAddress {
public:
    LtOutgoingAddress();

    // `domainIndex` is the sender's domain entry the message goes out in.
    void setSubnetNode(int domainIndex, int subnet, int node, int txTimer, int retries);
    // `subnet` is the subnet the device is expected on (0: anywhere); routers forward by it.
    void setUniqueId(int domainIndex, int subnet, const LtUniqueId& id, int txTimer, int retries);
    // Subnet 0: the whole domain.
    void setBroadcast(int domainIndex, int subnet, int backlog, int txTimer, int retries);
    // Group size 0: every member, unacknowledged; else the number of members including the sender.
    void setGroup(int domainIndex, int group, int groupSize, int txTimer, int retries);

    int getAddressType() const { return _type; }
    // Overrides the type (LT_AT_LOCAL sends the message to the sending node itself).
    void setAddressType(int type) { _type = type; }
    int getDomainIndex() const { return _domainIndex; }
    int getSubnet() const { return _subnet; }
    int getNode() const { return _node; }
    const LtUniqueId& getUniqueId() const { return _uniqueId; }
    int getGroup() const { return _group; }
    int getGroupSize() const { return _groupSize; }
    int getBacklog() const { return _backlog; }
    int getTxTimer() const { return _txTimer; }
    int getRetryCount() const { return _retries; }

private:
    void setTiming(int domainIndex, int txTimer, int retries);

    int _type;
    int _domainIndex;
    int _subnet;
    int _node;
    LtUniqueId _uniqueId;
    int _group;
    int _groupSize;
    int _backlog;
    int _txTimer;
    int _retries;
};
