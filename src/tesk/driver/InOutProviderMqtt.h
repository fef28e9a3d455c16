#pragma once
#include "tesk/driver/InOutProvider.h"

namespace tesk::connector {
class MqttIn;
class MqttOut;
}

namespace tesk::driver {

// The tasks of the MQTT-Tesk mode: the MQTT in and out tasks.
class InOutProviderMqtt : public InOutProvider {
public:
    InOutProviderMqtt();
    // Deletes both tasks (each stops its thread first).
    ~InOutProviderMqtt() override;

    base::Task* getInTask() override;
    base::Task* getOutTask() override;

private:
    connector::MqttIn* _in = nullptr;
    connector::MqttOut* _out = nullptr;
};

}  // namespace tesk::driver
