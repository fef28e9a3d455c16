/*
 * Forwards both millisecond conversions to the LON stack's LtTimerCodes, so no code table is kept
 * here.
 */
#include "ZOV_driver/lon/TimerCode.h"

#include "platform/LonStack/LtTimerCodes.h"

namespace tesk::lon_driver {

int32_t msToTimerCode(int32_t ms) { return LtTimerCodes::msToTxCode(ms); }

int32_t msToReceiveTimerCode(int32_t ms) { return LtTimerCodes::msToRcvCode(ms); }

}  // namespace tesk::lon_driver
