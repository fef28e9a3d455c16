/*
 * Passes the stored block RID and datapoint name to the implementation's onDpDatUpdate, holding no
 * pointer to either object.
 */
#include "tesk/driver/AppMessage_onDpDatUpdate.h"

#include "tesk/driver/DriverImpl.h"

namespace tesk::driver {

AppMessage_onDpDatUpdate::~AppMessage_onDpDatUpdate() = default;

void AppMessage_onDpDatUpdate::execute(DriverImpl& impl) { impl.onDpDatUpdate(_fbRid, _dpName); }

}  // namespace tesk::driver
