/*
 * Answers configuration and key-owner questions for the four document types, so that templated or
 * macro code can call cfgOf and ownerOf alike for each type. The overload is picked by the
 * object's static type.
 */
#include "tesk/driver/KeyAccess.h"

#include "tesk/driver/AbstractKeyDB.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Network.h"
#include "tesk/driver/WebService.h"

namespace tesk::driver {

const schema::Network* KeyAccess::cfgOf(const Network& object) { return object.getCfg(); }
const schema::Channel* KeyAccess::cfgOf(const Channel& object) { return object.getCfg(); }
const schema::Device* KeyAccess::cfgOf(const Device& object) { return object.getCfg(); }
const schema::WebService* KeyAccess::cfgOf(const WebService& object) { return object.getCfg(); }

// Networks, channels and web services have no device: only the driver owns their keys.
base::Unique* KeyAccess::ownerOf(Network&, int) { return nullptr; }
base::Unique* KeyAccess::ownerOf(Channel&, int) { return nullptr; }
base::Unique* KeyAccess::ownerOf(WebService&, int) { return nullptr; }

// Only the channel can be an owner here; asking for OK_Device also yields null, since a device
// does not own its own key. The result is null too while the device has no channel.
base::Unique* KeyAccess::ownerOf(Device& object, int kind) {
    return kind == AbstractKeyDB::OK_Channel ? object.getChannel() : nullptr;
}

}  // namespace tesk::driver
