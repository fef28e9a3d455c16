// Time text from outside: the reader may only fail with std::out_of_range, which its callers
// catch; anything else escaping would end the caller's thread.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tesk/util/DateTimeUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        timespec ts = tesk::util::DateTimeUtils::fromIsoTimeString(text);
        if (ts.tv_nsec < 0 || ts.tv_nsec > 999000000) __builtin_trap();
        (void)tesk::util::DateTimeUtils::toIsoTimeString(ts, true);
    } catch (const std::out_of_range&) {
    }
    return 0;
}
