#pragma once
#include <string>

namespace tesk::runner {

// The system's text for the error number, at most 127 characters; safe on any thread
// (strerror_r).
std::string errorText(int errorNumber);

}  // namespace tesk::runner
