#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace tesk::base {

// The one log of the process: one line per call on standard output, filtered by a
// process-wide level. Call sites test the level first (isEnabled or _logLevel), so a
// disabled line costs one comparison.
class Logger {
public:
    enum Level : int32_t { ERROR = 0, WARN = 1, INFO = 2, DEBUG = 3, TRACE = 4, TRACE1 = 5, TRACE2 = 6 };

    // Read by every thread without a lock; atomics keep that race-free.
    static std::atomic<int32_t> _logLevel;
    static std::atomic<bool> _flush;
    static std::atomic<bool> _showThreads;

    static bool isEnabled(Level level) { return level <= _logLevel.load(std::memory_order_relaxed); }

    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void log(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Exact, case-sensitive names; anything else (null included) means debug.
    static void setLogLevel(const char* name);
    static void setFlush(bool flush);
    static bool getFlush();
    static void setShowThreads(bool show);
    // Flushes standard error, then standard output.
    static void flush();

    // 32-bit FNV-1a over the 4 bytes of the calling thread's kernel id, lowest byte first:
    // the hash that source-position prefixes carry.
    static uint32_t threadIdHash();
    static uint32_t fnv1a32(uint32_t value);

    // The 8-character prefix of a level; empty outside 0..6.
    static const char* levelPrefix(int32_t level);

private:
    static void print(Level level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
};

}  // namespace tesk::base

// "<%08x>[%s:%d][%s]" prefix of the host program and the plug-in: thread hash, file name
// without folders, line, function.
#define TESK_SRCPOS_FMT "<%08x>[%s:%d][%s]"
#define TESK_SRCPOS_ARGS ::tesk::base::Logger::threadIdHash(), ::tesk::base::sourceFileName(__FILE__), __LINE__, __func__

namespace tesk::base {
constexpr const char* sourceFileName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}
}  // namespace tesk::base
