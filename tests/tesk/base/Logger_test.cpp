/*
 * Checks the logger by capturing what it writes to stdout: which levels pass, the prefix, the
 * local time, the optional thread id, flushing and the source position macros. The logger's
 * settings are static and shared by the whole process, so the fixture resets them around each of
 * its tests. afterTime checks and strips the changing time at the head of a line, which lets the
 * rest be compared exactly.
 */
#include "tesk/base/Logger.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "StdoutCapture_testutil.h"
#include "tesk/util/DateTimeUtils.h"

using tesk::base::Logger;
using tesk::test::StdoutCapture;
using tesk::util::DateTimeUtils;

namespace {

// Every test starts from the logger's initial state and leaves it there.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Sets the fields directly, because setFlush prints a line when the value changes and that
    // would end up in the test's output.
    static void reset() {
        Logger::_logLevel = Logger::INFO;
        Logger::_flush = false;
        Logger::_showThreads = false;
    }
};

const std::regex kLocalTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2})");
// 23 characters of date and time with milliseconds, and 6 of zone offset.
constexpr size_t kTimeLength = 29;  // 2022-03-10T10:18:11.042+01:00

// The line without its local time and the blank after it; "" when the head is no such time.
std::string afterTime(const std::string& line) {
    // The length check comes first and uses <=, so that the character at kTimeLength exists when
    // it is read.
    if (line.size() <= kTimeLength || line[kTimeLength] != ' ') return "";
    if (!std::regex_match(line.substr(0, kTimeLength), kLocalTime)) return "";
    return line.substr(kTimeLength + 1);
}

// Rebuilds the expected thread field for the calling thread: the kernel's thread id printed as a
// pointer, with no name before it.
std::string threadPart() {
    char part[64];
    std::snprintf(part, sizeof part, "{%p} ",
                  reinterpret_cast<void*>(static_cast<uintptr_t>(::syscall(SYS_gettid))));
    return part;
}

}  // namespace

// Names must match in case and length: "Error" and "info " are unknown, and an unknown, empty or
// null name selects DEBUG.
TEST_F(LoggerTest, SetLogLevelMatchesNamesExactly) {
    const struct {
        const char* name;
        int32_t level;
    } cases[] = {
        {"error", Logger::ERROR},  {"warn", Logger::WARN},     {"info", Logger::INFO},
        {"debug", Logger::DEBUG},  {"trace", Logger::TRACE},   {"trace1", Logger::TRACE1},
        {"trace2", Logger::TRACE2}, {"Error", Logger::DEBUG},  {"TRACE", Logger::DEBUG},
        {"warning", Logger::DEBUG}, {"info ", Logger::DEBUG},  {"trace3", Logger::DEBUG},
        {"", Logger::DEBUG},       {nullptr, Logger::DEBUG},
    };
    for (const auto& c : cases) {
        // Starts from a level other than DEBUG, so a call that ignored an unknown name would be
        // noticed.
        Logger::_logLevel = Logger::ERROR;
        Logger::setLogLevel(c.name);
        EXPECT_EQ(Logger::_logLevel, c.level) << (c.name ? c.name : "null");
    }
}

TEST_F(LoggerTest, LevelsFilterAndPrefixLines) {
    const struct {
        const char* name;
        int32_t level;
        const char* prefix;
        std::function<void()> write;
    } writers[] = {
        {"error", 0, "ERROR - ", [] { Logger::error("[T::f] %s %d\n", "x", 1); }},
        {"warning", 1, "WARN  - ", [] { Logger::warning("[T::f] %s %d\n", "x", 1); }},
        {"info", 2, "INFO  - ", [] { Logger::info("[T::f] %s %d\n", "x", 1); }},
        {"debug", 3, "DEBUG - ", [] { Logger::debug("[T::f] %s %d\n", "x", 1); }},
        {"trace", 4, "TRACE - ", [] { Logger::trace("[T::f] %s %d\n", "x", 1); }},
        {"log trace1", 5, "TRACE1- ", [] { Logger::log(Logger::TRACE1, "[T::f] %s %d\n", "x", 1); }},
        {"log trace2", 6, "TRACE2- ", [] { Logger::log(Logger::TRACE2, "[T::f] %s %d\n", "x", 1); }},
        {"log warn", 1, "WARN  - ", [] { Logger::log(Logger::WARN, "[T::f] %s %d\n", "x", 1); }},
        {"log level 9", 9, "", [] { Logger::log(static_cast<Logger::Level>(9), "[T::f] %s %d\n", "x", 1); }},
    };
    StdoutCapture out;
    for (int32_t current = Logger::ERROR; current <= Logger::TRACE2; ++current) {
        Logger::_logLevel = current;
        for (const auto& w : writers) {
            w.write();
            std::string line = out.take();
            // A line passes when its level is not above the current one. With WARN (1) set, error
            // (0) and warning (1) appear and info (2) does not. Level 9 lies above TRACE2 (6) and
            // stays silent throughout.
            if (w.level <= current) {
                EXPECT_EQ(afterTime(line), std::string(w.prefix) + "[T::f] x 1\n") << w.name << " at " << current;
            } else {
                EXPECT_EQ(line, "") << w.name << " at " << current;
            }
        }
    }
    EXPECT_STREQ(Logger::levelPrefix(-1), "");
    EXPECT_STREQ(Logger::levelPrefix(7), "");
}

TEST_F(LoggerTest, LineStartsWithLocalTimeAndKeepsDataAsData) {
    const char* oldTz = std::getenv("TZ");
    std::optional<std::string> saved;
    // Copied, since setenv may invalidate the pointer that getenv returned.
    if (oldTz) saved = oldTz;
    ::setenv("TZ", "XYZ5:30", 1);
    ::tzset();

    StdoutCapture out;
    timespec ts;
    std::string before = DateTimeUtils::toIsoLocalTimeString(DateTimeUtils::nowRealTime(ts));
    // The argument is full of conversion signs and must come out unchanged; only the format string
    // may be interpreted.
    Logger::info("[T::f] %s|%d\n", "100% %s %n %d {%p}", 7);
    std::string after = DateTimeUtils::toIsoLocalTimeString(DateTimeUtils::nowRealTime(ts));
    std::string line = out.take();

    // The zone is put back before the checks, so it is restored whatever they find.
    if (saved)
        ::setenv("TZ", saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    EXPECT_EQ(afterTime(line), "INFO  - [T::f] 100% %s %n %d {%p}|7\n");
    std::string time = line.substr(0, kTimeLength);
    // The offset starts after the 23 characters of date and time. A POSIX TZ value counts hours
    // west of Greenwich, so XYZ5:30 appears as -05:30.
    EXPECT_EQ(time.substr(23), "-05:30");
    // With equal width and the same offset, these strings sort as text in the order of time.
    EXPECT_LE(before, time);
    EXPECT_GE(after, time);

    // Beyond any fixed-size formatting buffer.
    std::string big(5000, 'x');
    // The ending shows that the tail of the long line arrived, not just its beginning.
    big += "END";
    Logger::error("%s\n", big.c_str());
    EXPECT_EQ(afterTime(out.take()), "ERROR - " + big + "\n");
}

TEST_F(LoggerTest, SetFlushAnnouncesOnlyChanges) {
    const struct {
        bool value;
        const char* written;
    } steps[] = {
        {true, "flushing messages enabled\n"},
        {true, ""},
        {false, "flushing messages disabled\n"},
        {false, ""},
        {true, "flushing messages enabled\n"},
    };
    StdoutCapture out;
    for (const auto& s : steps) {
        Logger::setFlush(s.value);
        EXPECT_EQ(out.take(), s.written) << s.value;
        EXPECT_EQ(Logger::getFlush(), s.value);
    }

    // With flushing on, a line reaches the file without anybody flushing stdout.
    Logger::info("flushed\n");
    EXPECT_EQ(afterTime(out.peek()), "INFO  - flushed\n");
}

TEST_F(LoggerTest, ShowThreadsAddsEmptyNameAndKernelThreadId) {
    StdoutCapture out;
    Logger::setShowThreads(true);
    Logger::info("[T::f] shown\n");
    Logger::setShowThreads(false);
    Logger::info("[T::f] hidden\n");
    std::string text = out.take();
    size_t end = text.find('\n');
    // The positions below are derived from end, so the test must stop when no line was written.
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(afterTime(text.substr(0, end + 1)), "INFO  - " + threadPart() + "[T::f] shown\n");
    EXPECT_EQ(afterTime(text.substr(end + 1)), "INFO  - [T::f] hidden\n");
}

TEST_F(LoggerTest, ThreadHashAndSourcePositionPrefix) {
    const struct {
        uint32_t id, hash;
    } cases[] = {{0, 0x4b95f515u}, {1, 0xfb69b604u}, {0x12345678u, 0xa3649785u}};
    for (const auto& c : cases) EXPECT_EQ(Logger::fnv1a32(c.id), c.hash) << c.id;
    EXPECT_EQ(Logger::threadIdHash(), Logger::fnv1a32(static_cast<uint32_t>(::syscall(SYS_gettid))));

    char text[256];
    // The macro takes its line number from the statement that follows, so these two lines must
    // stay next to each other.
    int line = __LINE__ + 1;
    std::snprintf(text, sizeof text, TESK_SRCPOS_FMT, TESK_SRCPOS_ARGS);
    char want[256];
    // The file is expected without its directories, and TestBody is the method into which
    // GoogleTest puts the body of a test.
    std::snprintf(want, sizeof want, "<%08x>[Logger_test.cpp:%d][TestBody]", Logger::threadIdHash(), line);
    EXPECT_STREQ(text, want);
}
