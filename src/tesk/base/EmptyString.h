#pragma once
#include <string>

namespace tesk::base {

// Accessors that find nothing return a reference to this, so they never copy.
extern const std::string emptyString;

}  // namespace tesk::base
