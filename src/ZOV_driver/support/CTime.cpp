/*
 * Reads the wall clock through time(), in whole seconds.
 */
#include "ZOV_driver/support/CTime.h"

#include <ctime>

namespace tesk::lon_ltip_config_server {

CTime CTime::GetCurrentTime() { return CTime(static_cast<int64_t>(time(nullptr))); }

}  // namespace tesk::lon_ltip_config_server
