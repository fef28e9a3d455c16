#pragma once

namespace tesk::runner {

// Ends the process at once with the code: standard output and standard error are flushed
// first, then no destructor runs and no thread is stopped or joined.
[[noreturn]] void exitNow(int code);

}  // namespace tesk::runner
