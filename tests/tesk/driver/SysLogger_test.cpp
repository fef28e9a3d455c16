/*
 * Logs records through a driver whose router captures requests, then compares what reached the
 * console with what was posted as a REST request. A test that needs a driver builds a new Fixture,
 * logs inside printedBy and reads the returned text next to the router's sent list. The process
 * log level is shared state: printedBy sets it before the call and puts the old one back, so the
 * order of the cases does not matter. The last test needs no driver, since it only converts
 * between levels and their texts.
 */
#include "tesk/driver/SysLogger.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/PendingRestRequestHandler.h"
#include "tesk/driver/RestClient.h"

namespace tesk::driver {
namespace {

using base::Logger;
using testing::CommandDriver;
using Lines = std::vector<std::string>;

struct Output {
    std::string out;
    std::string err;
};

// What f printed on standard output and standard error, with the process at level.
Output printedBy(Logger::Level level, const std::function<void()>& f) {
    // The level belongs to the whole process, so the old value is kept and stored back at the end;
    // otherwise one case would decide what the next one prints.
    const int32_t old = Logger::_logLevel.load();
    Logger::_logLevel.store(level);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    f();
    Output o;
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    Logger::_logLevel.store(old);
    return o;
}

// A driver whose REST client can send.
struct Fixture {
    Fixture() { d.init(); }
    CommandDriver d;
};

// The level cast from 9 shows that threshold and stream are decided separately: it is dropped at
// WARN and handled at INFO, just as info is, yet it goes to standard error. The level cast from -1
// goes to standard output.
TEST(SysLogger, ARecordIsHandledOnlyAtItsThreshold) {
    const struct {
        const char* name;
        Logger::Level process;
        SysLogger::LogLevel level;
        bool handled;
        // The stream that is searched. For a record that is not handled it only says where the
        // text must be missing.
        bool onStderr;
    } cases[] = {
        {"info at warn", Logger::WARN, SysLogger::LL_Info, false, false},
        {"warning at warn", Logger::WARN, SysLogger::LL_Warning, true, true},
        {"error at error", Logger::ERROR, SysLogger::LL_Error, true, true},
        {"critical at error", Logger::ERROR, SysLogger::LL_Critical, true, true},
        {"fatal at error", Logger::ERROR, SysLogger::LL_Fatal, true, true},
        {"debug at info", Logger::INFO, SysLogger::LL_Debug, false, false},
        {"debug at debug", Logger::DEBUG, SysLogger::LL_Debug, true, false},
        {"info at info", Logger::INFO, SysLogger::LL_Info, true, false},
        {"an unknown level at warn", Logger::WARN, static_cast<SysLogger::LogLevel>(9), false, true},
        {"an unknown level at info", Logger::INFO, static_cast<SysLogger::LogLevel>(9), true, true},
        {"a negative level at info", Logger::INFO, static_cast<SysLogger::LogLevel>(-1), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Output o =
            printedBy(c.process, [&] { f.d.getSysLogger().log("m", c.level, "the text", SysLogger::ARM_Repeat); });
        const std::string& console = c.onStderr ? o.err : o.out;
        // The pattern runs from the closing bracket of the prefix to the newline, so the text has
        // to be the complete end of a line.
        EXPECT_EQ(console.find("] the text\n") != std::string::npos, c.handled) << o.out << o.err;
        // Printing and posting share the threshold: a dropped record must not reach the router
        // either.
        EXPECT_EQ(f.d.router.sent.size(), c.handled ? 1u : 0u);
    }
}

TEST(SysLogger, TheRecordIsPrintedAndPostedToTheSystemLog) {
    Fixture f;
    const Output o = printedBy(Logger::INFO, [&] {
        f.d.getSysLogger().log("channel", SysLogger::LL_Warning, "scan failed", SysLogger::ARM_Repeat);
    });
    ASSERT_EQ(f.d.router.sent.size(), 1u);
    const testing::Sent& sent = f.d.router.sent[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "/~/syslog");
    const json::Value body = testing::json(sent.body);
    Lines members;
    for (const auto& m : body.getPropertyMap()) members.push_back(m.first);
    // Comparing lists fixes the order of the members too, so a missing, additional or moved member
    // fails.
    EXPECT_EQ(members, (Lines{"module", "eventTime", "level", "message", "noRepeat"}));
    EXPECT_EQ(body["module"].asString(), "channel");
    EXPECT_EQ(body["level"].asString(), "warning");
    EXPECT_EQ(body["message"].asString(), "scan failed");
    EXPECT_EQ(body["noRepeat"], json::Value(false));
    const std::string time = body["eventTime"].asString();
    // A time such as 2024-05-01T10:00:00.000+02:00 matches: three digits of milliseconds and a
    // numeric offset. A trailing Z would not.
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"))) << time;
    // The time comes from the posted body, so this also proves that console and request carry the
    // same time stamp and not two readings of the clock.
    EXPECT_EQ(o.err, "[" + time + " - warning] scan failed\n");
    EXPECT_EQ(o.out.find("scan failed"), std::string::npos);
    EXPECT_EQ(f.d.getRestClient()->getPendingRequests()->getTable().size(), 1u) << "sent with a message id";
}

// ARM_Clear is where the two outputs part: the request goes out but nothing is printed. The value
// cast from 3 is printed and sent, but without the noRepeat member.
TEST(SysLogger, TheRepeatPolicyTravelsWithTheRecord) {
    const struct {
        SysLogger::AllowRepeatMessage repeat;
        const char* noRepeat;  // JSON text, or empty when absent
        bool printed;
    } cases[] = {
        {SysLogger::ARM_Repeat, "false", true},
        {SysLogger::ARM_NoRepeat, "true", true},
        {SysLogger::ARM_Clear, R"("clear")", false},
        {static_cast<SysLogger::AllowRepeatMessage>(3), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.repeat));
        Fixture f;
        const Output o =
            printedBy(Logger::INFO, [&] { f.d.getSysLogger().log("m", SysLogger::LL_Info, "x", c.repeat); });
        EXPECT_EQ(o.out.find("- info] x\n") != std::string::npos, c.printed) << o.out;
        ASSERT_EQ(f.d.router.sent.size(), 1u) << "sent in every case";
        const json::Value body = testing::json(f.d.router.sent[0].body);
        const json::Value* noRepeat = body.findProperty("noRepeat");
        // An absent member becomes the empty string of the last case. The JSON text keeps its
        // quotes, which is why the expected "clear" is written with them.
        EXPECT_EQ(noRepeat != nullptr ? noRepeat->stringify(0) : "", c.noRepeat);
    }
}

// A null driver is a valid argument. Only standard error is searched, because an error record
// belongs there.
TEST(SysLogger, WithoutDriverTheRecordIsOnlyPrinted) {
    SysLogger logger(nullptr);
    const Output o = printedBy(Logger::INFO, [&] { logger.log("m", SysLogger::LL_Error, "alone", SysLogger::ARM_Repeat); });
    EXPECT_NE(o.err.find("- error] alone\n"), std::string::npos);
}

TEST(SysLogger, LevelTexts) {
    const struct {
        const char* text;
        SysLogger::LogLevel level;
    } names[] = {{"debug", SysLogger::LL_Debug},       {"info", SysLogger::LL_Info},
                 {"warning", SysLogger::LL_Warning},   {"error", SysLogger::LL_Error},
                 {"critical", SysLogger::LL_Critical}, {"fatal", SysLogger::LL_Fatal}};
    for (const auto& n : names) {
        EXPECT_EQ(SysLogger::toLogLevel(n.text), n.level) << n.text;
        EXPECT_EQ(SysLogger::toString(n.level), n.text);
    }
    // The match is exact and case-sensitive, and a text that fails it becomes info, not an error.
    for (const char* other : {"Warning", "warn", "", "FATAL"}) EXPECT_EQ(SysLogger::toLogLevel(other), SysLogger::LL_Info) << other;
    EXPECT_EQ(SysLogger::toString(static_cast<SysLogger::LogLevel>(6)), "???");
    EXPECT_EQ(SysLogger::toString(static_cast<SysLogger::LogLevel>(-1)), "???");
}

}  // namespace
}  // namespace tesk::driver
