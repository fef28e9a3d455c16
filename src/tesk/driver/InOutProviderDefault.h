#pragma once
#include "tesk/driver/InOutProvider.h"

namespace tesk::driver {

// The tasks of the socket and TCP modes: the socket reader as in task and the socket writer as
// out task; the host program hands both the socket it opened.
// The socket tasks are not part of this build yet: both getters log an error and give null.
class InOutProviderDefault : public InOutProvider {
public:
    InOutProviderDefault();
    // Deletes both tasks.
    ~InOutProviderDefault() override;

    base::Task* getInTask() override;
    base::Task* getOutTask() override;

private:
    base::Task* _in = nullptr;
    base::Task* _out = nullptr;
};

}  // namespace tesk::driver
