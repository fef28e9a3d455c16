#pragma once
#include "tesk/driver/BusCallbackMessage.h"

namespace tesk::driver {

// The bus can take calls again: the strategy goes on with its lists.
class BusCallbackMessage_continueCalls : public BusCallbackMessage {
public:
    explicit BusCallbackMessage_continueCalls(int64_t rid = 0) : BusCallbackMessage(rid) {}
    ~BusCallbackMessage_continueCalls() override;
};

}  // namespace tesk::driver
