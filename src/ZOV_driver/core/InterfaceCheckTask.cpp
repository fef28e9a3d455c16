/*
 * Runs a link's self test for each InterfaceMessage and posts a new InterfaceMessage with the
 * outcome to the reply queue. A message of another type, or a request without a channel or
 * LtLinkBase link, ends without an answer.
 */
#include "ZOV_driver/core/InterfaceCheckTask.h"

#include "ZOV_driver/core/InterfaceMessage.h"
#include "platform/LonStack/LtLinkBase.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"

namespace tesk::lon_driver {

using base::Logger;

// Ends the thread while process() and _replyQueue still exist; the base destructor would come too
// late for both.
InterfaceCheckTask::~InterfaceCheckTask() { stop(); }

void InterfaceCheckTask::process(base::Message& message) {
    auto* request = dynamic_cast<InterfaceMessage*>(&message);
    if (request == nullptr) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[InterfaceCheckTask::process] unknown message received\n");
        return;
    }
    if (!request->channel) return;
    auto* link = dynamic_cast<LtLinkBase*>(request->channel->getLink());
    if (link == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("InterfaceCheckTask - Start SelfTest of interface %s\n", request->name.c_str());
    const int status = link->selfTest();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("InterfaceCheckTask - interface %s, status: %d\n", request->name.c_str(), status);
    // Only status 1 counts as passed; the answer shares ownership of the channel.
    auto* answer = new InterfaceMessage(request->channel, request->name, status == 1);
    base::MessageQueue* queue = _replyQueue.load();
    if (queue == nullptr) {
        delete answer;
        return;
    }
    (void)queue->send(answer, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

}  // namespace tesk::lon_driver
