#pragma once
#include "tesk/driver/InOutProvider.h"

namespace tesk::connector {
class In;
class Out;
}

namespace tesk::driver {

// The tasks of the socket and TCP modes: the socket reader (connector::In) as in task and the
// socket writer (connector::Out) as out task; the host program hands both the socket it opened.
class InOutProviderDefault : public InOutProvider {
public:
    InOutProviderDefault();
    // Deletes both tasks (each stops its thread first).
    ~InOutProviderDefault() override;

    base::Task* getInTask() override;
    base::Task* getOutTask() override;

private:
    connector::In* _in = nullptr;
    connector::Out* _out = nullptr;
};

}  // namespace tesk::driver
