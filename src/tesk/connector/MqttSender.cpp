/*
 * Holds the out-of-line destructor of the interface that publishes requests.
 */
#include "tesk/connector/MqttSender.h"

namespace tesk::connector {

MqttSender::~MqttSender() = default;

}  // namespace tesk::connector
