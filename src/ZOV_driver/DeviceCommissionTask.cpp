#include "ZOV_driver/DeviceCommissionTask.h"

#include "ZOV_driver/LonDriverMessage.h"
#include "tesk/base/Logger.h"

namespace tesk::lon_driver {

using base::Logger;

std::atomic<base::MessageQueue*> DeviceCommissionTask::s_driverQueue{nullptr};

DeviceCommissionTask::~DeviceCommissionTask() { stop(); }

void DeviceCommissionTask::process(base::Message& message) {
    // Hook of the commissioning requests: each kind gets its handler there.
    auto* request = dynamic_cast<LonDriverMessage*>(&message);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DeviceCommissionTask::process] request kind %d not handled\n",
                      request != nullptr ? request->kind : -1);
}

}  // namespace tesk::lon_driver
