/*
 * Creates the two oribel tasks independently, each on the first call of its getter, and holds them
 * in members that later calls return and the destructor deletes.
 */
#include "tesk/driver/InOutProviderStandaloneMqtt.h"

#include "tesk/oribel/OribelIn.h"
#include "tesk/oribel/OribelOut.h"

namespace tesk::driver {

InOutProviderStandaloneMqtt::InOutProviderStandaloneMqtt() = default;

InOutProviderStandaloneMqtt::~InOutProviderStandaloneMqtt() {
    // Either pointer may still be null if its getter never ran; delete accepts that.
    delete _in;
    delete _out;
}

base::Task* InOutProviderStandaloneMqtt::getInTask() {
    if (_in == nullptr) _in = createTask<oribel::OribelIn>("InOutProviderStandaloneMqtt::getInTask");
    return _in;
}

base::Task* InOutProviderStandaloneMqtt::getOutTask() {
    if (_out == nullptr) _out = createTask<oribel::OribelOut>("InOutProviderStandaloneMqtt::getOutTask");
    return _out;
}

}  // namespace tesk::driver
