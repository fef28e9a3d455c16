/*
 * Carries each log from hand-over to completion. forwardLog posts it, handleMsg matches the answer
 * by message id and keeps the token it brings, and loop, run by a timer that answers restart,
 * resends logs answered BUSY and polls until the token is reported done and the log is deleted.
 * _transfers is keyed by log pointer and owns the logs, while _transferStatus keeps results by
 * handle after a transfer is gone. A second timer gathers configuration changes into one check,
 * which gives the block's input datapoint a member for each datapoint forwarding to it.
 */
#include "tesk/driver/app/DataLoggerAppImpl.h"

#include <climits>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Forward.h"
#include "tesk/schema/fragment/forward/target/Complex.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/Redact.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver::app {

using base::Logger;
using schema::fragment::Forward;
using schema::fragment::forward::target::Complex;
using util::DateTimeUtils;
using util::UriUtils;

int DataLoggerAppImpl::s_nextHandle = DataLoggerAppImpl::firstHandle;

namespace {
const std::string s_input = "input";
const std::string s_import = "import";
const std::string s_datForward = "/dat";
const std::string s_datSuffix = "/dat";

const char* okText(bool ok) { return ok ? "OK" : "FAILED"; }

int64_t nowMs() {
    timespec ts;
    return DateTimeUtils::toMs(DateTimeUtils::now(ts));
}

// Initial counts as pending too, so a log answered BUSY keeps its place against the limit until it
// is resent.
bool isPending(DataLoggerApp::TransferStatus status) {
    return status != DataLoggerApp::TS_Done && status != DataLoggerApp::TS_Error;
}
}  // namespace

std::string DataLoggerAppImpl::TransferContext::toString() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(log));
    return std::string("TransferContext {") + " log: " + address + ", status: " + app::toString(status) +
           ", handle: " + std::to_string(handle) + ", token: " + std::to_string(token) + "}";
}

DataLoggerAppImpl::DataLoggerAppImpl(DataLoggerApp* owner) : _owner(owner) {}

// Stops both timers before the logs go, so that no loop runs over transfers being deleted. The
// logs found here are unfinished or failed ones, as transferCompleted has already freed the rest.
DataLoggerAppImpl::~DataLoggerAppImpl() {
    (void)_loopTimer.stop();
    (void)_configTimer.stop();
    for (auto& entry : _transfers) delete entry.second.log;
    _transfers.clear();
}

Device* DataLoggerAppImpl::ownDevice() const { return _owner != nullptr ? _owner->getDevice() : nullptr; }

// A caller may hand over a log that a transfer already holds; it stays, since deleting it would
// leave the transfer with a dangling pointer.
void DataLoggerAppImpl::discard(Log* log) {
    if (log != nullptr && _transfers.count(log) == 0) delete log;
}

// ---- handing over and sending logs ---------------------------------------------------------

DataLoggerApp::Status DataLoggerAppImpl::forwardLog(Log* log, int& handle, IdleHook* hook) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerAppImpl::forwardLog]\n");
    handle = 0;
    if (log == nullptr) {
        Logger::warning("[DataLoggerAppImpl::forwardLog] log parameter is nullptr\n");
        return DataLoggerApp::S_Error;
    }
    if (Logger::isEnabled(Logger::DEBUG)) printDebug();
    if (ownDevice() != nullptr) {
        // Done before the limit is tested, so even a log dropped as busy leaves its forwards in
        // place. The forwards come first because ensureArrayInput finds the members to add by
        // walking the existing forwards.
        for (const DataLoggerApp::LogSeries* series : log->series)
            if (series != nullptr) ensureForward(series->dp);
        ensureArrayInput();
    }
    // Without a device there is neither a URL to send to nor a driver to send with.
    if (ownDevice() == nullptr) {
        Logger::warning("[DataLoggerAppImpl::forwardLog] no object\n");
        discard(log);
        return DataLoggerApp::S_Error;
    }
    const unsigned int limit = _owner->getMaxParallelLogs();
    // The test is "more than", so one transfer beyond the limit can be pending. With limit 1, the
    // first log makes the count 1, the second still passes and makes it 2, and the third gets
    // S_Busy.
    if (getCurrentProcessingLogsCount() > limit) {
        if (hook != nullptr) _idleHooks.insert(hook);
        discard(log);
        return DataLoggerApp::S_Busy;
    }
    handle = sendLog(log);
    startLoopTimer();
    if (hook != nullptr) {
        // Counted again after sending: with limit 1 the hook is told at once after the first log
        // and stored after the second. It may call forwardLog again from inside onIdle, so handle
        // is set and the timer started before.
        if (getCurrentProcessingLogsCount() <= limit)
            hook->onIdle(*_owner);
        else
            _idleHooks.insert(hook);
    }
    if (Logger::isEnabled(Logger::DEBUG)) printDebug();
    return DataLoggerApp::S_Ok;
}

int DataLoggerAppImpl::newHandle() const {
    // Handles run from 1 to INT_MAX and then start again at 1; 0 is left out as it means no
    // transfer. The counter is static, but only this instance's _transferStatus is searched for
    // handles in use. With 7 next and 7 and 8 taken, 9 is returned and 10 is next.
    int handle = s_nextHandle < 1 ? 1 : s_nextHandle;
    while (_transferStatus.count(handle) != 0) handle = handle == INT_MAX ? 1 : handle + 1;
    s_nextHandle = handle == INT_MAX ? 1 : handle + 1;
    return handle;
}

// Writes the status to the transfer and under its handle. The entry under the handle outlives the
// transfer: it still reads Done after transferCompleted has erased the transfer, until
// clearNonPendingTransferStatus drops it.
void DataLoggerAppImpl::setStatus(TransferContext& transfer, TransferStatus status) {
    transfer.status = status;
    if (transfer.handle != 0) _transferStatus[transfer.handle] = status;
}

// Starts a transfer, or starts it afresh when loop resends the log, with a new handle and start
// time each time. When sending fails, 0 is returned and the transfer stays in _transfers as
// TS_Error, still holding the log.
int DataLoggerAppImpl::sendLog(Log* log) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerAppImpl::sendLog]\n");
    if (log == nullptr) return 0;
    TransferContext& transfer = _transfers[log];
    // A log handed over again is the one the transfer holds: it must not go.
    if (transfer.log != log) delete transfer.log;
    transfer = TransferContext();
    transfer.log = log;
    transfer.startMs = nowMs();
    transfer.handle = newHandle();
    Driver* driver = _owner != nullptr ? _owner->getDriver() : nullptr;
    RestRequest* request = fillImportRequest(log);
    transfer.msgId = driver != nullptr ? driver->getRestClient()->send(request, this) : -1;
    // Without a driver nobody took the request, so it is freed here; otherwise it has been passed
    // to send, whether or not sending worked.
    if (driver == nullptr) delete request;
    if (transfer.msgId == -1) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerAppImpl::sendLog] sending failed\n");
        setStatus(transfer, DataLoggerApp::TS_Error);
        return 0;
    }
    // The answer to this import is also searched for done tokens, so it can stand in for a status
    // poll.
    _needStatusPoll = false;
    setStatus(transfer, DataLoggerApp::TS_LogSent);
    return transfer.handle;
}

// Serves two uses: with a log the POST carries one data item for each entry, and with null it has
// an empty data array and acts as the status request. Two series of three and two entries give
// five items, each naming its series' dp.
RestRequest* DataLoggerAppImpl::fillImportRequest(const Log* log) const {
    base::Uri blockUri = _owner->getUri();
    base::Uri uri = blockUri;
    uri.getParts().push_back(UriUtils::str_rest);
    uri.getParts().push_back(s_import);
    uri.getParts().push_back(UriUtils::str_dat);
    uri.getParts().push_back(UriUtils::str_dat_value);

    auto* body = new json::Value(json::JT_Object);
    json::Value& header = (*body)["header"];
    header["source"] = blockUri.toString();
    header["format"] = "generic";
    header["uniqueTimestamps"] = true;
    json::Value& data = (*body)["data"];
    data = json::Value(json::JT_Array);
    if (log != nullptr) {
        for (const DataLoggerApp::LogSeries* series : log->series) {
            if (series == nullptr) continue;
            for (const DataLoggerApp::LogEntry& entry : series->entries) {
                json::Value item(json::JT_Object);
                item["dp"] = series->dp;
                item["timestamp"] = entry.timestamp;
                item["value"] = entry.value;
                json::Value& status = item["status"];
                status = json::Value(json::JT_Object);
                // Flags become members set to true: the set {"a", "b"} is sent as {"a": true, "b":
                // true}, an empty set as an empty object.
                for (const std::string& flag : entry.status) status[flag] = true;
                data.append(std::move(item));
            }
        }
    }
    auto* request = new RestRequest();
    request->setMethod(RestRequest::POST);
    request->setUri(uri);
    request->setBody(body);
    return request;
}

void DataLoggerAppImpl::startLoopTimer() {
    // A running timer is left alone, so several answers in a row lead to one loop and do not push
    // it back.
    if (!_loopTimer.getRunning()) (void)_loopTimer.start(this, loopMs, false, -1);
}

bool DataLoggerAppImpl::sendGetImportStatus() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerAppImpl::sendGetImportStatus]\n");
    Driver* driver = _owner != nullptr ? _owner->getDriver() : nullptr;
    RestRequest* request = fillImportRequest(nullptr);
    const int64_t msgId = driver != nullptr ? driver->getRestClient()->send(request, this) : -1;
    if (driver == nullptr) delete request;
    if (msgId == -1) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerAppImpl::sendGetImportStatus] Failed!\n");
        return false;
    }
    // By this id handleMsg tells the poll's answer from the answers to imports.
    _pendingStatusMsgId = msgId;
    _needStatusPoll = false;
    return true;
}

// ---- answers -------------------------------------------------------------------------------

void DataLoggerAppImpl::handleMsg(RestRequest& response) {
    const bool ok = response.getHttpStatus() == 0 || response.getHttpStatus() == 200;
    const int64_t msgId = response.getMsgId();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DataLoggerAppImpl::handleMsg][%s][msgId=%lld] : %s\n", okText(ok), static_cast<long long>(msgId),
                      response.toLogString().c_str());
    const json::Value& body = response.getBody();
    if (msgId == _pendingStatusMsgId) {
        // Cleared before the body is read, so that a failed or malformed answer does not block
        // later polls.
        _pendingStatusMsgId = -1;
        handleStatusUpdates(ok, body);
    } else {
        TransferContext* transfer = nullptr;
        for (auto& entry : _transfers)
            if (entry.second.msgId == msgId) transfer = &entry.second;
        if (transfer == nullptr) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DataLoggerAppImpl::handleMsg] IGNORING msgId %lld\n", static_cast<long long>(msgId));
            return;
        }
        // The token is stored first, so that a done list in the same answer can already name it.
        // handleStatusUpdates may erase the transfer, so it must not be touched afterwards.
        handleImportResponse(*transfer, ok, body);
        if (ok) handleStatusUpdates(true, body);
    }
    startLoopTimer();
}

// Moves a transfer on from LogSent by the text in "status": OK with an integer token leads to
// WaitForCompletion, BUSY back to Initial, and everything else to Error. An answer that finds the
// transfer in another state also makes it fail.
void DataLoggerAppImpl::handleImportResponse(TransferContext& transfer, bool ok, const json::Value& body) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DataLoggerAppImpl::handleImportResponse] [%p] -> %s\n", static_cast<const void*>(transfer.log),
                      util::Redact::toString(body).c_str());
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    if (transfer.status != DataLoggerApp::TS_LogSent) {
        if (debug)
            Logger::debug("[DataLoggerAppImpl::handleImportResponse] illegal state '%s'\n",
                          toString(transfer.status).c_str());
        setStatus(transfer, DataLoggerApp::TS_Error);
        return;
    }
    if (!ok) {
        if (debug) Logger::debug("[DataLoggerAppImpl::handleImportResponse] response http status is not OK\n");
        setStatus(transfer, DataLoggerApp::TS_Error);
        return;
    }
    if (!body.isObject()) {
        if (debug) Logger::debug("[DataLoggerAppImpl::handleImportResponse] response is not an object\n");
        setStatus(transfer, DataLoggerApp::TS_Error);
        return;
    }
    const json::Value* status = body.findProperty("status");
    if (status == nullptr || !status->isString()) {
        Logger::warning("[DataLoggerAppImpl::handleImportResponse] missing 'status' (string)\n");
        setStatus(transfer, DataLoggerApp::TS_Error);
        return;
    }
    const std::string& text = status->asString();
    if (text == "BUSY") {
        if (debug) Logger::debug("[DataLoggerAppImpl::handleImportResponse] BUSY - trying again later\n");
        setStatus(transfer, DataLoggerApp::TS_Initial);
    } else if (text == "ERROR") {
        if (debug) Logger::debug("[DataLoggerAppImpl::handleImportResponse] ERROR\n");
        setStatus(transfer, DataLoggerApp::TS_Error);
    } else if (text == "OK") {
        if (debug) Logger::debug("[DataLoggerAppImpl::handleImportResponse] OK\n");
        const json::Value* token = body.findProperty("token");
        if (token != nullptr && token->isInteger()) {
            transfer.token = token->asInt64();
            setStatus(transfer, DataLoggerApp::TS_WaitForCompletion);
        } else {
            Logger::warning("[DataLoggerAppImpl::handleImportResponse] missing 'token' (integer)\n");
            setStatus(transfer, DataLoggerApp::TS_Error);
        }
    } else {
        // The status text is the service's: passed as an argument, never as the format.
        Logger::warning("[DataLoggerAppImpl::handleImportResponse] unkonwn status '%s'\n", text.c_str());
        setStatus(transfer, DataLoggerApp::TS_Error);
    }
}

// Completes the transfers whose tokens are listed in "done". A failed or malformed answer changes
// none; those waiting stay in WaitForCompletion, so the next loop polls again.
void DataLoggerAppImpl::handleStatusUpdates(bool ok, const json::Value& body) {
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    if (debug)
        Logger::debug("[DataLoggerAppImpl::handleStatusUpdates][%s] -> %s\n", okText(ok),
                      util::Redact::toString(body).c_str());
    if (!ok) return;
    if (!body.isObject()) {
        if (debug) Logger::debug("[DataLoggerAppImpl::handleStatusUpdates] body is not an object\n");
        return;
    }
    const json::Value* done = body.findProperty("done");
    if (done == nullptr || !done->isArray()) {
        if (debug) Logger::debug("[DataLoggerAppImpl::handleStatusUpdates] body.done is not an arry\n");
        return;
    }
    const uint32_t size = done->getSize();
    for (uint32_t ix = 0; ix < size; ++ix) {
        const json::Value& element = (*done)[ix];
        // Other elements are skipped and the rest of the list still counts: [12, "x", 15]
        // completes 12 and 15.
        if (element.isInteger())
            tokenCompleted(element.asInt64());
        else if (debug)
            Logger::debug("[DataLoggerAppImpl::handleStatusUpdates] [ix=%ld] not an integer \n", static_cast<long>(ix));
    }
}

void DataLoggerAppImpl::tokenCompleted(int64_t token) {
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    if (debug) Logger::debug("[DataLoggerAppImpl::tokenCompleted] token: %ld\n", static_cast<long>(token));
    for (auto it = _transfers.begin(); it != _transfers.end(); ++it) {
        // The search must end with the match, as transferCompleted erases the element that the
        // iterator points to.
        if (it->second.token == token) {
            transferCompleted(it);
            return;
        }
    }
    if (debug) Logger::debug("[DataLoggerAppImpl::tokenCompleted] nothing found - IGNORING\n");
}

void DataLoggerAppImpl::transferCompleted(Transfers::iterator position) {
    TransferContext& transfer = position->second;
    if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[DataLoggerAppImpl::transferCompleted] %p (%ld ms)\n", static_cast<const void*>(transfer.log),
                      static_cast<long>(nowMs() - transfer.startMs));
        if (transfer.status != DataLoggerApp::TS_WaitForCompletion)
            Logger::debug("[DataLoggerAppImpl::transferCompleted] unexpected status '%s'\n",
                          toString(transfer.status).c_str());
    }
    setStatus(transfer, DataLoggerApp::TS_Done);
    // The pointer is copied out because the transfer dies with the erase.
    Log* log = transfer.log;
    _transfers.erase(position);
    delete log;
}

// ---- the loop ------------------------------------------------------------------------------

void DataLoggerAppImpl::onTimer(base::Timer& timer) {
    if (&timer == &_loopTimer)
        loop();
    else if (&timer == &_configTimer)
        checkConfig();
}

// One round resends what was answered BUSY, polls when a transfer waits, and tells the hooks if
// there is room. While an answer is due the round does not restart the timer, as handleMsg does
// that.
void DataLoggerAppImpl::loop() {
    if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[DataLoggerAppImpl::loop]\n");
        printDebug();
    }
    for (auto& entry : _transfers) {
        TransferContext& transfer = entry.second;
        if (transfer.status == DataLoggerApp::TS_Initial) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DataLoggerAppImpl::checkProcessLogs] re-sending log %p\n",
                              static_cast<const void*>(transfer.log));
            // The resend gets a new handle, so the old one is closed as failed. sendLog reuses the
            // element under the same key, which keeps this iteration valid.
            setStatus(transfer, DataLoggerApp::TS_Error);
            Log* log = transfer.log;
            // Taken out first, so the reset of the transfer keeps it.
            transfer.log = nullptr;
            (void)sendLog(log);
        } else if (transfer.status == DataLoggerApp::TS_WaitForCompletion) {
            _needStatusPoll = true;
        }
    }
    if (_needStatusPoll) {
        // Only one poll is out at a time, since there is a single _pendingStatusMsgId to match its
        // answer.
        if (_pendingStatusMsgId != -1) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DataLoggerAppImpl::loop] still waiting for answer to GetImportStatus\n");
        } else if (!sendGetImportStatus()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DataLoggerAppImpl::loop] failed to send GetImportStatus\n");
            // No answer will come to start the next round.
            startLoopTimer();
        }
    }
    if (_owner != nullptr && getCurrentProcessingLogsCount() <= _owner->getMaxParallelLogs()) tellIdleHooks();
}

void DataLoggerAppImpl::tellIdleHooks() {
    // Swapped out first, so a hook that gets S_Busy again and returns to _idleHooks waits for a
    // later loop instead of being told over and over in this one.
    _telling.swap(_idleHooks);
    _idleHooks.clear();
    // A hook may hand over a log, or have another hook deleted, while it is told.
    while (!_telling.empty()) {
        IdleHook* hook = *_telling.begin();
        // Removed before the call, so that a hook may delete itself in onIdle. The loop fetches
        // begin() anew each time because hookDeleted may erase from _telling meanwhile.
        _telling.erase(_telling.begin());
        hook->onIdle(*_owner);
    }
}

unsigned int DataLoggerAppImpl::getCurrentProcessingLogsCount() const {
    unsigned int count = 0;
    for (const auto& entry : _transfers)
        if (isPending(entry.second.status)) ++count;
    return count;
}

void DataLoggerAppImpl::clearNonPendingTransferStatus() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerAppImpl::clearNonPendingTransferStatus]\n");
    // erase returns the following position, so the walk goes on after a removal. Handles dropped
    // here can be given out again by newHandle.
    for (auto it = _transferStatus.begin(); it != _transferStatus.end();)
        it = isPending(it->second) ? std::next(it) : _transferStatus.erase(it);
}

void DataLoggerAppImpl::hookDeleted(const IdleHook* hook) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DataLoggerAppImpl::hookDeleted] %p\n", static_cast<const void*>(hook));
    // The cast only makes a key for the lookup; the hook itself is not touched. Both sets are
    // searched because the call may come from inside an onIdle, when the hooks still to be told
    // are in _telling.
    auto* key = const_cast<IdleHook*>(hook);
    _idleHooks.erase(key);
    _telling.erase(key);
}

void DataLoggerAppImpl::printDebug() const {
    std::cout << "============\n DataLogger\n============\n"
              << " status: OK\n"
              << " \n"
              << " current log transfers (" << _transfers.size() << "):\n";
    for (const auto& entry : _transfers) std::cout << "  " << entry.second.toString() << '\n';
    std::cout << "============================================================\n" << std::flush;
}

// ---- configuration -------------------------------------------------------------------------

void DataLoggerAppImpl::scheduleConfigCheck() {
    // Further changes while the timer runs only set the flag again, so a burst of updates costs
    // one check.
    _configChanged = true;
    if (!_configTimer.getRunning()) (void)_configTimer.start(this, configCheckMs, false, -1);
}

void DataLoggerAppImpl::checkConfig() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerAppImpl::checkConfig]\n");
    // Without a configuration the flag stays set until a later scheduleConfigCheck starts the
    // timer again.
    if (_owner != nullptr && _owner->getCfg() != nullptr && _configChanged) {
        ensureArrayInput();
        _configChanged = false;
    }
}

// Builds the key of a forward target. For "/~/dev/fb/b/dp/x" the last part is the whole text
// "/~/dev/fb/b/dp/x/dat", added as a single part. checkArrayInput uses the same text as the member
// name, so the two must stay alike.
std::string DataLoggerAppImpl::getInputTarget(const std::string& url) const {
    base::Uri target = _owner->getUri();
    target.getParts().push_back(UriUtils::str_dp);
    target.getParts().push_back(s_input);
    target.getParts().push_back(UriUtils::str_dat);
    target.getParts().push_back(UriUtils::str_dat_value);
    target.getParts().push_back(url + s_datSuffix);
    return target.toString();
}

void DataLoggerAppImpl::ensureForward(const std::string& url) {
    Device* device = ownDevice();
    if (device == nullptr) return;
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    if (debug) Logger::debug("[DataLoggerAppImpl::ensureForward] %s\n", url.c_str());
    const base::Uri uri(url);
    // Six parts are the plain datapoint form: ~, dev, fb, b, dp, x. A longer URL, for instance
    // with "/dat" behind it, is refused.
    if (!UriUtils::isDp(uri) || uri.getParts().size() != 6) {
        if (debug) Logger::debug("[DataLoggerAppImpl::ensureForward] incorrect dp url %s\n", url.c_str());
        return;
    }
    const std::string& ownId = UriUtils::getDocumentId(device->getUri());
    if (UriUtils::getDocumentId(uri) != ownId) {
        if (debug)
            Logger::debug("[DataLoggerAppImpl::ensureForward] can only set forward from own device (%s)\n",
                          ownId.c_str());
        return;
    }
    Dp* dp = device->getDp(uri);
    if (dp == nullptr) {
        if (debug) Logger::debug("[DataLoggerAppImpl::ensureForward] no such dp: %s\n", url.c_str());
        return;
    }
    if (dp->getCfg() == nullptr) {
        if (debug) Logger::debug("[DataLoggerAppImpl::ensureForward] no dp cfg: %s\n", url.c_str());
        return;
    }
    // Keyed by the datapoint's own URL text, so that completing "input" finds the same key.
    const std::string key = getInputTarget(dp->getUri().toString());
    // Only a forward that needs a change marks the device changed.
    const auto& forwards = dp->getCfg()->getCfg().getForward();
    // Looked up through the read-only configuration first. An existing Complex target is left as
    // it is with every propagate value but PROPAGATE_True.
    auto present = forwards.find(s_datForward);
    if (present != forwards.end() && present->second != nullptr) {
        const auto& targets = (*present->second)();
        auto target = targets.find(key);
        const auto* complex =
            target != targets.end() ? dynamic_cast<const Complex*>(target->second) : nullptr;
        if (complex != nullptr && complex->getPropagate() != Complex::PROPAGATE_True) return;
    }
    // From here on something is missing or must change. The references into the maps let a new
    // Forward or Complex be stored in place; a target of another class under the key is deleted
    // and replaced.
    Forward*& forward = dp->cfgChangeable()->getForward()[s_datForward];
    if (forward == nullptr) forward = new Forward();
    schema::fragment::forward::Target*& slot = (*forward)()[key];
    auto* complex = dynamic_cast<Complex*>(slot);
    if (complex == nullptr) {
        delete slot;
        complex = new Complex();
        slot = complex;
    }
    if (complex->getPropagate() == Complex::PROPAGATE_True) complex->setPropagate(Complex::PROPAGATE_False);
}

void DataLoggerAppImpl::checkArrayInput(const json::Value& current, json::Value*& made, const std::string& url) const {
    // made stays null until a first member is missing. It then starts as a copy of current, or as
    // an empty object when current is not one, and later calls go on with it. Given {"a/dat": 1},
    // url "a" changes nothing, while "b" adds "b/dat" and "a/dat" keeps its 1.
    const json::Value& working = made != nullptr ? *made : current;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DataLoggerAppImpl::checkArrayInput] current value: %s <<-- %s\n", working.stringify(0).c_str(),
                      url.c_str());
    const std::string member = url + s_datSuffix;
    if (working.isObject() && working.hasProperty(member)) return;
    if (made == nullptr) made = current.isObject() ? new json::Value(current) : new json::Value(json::JT_Object);
    (*made)[member] = json::Value();
}

// Searches the own device for datapoints whose "/dat" forward targets input, and adds the members
// still missing to input's value. Members whose forward is gone are not removed.
void DataLoggerAppImpl::ensureArrayInput() {
    Device* device = ownDevice();
    if (device == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerAppImpl::ensureArrayInput]\n");
    Dp* input = _owner->getDpByName(s_input);
    if (input == nullptr || input->getCfg() == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerAppImpl::ensureArrayInput] missing 'input'-dp\n");
        return;
    }
    const json::Value& current = input->getCurrentValue();
    json::Value* made = nullptr;
    for (const auto& block : device->getFbs()) {
        if (block.second == nullptr) continue;
        for (const auto& entry : block.second->getDps()) {
            const Dp* dp = entry.second;
            if (dp == nullptr || dp->getCfg() == nullptr) continue;
            const auto& forwards = dp->getCfg()->getCfg().getForward();
            auto forward = forwards.find(s_datForward);
            if (forward == forwards.end() || forward->second == nullptr) continue;
            const std::string url = dp->getUri().toString();
            const auto& targets = (*forward->second)();
            if (targets.find(getInputTarget(url)) == targets.end()) continue;
            checkArrayInput(current, made, url);
        }
    }
    if (made == nullptr) return;
    std::unique_ptr<json::Value> value(made);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DataLoggerAppImpl::ensureArrayInput] >> %s\n", value->stringify(0).c_str());
    // Comparing first avoids asking for a changeable configuration when the default already
    // matches. This must come before the release in the next statement, which leaves value empty.
    if (input->getCfg()->getCfg().getDefault() != *value) input->cfgChangeable()->setDefault(*value);
    BusCallbacks::valueReceived(input->getRID(), true, value.release(), false);
}

}  // namespace tesk::driver::app
