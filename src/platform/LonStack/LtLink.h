#pragma once
#include "platform/LonStack/LtObject.h"

// A link: the stack's attachment to one medium (a LON interface, an IP channel).
class LtLink : public LtObject {
public:
    // The link can carry packets.
    virtual bool isOpen() const = 0;
};
