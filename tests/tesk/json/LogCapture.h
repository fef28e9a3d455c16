#pragma once
#include <functional>
#include <string>

#include "tesk/base/Logger.h"

namespace tesk::testing {

// Runs f with the logger at level and returns what it logged (the logger writes to stdout).
std::string logOf(base::Logger::Level level, const std::function<void()>& f);

// Number of times needle occurs in text.
int countOf(const std::string& text, const std::string& needle);

}  // namespace tesk::testing
