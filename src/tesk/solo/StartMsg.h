#pragma once
#include "tesk/solo/MasterMsg.h"

namespace tesk::solo {

// The master's first message: fill the store from the request file and hand it to the driver.
class StartMsg : public MasterMsg {
public:
    StartMsg() = default;
    ~StartMsg() override;
    // MasterImpl::onStart.
    void execute(MasterImpl& master) override;
};

}  // namespace tesk::solo
