#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "ZOV_driver/cfgsrv/ConfigServerMessage.h"
#include "ZOV_driver/cfgsrv/EventBase.h"

namespace tesk::lon_ltip_config_server {

// An event of the IP scan for the driver: the event id, two further words carried along and
// the properties ("Address", "Progress"). Sent as a heap copy that the driver's queue owns.
class EventMessage : public ConfigServerMessage, public EventBase {
public:
    EventMessage() = default;
    EventMessage(const EventMessage&) = default;
    EventMessage& operator=(const EventMessage&) = default;
    ~EventMessage() override;

    // The property's text, "" when it is missing.
    std::string get(const std::string& name) const;
    void set(const std::string& name, const std::string& value) { properties[name] = value; }

    int32_t id = 0;
    int32_t word1 = 0;
    int32_t word2 = 0;
    std::map<std::string, std::string> properties;
};

}  // namespace tesk::lon_ltip_config_server
