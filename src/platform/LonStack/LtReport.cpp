/*
 * Formats a report line and passes it to the installed callback. Callback and level are atomics,
 * so they may change while other threads report.
 */
#include "platform/LonStack/LtReport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/LonStack/impl/Report.h"

namespace {
std::atomic<LtReportCallback> reportCallback{nullptr};
std::atomic<int> reportLevel{1};
}  // namespace

void vxlSetReportCallback(LtReportCallback callback) { reportCallback.store(callback); }

void vxlSetReportEventLevel(int level) { reportLevel.store(level); }

namespace lonstack::impl {

void report(int level, const char* format, ...) {
    // Loaded once, so the pointer tested is the one called.
    const LtReportCallback callback = reportCallback.load();
    if (callback == nullptr || level > reportLevel.load() || level <= 0) {
        return;
    }
    // Longer lines are cut to 511 characters.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    callback(line);
}

}  // namespace lonstack::impl
