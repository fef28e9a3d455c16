#include "tesk/driver/ControlMessage_terminate.h"

#include <atomic>

#include "tesk/base/Logger.h"

namespace tesk::driver {

namespace {
std::atomic<ControlMessage_terminate::Handler> g_handler{nullptr};
}

ControlMessage_terminate::~ControlMessage_terminate() = default;

void ControlMessage_terminate::execute(Driver& driver) {
    if (Handler handler = g_handler.load(std::memory_order_acquire)) {
        handler(driver, *this);
    } else if (base::Logger::isEnabled(base::Logger::WARN)) {
        base::Logger::warning("[ControlMessage_terminate::execute] no terminate handler installed\n");
    }
}

void ControlMessage_terminate::setHandler(Handler handler) { g_handler.store(handler, std::memory_order_release); }

}  // namespace tesk::driver
