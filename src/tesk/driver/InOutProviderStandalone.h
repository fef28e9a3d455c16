#pragma once
#include "tesk/driver/InOutProvider.h"

namespace tesk::driver {

// The task of the standalone mode: one standalone master, built with the configuration file,
// that is both the in and the out task.
// The standalone master is not part of this build yet: both getters log an error and give null.
class InOutProviderStandalone : public InOutProvider {
public:
    InOutProviderStandalone();
    // Deletes the master.
    ~InOutProviderStandalone() override;

    base::Task* getInTask() override;
    base::Task* getOutTask() override;

private:
    base::Task* master();

    base::Task* _master = nullptr;
};

}  // namespace tesk::driver
