#pragma once
#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace tesk::util {

// The system's two clocks and its ISO 8601 time texts. The monotonic clock measures durations
// and deadlines; the wall clock dates documents ("lastUpdate") and log lines.
// Both clocks come from the system clock_gettime (CLOCK_MONOTONIC, CLOCK_REALTIME); the
// library exports no clock_gettime of its own on Linux, so libc's symbol is never interposed.
class DateTimeUtils {
public:
    // Monotonic clock; all zero when it cannot be read.
    static timespec& now(timespec& ts);
    // Wall clock; all zero when it cannot be read.
    static timespec& nowRealTime(timespec& ts);
    static uint64_t getTimestampInMs();
    // Milliseconds from now until ts + seconds (seconds * 1000 in single precision, truncated);
    // negative once that moment has passed.
    static int64_t getTimeDiff_ms(const timespec& ts, float seconds);
    static bool isExpired(const timespec& ts, float seconds);

    static int64_t toMs(const timespec& ts);
    static int64_t toMs(const timeval& tv);
    static int64_t toUs(const timespec& ts);
    static int64_t toNs(const timespec& ts);
    static timespec msToTimespec(int64_t ms);
    static timeval msToTimeval(int64_t ms);

    // UTC "YYYY-MM-DDTHH:MM:SS.mmm" plus "Z" when utcSuffix is set.
    static std::string toIsoTimeString(const timespec& ts, bool utcSuffix);
    // Local "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM".
    static std::string toIsoLocalTimeString(const timespec& ts);
    // The fields of t without zone conversion; "0000-00-00T00:00:00" for an invalid date.
    // With zoneSuffix, "+00:00" follows.
    static std::string toIsoTimeString(const tm& t, bool zoneSuffix);
    static std::string toIsoDateString(const tm& t);
    // The UTC time point a text names, to the millisecond. Throws std::out_of_range
    // ("tm unable to handle not-a-date-time value") when no date and time can be read:
    // callers with outside text must catch it.
    static timespec fromIsoTimeString(const std::string& text);
};

}  // namespace tesk::util
