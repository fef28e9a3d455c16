/*
 * Swaps the logger's shared level for the requested one, captures stdout while the callback runs,
 * then puts the old level back.
 */
#include "LogCapture_testutil.h"

#include <gtest/gtest.h>

namespace fixture {

std::string logOf(tesk::base::Logger::Level level, const std::function<void()>& f) {
    using tesk::base::Logger;
    const int32_t old = Logger::_logLevel.load();
    Logger::_logLevel.store(level);
    ::testing::internal::CaptureStdout();
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    Logger::_logLevel.store(old);
    return out;
}

}  // namespace fixture
