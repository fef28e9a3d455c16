#pragma once
#include "platform/LonStack/LtDomain.h"
#include "platform/LonStack/LtTypes.h"

// How an incoming message or response reached the node: the domain it came in, the sender's
// subnet and node, and how it was addressed. A value class.
class LtIncomingAddress {
public:
    enum : int { FLEX_DOMAIN_INDEX = 2 };

    LtIncomingAddress();

    // LtAddressFormat: broadcast, group, subnet/node, unique id or turnaround.
    int getAddressFormat() const { return _format; }
    void setAddressFormat(int format) { _format = format; }
    // Index of the receiving node's domain entry the message came in; FLEX_DOMAIN_INDEX when it
    // was accepted although the node does not belong to the domain (unique-id and broadcast
    // messages to nodes that are not configured, flex-domain requests).
    int getDomainIndex() const { return _domainIndex; }
    void setDomainIndex(int index) { _domainIndex = index; }
    bool isFlexDomain() const { return _domainIndex == FLEX_DOMAIN_INDEX; }
    // The domain the message was sent in.
    const LtDomain& getDomain() const { return _domain; }
    void setDomain(const LtDomain& domain) { _domain = domain; }
    // The sender's subnet and node in that domain (0 when it has none).
    int getSubnet() const { return _subnet; }
    void setSubnet(int subnet) { _subnet = subnet; }
    int getNode() const { return _node; }
    void setNode(int node) { _node = node; }
    // Destination: subnet of a subnet/node or broadcast message, node of a subnet/node message,
    // group of a group message.
    int getDestSubnet() const { return _destSubnet; }
    void setDestSubnet(int subnet) { _destSubnet = subnet; }
    int getDestNode() const { return _destNode; }
    void setDestNode(int node) { _destNode = node; }
    int getGroup() const { return _group; }
    void setGroup(int group) { _group = group; }

private:
    int _format;
    int _domainIndex;
    LtDomain _domain;
    int _subnet;
    int _node;
    int _destSubnet;
    int _destNode;
    int _group;
};
