/*
 * Formats log lines and writes them to standard output. The public level functions forward their
 * arguments to print, which drops lines above the current level, builds time, prefix, optional
 * thread id and message in one string, and writes it in a single call. The level and the two
 * switches are process-wide atomics, so they can be changed while other threads log.
 */
#include "tesk/base/Logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tesk/util/DateTimeUtils.h"

namespace tesk::base {

std::atomic<int32_t> Logger::_logLevel{Logger::INFO};
std::atomic<bool> Logger::_flush{false};
std::atomic<bool> Logger::_showThreads{false};

namespace {
const char* const kPrefixes[] = {"ERROR - ", "WARN  - ", "INFO  - ", "DEBUG - ",
                                 "TRACE - ", "TRACE1- ", "TRACE2- "};

uint32_t kernelThreadId() {
    // Cached per thread, so the system call is made once for each thread and not for each line.
    thread_local const uint32_t tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    return tid;
}
}  // namespace

const char* Logger::levelPrefix(int32_t level) {
    return (level >= 0 && level <= TRACE2) ? kPrefixes[level] : "";
}

uint32_t Logger::fnv1a32(uint32_t value) {
    // The start value and multiplier are the standard FNV-1a 32-bit constants. Shifting picks the
    // bytes lowest first whatever the host's byte order; zero bytes still take their multiply
    // step.
    uint32_t hash = 2166136261u;
    for (int i = 0; i < 4; ++i) {
        hash ^= (value >> (8 * i)) & 0xFFu;
        hash *= 16777619u;
    }
    return hash;
}

uint32_t Logger::threadIdHash() {
    thread_local const uint32_t hash = fnv1a32(kernelThreadId());
    return hash;
}

void Logger::print(Level level, const char* format, va_list args) {
    if (level > _logLevel.load(std::memory_order_relaxed)) return;

    timespec now;
    std::string line = util::DateTimeUtils::toIsoLocalTimeString(util::DateTimeUtils::nowRealTime(now));
    line += ' ';
    line += levelPrefix(level);
    if (_showThreads.load(std::memory_order_relaxed)) {
        // Thread names are empty in this system; the id is the kernel's.
        char part[128];
        std::snprintf(part, sizeof part, "%s{%p} ", "",
                      reinterpret_cast<void*>(static_cast<uintptr_t>(kernelThreadId())));
        line += part;
    }

    // The caller's format is the only format string; time and thread texts are data.
    va_list copy;
    // The first vsnprintf uses up its argument list, so it gets a copy and args stays fresh for a
    // second pass over a long message.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    // n excludes the terminating null: 511 characters still fit in small, while 512 were cut off
    // and need the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        line.append(small, static_cast<size_t>(n));
    } else {
        size_t at = line.size();
        // One extra byte makes room for the null that vsnprintf writes; the resize after it
        // removes that byte, so it never reaches the output.
        line.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&line[at], static_cast<size_t>(n) + 1, format, args);
        line.resize(at + static_cast<size_t>(n));
    }

    // One call per line: stdio locks the stream, so lines of several threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (_flush.load(std::memory_order_relaxed)) std::fflush(stdout);
}

// A macro because va_start must run in the variadic function itself. It relies on that function's
// last named parameter being called format.
#define TESK_LOGGER_FORWARD(level)   \
    va_list args;                    \
    va_start(args, format);          \
    print(level, format, args);      \
    va_end(args)

void Logger::error(const char* format, ...) { TESK_LOGGER_FORWARD(ERROR); }
void Logger::warning(const char* format, ...) { TESK_LOGGER_FORWARD(WARN); }
void Logger::info(const char* format, ...) { TESK_LOGGER_FORWARD(INFO); }
void Logger::debug(const char* format, ...) { TESK_LOGGER_FORWARD(DEBUG); }
void Logger::trace(const char* format, ...) { TESK_LOGGER_FORWARD(TRACE); }
void Logger::log(Level level, const char* format, ...) { TESK_LOGGER_FORWARD(level); }

#undef TESK_LOGGER_FORWARD

void Logger::setLogLevel(const char* name) {
    // "debug" needs no table entry, since a name without a match keeps this start value.
    int32_t level = DEBUG;
    if (name) {
        static const struct { const char* name; int32_t level; } kNames[] = {
            {"error", ERROR}, {"warn", WARN}, {"info", INFO},
            {"trace", TRACE}, {"trace1", TRACE1}, {"trace2", TRACE2}};
        for (const auto& entry : kNames)
            if (std::strcmp(name, entry.name) == 0) level = entry.level;
    }
    _logLevel.store(level, std::memory_order_relaxed);
}

void Logger::setFlush(bool flush) {
    bool old = _flush.load();
    // The notice appears only on a real change and is written directly, so the log level does not
    // filter it.
    if (old != flush) {
        std::fputs(flush ? "flushing messages enabled\n" : "flushing messages disabled\n", stdout);
    }
    _flush.store(flush);
    if (flush) std::fflush(stdout);
}

bool Logger::getFlush() { return _flush.load(); }

void Logger::setShowThreads(bool show) { _showThreads.store(show); }

void Logger::flush() {
    std::fflush(stderr);
    std::fflush(stdout);
}

}  // namespace tesk::base
