/*
 * Anchors the message base's destructor in a single translation unit.
 */
#include "ZOV_driver/cfgsrv/ConfigServerMessage.h"

namespace tesk::lon_ltip_config_server {

ConfigServerMessage::~ConfigServerMessage() = default;

}  // namespace tesk::lon_ltip_config_server
