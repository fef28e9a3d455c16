#pragma once
#include <cstdint>

#include "tesk/base/Task.h"

class LtMsgOut;

namespace tesk::lon_driver {

// The task "ExplicitMessaging" of one explicit-messaging block: sends the records it is given
// (ExplicitLonMsgOut), one after the other, through the host network interface under the LON
// stack lock. The answers come back to the block through the driver.
class ExplicitMessagingTask : public base::Task {
public:
    ExplicitMessagingTask();
    ~ExplicitMessagingTask() override;

    // Fills message from a 255-byte outgoing record and returns the record's context.
    static int32_t buildMessage(const uint8_t* record, LtMsgOut& message);

    // Sends the record of an ExplicitLonMsgOut; other messages are ignored.
    void process(base::Message& message) override;
};

}  // namespace tesk::lon_driver
