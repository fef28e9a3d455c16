#pragma once
#include "tesk/base/Message.h"

namespace tesk::solo {

class MasterImpl;

// Base of the standalone master's own messages: work the master posts to itself.
class MasterMsg : public base::Message {
public:
    MasterMsg() = default;
    ~MasterMsg() override;
    // Runs the message's work on the master's thread.
    virtual void execute(MasterImpl& master) = 0;
};

}  // namespace tesk::solo
