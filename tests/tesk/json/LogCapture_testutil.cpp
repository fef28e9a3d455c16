/*
 * Log helpers: logOf sets the shared log level, captures stdout while f runs and puts the old
 * level back. Calls cannot be nested, because gtest allows one stdout capture at a time.
 */
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace tesk::testing {

std::string logOf(base::Logger::Level level, const std::function<void()>& f) {
    const int32_t old = base::Logger::_logLevel.load();
    base::Logger::_logLevel.store(level);
    ::testing::internal::CaptureStdout();
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    base::Logger::_logLevel.store(old);
    return out;
}

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search goes on behind the whole match, so "aa" is found once in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace tesk::testing
