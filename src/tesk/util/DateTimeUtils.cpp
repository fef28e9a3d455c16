/*
 * Reads the monotonic and wall clocks, converts between time units, and writes and reads ISO time
 * texts. The deadline functions compare with the monotonic clock, so the timespec they get must
 * come from now(), not from nowRealTime(). Texts of a timespec are broken down by the C library,
 * whereas those of a tm are checked by validDate and then formatted by Boost. Parsing uses Boost
 * for the fields and timegm for the seconds.
 */
#include "tesk/util/DateTimeUtils.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace tesk::util {

namespace {

// Callers pass an uninitialised timespec, so a failed read must still set both fields.
timespec& readClock(clockid_t id, timespec& ts) {
    if (::clock_gettime(id, &ts) != 0) ts = timespec{0, 0};
    return ts;
}

// Writes "YYYY-MM-DDTHH:MM:SS.mmm" of a broken-down time; the fields come from the C library,
// which agrees with Boost's ISO extended form for every representable date.
void appendDateTime(std::string& out, const tm& t, long millis) {
    // The year takes at most 11 characters and the rest 19 while the fields are in range, so
    // nothing is cut and n stays within buf.
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", t.tm_year + 1900,
                          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
    out.append(buf, static_cast<size_t>(n));
}

// Truncates to whole milliseconds (1999999 ns gives 1) and clamps to 0..999, so that the "%03ld"
// field keeps its three digits.
long millisOf(const timespec& ts) {
    long ms = ts.tv_nsec / 1000000;
    return ms < 0 ? 0 : (ms > 999 ? 999 : ms);
}

// Accepts the years Boost's calendar can hold. The month is checked before end_of_month_day is
// asked for its length, and the callers build a Boost date, which throws on a bad day, only after
// this has passed.
bool validDate(const tm& t) {
    int year = t.tm_year + 1900, month = t.tm_mon + 1, day = t.tm_mday;
    if (year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    return day <= boost::gregorian::gregorian_calendar::end_of_month_day(
                      static_cast<unsigned short>(year), static_cast<unsigned short>(month));
}

}  // namespace

timespec& DateTimeUtils::now(timespec& ts) { return readClock(CLOCK_MONOTONIC, ts); }

timespec& DateTimeUtils::nowRealTime(timespec& ts) { return readClock(CLOCK_REALTIME, ts); }

uint64_t DateTimeUtils::getTimestampInMs() {
    timespec ts;
    now(ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

int64_t DateTimeUtils::getTimeDiff_ms(const timespec& ts, float seconds) {
    timespec n;
    now(n);
    float extra = seconds * 1000.0f;
    // With ts at 10.200 s, now at 9.900 s and seconds 0.5 this is 1000 - 900 + 200 + 500 = 800.
    // The nanosecond parts are cut to milliseconds separately, before they are subtracted.
    return (static_cast<int64_t>(ts.tv_sec) - n.tv_sec) * 1000 - n.tv_nsec / 1000000 + ts.tv_nsec / 1000000 +
           static_cast<int64_t>(extra);
}

// Zero counts as expired, so a deadline that falls in the current millisecond has already passed.
bool DateTimeUtils::isExpired(const timespec& ts, float seconds) { return getTimeDiff_ms(ts, seconds) <= 0; }

int64_t DateTimeUtils::toMs(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000; }
int64_t DateTimeUtils::toMs(const timeval& tv) { return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000; }
int64_t DateTimeUtils::toUs(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000; }
int64_t DateTimeUtils::toNs(const timespec& ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec DateTimeUtils::msToTimespec(int64_t ms) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    // The part that whole seconds leave over, scaled to nanoseconds: 1500 ms gives 1 s and
    // 500000000 ns.
    ts.tv_nsec = static_cast<long>((ms - static_cast<int64_t>(ts.tv_sec) * 1000) * 1000000);
    return ts;
}

timeval DateTimeUtils::msToTimeval(int64_t ms) {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms - static_cast<int64_t>(tv.tv_sec) * 1000) * 1000);
    return tv;
}

std::string DateTimeUtils::toIsoTimeString(const timespec& ts, bool utcSuffix) {
    tm t{};
    time_t secs = ts.tv_sec;
    gmtime_r(&secs, &t);
    std::string out;
    out.reserve(24);
    appendDateTime(out, t, millisOf(ts));
    if (utcSuffix) out += 'Z';
    return out;
}

std::string DateTimeUtils::toIsoLocalTimeString(const timespec& ts) {
    tm t{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &t);
    std::string out;
    out.reserve(32);
    appendDateTime(out, t, millisOf(ts));
    long diff = t.tm_gmtoff;  // local minus UTC, in seconds
    // The sign is printed apart from the magnitude, so that hours and minutes both come from a
    // positive number: -12600 s gives "-03:30", 19800 s gives "+05:30".
    long mag = diff < 0 ? -diff : diff;
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", diff >= 0 ? '+' : '-', mag / 3600, (mag % 3600) / 60);
    out.append(buf, static_cast<size_t>(n));
    return out;
}

std::string DateTimeUtils::toIsoTimeString(const tm& t, bool zoneSuffix) {
    static const char* const kInvalid = "0000-00-00T00:00:00";
    std::string out;
    if (!validDate(t)) {
        out = kInvalid;
    } else {
        // Hours, minutes and seconds beyond their ranges carry over into the next unit.
        using namespace boost::posix_time;
        boost::gregorian::date d(static_cast<unsigned short>(t.tm_year + 1900),
                                 static_cast<unsigned short>(t.tm_mon + 1), static_cast<unsigned short>(t.tm_mday));
        try {
            // A tm for 2024-12-31 with hour 24 becomes 2025-01-01T00:00:00.
            ptime p(d, hours(t.tm_hour) + minutes(t.tm_min) + seconds(t.tm_sec));
            out = to_iso_extended_string(p);
        } catch (const std::out_of_range&) {
            // The carry left the calendar's years 1400..9999.
            out = kInvalid;
        }
    }
    // The suffix is constant: tm_gmtoff is not read, and the text for an invalid date gets it too.
    if (zoneSuffix) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", '+', 0, 0);
        out += buf;
    }
    return out;
}

std::string DateTimeUtils::toIsoDateString(const tm& t) {
    if (!validDate(t)) return "0000-00-00";
    boost::gregorian::date d(static_cast<unsigned short>(t.tm_year + 1900), static_cast<unsigned short>(t.tm_mon + 1),
                             static_cast<unsigned short>(t.tm_mday));
    return boost::gregorian::to_iso_extended_string(d);
}

timespec DateTimeUtils::fromIsoTimeString(const std::string& text) {
    using namespace boost::posix_time;
    // One facet per thread: concurrent callers share nothing.
    thread_local const std::locale loc(std::locale::classic(), new time_input_facet("%Y-%m-%d %H:%M:%S%F%Q"));
    std::istringstream in(text);
    in.imbue(loc);
    // Starts as not-a-date-time, so a text that yields no value ends in the exception of to_tm.
    ptime p;
    in >> p;
    tm fields = to_tm(p);  // throws std::out_of_range for not-a-date-time
    // timegm reads the fields as UTC directly, so the result is right on both sides of a
    // daylight-saving change.
    time_t secs = timegm(&fields);
    timespec ts;
    ts.tv_sec = secs;
    // A tm has no field for fractions, so they are taken from the parsed time itself. Ticks depend
    // on Boost's resolution: with microsecond ticks, .123456 is 123456 / 1000 = 123 ms, stored as
    // 123000000 ns.
    auto fraction = p.time_of_day().fractional_seconds();
    auto ticksPerMs = time_duration::ticks_per_second() / 1000;
    ts.tv_nsec = static_cast<long>(fraction / ticksPerMs) * 1000000L;
    return ts;
}

}  // namespace tesk::util
