/*
 * Formats a date-time into the object's own buffer by moving it from the 1900 epoch to the Unix
 * one and splitting it as UTC.
 */
#include "platform/LonStack/ip/LtIpDateTimeStr.h"

#include <cstdio>
#include <ctime>

#include "platform/LonStack/ip/LtIpPktHeader.h"

const char* LtIpDateTimeStr::getString(uint32_t dateTime) {
    // Below kTd1970 the unsigned subtraction further down would wrap to a late date; kTd1970
    // itself prints as 1970-01-01 00:00:00 UTC.
    if (dateTime < LtIpPktHeader::kTd1970) {
        std::snprintf(m_text, sizeof m_text, "(%u)", dateTime);
        return m_text;
    }
    const time_t seconds = static_cast<time_t>(dateTime - LtIpPktHeader::kTd1970);
    tm utc{};
    gmtime_r(&seconds, &utc);
    std::snprintf(m_text, sizeof m_text, "%04d-%02d-%02d %02d:%02d:%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return m_text;
}
