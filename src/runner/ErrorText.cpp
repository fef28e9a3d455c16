#include "runner/ErrorText.h"

#include <cstring>

namespace tesk::runner {

namespace {
// strerror_r comes in two forms; overloads pick the one the C library has.
[[maybe_unused]] const char* pick(int result, const char* buffer) { return result == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* pick(const char* result, const char*) { return result; }
}  // namespace

std::string errorText(int errorNumber) {
    char buffer[128] = {};
    const char* text = pick(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
    std::string result = text != nullptr ? text : "";
    if (result.size() > 127) result.resize(127);
    return result;
}

}  // namespace tesk::runner
