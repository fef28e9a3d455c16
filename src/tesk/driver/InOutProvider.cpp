/*
 * Picks the transport provider for a run mode from two flags and gives the task-creating template
 * in the header its error log.
 */
#include "tesk/driver/InOutProvider.h"

#include <new>

#include "tesk/base/Logger.h"
#include "tesk/driver/InOutProviderDefault.h"
#include "tesk/driver/InOutProviderMqtt.h"
#include "tesk/driver/InOutProviderStandalone.h"
#include "tesk/driver/InOutProviderStandaloneMqtt.h"

namespace tesk::driver {

InOutProvider::~InOutProvider() = default;

void InOutProvider::logCreateFailure(const char* where, const char* what) noexcept {
    base::Logger::error("[%s] cannot create task: %s\n", where, what);
}

InOutProvider* InOutProvider::create(bool standalone, bool mqtt) {
    // Both flags are tested together first, since either single test below would also match this
    // case.
    if (standalone && mqtt) return new (std::nothrow) InOutProviderStandaloneMqtt();
    if (standalone) return new (std::nothrow) InOutProviderStandalone();
    if (mqtt) return new (std::nothrow) InOutProviderMqtt();
    return new (std::nothrow) InOutProviderDefault();
}

}  // namespace tesk::driver
