#pragma once
#include <memory>

#include "platform/LonStack/LtRoutingMap.h"
#include "platform/LonStack/LtTypes.h"

namespace lonstack::impl {
class StackCore;
}

// The router side of a node of the stack: router type and mode and the forwarding tables of
// its two domains.
class LonTalkNode {
public:
    virtual ~LonTalkNode();

    int getRouterType() const;
    void setRouterType(int type);
    int getRouterMode() const;
    void setRouterMode(int mode);
    // Copies the forwarding map of a domain index (0 or 1); `group` is carried. LT_INVALID_INDEX
    // for another index.
    LtErrorType getRoute(int domainIndex, bool group, LtRoutingMap& map) const;
    LtErrorType setRoute(int domainIndex, bool group, const LtRoutingMap& map);

protected:
    explicit LonTalkNode(std::shared_ptr<lonstack::impl::StackCore> core);
    std::shared_ptr<lonstack::impl::StackCore> _core;
};
