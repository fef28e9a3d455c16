#pragma once
#include "tesk/base/Message.h"

namespace tesk::driver {

// The driver's answer to a ControlMessage_terminate, sent through its router; the host program
// ends the process once it has passed.
class ControlResponse_terminate : public base::Message {
public:
    ~ControlResponse_terminate() override;
};

}  // namespace tesk::driver
