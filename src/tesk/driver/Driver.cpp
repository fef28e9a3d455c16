#include "tesk/driver/Driver.h"

#include <unistd.h>

#include <cstdio>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/TimerRegistry.h"
#include "tesk/base/TimerThread.h"
#include "tesk/database/DatabaseReportMsg.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/ControlMessage.h"
#include "tesk/driver/ControlMessage_terminate.h"
#include "tesk/driver/ControlResponse_terminate.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/DriverOverflowHandler.h"
#include "tesk/driver/InOutProvider.h"
#include "tesk/driver/RelatedObjectListenerImpl.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/ThrottleRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::driver {

using base::Logger;
using base::MessageQueue;

Driver* Driver::_singleton = nullptr;

namespace {
const std::string s_metaHost = "meta/host";
}  // namespace

Driver::Driver()
    : base::Task(20000), _impl(new DriverImpl(this)), _timerRegistry(&base::TimerRegistry::getInstance()) {
    getMessageQueue()->setOverflowHandler(&DriverOverflowHandler::instance());
    _singleton = this;
    _impl->startTimeObserver();
    _relatedObjectListener = new RelatedObjectListenerImpl(this);
    _relatedObjectTable = new RelatedObjectTable();
    _relatedObjectTable->setListener(_relatedObjectListener);
}

Driver::~Driver() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::~Driver] ---=== DRIVER DESTRUCTOR ===---\n");
    // The loop must be over before the driver's parts go.
    base::Task::stop();
    _timerRegistry->getTimerThread().stop();
    delete _relatedObjectTable;
    _relatedObjectTable = nullptr;
    delete _relatedObjectListener;
    _relatedObjectListener = nullptr;
    // Networks, channels, devices and web services, the bus objects, the REST client and the
    // pending-request table join this teardown with their classes.
    _channels.clear();
    _devices.clear();
    if (_singleton == this) _singleton = nullptr;
    _continueTimer.stop();
    _eventsPerSecondTimer.stop();
    // The document part outlives this body: it must not reach the parts just released.
    setDriver(nullptr);
    _impl.reset();
}

Driver& Driver::_getInstance() { return *_singleton; }

// ---- task ------------------------------------------------------------------------------

void Driver::run() {
    base::Unique::setOwnerThread();
    base::Task::run();
}

void Driver::init() {
    setDriver(this);
    _timerRegistry->setTargetQueue(getMessageQueue());
    if (!_timerRegistry->startTimerThread()) Logger::error("[Driver::init] timer thread not started\n");
}

void Driver::process(base::Message&) { commit(); }

void Driver::process(base::StaticMessage& record) {
    switch (record.getType()) {
        case base::StaticMessage::ST_TimerEvent:
            if (const base::TimerEvent* event = record.getTimerEvent()) _timerRegistry->dispatch(*event);
            commit();
            break;
        case base::StaticMessage::ST_Dynamic:
            if (base::Message* message = record.getDynamicMessage()) {
                if (processDriverMsg(*message))
                    commit();
                else
                    process(*message);
            }
            break;
        case base::StaticMessage::ST_TimeChanged:
            if (const base::TimeChanged* change = record.getTimeChanged()) onTimeChanged(change->delta);
            _timerRegistry->notifyEventConsumed();
            break;
        default:
            break;
    }
}

bool Driver::processDriverMsg(base::Message& message) {
    if (auto* control = dynamic_cast<ControlMessage*>(&message)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("LonDriver::process ControlMessage\n");
        processControlMessage(*control);
        return true;
    }
    if (auto* throttle = dynamic_cast<ThrottleRequest*>(&message)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("Driver::process ThrottleRequest\n");
        processThrottleRequest(*throttle);
        return true;
    }
    if (auto* report = dynamic_cast<database::DatabaseReportMsg*>(&message)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("LonDriver::process DatabaseReportMsg\n");
        report->execute(*_impl);
        return true;
    }
    return false;
}

void Driver::stop() { base::Task::stop(); }

InOutProvider* Driver::createInOutProvider(bool standalone, bool mqtt) {
    return InOutProvider::create(standalone, mqtt);
}
AbstractKeyDB* Driver::getKeyDB() { return nullptr; }

// The REST dispatch and the document handlers below are filled in with the request handling.
void Driver::processRestRequest(RestRequest&) {}
void Driver::processRestList(RestRequest&) {}
void Driver::processRestGet(RestRequest&) {}
void Driver::processRestGetInvalid(RestRequest&) {}
void Driver::processRestGetAbout(RestRequest&) {}
bool Driver::processRestGetRelatedObject(RestRequest&) { return false; }
void Driver::processRestGetNetwork(RestRequest&) {}
void Driver::processRestGetDriver(RestRequest&) {}
void Driver::processRestGetChannel(RestRequest&) {}
void Driver::processRestGetWebService(RestRequest&) {}
void Driver::processRestGetDevice(RestRequest&) {}
void Driver::processRestGetCommand(RestRequest&) {}
void Driver::processRestPut(RestRequest&) {}
void Driver::processRestPutInvalid(RestRequest&) {}
void Driver::processRestPutAbout(RestRequest&) {}
void Driver::processRestPutNetwork(RestRequest&) {}
void Driver::processRestPutDriver(RestRequest&) {}
void Driver::processRestPutFragment(RestRequest&) {}
void Driver::processRestPutChannel(RestRequest&) {}
void Driver::processRestPutWebService(RestRequest&) {}
void Driver::processRestPutDevice(RestRequest&) {}
void Driver::processRestPutCommand(RestRequest&) {}
void Driver::processRestDelete(RestRequest&) {}
void Driver::processRestDeleteAbout(RestRequest&) {}
void Driver::processRestDeleteNetwork(RestRequest&) {}
void Driver::processRestDeleteDriver(RestRequest&) {}
void Driver::processRestDeleteFragment(RestRequest&) {}
void Driver::processRestDeleteChannel(RestRequest&) {}
void Driver::processRestDeleteDevice(RestRequest&) {}
void Driver::processRestDeleteCommand(RestRequest&) {}
void Driver::processRestDeleteWebService(RestRequest&) {}
void Driver::processBusCallback(BusCallbackMessage&) {}
void Driver::processBusCallback_continueCalls(BusCallbackMessage_continueCalls&) {}
void Driver::processBusCallback_writeAcknowledge(BusCallbackMessage_writeAcknowledge&) {}
void Driver::processBusCallback_valueReceived(BusCallbackMessage_valueReceived&) {}

void Driver::processControlMessage(ControlMessage& message) { message.execute(*this); }

void Driver::onTimeChanged(int64_t) {}
void Driver::onDriverInitialized() {}

void Driver::handleTerminate(const ControlMessage_terminate& message) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::handleTerminate]\n");
    onTerminate(message);
    base::MessageRouter* router = getMessageRouter();
    auto* response = new ControlResponse_terminate();
    bool sent = false;
    if (router != nullptr)
        sent = router->send(response, MessageQueue::msg_timeout_default, MessageQueue::normal);
    else
        delete response;
    if (!sent) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::handleTerminate] _exit(0)\n");
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
}

BusCommunicationStrategy* Driver::createBusCommunicationStrategy() const { return nullptr; }
BusInterface* Driver::createBusInterface() const { return nullptr; }

// The document classes bring their base factories with them.
Network* Driver::createNetwork(const schema::Network*) { return nullptr; }
WebService* Driver::createWebService(const schema::WebService*) { return nullptr; }
Channel* Driver::createChannel(const schema::Channel*) { return nullptr; }
Device* Driver::createDevice(const schema::Device*) { return nullptr; }
Fb* Driver::createFb(Device&, const std::string&, const schema::fragment::DeviceFb*) { return nullptr; }
Dp* Driver::createDp(Fb&, const std::string&, const schema::fragment::DeviceDp*) { return nullptr; }
Command* Driver::createCommand(const std::string&, const schema::fragment::Cmd*) { return new Command(); }

void Driver::onUnrelatedObjectUpdate(const base::Uri&, const base::JsonSchema&) {}
void Driver::onUnrelatedObjectDelete(const base::Uri&) {}
database::Database* Driver::createDatabase() { return nullptr; }
void Driver::onTerminate(const ControlMessage_terminate&) {}

// ---- timer listener --------------------------------------------------------------------

bool Driver::beforeTimer(base::Timer&) {
    _callContext.setTimer(true);
    return false;
}

void Driver::onTimer(base::Timer&) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("unhandled timer\n");
}

// ---- document --------------------------------------------------------------------------

void Driver::afterCommandUpdate(Command& command) { Document::afterCommandUpdate(command); }

void Driver::afterServiceCommand(Command& command) { Document::afterServiceCommand(command); }

void Driver::getRelatedObjects(LinkMap& links) {
    Document::getRelatedObjects(links);
    const schema::Driver* cfg = getCfg();
    if (cfg == nullptr) return;
    const std::string* host = cfg->getMeta().getHost();
    if (host == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::getRelatedObjects] subscribe to host '%s'\n", host->c_str());
    links[s_metaHost] = *host;
}

void Driver::keysUpdated() {}

void Driver::commit() {
    if (!isInterfaceMode(DIM_Oribel)) commitCfg();
    commitNetworks();
    commitChannels();
    commitWebServices();
    if (_impl->getDirtyDeviceCount() != 0) {
        commitDevices();
        if (_impl->getDirtyDeviceCount() != 0 && Logger::isEnabled(Logger::DEBUG)) {
            Logger::debug("[Driver::commit]**********************************************\n");
            Logger::debug("[Driver::commit]***     MISMATCHING DIRTY DEVICE COUNT     ***\n");
            Logger::debug("[Driver::commit]**********************************************\n");
        }
        _impl->resetDirtyDeviceCount();
        resetDevicesChangeFlag();
    }
}

// ---- configuration and flags -----------------------------------------------------------

bool Driver::getOptionalParam(const std::string& name, std::string& value) const {
    auto it = _config.options.find(name);
    if (it == _config.options.end()) return false;
    value = it->second;
    return true;
}

void Driver::setDriverFlag(DriverFlag flag, bool on) {
    if (on && (_driverFlags & flag) == 0) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("Enabling driver flag %s\n", toString(flag));
        _driverFlags |= flag;
    } else if (!on && (_driverFlags & flag) != 0) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("Disabling driver flag %s\n", toString(flag));
        _driverFlags &= ~static_cast<uint32_t>(flag);
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Driver flags: %ld\n", static_cast<long>(_driverFlags));
}

const char* Driver::toString(DriverFlag flag) {
    switch (flag) {
        case DF_EnableFormatting: return "DF_EnableFormatting";
        case DF_EnableInheritFbs: return "DF_EnableInheritFbs";
        case DF_DisableMinPropagationThreshold: return "DF_DisableMinPropagationThreshold";
        case DF_EnableReturnRawValueChanges: return "DF_EnableReturnRawValueChanges";
    }
    return "(unknown)";
}

void Driver::setDriverInited() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::setDriverInited]\n");
    if (Logger::isEnabled(Logger::INFO)) Logger::info("Driver initialization complete\n");
    _driverInited = true;
    RestRequest about;
    processRestGetAbout(about);
    onDriverInitialized();
}

void Driver::resetDriverInited() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::resetDriverInited]\n");
    if (Logger::isEnabled(Logger::INFO)) Logger::info("Driver initialization complete\n");
    _driverInited = true;
}

// ---- timers ----------------------------------------------------------------------------

void Driver::setContinueCallsTimeout(int32_t ms) {
    _continueCallsTimeout = ms;
    if (_continueTimer.getRunning()) (void)_continueTimer.start(this, _continueCallsTimeout, false, -1);
}

void Driver::startContinueTimer() { (void)_continueTimer.start(this, _continueCallsTimeout, false, -1); }

void Driver::stopContinueTimer() { (void)_continueTimer.stop(); }

void Driver::setCommandRetryTime(int32_t ms) { _commandRetryTime = ms; }

void Driver::setEventsPerSecondTimer(int32_t seconds) {
    if (seconds < 1)
        (void)_eventsPerSecondTimer.stop();
    else
        (void)_eventsPerSecondTimer.start(this, seconds * 1000, true, -1);
}

// ---- accessors and answers -------------------------------------------------------------

const RelatedObjectTable::Cache& Driver::getRelatedObjectCache() const {
    static const RelatedObjectTable::Cache empty;
    return _relatedObjectTable != nullptr ? _relatedObjectTable->getCache() : empty;
}

bool Driver::sendServiceCommandResponse(const Command& command) {
    const schema::fragment::Cmd* cmd = command.getCmd();
    if (cmd == nullptr) return true;
    auto* request = new RestRequest();
    request->setMethod(RestRequest::PUT);
    request->setHttpStatus(200);
    request->setUri(command.calculateUri("/service/" + base::Uri::escapePart(command.getName())));
    auto* body = new json::Value();
    cmd->toJson(*body);
    request->setBody(body);
    (void)DocumentImpl::sendOutward(this, request, "Driver::sendServiceCommandResponse");
    return true;
}

void Driver::processThrottleRequest(const ThrottleRequest& request) { _impl->setThrottled(request.getData() != 0); }

// ---- commit ----------------------------------------------------------------------------

void Driver::commitCfg() { Document::commit(); }

// The maps fill with the document classes, which bring the commit of their entries.
void Driver::commitNetworks() {}
void Driver::commitChannels() {}
void Driver::commitWebServices() {}
void Driver::commitDevices() {}
void Driver::resetDevicesChangeFlag() {}

}  // namespace tesk::driver
