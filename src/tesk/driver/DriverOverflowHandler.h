#pragma once
#include "tesk/base/MessageQueue.h"

namespace tesk::driver {

// The driver queue's overflow handler: a full driver queue cannot be recovered from, so the
// process ends at once with exit code 1. One instance serves the process.
class DriverOverflowHandler : public base::MessageQueue::OverflowHandler {
public:
    static DriverOverflowHandler& instance();
    void handle() override;
};

}  // namespace tesk::driver
