#pragma once
#include <cstdint>

namespace tesk::util {

// Estimates the progress of a run over a range of values (first..last) from a rate in
// objects per second, corrected by the real values that update reports. The deriving class
// receives the reports and re-arms its own timer that calls tick. Not thread-safe.
class ProgressCalculator {
public:
    ProgressCalculator() = default;
    virtual ~ProgressCalculator() = default;

    // False, and nothing reported, when the rate is not above 0 or first is above last.
    bool start(float ratePerSecond, uint32_t first, uint32_t last, uint32_t timerArg1, uint32_t timerArg2);
    // A real value reached: later than the current one, it corrects the rate and is reported.
    void update(uint32_t value);
    // Advances the estimate by the time passed; reports when it moved on.
    void tick();
    // Stops the timer and reports 100 percent, done.
    void stop();

    uint32_t getCurrent() const { return _current; }
    uint32_t getTotal() const { return _total; }

protected:
    // Arm (or with 0, 0 disarm) the timer that calls tick.
    virtual void setTimer(uint32_t arg1, uint32_t arg2) = 0;
    // percent 0..100, rate in objects per second, times in ms.
    virtual void progressResult(uint32_t percent, float ratePerSecond, uint64_t totalTimeMs, int64_t timeLeftMs,
                                uint32_t current, bool done) = 0;

private:
    void report();
    uint64_t totalTime() const;

    float _rate = 0;  // objects per ms
    uint64_t _startTime = 0;
    uint32_t _first = 0, _current = 0, _last = 0, _total = 0;
    uint32_t _timerArg1 = 0, _timerArg2 = 0;
};

}  // namespace tesk::util
