#pragma once
#include <cstdint>

#include "tesk/base/Logger.h"

namespace tesk::lon_ltip_config_server {

// Formats one line (cut to the format's length plus 2048 bytes) and hands it to debug-log
// channel 0..9 of the global starter; with the debug log off the line is dropped at once.
void trace(int32_t channel, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tesk::lon_ltip_config_server

// A debug-log line headed "[<file>:<4-digit line>][<signature>]".
#define CS_TRACE(channel, fmt, ...)                                                                       \
    ::tesk::lon_ltip_config_server::trace((channel), "[%s:%04d][%s]" fmt,                                 \
                                          ::tesk::base::sourceFileName(__FILE__), __LINE__,               \
                                          __PRETTY_FUNCTION__, ##__VA_ARGS__)
