/*
 * Supplies the function block and datapoint overloads, which find a key's owner by walking upward:
 * datapoint to function block, then device, then channel. A missing link on the way ends the walk
 * with null.
 */
#include "tesk/driver/AbstractKeyDB.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/KeyAccess.h"

namespace tesk::driver {

const schema::fragment::DeviceFb* KeyAccess::cfgOf(const Fb& object) { return object.getCfg(); }
const schema::fragment::DeviceDp* KeyAccess::cfgOf(const Dp& object) { return object.getCfg(); }

base::Unique* KeyAccess::ownerOf(Fb& object, int kind) {
    Device* device = object.getDevice();
    if (device == nullptr) return nullptr;
    switch (kind) {
        case AbstractKeyDB::OK_Channel: return device->getChannel();
        case AbstractKeyDB::OK_Device: return device;
        default: return nullptr;
    }
}

base::Unique* KeyAccess::ownerOf(Dp& object, int kind) {
    // The function block itself is the one owner a datapoint answers directly; other kinds are
    // passed on to that block's overload.
    if (kind == AbstractKeyDB::OK_Fb) return object.getFb();
    return object.getFb() != nullptr ? ownerOf(*object.getFb(), kind) : nullptr;
}

}  // namespace tesk::driver
