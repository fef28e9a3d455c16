/*
 * Checks the time helpers: conversion between millisecond counts and the C time structs, clock
 * readings and deadlines, and ISO text written from those structs or read back into a timespec.
 * Most tests walk a table of inputs, built with at() and fields(), and stream the row into the
 * failure message so that a broken row can be found. The time zone is state of the whole process,
 * so the tests that change it hold a ScopedTz while they call the code.
 */
#include "tesk/util/DateTimeUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

using tesk::util::DateTimeUtils;

namespace {

// Sets the process time zone for one test and puts the previous one back.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        // The old value is copied into a string at once, because the pointer from getenv may refer
        // to storage that the setenv below changes.
        if (const char* old = std::getenv("TZ")) _old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A TZ that was not set before is removed again instead of being set to some text, because
    // unset selects the system's default zone. The closing tzset makes the C library take over the
    // restored value.
    ~ScopedTz() {
        if (_old)
            ::setenv("TZ", _old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Holds no value if TZ was not set when the guard was made; the destructor chooses between
    // setenv and unsetenv by it.
    std::optional<std::string> _old;
};

// Central European rules as a POSIX rule text, so no zone database is needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

timespec at(time_t seconds, long nanoseconds) {
    timespec ts;
    ts.tv_sec = seconds;
    ts.tv_nsec = nanoseconds;
    return ts;
}

// Takes a calendar year and a month counted from 1 and stores the offsets that tm wants: 2022 and
// 3 become tm_year 122 and tm_mon 2. Nothing is normalised, so month 13, day 0 or hour 25 reach
// the tested code as given.
tm fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

}  // namespace

// Negative counts are split by truncation toward zero, so both parts carry the sign: -1500 ms is
// -1 s and -500000000 ns, not -2 s and +500000000 ns. For -1 ms the seconds are 0 and the sign
// lives in the sub-second part alone. Both structs must convert back to the exact count.
TEST(DateTimeUtilsConvert, MillisecondsAndBack) {
    const struct {
        int64_t ms;
        time_t sec;
        long nsec;
        long usec;
    } cases[] = {
        {1500, 1, 500000000, 500000},
        {-1500, -1, -500000000, -500000},
        {0, 0, 0, 0},
        {2001, 2, 1000000, 1000},
        {999, 0, 999000000, 999000},
        {-1, 0, -1000000, -1000},
    };
    for (const auto& c : cases) {
        timespec ts = DateTimeUtils::msToTimespec(c.ms);
        EXPECT_EQ(ts.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ms;
        EXPECT_EQ(DateTimeUtils::toMs(ts), c.ms) << c.ms;
        timeval tv = DateTimeUtils::msToTimeval(c.ms);
        EXPECT_EQ(tv.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.ms;
        EXPECT_EQ(DateTimeUtils::toMs(tv), c.ms) << c.ms;
    }

    // Coarser units cut off the rest instead of rounding: 1.999999999 s is 1999 ms, not 2000.
    const timespec almostTwo = at(1, 999999999);
    EXPECT_EQ(DateTimeUtils::toMs(almostTwo), 1999);
    EXPECT_EQ(DateTimeUtils::toUs(almostTwo), 1999999);
    EXPECT_EQ(DateTimeUtils::toNs(almostTwo), 1999999999);
    // The seconds exceed 32 bits, and the final 1 would be lost in a double; the result of about
    // 5.0e18 still fits in int64_t, which ends near 9.2e18.
    EXPECT_EQ(DateTimeUtils::toNs(at(5000000000, 1)), 5000000000000000001);
}

TEST(DateTimeUtilsClock, ClocksAndDeadlines) {
    timespec a, b;
    // The timestamp is taken between two readings of now, so it must lie between them. Cutting to
    // milliseconds keeps the order, and equal values are allowed because the three calls may fall
    // in the same millisecond.
    DateTimeUtils::now(a);
    uint64_t ms = DateTimeUtils::getTimestampInMs();
    DateTimeUtils::now(b);
    EXPECT_LE(DateTimeUtils::toNs(a), DateTimeUtils::toNs(b));
    EXPECT_GE(ms, static_cast<uint64_t>(DateTimeUtils::toMs(a)));
    EXPECT_LE(ms, static_cast<uint64_t>(DateTimeUtils::toMs(b)));

    // std::time reads a coarser clock that may still show the last second: compare with the
    // precise wall clock.
    timespec wall, before, after;
    ::clock_gettime(CLOCK_REALTIME, &before);
    DateTimeUtils::nowRealTime(wall);
    ::clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_LE(DateTimeUtils::toNs(before), DateTimeUtils::toNs(wall));
    EXPECT_LE(DateTimeUtils::toNs(wall), DateTimeUtils::toNs(after));

    timespec start;
    DateTimeUtils::now(start);
    // A timeout of zero or less has already run out right after the start, while one second has
    // not, provided that the test is not held up for that long.
    EXPECT_TRUE(DateTimeUtils::isExpired(start, 0.0f));
    EXPECT_FALSE(DateTimeUtils::isExpired(start, 1.0f));
    EXPECT_TRUE(DateTimeUtils::isExpired(start, -1.0f));

    // The seconds term is the single-precision product, truncated: 0.0015 s is 1 ms, 0.0025 s
    // is 2 ms; read the clock-only difference around each call to bound the drift.
    timespec future = start;
    // A start 100 s ahead keeps the differences positive. The remaining time shrinks as the clock
    // runs, so first is the upper bound and last the lower one, each shifted by the milliseconds
    // expected for the float.
    future.tv_sec += 100;
    for (const auto& c : {std::pair<float, int64_t>{0.0015f, 1}, {0.0025f, 2}, {-0.0015f, -1}}) {
        int64_t first = DateTimeUtils::getTimeDiff_ms(future, 0.0f);
        int64_t diff = DateTimeUtils::getTimeDiff_ms(future, c.first);
        int64_t last = DateTimeUtils::getTimeDiff_ms(future, 0.0f);
        EXPECT_LE(diff, first + c.second) << c.first;
        EXPECT_GE(diff, last + c.second) << c.first;
        EXPECT_GT(last, 99000);
    }
}

// The fraction has three digits, padded and cut: 5000000 ns gives .005, and 999999999 ns gives
// .999 without a carry into the next second. The later rows cover the last second of a leap day,
// the first second beyond signed 32 bits, and 2100, which is no leap year.
TEST(DateTimeUtilsText, UtcTimeText) {
    const struct {
        timespec ts;
        bool suffix;
        const char* text;
    } cases[] = {
        {at(0, 5000000), true, "1970-01-01T00:00:00.005Z"},
        {at(1646903891, 42000000), true, "2022-03-10T09:18:11.042Z"},
        {at(1646903891, 999999999), false, "2022-03-10T09:18:11.999"},
        {at(1646903891, 100000000), true, "2022-03-10T09:18:11.100Z"},
        {at(1583020799, 0), true, "2020-02-29T23:59:59.000Z"},
        {at(2147483648, 0), true, "2038-01-19T03:14:08.000Z"},
        {at(4107542400, 0), true, "2100-03-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(DateTimeUtils::toIsoTimeString(c.ts, c.suffix), c.text);
}

// The date and time may be parted by T or a space, and a missing fraction reads as 0. Fraction
// digits count from the left and are cut to milliseconds: .9 is 900 ms and .0429 is 42 ms. A zone
// offset is not applied, so +05:00 gives the same seconds as Z.
TEST(DateTimeUtilsText, ReadIsoTime) {
    const struct {
        const char* text;
        time_t sec;
        long nsec;
    } cases[] = {
        {"2022-03-10T09:18:11.042Z", 1646903891, 42000000},
        {"2022-03-10 09:18:11", 1646903891, 0},
        {"2022-03-10T09:18:11", 1646903891, 0},
        {"2022-03-10T09:18:11.0429Z", 1646903891, 42000000},
        {"2022-03-10T09:18:11.9Z", 1646903891, 900000000},
        {"2022-03-10T09:18:11.042+05:00", 1646903891, 42000000},
        {"2038-01-19T03:14:08.000Z", 2147483648, 0},
        {"1970-01-01T00:00:00.000Z", 0, 0},
    };
    for (const auto& c : cases) {
        timespec ts = DateTimeUtils::fromIsoTimeString(c.text);
        EXPECT_EQ(ts.tv_sec, c.sec) << c.text;
        EXPECT_EQ(ts.tv_nsec, c.nsec) << c.text;
    }
}

TEST(DateTimeUtilsText, BadIsoTimeThrowsOutOfRange) {
    // The row of zeros is the text that toIsoTimeString writes for an invalid tm, so that text
    // cannot be read back as a time.
    for (const char* text : {"", "garbage", "2022-02-30T00:00:00Z", "2022-13-01T00:00:00", "0000-00-00T00:00:00",
                             "10:18:11 2022-03-10"}) {
        try {
            (void)DateTimeUtils::fromIsoTimeString(text);
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "tm unable to handle not-a-date-time value") << text;
        }
    }
}

// The reading is UTC whatever the process zone says, also in the hours around a
// daylight-saving change where the local clock skips or repeats an hour.
TEST(DateTimeUtilsText, RoundTripAcrossDaylightSavingChanges) {
    for (const char* tz : {kBerlin, "UTC0", "XYZ5:30"}) {
        ScopedTz zone(tz);
        for (time_t day : {time_t{1648339200} /* 2022-03-27 */, time_t{1667088000} /* 2022-10-30 */}) {
            // The window runs from 3 hours before midnight UTC to 6 hours after it, which includes
            // the change at 01:00 UTC on both days. The odd 7 seconds in the step vary the seconds
            // field.
            for (time_t s = day - 3 * 3600; s <= day + 6 * 3600; s += 15 * 60 + 7) {
                // The fraction is a whole number of milliseconds because the text holds no more;
                // finer digits would not survive the round trip.
                const timespec ts = at(s, 123000000);
                const std::string text = DateTimeUtils::toIsoTimeString(ts, true);
                const timespec back = DateTimeUtils::fromIsoTimeString(text);
                ASSERT_EQ(back.tv_sec, ts.tv_sec) << tz << " " << text;
                ASSERT_EQ(back.tv_nsec, ts.tv_nsec) << tz << " " << text;
            }
        }
    }
}

// POSIX zone texts count westward, so XYZ5:30 is written as -05:30 and IST-5:30 as +05:30. The
// Berlin rows come in pairs one second apart: in spring 01:59:59+01:00 is followed by
// 03:00:00+02:00, in autumn 02:59:59+02:00 by 02:00:00+01:00. The offset must therefore come from
// the instant, not from the local hour.
TEST(DateTimeUtilsText, LocalTimeTextAndZoneOffsets) {
    const struct {
        const char* tz;
        timespec ts;
        const char* text;
    } cases[] = {
        {"UTC0", at(1646903891, 42000000), "2022-03-10T09:18:11.042+00:00"},
        {kBerlin, at(1646903891, 42000000), "2022-03-10T10:18:11.042+01:00"},
        {"XYZ5:30", at(1646903891, 42000000), "2022-03-10T03:48:11.042-05:30"},
        {"IST-5:30", at(1646903891, 5000000), "2022-03-10T14:48:11.005+05:30"},
        {"XYZ10", at(0, 0), "1969-12-31T14:00:00.000-10:00"},
        {kBerlin, at(1648342799, 0), "2022-03-27T01:59:59.000+01:00"},
        {kBerlin, at(1648342800, 0), "2022-03-27T03:00:00.000+02:00"},
        {kBerlin, at(1667091599, 0), "2022-10-30T02:59:59.000+02:00"},
        {kBerlin, at(1667091600, 0), "2022-10-30T02:00:00.000+01:00"},
    };
    for (const auto& c : cases) {
        ScopedTz zone(c.tz);
        EXPECT_EQ(DateTimeUtils::toIsoLocalTimeString(c.ts), c.text) << c.tz;
    }
}

// The date must exist as given, so 29 February 2021 yields zeros instead of 1 March. Time fields
// may overflow and carry: hour 25 on 28 February 2022 becomes 01:00 on 1 March, while the date
// text ignores the time and stays at 28 February. Years run from 1400 to 9999, and the time text
// applies that limit after the carry, so hour 24 on 9999-12-31 yields zeros there but a valid date
// text.
TEST(DateTimeUtilsText, BrokenDownTimeText) {
    const struct {
        const char* name;
        tm t;
        const char* time;
        const char* date;
    } cases[] = {
        {"plain", fields(2022, 3, 10, 9, 18, 11), "2022-03-10T09:18:11", "2022-03-10"},
        {"leap day", fields(2020, 2, 29), "2020-02-29T00:00:00", "2020-02-29"},
        {"no leap day", fields(2021, 2, 29), "0000-00-00T00:00:00", "0000-00-00"},
        {"February 30", fields(2022, 2, 30), "0000-00-00T00:00:00", "0000-00-00"},
        {"April 31", fields(2022, 4, 31), "0000-00-00T00:00:00", "0000-00-00"},
        {"month 13", fields(2022, 13, 1), "0000-00-00T00:00:00", "0000-00-00"},
        {"day 0", fields(2022, 1, 0), "0000-00-00T00:00:00", "0000-00-00"},
        {"year 1399", fields(1399, 12, 31), "0000-00-00T00:00:00", "0000-00-00"},
        {"year 1400", fields(1400, 1, 1), "1400-01-01T00:00:00", "1400-01-01"},
        {"year 9999", fields(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59", "9999-12-31"},
        {"hours carry into the next day", fields(2022, 2, 28, 25, 0, 0), "2022-03-01T01:00:00", "2022-02-28"},
        {"seconds carry into minutes", fields(2022, 3, 10, 9, 18, 75), "2022-03-10T09:19:15", "2022-03-10"},
        {"carry past year 9999", fields(9999, 12, 31, 24, 0, 0), "0000-00-00T00:00:00", "9999-12-31"},
        {"carry before year 1400", fields(1400, 1, 1, -1, 0, 0), "0000-00-00T00:00:00", "1400-01-01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeUtils::toIsoTimeString(c.t, false), c.time) << c.name;
        // For a tm the suffix is +00:00, not the Z used for a timespec, and it is also added to
        // the text of zeros.
        EXPECT_EQ(DateTimeUtils::toIsoTimeString(c.t, true), std::string(c.time) + "+00:00") << c.name;
        EXPECT_EQ(DateTimeUtils::toIsoDateString(c.t), c.date) << c.name;
    }
}
