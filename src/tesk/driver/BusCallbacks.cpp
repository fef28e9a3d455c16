/*
 * Turns calls from the bus side into messages for the driver's queue. Each of the four reporting
 * calls allocates one message and gives it to post, which sends it at high priority without
 * waiting. The shared queue pointer starts as null, and reports made while it is null are dropped.
 */
#include "tesk/driver/BusCallbacks.h"

#include <memory>

#include "tesk/base/MessageQueue.h"
#include "tesk/driver/BusCallbackMessage_continueCalls.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/BusCallbackMessage_writeAcknowledge.h"
#include "tesk/json/Value.h"

namespace tesk::driver {

std::atomic<base::MessageQueue*> BusCallbacks::g_driverMessageQueue{nullptr};

namespace {
void post(base::Message* message) {
    // Loaded once, so the null test and the send use the same pointer even if it changes in
    // between.
    base::MessageQueue* queue = BusCallbacks::g_driverMessageQueue.load(std::memory_order_acquire);
    if (queue == nullptr) {
        // This also frees a value the message took over, so the caller has nothing to clean up.
        delete message;
        return;
    }
    // The queue owns the message from here on, also when it refuses it.
    (void)queue->send(message, base::MessageQueue::msg_timeout_nowait, base::MessageQueue::high);
}
}  // namespace

void BusCallbacks::continueCalls(int64_t rid) { post(new BusCallbackMessage_continueCalls(rid)); }

void BusCallbacks::valueReceived(int64_t rid, bool success, json::Value* value, bool invalid) {
    post(new BusCallbackMessage_valueReceived(rid, success, invalid, value));
}

void BusCallbacks::typedValueReceived(int64_t rid, bool success, json::Value* value, const std::string& valueType,
                                      bool invalid) {
    // The message copies the type text while it is constructed, so the reference need not outlive
    // this call.
    post(new BusCallbackMessage_valueReceived(rid, success, invalid, value, &valueType));
}

void BusCallbacks::writeAcknowledge(int64_t rid, bool success) {
    post(new BusCallbackMessage_writeAcknowledge(rid, success));
}

base::MessageQueue* BusCallbacks::GetDriverMessageQueue() {
    return g_driverMessageQueue.load(std::memory_order_acquire);
}

}  // namespace tesk::driver
