/*
 * Creates each MQTT task on its first request and keeps the pointer, so repeated calls yield the
 * same object until the destructor deletes it.
 */
#include "tesk/driver/InOutProviderMqtt.h"

#include "tesk/connector/MqttIn.h"
#include "tesk/connector/MqttOut.h"

namespace tesk::driver {

InOutProviderMqtt::InOutProviderMqtt() = default;

InOutProviderMqtt::~InOutProviderMqtt() {
    // A task nobody asked for is still null here, which delete ignores.
    delete _in;
    delete _out;
}

base::Task* InOutProviderMqtt::getInTask() {
    if (_in == nullptr) _in = createTask<connector::MqttIn>("InOutProviderMqtt::getInTask");
    return _in;
}

base::Task* InOutProviderMqtt::getOutTask() {
    if (_out == nullptr) _out = createTask<connector::MqttOut>("InOutProviderMqtt::getOutTask");
    return _out;
}

}  // namespace tesk::driver
