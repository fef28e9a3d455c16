#pragma once
#include <functional>
#include <string>

#include "tesk/base/Logger.h"

namespace fixture {

// Runs f with the logger at level and returns what it logged (the logger writes to stdout).
std::string logOf(tesk::base::Logger::Level level, const std::function<void()>& f);

}  // namespace fixture
