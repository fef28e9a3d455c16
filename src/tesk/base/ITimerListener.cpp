/*
 * Supplies the listener defaults; beforeTimer returns false, leaving the event to onTimer.
 */
#include "tesk/base/ITimerListener.h"

namespace tesk::base {

ITimerListener::~ITimerListener() = default;

bool ITimerListener::beforeTimer(Timer&) { return false; }

}  // namespace tesk::base
