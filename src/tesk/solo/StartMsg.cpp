/*
 * Forwards the start message to the master's onStart when executed.
 */
#include "tesk/solo/StartMsg.h"

#include "tesk/solo/MasterImpl.h"

namespace tesk::solo {

StartMsg::~StartMsg() = default;

void StartMsg::execute(MasterImpl& master) { master.onStart(); }

}  // namespace tesk::solo
