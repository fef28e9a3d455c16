#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tesk/base/Logger.h"

namespace tesk::testing {

// Shared by every test program: runs f with the logger at level and returns what it logged (the logger writes to stdout).
inline std::string logOf(base::Logger::Level level, const std::function<void()>& f) {
    const int32_t old = base::Logger::_logLevel.load();
    base::Logger::_logLevel.store(level);
    ::testing::internal::CaptureStdout();
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    base::Logger::_logLevel.store(old);
    return out;
}

// Number of times needle occurs in text.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::string::size_type at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace tesk::testing
