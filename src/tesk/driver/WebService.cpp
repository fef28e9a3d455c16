/*
 * Connects a web service document to the driver during its life: key handling on create, update
 * and delete, command replay once the driver is initialised, and an entry in the scanner's list of
 * existing documents. The scanner is reached in steps, from the driver's channel of the tesk type
 * to its network interface and from there to the web service scanner. The channel found at
 * creation is kept and used again at deletion. Requests for fragments go to the shared
 * DocumentFragments helpers.
 */
#include "tesk/driver/WebService.h"

#include "tesk/base/Logger.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/CommandReplay.h"
#include "tesk/driver/DocumentFragments.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/driver/ScannerLink.h"
#include "tesk/driver/WebServiceImpl.h"

namespace tesk::driver {

using base::Logger;

const std::string WebService::teskChannelType = "/~/type/channel/tesk";
const std::string WebService::teskDevScannerType = "/~/type/fb/tesk/scanner";
const std::string WebService::webServiceScannerType = "/~/type/fb/tesk/scanner/ws";

namespace {
// Each step may be missing, and any gap gives null, which both callers take as nothing to register
// with or remove from.
app::ScannerApp* webServiceScanner(Channel* channel) {
    NetworkInterface* networkInterface = channel != nullptr ? channel->getNetworkInterface() : nullptr;
    return networkInterface != nullptr ? networkInterface->getScanner(WebService::webServiceScannerType) : nullptr;
}
}  // namespace

WebService::WebService() : _impl(new WebServiceImpl(*this)) {}

WebService::~WebService() = default;

void WebService::processRestGet(RestRequest& request) { DocumentFragments::processRestGet(*this, request); }

void WebService::processRestPutFragment(RestRequest& request) {
    DocumentFragments::processRestPutFragment(*this, request, DT_WebService, "[WebService::processRestPutFragment]");
}

void WebService::processRestDeleteFragment(RestRequest& request) {
    DocumentFragments::processRestDeleteFragment(*this, request, "[WebService::processRestDeleteFragment]",
                                                 "[WebService::processRestPutFragment]");
}

void WebService::keysUpdated() {
    // Without a driver there is nobody to tell, so the call does nothing.
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
}

// The order matters at the end: addToScanner reaches the scanner through the channel that
// updateChannel stores, and would find none if it ran first.
void WebService::afterCreate() {
    keysUpdated();
    Document::afterCreate();
    updateChannel();
    _impl->addToScanner();
}

void WebService::afterUpdate() {
    keysUpdated();
    Document::afterUpdate();
}

// Keys and scanner entry are withdrawn before the base class does its own part of the deletion,
// while the document's id and channel can still be read.
void WebService::beforeDelete() {
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysDelete(*this);
    _impl->removeFromScannerExisting();
    Document::beforeDelete();
}

void WebService::handleDriverInited() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[WebService::handleDriverInited]\n");
    // Replay is left to the shared helper; the text passed along names this method as the place it
    // was started from.
    CommandReplay::replay(*this, "[WebService::handleDriverInited]");
}

// Picks the channel by exact type. The loop does not stop at a match, so with two tesk channels
// the one visited last is kept; with none, _channel keeps its earlier value.
void WebService::updateChannel() {
    Driver* driver = getDriver();
    if (driver == nullptr) return;
    for (const auto& entry : driver->getChannels()) {
        Channel* channel = entry.second;
        // Entries may hold a null channel, so that is tested before the type is read.
        if (channel == nullptr || channel->getType() != teskChannelType) continue;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[WebService::updateChannel] channel: %s \n", channel->getUri().toString().c_str());
        _channel = channel;
    }
}

void WebServiceImpl::addToScanner() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[WebServiceImpl::addToScanner]  \n");
    const Driver* driver = _webService.getDriver();
    // Nothing is registered until the driver is initialised, so a web service created earlier is
    // not added by this call. The removal below has no such condition.
    if (driver == nullptr || !driver->isDriverInitialized()) return;
    if (_webService.getChannel() == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[WebServiceImpl::addToScannerExisting] no channel found \n");
        return;
    }
    if (app::ScannerApp* scanner = webServiceScanner(_webService.getChannel()))
        ScannerLink::addToExistingDp(*scanner, _webService.getId());
}

// Relies on the channel stored at creation instead of searching again. It does not check whether
// addToScanner ever registered the id, so it can ask the scanner to remove one that was never
// added from here.
void WebServiceImpl::removeFromScannerExisting() {
    if (_webService.getChannel() == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[WebServiceImpl::removeFromScannerExisting] no channel found \n");
        return;
    }
    if (app::ScannerApp* scanner = webServiceScanner(_webService.getChannel()))
        ScannerLink::removeFromExistingDp(*scanner, _webService.getId());
}

}  // namespace tesk::driver
