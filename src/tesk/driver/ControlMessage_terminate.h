#pragma once
#include "tesk/driver/ControlMessage.h"

namespace tesk::driver {

// Asks the driver to shut down in order (sent at syncResp on Ctrl-C). Executing it hands it to
// the driver's handleTerminate, which answers with a ControlResponse_terminate.
class ControlMessage_terminate : public ControlMessage {
public:
    // The driver's terminate handling; the driver class installs its handleTerminate here.
    using Handler = void (*)(Driver& driver, const ControlMessage_terminate& message);

    ~ControlMessage_terminate() override;

    // Hands this message to the installed handler; does nothing (logged at warn) without one.
    void execute(Driver& driver) override;

    // Installs the handler (null removes it); done once, before the driver task starts.
    static void setHandler(Handler handler);
};

}  // namespace tesk::driver
