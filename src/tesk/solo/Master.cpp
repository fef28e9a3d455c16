/*
 * Runs the standalone master as a task that does no work itself: it posts a start message to its
 * own queue, and that message and later ones go to the implementation.
 */
#include "tesk/solo/Master.h"

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/solo/MasterImpl.h"
#include "tesk/solo/StartMsg.h"

namespace tesk::solo {

using base::Logger;
using base::MessageQueue;

Master::Master(const std::string& cfgFile) : Task(10000), _impl(new MasterImpl(*this, cfgFile)) {}

Master::~Master() {
    // The task has to stop first, or a message could still reach the deleted implementation.
    stop();
    delete _impl;
}

void Master::init() {
    MessageQueue* queue = getMessageQueue();
    if (queue == nullptr) {
        Logger::error("[Master::init] no msgQueue\n");
        return;
    }
    if (!queue->send(new StartMsg(), MessageQueue::msg_timeout_default, MessageQueue::normal))
        Logger::error("[Master::init] cannot post the start message\n");
}

void Master::process(base::Message& message) { _impl->process(message); }

}  // namespace tesk::solo
