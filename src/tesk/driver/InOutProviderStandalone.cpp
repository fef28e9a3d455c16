#include "tesk/driver/InOutProviderStandalone.h"

#include "tesk/base/Logger.h"
#include "tesk/base/Task.h"

namespace tesk::driver {

InOutProviderStandalone::InOutProviderStandalone() = default;

InOutProviderStandalone::~InOutProviderStandalone() { delete _master; }

base::Task* InOutProviderStandalone::getInTask() { return master(); }

base::Task* InOutProviderStandalone::getOutTask() { return master(); }

base::Task* InOutProviderStandalone::master() {
    if (_master == nullptr)
        base::Logger::error("[InOutProviderStandalone] no standalone master in this build (config file '%s')\n",
                            getCfgFile().c_str());
    return _master;
}

}  // namespace tesk::driver
