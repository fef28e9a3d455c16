/*
 * Keeps the end of a scan behind the type and creation requests that were queued before it. Type
 * requests go out through the driver's REST client and come back in handleMsg by message id;
 * devices to create go to the driver's registry and come back in handleDeviceCreated by pointer.
 * Each recorded request also puts a placeholder in the shared event queue, and its answer takes
 * one off again. The queue is then looked at once more, so a waiting completion or error reaches
 * the app when no placeholder stands before it.
 */
#include "tesk/driver/app/ScannerRequestHandler.h"

#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/base/ProgId.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/app/ScannerApp.h"
#include "tesk/driver/app/ScannerAppImpl.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver::app {

using base::Logger;

namespace {
// With the driver type appended this gives the default device type, which setDeviceType assigns
// and handleMsg compares against.
const std::string s_devTypePrefix = "/~/type/dev/";
}

ScannerRequestHandler::PendingMsg::~PendingMsg() = default;

ScannerRequestHandler::PendingTypeMsg::PendingTypeMsg(const std::string& id, schema::Device* doc)
    : identifier(id), device(doc) {}

// The record owns its device until handleMsg takes it out and leaves null, so unanswered requests
// free theirs here.
ScannerRequestHandler::PendingTypeMsg::~PendingTypeMsg() { delete device; }

ScannerRequestHandler::~ScannerRequestHandler() {
    for (auto& entry : _pendingTypeRequests) delete entry.second;
    _pendingTypeRequests.clear();
    for (auto& entry : _pendingCreateRequests) delete entry.second;
    _pendingCreateRequests.clear();
    _scanEvents.clear();
    // The driver must not hand a created device to an app that is gone.
    Driver* driver = _owner != nullptr ? _owner->getDriver() : nullptr;
    DriverImpl* impl = driver != nullptr ? driver->getImpl() : nullptr;
    if (impl == nullptr) return;
    // Matches are gathered first, so that no entry is removed while the driver's collection is
    // being walked.
    std::vector<Device*> mine;
    for (const auto& entry : impl->getScannerCreatedDevices())
        if (entry.second == _owner) mine.push_back(entry.first);
    for (Device* device : mine) impl->removeScannerCreatedDevice(device);
}

bool ScannerRequestHandler::ready() const {
    return _owner != nullptr && _owner->getDevice() != nullptr && _owner->getDriver() != nullptr;
}

// Placeholders carry no identifier: they count outstanding requests, and answers may arrive in
// another order than the requests. An end event at the front is left alone.
void ScannerRequestHandler::removeRequestEvent() {
    if (!_scanEvents.empty() && _scanEvents.front().kind == ScanEvent::SE_Request) _scanEvents.pop_front();
}

// ---- type requests ---------------------------------------------------------------------------

void ScannerRequestHandler::requestType(const std::string& identifier, std::unique_ptr<schema::Device> device) {
    // The device was passed by value, so returning here destroys it.
    if (!device || !ready()) return;
    Driver& driver = *_owner->getDriver();
    base::ProgId progId;
    const std::string& programId = device->getMeta().getProgramId();
    // Without a program id the default ProgId goes into the request instead.
    if (!programId.empty()) progId = base::ProgId(programId);
    base::Uri uri;
    util::UriUtils::getTypeRequestByProgId(uri, driver.getDriverType(), progId.toString());
    uri.setAbsolute(true);
    auto* request = new RestRequest();
    request->setMethod(RestRequest::GET);
    request->setUri(uri);
    const int64_t msgId = driver.getRestClient()->send(request, this);
    if (msgId < 0) {
        // No answer will come: a record would hold back the end of the scan for good.
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[ScannerRequestHandler::requestType] type request for '%s' not sent\n",
                            identifier.c_str());
        // The device goes straight back to the detection decision with its type unresolved, and no
        // placeholder is queued.
        _owner->getImpl().internalDeviceDetected(identifier, device);
        return;
    }
    if (_pendingTypeRequests.count(msgId) != 0) {
        Logger::error("[ScannerRequestHandler::requestType] already pending message for msgId=%lld\n",
                      static_cast<long long>(msgId));
        return;
    }
    // Record and placeholder are added together, because handleMsg removes one of each per answer.
    _pendingTypeRequests[msgId] = new PendingTypeMsg(identifier, device.release());
    _scanEvents.push_back(ScanEvent{ScanEvent::SE_Request, std::string()});
}

// Fills an empty type with the default, then lets a non-empty string in the response replace
// whatever is there. For driver type "abc" an untyped device gets "/~/type/dev/abc", and a body of
// "/x/y" turns that into "/x/y". A missing, non-string or empty body keeps the earlier type.
void ScannerRequestHandler::setDeviceType(schema::Device& device, const RestRequest* response) const {
    const std::string defaultType = s_devTypePrefix + _owner->getDriver()->getDriverType();
    schema::Device::Meta& meta = device.getMeta();
    if (meta.getType().empty()) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[ScannerRequestHandler::setDeviceType] setting type to '%s'\n", defaultType.c_str());
        meta.setType(defaultType);
    } else if (Logger::isEnabled(Logger::INFO)) {
        Logger::info("[ScannerRequestHandler::setDeviceType] type present: '%s'\n", meta.getType().c_str());
    }
    if (response == nullptr || !response->hasBody()) return;
    const json::Value& body = response->getBody();
    if (body.isString() && !body.asString().empty()) meta.setType(body.asString());
}

void ScannerRequestHandler::handleMsg(RestRequest& response) {
    const int64_t msgId = response.getMsgId();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ScannerRequestHandler::handleMsg] msgId=%lld\n", static_cast<long long>(msgId));
    auto it = _pendingTypeRequests.find(msgId);
    if (it == _pendingTypeRequests.end()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[ScannerRequestHandler::handleMsg] no pending message for msgId=%lld\n",
                          static_cast<long long>(msgId));
        processScanEvents();
        return;
    }
    // The local owner frees the record on every return path. Erasing the entry before the app is
    // called keeps the destructor from deleting it a second time.
    std::unique_ptr<PendingMsg> record(it->second);
    _pendingTypeRequests.erase(it);
    auto* pending = dynamic_cast<PendingTypeMsg*>(record.get());
    if (pending == nullptr || !ready()) return;
    std::unique_ptr<schema::Device> device(pending->device);
    // Without this reset the record's destructor would delete the device that the local pointer
    // now owns.
    pending->device = nullptr;
    if (device) {
        setDeviceType(*device, &response);
        // A type of its own brings its blocks with it.
        if (device->getMeta().getType() != s_devTypePrefix + _owner->getDriver()->getDriverType()) device->clearFb();
    }
    // The placeholder goes before the app is called and the queue is processed afterwards, so a
    // completion waiting on this answer runs once typeReceived has had the device.
    removeRequestEvent();
    _owner->getImpl().typeReceived(pending->identifier, std::move(device));
    processScanEvents();
}

// ---- create requests -------------------------------------------------------------------------

void ScannerRequestHandler::requestCreate(const std::string& identifier, std::unique_ptr<Device>& device) {
    // A device turned away here or as a duplicate stays with the caller, because ownership is
    // released only further down. After that release the caller's pointer is empty, even if
    // registration fails.
    if (!device || !ready()) return;
    auto it = _pendingCreateRequests.find(device.get());
    if (it != _pendingCreateRequests.end()) {
        const auto* pending = dynamic_cast<const PendingCreateMsg*>(it->second);
        Logger::error("[ScannerRequestHandler::requestCreate] already pending message for device (old=%s / new=%s)\n",
                      pending != nullptr ? pending->identifier.c_str() : "", identifier.c_str());
        return;
    }
    Driver& driver = *_owner->getDriver();
    Device* created = device.release();
    // The registry owns the device from here on; it drops one it cannot register.
    if (driver.addDevice(created).empty()) return;
    driver.getImpl()->addScannerCreatedDevice(created, _owner);
    // The raw pointer is the key under which handleDeviceCreated finds the request; the identifier
    // is kept for the scan log.
    _pendingCreateRequests[created] = new PendingCreateMsg(created, identifier);
    _scanEvents.push_back(ScanEvent{ScanEvent::SE_Request, std::string()});
}

// Returns true when the device belonged to a pending request of this handler and was logged. An
// unknown device gives false and leaves the queue untouched.
bool ScannerRequestHandler::handleDeviceCreated(Device* device) {
    auto it = _pendingCreateRequests.find(device);
    if (it == _pendingCreateRequests.end()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[ScannerRequestHandler::handleDeviceCreated] no pending message for device[%lld]\n",
                          static_cast<long long>(device != nullptr ? device->getRID() : 0));
        return false;
    }
    std::unique_ptr<PendingMsg> record(it->second);
    _pendingCreateRequests.erase(it);
    const auto* pending = dynamic_cast<const PendingCreateMsg*>(record.get());
    if (pending == nullptr || device == nullptr || !ready()) return false;
    removeRequestEvent();
    _owner->getImpl().updateScanLog(pending->identifier, device->getCfg());
    processScanEvents();
    return true;
}

// ---- events ----------------------------------------------------------------------------------

void ScannerRequestHandler::queueScanComplete() {
    _scanEvents.push_back(ScanEvent{ScanEvent::SE_Complete, std::string()});
    processScanEvents();
}

void ScannerRequestHandler::queueScanError(const std::string& text) {
    _scanEvents.push_back(ScanEvent{ScanEvent::SE_Error, text});
    processScanEvents();
}

// Handles at most one event per call, and none while a request is in front.
void ScannerRequestHandler::processScanEvents() {
    if (_scanEvents.empty() || _scanEvents.front().kind == ScanEvent::SE_Request) return;
    // Copied because pop_front destroys the queued element, and removed before the call so that
    // the app finds the queue without it if it queues more.
    const ScanEvent event = _scanEvents.front();
    _scanEvents.pop_front();
    if (event.kind == ScanEvent::SE_Complete)
        _owner->getImpl().internalScanComplete();
    else if (event.kind == ScanEvent::SE_Error)
        _owner->getImpl().internalScanError(event.text);
}

}  // namespace tesk::driver::app
