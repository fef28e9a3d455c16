#pragma once
#include <cstdint>
#include <string>

#include "tesk/driver/Fb.h"

namespace tesk::driver::app {

// A function block of the framework's own: each change of its datapoint "input" gives the
// rate of change since the previous change, in the input's unit per second, as the value of
// its datapoint "diffQuotient". The value travels through BusCallbacks::valueReceived, so the
// output datapoint takes it as a bus value, in a later message of the driver thread. The
// previous sample lives only in memory. The device creates and owns the block. Driver thread
// only.
class DiffQuotient : public Fb {
public:
    static const std::string sInputDp;   // "input"
    static const std::string sOutputDp;  // "diffQuotient"

    DiffQuotient();
    ~DiffQuotient() override;

    void onDpDatUpdate(const std::string& dpId, Dp& dp) override;
    void onDpCfgUpdate(const std::string& dpId, Dp& dp) override;
    // Learns the input's value and time at creation and the output's RID.
    void onCreate() override;

private:
    friend class DiffQuotientTestAccess;

    double _prevValue = 0.0;
    // Monotonic ms of the previous change; 0: none seen yet.
    uint64_t _prevTime = 0;
    // Wall-clock ms of the input's value at creation; 0: unknown.
    int64_t _inputLastUpdate = 0;
    // 0 while no output datapoint is known.
    int64_t _outputRID = 0;
};

}  // namespace tesk::driver::app
