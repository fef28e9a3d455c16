#pragma once
#include <cstdint>

#include "tesk/driver/BusCallbackMessage.h"

namespace tesk::driver {

// The outcome of a datapoint write that the bus interface took over.
class BusCallbackMessage_writeAcknowledge : public BusCallbackMessage {
public:
    // rid: the datapoint's.
    BusCallbackMessage_writeAcknowledge(int64_t rid, bool success) : BusCallbackMessage(rid), _success(success) {}
    ~BusCallbackMessage_writeAcknowledge() override;

    bool getSuccess() const { return _success; }

private:
    bool _success;
};

}  // namespace tesk::driver
