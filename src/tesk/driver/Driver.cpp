/*
 * Runs the driver as a task around one message queue: timer events and messages are dispatched to
 * their handlers, and the changes they made are then committed. Requests from the platform are
 * sorted by message id, datapoint URI, method and document type before they reach a handler. The
 * constructor links the parts, init() starts the timer thread and the bus, and the destructor ends
 * the loop and the timer thread before it releases what they use. Answers leave through the
 * message router, which owns a message from the moment it is passed on.
 */
#include "tesk/driver/Driver.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/TimerRegistry.h"
#include "tesk/base/TimerThread.h"
#include "tesk/database/DatabaseReportMsg.h"
#include "tesk/driver/AppMessage.h"
#include "tesk/driver/BusCallbackMessage.h"
#include "tesk/driver/BusCommunicationStrategy.h"
#include "tesk/driver/BusCallbackMessage_continueCalls.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/BusCallbackMessage_writeAcknowledge.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/ControlMessage.h"
#include "tesk/driver/ControlMessage_terminate.h"
#include "tesk/driver/ControlResponse_terminate.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/DriverOverflowHandler.h"
#include "tesk/driver/InOutProvider.h"
#include "tesk/driver/PendingRestRequestHandler.h"
#include "tesk/driver/RelatedObjectListenerImpl.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/driver/ThrottleRequest.h"
#include "tesk/driver/TypeUtil.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/Redact.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using base::MessageQueue;
using util::UriUtils;

Driver* Driver::_singleton = nullptr;

namespace {
// Key under which getRelatedObjects() files the link to the driver's host.
const std::string s_metaHost = "meta/host";

// The text of the exception being handled; call only inside a catch block.
std::string currentErrorText() {
    // Rethrowing gives access to the exception's type. Strings have a handler of their own because
    // the REST code here throws std::string, which does not derive from std::exception. With no
    // exception active, the bare throw would end the process through std::terminate().
    try {
        throw;
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? text : "(null)";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(unknown)";
    }
}

// Takes the finished text, so catch blocks can pass currentErrorText() straight in while their
// exception is still active.
void logCannotProcess(const std::string& text) { Logger::error("Cannot process message: %s\n", text.c_str()); }

// Takes ownership of message in every case: it is deleted here when there is no router and passes
// to the router otherwise. Callers must not use it afterwards.
bool sendThroughRouter(base::MessageRouter* router, base::Message* message) {
    if (router == nullptr) {
        delete message;
        return false;
    }
    return router->send(message, MessageQueue::msg_timeout_default, MessageQueue::normal);
}
}  // namespace

Driver::Driver()
    : base::Task(20000), _impl(new DriverImpl(this)), _timerRegistry(&base::TimerRegistry::getInstance()) {
    getMessageQueue()->setOverflowHandler(&DriverOverflowHandler::instance());
    _singleton = this;
    _impl->startTimeObserver();
    // The listener is created before the table and deleted after it, so the table does not outlive
    // the listener it points to.
    _relatedObjectListener = new RelatedObjectListenerImpl(this);
    _relatedObjectTable = new RelatedObjectTable();
    _relatedObjectTable->setListener(_relatedObjectListener);
}

Driver::~Driver() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::~Driver] ---=== DRIVER DESTRUCTOR ===---\n");
    // The loop must be over before the driver's parts go.
    base::Task::stop();
    // The timer thread stops before its target queue is taken away, so it posts nothing while the
    // queue is being detached.
    _timerRegistry->getTimerThread().stop();
    _timerRegistry->setTargetQueue(nullptr);
    delete _relatedObjectTable;
    _relatedObjectTable = nullptr;
    delete _relatedObjectListener;
    _relatedObjectListener = nullptr;
    delete _restClient;
    _restClient = nullptr;
    delete _pendingRequests;
    _pendingRequests = nullptr;
    deleteRegisteredDocuments();
    deleteBus();
    // A driver constructed later has already replaced the pointer, and then its entry must stay.
    if (_singleton == this) _singleton = nullptr;
    // Both timers are started with this driver as their listener, so they are stopped while it
    // still exists.
    _continueTimer.stop();
    _eventsPerSecondTimer.stop();
    // The document part outlives this body: it must not reach the parts just released.
    setDriver(nullptr);
    _impl.reset();
}

// Call only while a driver exists, since the pointer is set by the constructor and cleared by the
// destructor.
Driver& Driver::_getInstance() { return *_singleton; }

// ---- task ------------------------------------------------------------------------------

void Driver::run() {
    // Ownership covers exactly the time the loop runs on this thread, so the three calls must keep
    // their order.
    base::Unique::setOwnerThread();
    base::Task::run();
    base::Unique::releaseOwnerThread();
}

void Driver::init() {
    setDriver(this);
    // The queue becomes the target before the thread starts, so the first timer event already has
    // somewhere to go. A failed start is only logged, and the initialisation goes on.
    _timerRegistry->setTargetQueue(getMessageQueue());
    if (!_timerRegistry->startTimerThread()) Logger::error("[Driver::init] timer thread not started\n");
    initBus();
    // Any earlier handler is deleted first, so a repeated init() does not leak it.
    delete _pendingRequests;
    _pendingRequests = new PendingRestRequestHandler(getMessageRouter());
    // A client handed out before this point still refers to the former handler. Assigning over the
    // existing object renews it while pointers that callers already hold stay valid.
    if (_restClient != nullptr) *_restClient = RestClient(_pendingRequests);
}

// Receives the messages processDriverMsg() does not take. A replacement for it has to commit on
// its own, because the caller then skips the commit.
void Driver::process(base::Message&) { commit(); }

void Driver::process(base::StaticMessage& record) {
    switch (record.getType()) {
        case base::StaticMessage::ST_TimerEvent:
            // A listener's error must not cost the commit of what it changed before.
            try {
                if (const base::TimerEvent* event = record.getTimerEvent()) _timerRegistry->dispatch(*event);
            } catch (...) {
                logCannotProcess(currentErrorText());
            }
            commit();
            break;
        case base::StaticMessage::ST_Dynamic:
            if (base::Message* message = record.getDynamicMessage()) {
                // The plug-in's process commits itself, unless it fails.
                bool commitHere = true;
                // For a message the driver does not know, commitHere turns false before process()
                // is called. If that call throws, the catch block sets it back to true, so changes
                // made up to then are still committed.
                try {
                    if (!processDriverMsg(*message)) {
                        commitHere = false;
                        process(*message);
                    }
                } catch (...) {
                    logCannotProcess(currentErrorText());
                    commitHere = true;
                }
                if (commitHere) commit();
            }
            break;
        case base::StaticMessage::ST_TimeChanged:
            // The timer thread waits for this record to be consumed, whatever the hook does.
            try {
                if (const base::TimeChanged* change = record.getTimeChanged()) onTimeChanged(change->delta);
            } catch (...) {
                logCannotProcess(currentErrorText());
            }
            // Stands behind the catch block so that it runs on both paths. No commit follows in
            // this case.
            _timerRegistry->notifyEventConsumed();
            break;
        default:
            break;
    }
}

// The first matching type wins. True means the message is used up and the caller commits; false
// passes it on to process(message).
bool Driver::processDriverMsg(base::Message& message) {
    if (auto* callback = dynamic_cast<BusCallbackMessage*>(&message)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("Driver::process BusCallbackMessage\n");
        processBusCallback(*callback);
        return true;
    }
    if (auto* request = dynamic_cast<RestRequest*>(&message)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("Driver::process RestRequest\n");
        // Set before the handler runs, so the call context already refers to this request during
        // its processing.
        _callContext.setRestRequest(request);
        callprocessRestRequest(*request);
        return true;
    }
    if (auto* throttle = dynamic_cast<ThrottleRequest*>(&message)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("Driver::process ThrottleRequest\n");
        processThrottleRequest(*throttle);
        return true;
    }
    if (auto* subscription = dynamic_cast<SubscriptionRequest*>(&message)) {
        _impl->dispatchSubscriptionUpdate(*subscription);
        return true;
    }
    if (auto* control = dynamic_cast<ControlMessage*>(&message)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("LonDriver::process ControlMessage\n");
        processControlMessage(*control);
        return true;
    }
    if (auto* app = dynamic_cast<AppMessage*>(&message)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("LonDriver::process AppMessage\n");
        app->execute(*_impl);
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

// ---- REST ------------------------------------------------------------------------------

void Driver::callprocessRestRequest(RestRequest& request) {
    // Taken before the handler starts, so it is the time spent in the queue. With 40 ms here and
    // 100 ms at the end, the log shows queue=40 and proc=60.
    const int32_t waited = request.getProcessingTime(nullptr);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::process] %s %s --> start after %d ms\n", request.getMethodAsString().c_str(),
                      request.getUri().toString().c_str(), static_cast<int>(waited));
    try {
        processRestRequest(request);
    } catch (...) {
        // Whatever the handler threw, the request ends here unanswered; the loop commits.
        logCannotProcess(currentErrorText());
        Logger::error("message: %s\n", request.toLogString().c_str());
        return;
    }
    const int32_t total = request.getProcessingTime(nullptr);
    // From 1000 ms on, the completion is logged as INFO and so shows up without debug logging; 999
    // ms still counts as DEBUG.
    const Logger::Level level = total >= 1000 ? Logger::INFO : Logger::DEBUG;
    if (Logger::isEnabled(level))
        Logger::log(level, "[Driver::process] completion time %s %s --> Total=%d ms (queue=%d ms, proc=%d ms)\n",
                    request.getMethodAsString().c_str(), request.getUri().toString().c_str(),
                    static_cast<int>(total), static_cast<int>(waited), static_cast<int>(total - waited));
}

void Driver::processRestRequest(RestRequest& request) {
    // An id of 0 or more can mark the response to a request this driver sent itself. Such
    // responses are settled first, or they would be run as new requests.
    if (request.getMsgId() >= 0 && processRestRequestWithMsgId(request)) return;
    // Datapoint URIs leave here for every method, so the switch below sees only the remaining
    // ones.
    if (UriUtils::isRestDpRequest(request.getUri())) {
        _impl->processRestDpRequest(request);
        return;
    }
    switch (request.getMethod()) {
        case RestRequest::GET:
            processRestGet(request);
            break;
        case RestRequest::PUT:
            processRestPut(request);
            break;
        case RestRequest::DELETE:
            processRestDelete(request);
            break;
        case RestRequest::POST:
            // The text ends up in the log through callprocessRestRequest(), which catches it.
            throw std::string(RestErrors::sNoPost);
        default:
            break;
    }
}

bool Driver::processRestRequestWithMsgId(RestRequest& request) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::processRestRequestWithMsgId] %lld\n", static_cast<long long>(request.getMsgId()));
    // True tells the caller that nothing is left to do, here because a waiting request has taken
    // its response.
    if (_pendingRequests != nullptr && _pendingRequests->processResponse(request)) return true;
    // Without a match and without a URI the message cannot be assigned to a document, so it is
    // dropped as handled. With a URI it goes on as an ordinary request.
    if (request.getUri().isEmpty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Driver::processRestRequestWithMsgId] ignoring msg without url\n");
        return true;
    }
    return false;
}

void Driver::processRestGet(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    const std::string& docId = UriUtils::getDocumentId(uri);
    const DocumentType type = UriUtils::isCommand(uri) ? DT_Command : _impl->getDocType(docId);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::processRestGet] Uri: %s, DocId: %s, type: %d\n", uri.toString().c_str(),
                      docId.c_str(), static_cast<int>(type));
    switch (type) {
        case DT_invalid: processRestGetInvalid(request); break;
        case DT_About: processRestGetAbout(request); break;
        case DT_Driver: processRestGetDriver(request); break;
        case DT_Network: processRestGetNetwork(request); break;
        case DT_Channel: processRestGetChannel(request); break;
        case DT_Device: processRestGetDevice(request); break;
        case DT_Command: processRestGetCommand(request); break;
        case DT_WebService: processRestGetWebService(request); break;
        default: break;
    }
}

void Driver::processRestPut(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::processRestPut] '%s'\n", uri.toString().c_str());
    // Runs before the type is determined, and its result decides which types are accepted below.
    const bool related = processRestPutRelatedObject(request);
    const DocumentType type =
        getDocumentType(uri, request.hasBody() ? &request.getBody() : nullptr, request.getDiscriminator());
    // A PUT claimed as a related object must have one of the listed types. If it turns out to be a
    // device, for instance, it is answered with 400 and goes no further.
    if (related) {
        switch (type) {
            case DT_Iface:
            case DT_Niface:
            case DT_Host:
            case DT_Service:
            case DT_App:
            // This type passes here and also has a handler in the second switch, so a related web
            // service goes through both steps.
            case DT_WebService:
                break;
            default:
                (void)sendRestResponse(uri, 400);
                // The throw keeps the second switch from running a driver handler on the object;
                // callprocessRestRequest() catches and logs it.
                throw std::string(RestErrors::sDifferentType);
        }
    }
    switch (type) {
        case DT_invalid: processRestPutInvalid(request); break;
        case DT_About: processRestPutAbout(request); break;
        case DT_Driver: processRestPutDriver(request); break;
        case DT_Network: processRestPutNetwork(request); break;
        case DT_Channel: processRestPutChannel(request); break;
        case DT_Device: processRestPutDevice(request); break;
        case DT_Command: processRestPutCommand(request); break;
        case DT_WebService: processRestPutWebService(request); break;
        default:
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[Driver::processRestPut] non-driver object %s, type=%s\n", uri.toString().c_str(),
                              driver::toString(type));
            break;
    }
}

void Driver::processRestDelete(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::processRestDelete] Uri: %s\n", uri.toString().c_str());
    // Unlike a PUT, a DELETE claimed as a related object is finished here, and no document handler
    // follows.
    if (processRestDeleteRelatedObject(request)) {
        (void)sendRestResponse(uri, 200);
        return;
    }
    // A command URI names its master's id: it must not pass as a fragment of that document.
    const DocumentType type = UriUtils::isCommand(uri) ? DT_Command : _impl->getDocType(UriUtils::getDocumentId(uri));
    switch (type) {
        case DT_About: processRestDeleteAbout(request); break;
        case DT_Driver: processRestDeleteDriver(request); break;
        case DT_Network: processRestDeleteNetwork(request); break;
        case DT_Channel: processRestDeleteChannel(request); break;
        case DT_Device: processRestDeleteDevice(request); break;
        case DT_Command: processRestDeleteCommand(request); break;
        case DT_WebService: processRestDeleteWebService(request); break;
        // An unknown document id ends here with 404, whereas GET and PUT have a handler of their
        // own for DT_invalid.
        default: (void)sendRestResponse(uri, 404); break;
    }
}

// Settles the type in a fixed order: command, then an id the driver already knows, then the body.
// DT_invalid is the result when none of them decides.
DocumentType Driver::getDocumentType(const base::Uri& uri, const json::Value* body,
                                     RestRequest::Discriminator discriminator) const {
    if (discriminator == RestRequest::command || UriUtils::isCommand(uri)) return DT_Command;
    const std::string& docId = UriUtils::getDocumentId(uri);
    if (docId.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Driver::getDocumentType] no document id in uri: %s\n", uri.toString().c_str());
        return DT_invalid;
    }
    const DocumentType known = _impl->getDocType(docId);
    // A known document keeps its type whatever the body says; the body counts only for new ids.
    if (known != DT_invalid) return known;
    if (body == nullptr) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[Driver::getDocumentType] cannot determine doc type without doc: %s\n",
                            uri.toString().c_str());
        return DT_invalid;
    }
    // Only the body of a whole document can tell the type, so a PUT to a fragment under an unknown
    // id comes out as DT_invalid.
    if (UriUtils::isWholeDocument(uri)) return TypeUtil::getDocumentType(*body);
    // A whole meta part gives DT_invalid as well, but without the warning.
    if (!UriUtils::isWholeMeta(uri) && Logger::isEnabled(Logger::WARN))
        Logger::warning("[Driver::getDocumentType] need whole document: %s\n", uri.toString().c_str());
    return DT_invalid;
}


void Driver::respondError(const RestRequest& request, const std::string& error, int32_t status) {
    // Only a request that carries a request id gets an answer; for others the error is dropped
    // with a debug line.
    if (!request.hasReqId()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Driver::respondError] cannot send response without reqID field\n");
        return;
    }
    RestRequest* response = request.createResponse();
    response->setHttpStatus(status);
    response->setError(error);
    (void)sendThroughRouter(getMessageRouter(), response);
}

void Driver::respondResult(RestRequest* response) {
    // Takes ownership of response: the early returns delete it, and otherwise it passes to the
    // router.
    base::MessageRouter* router = getMessageRouter();
    if (router == nullptr || response == nullptr) {
        delete response;
        return;
    }
    if (!response->hasReqId()) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[Device::sendResponse] cannot send response without reqID\n");
        delete response;
        return;
    }
    if (response->getHttpStatus() != 0) response->setHttpStatus(200);
    (void)router->send(response, MessageQueue::msg_timeout_default, MessageQueue::normal);
}

bool Driver::sendRestResponse(const base::Uri& uri, int32_t status) {
    // The result tells only whether this interface mode uses such answers. It is true even if the
    // router refuses the message, since that result is discarded.
    if (!isInterfaceMode(DIM_Oribel)) return false;
    auto* request = new RestRequest();
    request->setHttpStatus(status);
    request->setUri(uri);
    // Status 200 goes out as a DELETE with the database flag, which confirms a removal as in
    // processRestDelete(). Other statuses, such as 400 or 404, go as a PUT to the same URI.
    if (status == 200) {
        request->setMethod(RestRequest::DELETE);
        request->setPersistDB(true);
    } else {
        request->setMethod(RestRequest::PUT);
    }
    (void)sendThroughRouter(getMessageRouter(), request);
    return true;
}

RestClient* Driver::getRestClient() {
    // Created on first use, which may come before init() has made the handler; init() then renews
    // the client in place.
    if (_restClient == nullptr) _restClient = new RestClient(_pendingRequests);
    return _restClient;
}

// ---- bus callbacks ---------------------------------------------------------------------

void Driver::processBusCallback(BusCallbackMessage& message) {
    // The callback's type selects the handler. An unknown callback is only traced, yet
    // processDriverMsg() still reports it as handled and a commit follows.
    if (auto* next = dynamic_cast<BusCallbackMessage_continueCalls*>(&message))
        processBusCallback_continueCalls(*next);
    else if (auto* ack = dynamic_cast<BusCallbackMessage_writeAcknowledge*>(&message))
        processBusCallback_writeAcknowledge(*ack);
    else if (auto* value = dynamic_cast<BusCallbackMessage_valueReceived*>(&message))
        processBusCallback_valueReceived(*value);
    else if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Driver::processBusCallback] (unknown)\n");
}

// The message itself decides what it does to the driver, so a new kind of control message needs no
// case here.
void Driver::processControlMessage(ControlMessage& message) { message.execute(*this); }

void Driver::onTimeChanged(int64_t) {}
// Called by setDriverInited() after the about document has been processed and before the channels
// are notified.
void Driver::onDriverInitialized() {}

void Driver::handleTerminate(const ControlMessage_terminate& message) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::handleTerminate]\n");
    // The hook comes before the answer, while the process is still certain to be running.
    onTerminate(message);
    // The process ends behind the answer: writes the platform made that still wait for the bus
    // would go without a word.
    const size_t unwritten = _busStrategy != nullptr ? _busStrategy->getQueuedWriteCount() : 0;
    if (unwritten > 0 && Logger::isEnabled(Logger::WARN))
        Logger::warning("[Driver::handleTerminate] %ld writes still queued for the bus are not executed\n",
                        static_cast<long>(unwritten));
    if (!sendThroughRouter(getMessageRouter(), new ControlResponse_terminate())) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::handleTerminate] _exit(0)\n");
        // _exit() ends the process without flushing stdio buffers or running destructors, so
        // buffered output would be lost without these two calls. This path is taken only when the
        // answer could not be handed over.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
}

Command* Driver::createCommand(const std::string&, const schema::fragment::Cmd*) { return new Command(); }

void Driver::onUnrelatedObjectUpdate(const base::Uri&, const base::JsonSchema&) {}
void Driver::onUnrelatedObjectDelete(const base::Uri&) {}
database::Database* Driver::createDatabase() { return nullptr; }
void Driver::onTerminate(const ControlMessage_terminate&) {}

// ---- timer listener --------------------------------------------------------------------

bool Driver::beforeTimer(base::Timer& timer) {
    // Set for every timer, so code reached from here can tell a timer call from a request. The
    // method returns true when the driver has used the event itself.
    _callContext.setTimer(true);
    // The timers are told apart by their address, so the comparison works only with the member
    // objects themselves, not with copies.
    if (&timer == &_eventsPerSecondTimer) {
        _impl->handleSentStatisticUpdate();
        return true;
    }
    if (&timer == &_continueTimer) {
        continueBusCalls();
        return true;
    }
    return false;
}

void Driver::onTimer(base::Timer&) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("unhandled timer\n");
}

// ---- document --------------------------------------------------------------------------

void Driver::getRelatedObjects(LinkMap& links) {
    Document::getRelatedObjects(links);
    const schema::Driver* cfg = getCfg();
    if (cfg == nullptr) return;
    const std::string* host = cfg->getMeta().getHost();
    // Without a host no entry is made, and the links gathered by the base part stand alone.
    if (host == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::getRelatedObjects] subscribe to host '%s'\n", host->c_str());
    links[s_metaHost] = *host;
}

void Driver::keysUpdated() {}

void Driver::commit() {
    // In this interface mode the driver's own document is left out of the commit; networks,
    // channels, web services and devices follow in every mode.
    if (!isInterfaceMode(DIM_Oribel)) commitCfg();
    commitNetworks();
    commitChannels();
    commitWebServices();
    // commit() follows timer events and handled messages, so it runs often. The counter spares the
    // pass over the devices when none has changed.
    if (_impl->getDirtyDeviceCount() != 0) {
        commitDevices();
        // commitDevices() is expected to bring the counter down to 0. If 2 of 5 remain, counter
        // and device flags no longer agree; the mismatch is logged, and both are reset below so
        // that the next commit starts even.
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
    // value is left untouched when the option is missing, so a caller can put a default in it
    // beforehand.
    if (it == _config.options.end()) return false;
    value = it->second;
    return true;
}

void Driver::setDriverFlag(DriverFlag flag, bool on) {
    // Only a real change is logged and applied. The flags are single bits: with 5 set, switching
    // on 2 gives 7, and switching off 4 after that gives 3.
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
    // Reached only by a value that matches no case, for example several flags combined.
    return "(unknown)";
}

void Driver::setDriverInited() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::setDriverInited]\n");
    if (Logger::isEnabled(Logger::INFO)) Logger::info("Driver initialization complete\n");
    // Set before the calls below, so each of them already finds the driver initialised.
    _driverInited = true;
    // No platform request stands behind this one: an empty request drives the handler of the about
    // document as if it had been asked for.
    RestRequest about;
    processRestGetAbout(about);
    onDriverInitialized();
    notifyChannelsDriverInited();
}

// A cancelled "driverInited" takes the initialisation back.
void Driver::resetDriverInited() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::resetDriverInited]\n");
    // Only the flag goes back; the about document and the notifications already given by
    // setDriverInited() are not withdrawn.
    _driverInited = false;
}

// ---- timers ----------------------------------------------------------------------------

void Driver::setContinueCallsTimeout(int32_t ms) {
    _continueCallsTimeout = ms;
    // A running timer is started again so that the new period takes effect at once. A stopped one
    // stays stopped and uses the period at the next startContinueTimer().
    if (_continueTimer.getRunning()) (void)_continueTimer.start(this, _continueCallsTimeout, false, -1);
}

// When this timer fires, beforeTimer() recognises it and calls continueBusCalls().
void Driver::startContinueTimer() { (void)_continueTimer.start(this, _continueCallsTimeout, false, -1); }

void Driver::stopContinueTimer() { (void)_continueTimer.stop(); }

void Driver::setEventsPerSecondTimer(int32_t seconds) {
    // Values below 1 switch the statistics timer off. For the others the product is formed in 64
    // bits: 3000000 s would be 3000000000 ms, more than INT32_MAX (2147483647), and is cut to that
    // limit.
    if (seconds < 1) {
        (void)_eventsPerSecondTimer.stop();
        return;
    }
    // The period in milliseconds must stay within the timer's range.
    const int64_t periodMs = std::min<int64_t>(static_cast<int64_t>(seconds) * 1000, INT32_MAX);
    (void)_eventsPerSecondTimer.start(this, static_cast<int32_t>(periodMs), true, -1);
}

// ---- accessors and answers -------------------------------------------------------------

const RelatedObjectTable::Cache& Driver::getRelatedObjectCache() const {
    // Lets the method return a valid reference even when there is no table; the object is static,
    // so the reference stays valid after the call.
    static const RelatedObjectTable::Cache empty;
    return _relatedObjectTable != nullptr ? _relatedObjectTable->getCache() : empty;
}

bool Driver::sendServiceCommandResponse(const Command& command) {
    const schema::fragment::Cmd* cmd = command.getCmd();
    // A command without data has nothing to report, so no request is built and the call still
    // counts as done.
    if (cmd == nullptr) return true;
    auto* request = new RestRequest();
    request->setMethod(RestRequest::PUT);
    request->setHttpStatus(200);
    // The command's name is escaped as one part of the path before it is appended to "/service/".
    request->setUri(command.calculateUri("/service/" + base::Uri::escapePart(command.getName())));
    auto* body = new json::Value();
    // The command is written into a separate JSON body, so the masking that follows changes the
    // answer and not the command itself.
    cmd->toJson(*body);
    // The answer goes to the platform as a diagnostic: no secret travels back in it.
    util::Redact::mask(*body);
    request->setBody(body);
    (void)DocumentImpl::sendOutward(this, request, "Driver::sendServiceCommandResponse");
    return true;
}

// Any data other than 0 turns the driver-wide throttle on and 0 turns it off; Dp::isThrottling()
// reads this state.
void Driver::processThrottleRequest(const ThrottleRequest& request) { _impl->setThrottled(request.getData() != 0); }

// ---- commit ----------------------------------------------------------------------------

void Driver::commitCfg() { Document::commit(); }

}  // namespace tesk::driver
