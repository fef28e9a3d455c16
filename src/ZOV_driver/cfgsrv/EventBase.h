#pragma once

namespace tesk::lon_ltip_config_server {

// What an external launcher hands to its line parser and its end-of-scan notification.
class EventBase {
public:
    virtual ~EventBase() = default;
};

}  // namespace tesk::lon_ltip_config_server
