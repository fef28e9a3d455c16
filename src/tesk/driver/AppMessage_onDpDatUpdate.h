#pragma once
#include <cstdint>
#include <string>

#include "tesk/driver/AppMessage.h"

namespace tesk::driver {

// A datapoint's value changed: on its way, through the driver's queue, to its function block
// (found again by the block's RID and the datapoint's name; either may be gone by then).
class AppMessage_onDpDatUpdate : public AppMessage {
public:
    AppMessage_onDpDatUpdate(int64_t fbRid, const std::string& dpName) : _fbRid(fbRid), _dpName(dpName) {}
    ~AppMessage_onDpDatUpdate() override;

    int64_t getFbRID() const { return _fbRid; }
    const std::string& getDpName() const { return _dpName; }

    // Calls the block's onDpDatUpdate when block and datapoint still exist.
    void execute(DriverImpl& impl) override;

private:
    int64_t _fbRid;
    std::string _dpName;
};

}  // namespace tesk::driver
