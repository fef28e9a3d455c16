#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tesk::driver {

class Driver;
class SysLoggerImpl;

// The driver's client of the platform's system log: a record that passes the process log
// level is printed on the console in one line and sent to the platform as a POST to
// "/~/syslog" (module, local event time, level, message, repeat policy). Keeps no state
// between records. Does not own the driver. Driver thread only: the record leaves through
// the driver's REST client.
class SysLogger {
public:
    enum LogLevel : int32_t { LL_Debug = 0, LL_Info = 1, LL_Warning = 2, LL_Error = 3, LL_Critical = 4, LL_Fatal = 5 };

    // How the platform is to treat a record like an earlier one ("noRepeat" false, true or
    // "clear"); a clearing record is not printed.
    enum AllowRepeatMessage : int32_t { ARM_Repeat = 0, ARM_NoRepeat = 1, ARM_Clear = 2 };

    // driver may be null: records are then printed but not sent.
    explicit SysLogger(Driver* driver);
    SysLogger(const SysLogger&) = delete;
    SysLogger& operator=(const SysLogger&) = delete;
    ~SysLogger();

    // Prints and sends one record, unless the process log level is below the level's
    // threshold (debug: debug, info and unknown levels: info, warning: warn, the rest: always).
    void log(const std::string& module, LogLevel level, const std::string& message, AllowRepeatMessage repeat);

    // "debug", "info", "warning", "error", "critical", "fatal" exactly; any other text: info.
    [[nodiscard]] static LogLevel toLogLevel(const std::string& text);
    // The level's text; "???" for any other value.
    [[nodiscard]] static std::string toString(LogLevel level);

private:
    std::unique_ptr<SysLoggerImpl> _impl;
};

}  // namespace tesk::driver
