#pragma once
#include <cstdint>

#include "tesk/base/Message.h"

namespace tesk::driver {

// Base of the bus side's reports on their way to the driver thread, which dispatches them by
// their type (Driver::processBusCallback). The RID is the object the report is about.
class BusCallbackMessage : public base::Message {
public:
    explicit BusCallbackMessage(int64_t rid = 0) : _rid(rid) {}
    ~BusCallbackMessage() override;

    int64_t getRID() const { return _rid; }

private:
    int64_t _rid;
};

}  // namespace tesk::driver
