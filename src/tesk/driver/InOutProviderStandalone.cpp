/*
 * Serves both directions from one lazily built object: getInTask and getOutTask go through
 * master(), so whichever comes first creates it with getCfgFile() and the other shares it.
 */
#include "tesk/driver/InOutProviderStandalone.h"

#include "tesk/solo/Master.h"

namespace tesk::driver {

InOutProviderStandalone::InOutProviderStandalone() = default;

InOutProviderStandalone::~InOutProviderStandalone() { delete _master; }

base::Task* InOutProviderStandalone::getInTask() { return master(); }

base::Task* InOutProviderStandalone::getOutTask() { return master(); }

base::Task* InOutProviderStandalone::master() {
    if (_master == nullptr) _master = createTask<solo::Master>("InOutProviderStandalone", getCfgFile());
    return _master;
}

}  // namespace tesk::driver
