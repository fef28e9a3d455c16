/*
 * Turns a rate and a range of values into percentage, total time and time left. start sets the
 * range and the timer arguments; after it, update (real values) and tick (estimates from elapsed
 * time) set _current and go through report, which passes the figures to progressResult and re-arms
 * the timer. stop disarms the timer and reports the end.
 */
#include "tesk/util/ProgressCalculator.h"

#include <cmath>

#include "tesk/util/DateTimeUtils.h"

namespace tesk::util {

bool ProgressCalculator::start(float ratePerSecond, uint32_t first, uint32_t last, uint32_t timerArg1,
                               uint32_t timerArg2) {
    // Written as a negation so that a NaN rate is turned away too; a test for <= 0 would let it
    // pass.
    if (!(ratePerSecond > 0) || first > last) return false;
    _last = last;
    _first = first;
    _current = first;
    // Both ends count: 10 to 19 is 10 values.
    _total = last - first + 1;
    _rate = ratePerSecond / 1000.0f;
    _startTime = DateTimeUtils::getTimestampInMs();
    _timerArg1 = timerArg1;
    _timerArg2 = timerArg2;
    report();
    return true;
}

void ProgressCalculator::update(uint32_t value) {
    if (value <= _current) return;
    _current = value;
    const uint64_t now = DateTimeUtils::getTimestampInMs();
    // The guard avoids a division by zero within the starting millisecond, where the old rate
    // stays. 50 values in 1000 ms give 0.05 per ms.
    if (now > _startTime) _rate = static_cast<float>(_current - _first) / static_cast<float>(now - _startTime);
    report();
}

void ProgressCalculator::tick() {
    const uint64_t now = DateTimeUtils::getTimestampInMs();
    const double advanced = static_cast<double>(_rate) * static_cast<double>(now - _startTime);
    // The sum is 64 bits wide so that a late tick cannot wrap before the clamp to _last below.
    const uint64_t estimate = static_cast<uint64_t>(_first) + static_cast<uint64_t>(advanced);
    if (estimate <= _current) return;
    _current = estimate > _last ? _last : static_cast<uint32_t>(estimate);
    report();
}

void ProgressCalculator::stop() {
    // Goes past report on purpose of order: report would arm the timer again after it is disarmed
    // here.
    setTimer(0, 0);
    progressResult(100, _rate * 1000.0f, totalTime(), 0, _current, true);
}

uint64_t ProgressCalculator::totalTime() const {
    // The rate per ms is a float (100/s is 0.1 only nearly): the nearest millisecond, not the
    // one below it.
    return _rate > 0 ? static_cast<uint64_t>(std::llround(static_cast<double>(_total) / static_cast<double>(_rate))) : 0;
}

void ProgressCalculator::report() {
    // At _last this is still below 100: for 1 to 200 it gives 199 * 100 / 200 = 99. A tick,
    // clamped to _last, therefore never reports done.
    const uint64_t percent = _total == 0 ? 100 : static_cast<uint64_t>(_current - _first) * 100 / _total;
    const uint64_t total = totalTime();
    if (percent <= 100) {
        // Signed, because a run that outlasts its estimate has negative time left: 12000 ms into a
        // total of 10000 gives -2000.
        const int64_t left = static_cast<int64_t>(total + _startTime) -
                             static_cast<int64_t>(DateTimeUtils::getTimestampInMs());
        progressResult(static_cast<uint32_t>(percent), _rate * 1000.0f, total, left, _current, false);
        setTimer(_timerArg1, _timerArg2);
    } else {
        progressResult(100, _rate * 1000.0f, total, 0, _current, true);
    }
}

}  // namespace tesk::util
