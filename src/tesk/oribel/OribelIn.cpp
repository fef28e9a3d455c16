/*
 * Adds only a destructor that calls stop() before the MqttIn part is destroyed.
 */
#include "tesk/oribel/OribelIn.h"

namespace tesk::oribel {

OribelIn::OribelIn() = default;

OribelIn::~OribelIn() { stop(); }

}  // namespace tesk::oribel
