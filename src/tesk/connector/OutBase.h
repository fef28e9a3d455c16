#pragma once
#include "tesk/base/Task.h"

namespace tesk::driver {
class Request;
}

namespace tesk::connector {

// The out task of a transport: takes every request the driver sends outward from its queue and
// hands it to processRequest; any other message is ignored. The queue record keeps the message
// and deletes it after processing.
class OutBase : public base::Task {
public:
    OutBase();
    ~OutBase() override;

protected:
    void process(base::Message& message) override;
    // Writes one request to the transport. The request stays owned by the queue record; the
    // transport may change it, since it is deleted afterwards.
    virtual void processRequest(driver::Request& request) = 0;
};

}  // namespace tesk::connector
