/*
 * Connects a driver to its bus: it creates and owns the bus interface and the communication
 * strategy, passes reads and writes on to the strategy, and applies incoming bus messages to
 * datapoints. initBus sets up both objects and then publishes the driver's message queue in a
 * global pointer, while deleteBus withdraws that pointer before it frees anything. Outgoing calls
 * do nothing as long as there is no strategy. Incoming messages name their datapoint by RID, which
 * is looked up afresh for each message.
 */
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/BusCallbackMessage_continueCalls.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/BusCallbackMessage_writeAcknowledge.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"
#include "tesk/util/Redact.h"

namespace tesk::driver {

using base::Logger;

namespace {
// The dynamic_cast turns the RID of any other kind of object into null, so callers must test the
// result before they use it.
Dp* findDp(int64_t rid) { return dynamic_cast<Dp*>(base::Unique::find(rid)); }
}  // namespace

BusCommunicationStrategy* Driver::createBusCommunicationStrategy() const {
    return new BusCommunicationStrategy_HiLoPrio();
}

BusInterface* Driver::createBusInterface() const { return new BusInterface(); }

void Driver::initBus() {
    BusInterface* busInterface = createBusInterface();
    if (busInterface != nullptr) busInterface->init();
    delete _busInterface;
    _busInterface = busInterface;
    BusCommunicationStrategy* strategy = createBusCommunicationStrategy();
    if (strategy != nullptr) {
        strategy->setBusInterface(_busInterface);
        strategy->init();
    }
    delete _busStrategy;
    _busStrategy = strategy;
    // Published last and with release order: a thread that loads the pointer with acquire order
    // then also sees the setup done above.
    BusCallbacks::g_driverMessageQueue.store(getMessageQueue(), std::memory_order_release);
}

void Driver::deleteBus() {
    // Bus threads that report after this go nowhere rather than into a queue that is gone.
    base::MessageQueue* own = getMessageQueue();
    (void)BusCallbacks::g_driverMessageQueue.compare_exchange_strong(own, nullptr);
    // The strategy was given the interface pointer, so it goes while the interface still exists.
    delete _busStrategy;
    _busStrategy = nullptr;
    delete _busInterface;
    _busInterface = nullptr;
}

// Takes ownership. Passing the current interface again changes nothing, because deleting it would
// leave the driver and the strategy with a dangling pointer.
void Driver::setBusInterface(BusInterface* busInterface) {
    if (busInterface == _busInterface) return;
    delete _busInterface;
    _busInterface = busInterface;
    if (_busStrategy != nullptr) _busStrategy->setBusInterface(_busInterface);
}

void Driver::setBusCommunicationStrategy(BusCommunicationStrategy* strategy) {
    if (strategy == _busStrategy) return;
    delete _busStrategy;
    _busStrategy = strategy;
}

void Driver::continueBusCalls() {
    if (_busStrategy != nullptr) _busStrategy->continueCalls();
}

void Driver::readFromBus(Dp& dp, bool lowPrio) {
    if (_busStrategy != nullptr) _busStrategy->readFromBus(dp, lowPrio);
}

void Driver::writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value) {
    if (_busStrategy != nullptr) _busStrategy->writeToBus(dp, lowPrio, timeLimit, value);
}

void Driver::processBusCallback_continueCalls(BusCallbackMessage_continueCalls&) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Driver::processBusCallback_continueCalls]\n");
    continueBusCalls();
}

// An acknowledgement whose RID no longer leads to a datapoint is dropped without an error.
void Driver::processBusCallback_writeAcknowledge(BusCallbackMessage_writeAcknowledge& message) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Driver::processBusCallback_writeAcknowledge]\n");
    if (Dp* dp = findDp(message.getRID())) dp->busWriteAcknowledge(message.getSuccess());
}

void Driver::processBusCallback_valueReceived(BusCallbackMessage_valueReceived& message) {
    // Logging comes before the dispatch because the value is still in the message here;
    // releaseValue below gives it away.
    if (Logger::isEnabled(Logger::DEBUG)) {
        const json::Value* value = message.getValue();
        const Dp* dp = findDp(message.getRID());
        const std::string text = value == nullptr ? std::string("(null)")
                                 : dp != nullptr  ? dp->toLogText(*value)
                                                  : util::Redact::toString(*value);
        const std::string* valueType = message.getValueType();
        Logger::debug("[Driver::processBusCallback_valueReceived] dp-RID:%lld, success=%ld, invalid=%ld, value=%s %s%s\n",
                      static_cast<long long>(message.getRID()), static_cast<long>(message.getSuccess()),
                      static_cast<long>(message.getInvalid()), text.c_str(), valueType != nullptr ? "valueType=" : "",
                      valueType != nullptr ? valueType->c_str() : "");
    }
    Dp* dp = findDp(message.getRID());
    if (dp == nullptr) return;
    // A received value must not leave the device counted as changed.
    Device* device = dp->getDevice();
    // Read before busValueReceived and put back after commit, so that both steps lie in between. A
    // device that was already changed stays so: wasChanged is true and the last line sets true
    // again.
    const bool wasChanged = device != nullptr && device->getCfgChanged();
    dp->busValueReceived(message.getSuccess(), message.releaseValue(), message.getInvalid(), message.getValueType());
    dp->commit();
    if (device != nullptr) device->setCfgChanged(wasChanged);
}

}  // namespace tesk::driver
