/*
 * Ends the process through _exit, which leaves stdio buffers unwritten, hence the explicit
 * flushes.
 */
#include "runner/ProcessExit.h"

#include <unistd.h>

#include <cstdio>

namespace tesk::runner {

void exitNow(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace tesk::runner
