#pragma once
#include "tesk/driver/ControlMessage.h"

namespace tesk::driver {

// Asks the driver to shut down in order (sent at syncResp on Ctrl-C). Executing it hands it to
// the driver's handleTerminate, which answers with a ControlResponse_terminate.
class ControlMessage_terminate : public ControlMessage {
public:
    ~ControlMessage_terminate() override;

    // Driver::handleTerminate with this message.
    void execute(Driver& driver) override;
};

}  // namespace tesk::driver
