/*
 * Logs the overflow, flushes both output streams by hand and leaves through _exit, which runs no
 * destructors and no exit handlers.
 */
#include "tesk/driver/DriverOverflowHandler.h"

#include <unistd.h>

#include <cstdio>

#include "tesk/base/Logger.h"

namespace tesk::driver {

DriverOverflowHandler& DriverOverflowHandler::instance() {
    static DriverOverflowHandler handler;
    return handler;
}

void DriverOverflowHandler::handle() {
    base::Logger::error("Driver exiting due to message queue overflow in main task\n");
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

}  // namespace tesk::driver
