#pragma once
#include "platform/LonStack/LonTalkNode.h"
#include "platform/LonStack/LtLink.h"

// The protocol side of a node of the stack: its channel's link and its mode and state.
class LonTalkStack : public LonTalkNode {
public:
    // The link of the node's channel, or null.
    LtLink* getLink() const;
    // Bits 0 to 2 the node state (2 unconfigured, 3 applicationless, 4 configured), bit 3 set
    // while offline; bits 4 and up the mode (0).
    int getModeAndState() const;

protected:
    using LonTalkNode::LonTalkNode;
};
