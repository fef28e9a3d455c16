#pragma once
#include "ZOV_driver/lon/LonDriverMessage.h"
#include "platform/LonStack/LtMsgIn.h"

namespace tesk::lon_driver {

// A copy of an incoming explicit message, taken on a stack thread.
class ExplicitLonMessage : public LonDriverMessage {
public:
    explicit ExplicitLonMessage(const LtMsgIn& message) : LonDriverMessage(K_ExplicitLonMessage), message(message) {}

    LtMsgIn message;
};

}  // namespace tesk::lon_driver
