/*
 * Gives access to the router settings and forwarding tables of the node held in a shared
 * StackCore, and to the link and state that LonTalkStack reports from the same core. Nothing is
 * cached here, so objects built on one core see the same values.
 */
#include "platform/LonStack/LonTalkNode.h"

#include <cstring>

#include "platform/LonStack/LonTalkStack.h"
#include "platform/LonStack/LtLogicalChannel.h"
#include "platform/LonStack/impl/StackCore.h"

// The core is shared and must not be null, since the methods use it unchecked.
LonTalkNode::LonTalkNode(std::shared_ptr<lonstack::impl::StackCore> core) : _core(std::move(core)) {}

LonTalkNode::~LonTalkNode() = default;

int LonTalkNode::getRouterType() const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    return _core->node.routerType;
}

void LonTalkNode::setRouterType(int type) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->node.routerType = type;
}

int LonTalkNode::getRouterMode() const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    return _core->node.routerMode;
}

void LonTalkNode::setRouterMode(int mode) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->node.routerMode = mode;
}

// group is ignored: subnet and group maps are copied together under one lock, so they belong to
// the same moment.
LtErrorType LonTalkNode::getRoute(int domainIndex, bool /*group*/, LtRoutingMap& map) const {
    if (domainIndex < 0 || domainIndex > 1) {
        return LT_INVALID_INDEX;
    }
    std::lock_guard<std::mutex> lock(_core->mutex);
    map.domain = _core->node.domains[domainIndex].getDomain();
    std::memcpy(map.subnets, _core->node.routerTables[domainIndex][0], sizeof map.subnets);
    std::memcpy(map.groups, _core->node.routerTables[domainIndex][1], sizeof map.groups);
    return LT_NO_ERROR;
}

// map.domain is not stored; only the two forwarding maps are taken over.
LtErrorType LonTalkNode::setRoute(int domainIndex, bool /*group*/, const LtRoutingMap& map) {
    if (domainIndex < 0 || domainIndex > 1) {
        return LT_INVALID_INDEX;
    }
    std::lock_guard<std::mutex> lock(_core->mutex);
    std::memcpy(_core->node.routerTables[domainIndex][0], map.subnets, sizeof map.subnets);
    std::memcpy(_core->node.routerTables[domainIndex][1], map.groups, sizeof map.groups);
    return LT_NO_ERROR;
}

LtLink* LonTalkStack::getLink() const { return _core->channel != nullptr ? _core->channel->getLink() : nullptr; }

int LonTalkStack::getModeAndState() const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    // A configured node (4) that is offline gives 0x0C.
    return _core->node.reportedState() | (_core->node.offline ? 0x08 : 0);
}
