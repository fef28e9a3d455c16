#include "tesk/driver/InOutProviderDefault.h"

#include "tesk/base/Logger.h"
#include "tesk/base/Task.h"

namespace tesk::driver {

InOutProviderDefault::InOutProviderDefault() = default;

InOutProviderDefault::~InOutProviderDefault() {
    delete _in;
    delete _out;
}

base::Task* InOutProviderDefault::getInTask() {
    if (_in == nullptr) base::Logger::error("[InOutProviderDefault::getInTask] no socket in task in this build\n");
    return _in;
}

base::Task* InOutProviderDefault::getOutTask() {
    if (_out == nullptr) base::Logger::error("[InOutProviderDefault::getOutTask] no socket out task in this build\n");
    return _out;
}

}  // namespace tesk::driver
