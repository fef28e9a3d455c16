#pragma once
#include <memory>

#include "platform/LonStack/NdNetworkVariable.h"

class LtDeviceStack;
class NodeDef;
namespace lonstack::impl {
class StackCore;
}

// A network variable of an application node (NodeDef::registerNetworkVariable or createNvs).
class LtNetworkVariable : public NdNetworkVariable {
public:
    using NdNetworkVariable::NdNetworkVariable;

    // Sends the element's value to where its configuration binds it (an update by selector on
    // its address-table entry); nvUpdateCompletes follows. LT_NOT_CONFIGURED when the variable
    // is not bound or its node not configured and online, LT_NO_RESOURCES when the node has
    // too many messages outstanding (try again later).
    LtErrorType propagate(int arrayIndex = 0);
    // Polls a bound input: the answers arrive as nvUpdateOccurs. Errors as for propagate.
    LtErrorType poll(int arrayIndex = 0);
    // The element has a bound selector in its node's configuration.
    bool isBound(int arrayIndex = 0) const;

private:
    friend class lonstack::impl::StackCore;
    friend class NodeDef;
    std::weak_ptr<lonstack::impl::StackCore> _core;
};
