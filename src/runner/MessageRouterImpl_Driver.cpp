/*
 * Sorts the messages sent outward by their type and ends the process in stages. With a database
 * task a request passes send twice, first to be wrapped for the database and later as the payload
 * that comes back for the out task's queue. A terminate response starts the shutdown:
 * handleTerminated fixes the deadline and asks the database to close, its DatabaseClosedMsg
 * re-enters send, and endProcess drains the out queue before it calls _exit. Without a database
 * queue that takes the close message, the process ends directly.
 */
#include "runner/MessageRouterImpl_Driver.h"

#include <chrono>
#include <thread>

#include "runner/MqttConnector.h"
#include "runner/ProcessExit.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Task.h"
#include "tesk/connector/MqttOut.h"
#include "tesk/database/CloseDatabaseMsg.h"
#include "tesk/database/DatabaseClosedMsg.h"
#include "tesk/database/DelegateOutMsg.h"
#include "tesk/database/PersistMsg.h"
#include "tesk/driver/ControlResponse_terminate.h"
#include "tesk/driver/MqttControlMessage.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::runner {

using base::Logger;
using base::MessageQueue;

namespace {
// Taken from the steady clock, so that setting the system time neither shortens nor stretches the
// drain.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

MessageRouterImpl_Driver::MessageRouterImpl_Driver() : _exit(&exitNow) {}

MessageRouterImpl_Driver::~MessageRouterImpl_Driver() = default;

// Null passes through both casts, so a missing out task, one of another type and a sender of
// another type all give null.
MqttConnector* MessageRouterImpl_Driver::getConnector() const {
    auto* out = dynamic_cast<connector::MqttOut*>(_out);
    return out != nullptr ? dynamic_cast<MqttConnector*>(out->getSender()) : nullptr;
}

bool MessageRouterImpl_Driver::send(base::Message* message, int32_t timeoutMs, MessageQueue::MessagePrio prio) {
    if (_out == nullptr || _out->getMessageQueue() == nullptr) {
        delete message;
        return false;
    }
    MessageQueue* outQueue = _out->getMessageQueue();
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("MessageRouterImpl_Driver::send MsgQueue: %p\n", static_cast<void*>(outQueue));

    if (_database != nullptr && _database->getMessageQueue() != nullptr) {
        // Tested before the unwrapping below: a RestRequest that comes back inside a
        // DelegateOutMsg is past this check and is not sent to the database again.
        if (auto* request = dynamic_cast<driver::RestRequest*>(message))
            return _database->getMessageQueue()->send(new database::PersistMsg(request, true), timeoutMs, prio);
        if (auto* delegated = dynamic_cast<database::DelegateOutMsg*>(message)) {
            // The payload is taken out before its wrapper is deleted, then runs through the checks
            // below like a message sent directly. An empty wrapper counts as delivered.
            message = delegated->releasePayload();
            delete delegated;
            if (message == nullptr) return true;
        } else if (dynamic_cast<database::DatabaseClosedMsg*>(message) != nullptr) {
            delete message;
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[MessageRouterImpl_Driver::send] DB was closed - exiting\n");
            endProcess(0);
            return true;
        }
    }
    if (dynamic_cast<driver::ControlResponse_terminate*>(message) != nullptr) {
        delete message;
        return handleTerminated();
    }
    // The window is applied at once on the sender's thread, and the message still goes on to the
    // out queue.
    if (auto* control = dynamic_cast<driver::MqttControlMessage*>(message)) {
        if (MqttConnector* connector = getConnector()) connector->setMinMaxMsgCount(control->min, control->max);
    }
    const bool sent = outQueue->send(message, timeoutMs, prio);
    // Woken only after the message is queued, so that the loop finds it.
    if (sent && _waker != nullptr) _waker->wakeLoop();
    return sent;
}

int64_t MessageRouterImpl_Driver::getMessageCount() {
    if (_out == nullptr || _out->getMessageQueue() == nullptr) return 0;
    return static_cast<int64_t>(_out->getMessageQueue()->getStatistics(false).sentTotal);
}

bool MessageRouterImpl_Driver::handleTerminated() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[MessageRouterImpl_Driver::handleTerminated] received terminate response\n");
    // One wait for the whole shutdown: the database task's wait for confirmations is part of it.
    _drainDeadlineMs.store(nowMs() + _drainMs);
    // The deadline is stored before the close message goes out, since the database's answer leads
    // to drainOut, possibly on another thread.
    if (_database != nullptr && _database->getMessageQueue() != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[MessageRouterImpl_Driver::handleTerminated] send close to DB\n");
        // Once the queue has taken the message, the process ends when DatabaseClosedMsg arrives;
        // if it is refused, the code below ends the process now.
        if (_database->getMessageQueue()->send(new database::CloseDatabaseMsg(), MessageQueue::msg_timeout_default,
                                               MessageQueue::normal))
            return true;
    }
    if (Logger::isEnabled(Logger::INFO)) Logger::info("exiting with 0\n");
    endProcess(0);
    return true;
}

void MessageRouterImpl_Driver::endProcess(int code) {
    drainOut();
    _exit(code);
}

void MessageRouterImpl_Driver::drainOut() {
    if (_out == nullptr || _out->getMessageQueue() == nullptr || _drainMs <= 0) return;
    MessageQueue* queue = _out->getMessageQueue();
    MqttConnector* connector = getConnector();
    // In the message-driven loop one loop request is always queued.
    const uint32_t idleSize = connector != nullptr && connector->getLoopQueue() != nullptr ? 1 : 0;
    // Zero means no terminate response was seen, and the full wait starts now. With 2000 ms and a
    // response at 10000 the deadline is 12000, so a database that closes at 11500 leaves 500 ms.
    const int64_t set = _drainDeadlineMs.load();
    const int64_t deadline = set != 0 ? set : nowMs() + _drainMs;
    // Idle twice in a row, so that a request the out task just took from its queue is not
    // missed while it is being published.
    int idleChecks = 0;
    while (nowMs() < deadline && idleChecks < 2) {
        // isIdle is also true without a connection, so unconfirmed publications do not hold up the
        // exit when they cannot leave.
        const bool idle = queue->getSize() <= idleSize && (connector == nullptr || connector->isIdle());
        // A busy check starts the count again: idle, busy, idle, idle gives 1, 0, 1, 2.
        idleChecks = idle ? idleChecks + 1 : 0;
        if (idleChecks < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Those still queued for the out task and those the client keeps unconfirmed (also when it
    // has no connection to send them on).
    const uint32_t size = queue->getSize();
    // The comparison keeps the unsigned subtraction from wrapping when the loop request is just
    // being handled and the queue is empty. With idleSize 1, 3 queued and 4 unconfirmed give 6.
    const int64_t left =
        (size > idleSize ? size - idleSize : 0) + (connector != nullptr ? connector->getUnconfirmedCount() : 0);
    if (left > 0 && Logger::isEnabled(Logger::WARN))
        Logger::warning("[MessageRouterImpl_Driver] %ld outgoing messages not sent before exit\n",
                        static_cast<long>(left));
}

}  // namespace tesk::runner
