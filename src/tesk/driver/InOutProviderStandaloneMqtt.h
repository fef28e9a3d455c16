#pragma once
#include "tesk/driver/InOutProvider.h"

namespace tesk::oribel {
class OribelIn;
class OribelOut;
}

namespace tesk::driver {

// The tasks of the MQTT-Oribel mode: the oribel in and out tasks.
class InOutProviderStandaloneMqtt : public InOutProvider {
public:
    InOutProviderStandaloneMqtt();
    // Deletes both tasks (each stops its thread first).
    ~InOutProviderStandaloneMqtt() override;

    base::Task* getInTask() override;
    base::Task* getOutTask() override;

private:
    oribel::OribelIn* _in = nullptr;
    oribel::OribelOut* _out = nullptr;
};

}  // namespace tesk::driver
