// The plug-in's C entry points, bound by the runner with dlsym.
#include <new>

#include "ZOV_driver/core/LonDriver.h"
#include "tesk/base/Logger.h"

extern "C" {

// The one driver of the process; the caller owns it. Null only when it cannot be made.
__attribute__((visibility("default"))) tesk::base::Task* createTask() {
    try {
        return new tesk::lon_driver::LonDriver();
    } catch (...) {
        return nullptr;
    }
}

// Stores the driver mode; a null task, another task class or a null text change nothing.
__attribute__((visibility("default"))) void setDriverMode(tesk::base::Task* task, const char* mode) {
    auto* driver = dynamic_cast<tesk::lon_driver::LonDriver*>(task);
    if (driver == nullptr || mode == nullptr) return;
    if (tesk::base::Logger::isEnabled(tesk::base::Logger::DEBUG))
        tesk::base::Logger::debug(TESK_SRCPOS_FMT "Driver mode: %s\n", tesk::base::Logger::threadIdHash(), "Starter",
                                  __LINE__, "setDriverMode", mode);
    driver->setDriverMode(mode);
}
}
