#pragma once
#include "tesk/base/Message.h"

namespace tesk::driver {

class DriverImpl;

// A message of the function-block apps that the driver thread executes on the driver's
// implementation object.
class AppMessage : public base::Message {
public:
    ~AppMessage() override;
    virtual void execute(DriverImpl& impl) = 0;
};

}  // namespace tesk::driver
