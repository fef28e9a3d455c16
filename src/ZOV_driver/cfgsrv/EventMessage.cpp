/*
 * Looks event properties up without inserting missing names, and anchors the destructor of the
 * event type.
 */
#include "ZOV_driver/cfgsrv/EventMessage.h"

namespace tesk::lon_ltip_config_server {

EventMessage::~EventMessage() = default;

std::string EventMessage::get(const std::string& name) const {
    const auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
}

}  // namespace tesk::lon_ltip_config_server
