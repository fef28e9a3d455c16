#pragma once
#include "tesk/base/Message.h"

namespace tesk::driver {

class Driver;

// A message that the driver task executes on itself: the driver hands every control message
// it receives to execute, on the driver thread.
class ControlMessage : public base::Message {
public:
    ~ControlMessage() override;
    virtual void execute(Driver& driver) = 0;
};

}  // namespace tesk::driver
