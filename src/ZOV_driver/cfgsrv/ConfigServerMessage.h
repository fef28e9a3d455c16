#pragma once

#include "tesk/base/Message.h"

namespace tesk::lon_ltip_config_server {

// Base of the messages between the configuration server's threads and the driver task.
class ConfigServerMessage : public tesk::base::Message {
public:
    ConfigServerMessage() = default;
    ~ConfigServerMessage() override;
};

}  // namespace tesk::lon_ltip_config_server
