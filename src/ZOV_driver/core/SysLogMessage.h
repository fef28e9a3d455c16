#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"

namespace tesk::lon_driver {

// A log entry for the driver thread: level 0 debug, 1 info, 2 to 5 for the platform's system
// log.
class SysLogMessage : public LonDriverMessage {
public:
    SysLogMessage(int32_t level, const std::string& source, const std::string& text)
        : LonDriverMessage(K_SysLog), level(level), source(source), text(text) {}

    int32_t level;
    std::string source;
    std::string text;
};

}  // namespace tesk::lon_driver
