/*
 * Passes a datapoint's changes to its function block: a configuration change is a direct call, a
 * value change a message on the driver's queue that carries ids instead of pointers.
 */
#include "tesk/driver/FbImpl.h"

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/AppMessage_onDpDatUpdate.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"

namespace tesk::driver {

using base::Logger;
using base::MessageQueue;

namespace {
bool reachable(const Fb& fb, const Dp& dp) {
    const Driver* driver = fb.getDriver();
    // The order matters: the driver is tested before its queue is asked for.
    return driver != nullptr && driver->getMessageQueue() != nullptr && dp.getCfg() != nullptr;
}
}  // namespace

void FbImpl::dpCfgUpdated(Fb& fb, Dp& dp) {
    if (!reachable(fb, dp)) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[FbImpl::dpCfgUpdated]\n");
    fb.onDpCfgUpdate(fb.getDpId(dp), dp);
}

void FbImpl::dpDatUpdated(Fb& fb, Dp& dp) {
    // The driver and queue used below without further tests are known to exist after this check.
    if (!reachable(fb, dp)) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[FbImpl::dpDatUpdated]\n");
    // The queue owns the message from here on, also when it refuses it.
    (void)fb.getDriver()->getMessageQueue()->send(new AppMessage_onDpDatUpdate(fb.getRID(), fb.getDpId(dp)),
                                                  MessageQueue::msg_timeout_default, MessageQueue::normal);
}

}  // namespace tesk::driver
