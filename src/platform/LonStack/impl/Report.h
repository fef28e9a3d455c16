#pragma once

namespace lonstack::impl {

// Hands one report line to the installed callback when `level` is within the report level
// (printf format; the line is cut at 511 characters). Never call it while holding a stack lock.
void report(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace lonstack::impl
