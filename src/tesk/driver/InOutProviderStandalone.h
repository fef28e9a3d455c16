#pragma once
#include "tesk/driver/InOutProvider.h"

namespace tesk::solo {
class Master;
}

namespace tesk::driver {

// The task of the standalone mode: one standalone master, built with the configuration file,
// that is both the in and the out task.
class InOutProviderStandalone : public InOutProvider {
public:
    InOutProviderStandalone();
    // Deletes the master (which stops its thread first).
    ~InOutProviderStandalone() override;

    base::Task* getInTask() override;
    base::Task* getOutTask() override;

private:
    base::Task* master();

    solo::Master* _master = nullptr;
};

}  // namespace tesk::driver
