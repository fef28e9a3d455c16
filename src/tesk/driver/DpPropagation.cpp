/*
 * Decides when a datapoint's value goes to the platform and builds the request that carries it.
 * commit() checks the threshold and calls propagateCurrentValue(), which first serves the value
 * types asked for and then the value itself; both end in a RestRequest handed to the message
 * router. The last propagated value ties the rounds together: it is stored after a successful send
 * and compared at the next commit. Heartbeat and throttle work beside this path with timers of
 * their own, and the throttle's recheck ends in a write to the bus.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/Network.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/JsonUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::dp::Dat;
using schema::fragment::dp::DriverDpCfgBase;
using util::DateTimeUtils;

namespace {
const std::string s_network = "network";
const std::string s_offline = "offline";

// Only these two kinds can be subtracted for a threshold; other values are compared for equality
// alone.
bool numeric(const json::Value& value) { return value.isInteger() || value.isNumber(); }

// A period below 1 ms is refused by the timer itself.
int32_t toTimerMs(int64_t ms) { return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(ms, 0), INT32_MAX)); }

// "/dat" for no path, "/dat/value" for the empty one, else "/dat/value/" + path.
std::string makeDatPath(const std::string* path) {
    if (path == nullptr) return "/dat";
    if (path->empty()) return "/dat/value";
    return "/dat/value/" + *path;
}

// The value, or its part at path; false (body left null) when the part does not exist.
bool fillDatBody(json::Value& body, const Dat& dat, const std::string& path) {
    // The empty path means the whole value, in step with makeDatPath(), which maps it to
    // "/dat/value".
    if (path.empty()) {
        body = dat.getValue();
        return true;
    }
    const json::Value* part = util::JsonUtils::getChildAtPath(dat.getValue(), base::Uri(path));
    // A missing part makes sendCurrentValue() send a DELETE for that path instead of a PUT.
    if (part == nullptr) {
        body.clear();
        return false;
    }
    body = *part;
    return true;
}

// The network the channel's document links under "network"; null when none.
const Network* findChannelNetwork(const Channel& channel) {
    std::string url;
    const Driver* driver = channel.getDriver();
    if (driver == nullptr || !Document::getLinkFromObject(channel.getCfg(), s_network, url)) return nullptr;
    return driver->getNetwork(base::Uri(url));
}

// Lets callers treat a missing and an empty eid alike with a single null check.
const std::string* nonEmpty(const std::string* text) { return text != nullptr && !text->empty() ? text : nullptr; }

// The compact event of the fast path, when every identity on the way has an eid.
bool buildFastPathMessage(RestRequest& request, const Dp& dp, const Dat& dat) {
    const std::string* eid = dp.cfg() != nullptr ? dp.cfg()->getEid() : nullptr;
    // Only a datapoint whose own eid is exactly "+" qualifies for the compact event.
    if (eid == nullptr || *eid != "+") return false;
    const Fb* fb = dp.getFb();
    const Device* device = dp.getDevice();
    if (fb == nullptr || fb->getCfg() == nullptr || device == nullptr) return false;
    const std::string* fbEid = nonEmpty(fb->getCfg()->getMeta().getEid());
    const std::string* deviceEid = device->getMeta() != nullptr ? nonEmpty(device->getMeta()->getEid()) : nullptr;
    if (fbEid == nullptr || deviceEid == nullptr || device->getChannel() == nullptr) return false;
    const Network* network = findChannelNetwork(*device->getChannel());
    const std::string* sid =
        network != nullptr && network->getMeta() != nullptr ? nonEmpty(network->getMeta()->getEid()) : nullptr;
    if (sid == nullptr) return false;
    // Nothing is allocated or set on the request before this point, so every early return above
    // leaves it unchanged. With sid "n1", device eid "d7" and function block eid "f3", the inner
    // topic becomes "qmx/0/n1/fb/dev/lon/d7/if/f3".
    auto* message = new json::Value(json::JT_Object);
    (*message)["cat"] = "data";
    (*message)["topic"] = "qmx/0/" + *sid + "/fb/dev/lon/" + *deviceEid + "/if/" + *fbEid;
    (*message)["message"] = fb->getDpId(dp) + "/value";
    (*message)["data"] = dat.getValue();
    (*message)["source"] = "lon";
    (*message)["ts"] = dat.getLastUpdate();
    (*message)["health"] = dat.getStatus().find(s_offline) != dat.getStatus().end() ? "down" : "normal";
    // This topic differs from the one inside the message: it depends on the sid alone, as in
    // "qmx/0/n1/ev/data".
    request.setFastPathTopic("qmx/0/" + *sid + "/ev/data");
    request.setFastPathMessage(message);
    return true;
}

// The router owns the request from the call on, also when it refuses it.
bool sendToRouter(Driver* driver, RestRequest* request) {
    base::MessageRouter* router = driver != nullptr ? driver->getMessageRouter() : nullptr;
    if (router == nullptr) {
        // With no router to take the request over, it is freed here, so callers must not touch it
        // after either result.
        delete request;
        return false;
    }
    return router->send(request, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

// The minimum propagation threshold: an identical value is not sent again.
bool minimumThreshold(const Dp& dp) {
    // Stands in for datapoints that configure no threshold of their own. It needs a function block
    // and a driver, and a driver flag can switch it off.
    const Driver* driver = dp.getDriver();
    return dp.getFb() != nullptr && driver != nullptr && !driver->hasDriverFlag(Driver::DF_DisableMinPropagationThreshold);
}
}  // namespace

// ---- heartbeat, throttle, threshold ------------------------------------------------------

void Dp::checkPropagationHeartbeat() {
    const DriverDpCfgBase* c = cfg();
    // A missing configuration, a heartbeat of 0 or less and a hidden datapoint all end in the stop
    // branch, so calling this again after a change brings the timer in line.
    if (c != nullptr && c->hasPropagationHeartbeat() && c->getPropagationHeartbeat() > 0.0f && !_hidden) {
        // The heartbeat is configured in seconds: 2.5 becomes 2500 ms, which toTimerMs() then
        // limits to the timer's range.
        const long ms = static_cast<long>(c->getPropagationHeartbeat() * 1000.0);
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[Dp::onTimer] Handle: %d, Start HeartbeatTimer: %ld, Prop: %g\n",
                          static_cast<int>(getHandle()), ms, static_cast<double>(c->getPropagationHeartbeat()));
        (void)_heartbeatTimer.start(this, toTimerMs(ms), true, -1);
    } else {
        (void)_heartbeatTimer.stop();
    }
}

// True while the period since the last propagation is still running; a timer is then left behind
// to end the wait.
bool Dp::checkPropagationThrottle() {
    const DriverDpCfgBase* c = cfg();
    // The negated comparison also takes a NaN throttle as none. A timer left from an earlier
    // configuration is stopped here.
    if (c == nullptr || !c->hasPropagationThrottle() || !(c->getPropagationThrottle() > 0.0f)) {
        (void)_throttleTimer.stop();
        return false;
    }
    const float throttle = c->getPropagationThrottle();
    if (DateTimeUtils::isExpired(_lastPropagationTime, throttle)) return false;
    // A running timer is left alone; restarting it for each new value would only repeat the same
    // wait.
    if (!_throttleTimer.getRunning()) {
        // Only the rest of the period is waited for: with a throttle of 5 s and the last
        // propagation 2 s ago, about 3000 ms.
        const int64_t remaining = DateTimeUtils::getTimeDiff_ms(_lastPropagationTime, throttle);
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[Dp::checkPropagationThrottle] Dp Index: %d, last: '%ld', Diff: %ld\n",
                          static_cast<int>(getHandle()), static_cast<long>(DateTimeUtils::toMs(_lastPropagationTime)),
                          static_cast<long>(remaining));
        (void)_throttleTimer.start(this, toTimerMs(remaining), false, -1);
    }
    return true;
}

void Dp::recheckPropagationThrottle() {
    const DriverDpCfgBase* c = cfg();
    // The configuration may have lost its throttle while the timer ran, so it is tested again
    // before the write.
    if (c == nullptr || !c->hasPropagationThrottle() || !(c->getPropagationThrottle() > 0.0f)) return;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Dp::recheckPropagationThrottle] Dp Index: %d\n", static_cast<int>(getHandle()));
    putValueToBus(true);
}

// True means the current value is to be held back. A configured threshold decides alone; only
// without one does the minimum threshold apply, which holds back nothing but identical values.
bool Dp::checkPropagationThreshold() const {
    const DriverDpCfgBase* c = cfg();
    if (c == nullptr) return false;
    const json::Value& value = _cfg->getDat().getValue();
    const auto last = [this] { return _lastPropagatedValue ? toLogText(*_lastPropagatedValue) : std::string("NULL"); };
    if (c->hasPropagationThreshold()) {
        const double threshold = c->getPropagationThreshold();
        // An explicit 0 switches the whole check off, the minimum threshold included, so even an
        // identical value is sent again.
        if (threshold == 0.0) return false;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Dp::checkPropagationThreshold] Dp Index: %d, Dat: '%s', last: '%s'\n",
                          static_cast<int>(getHandle()), toLogText(value).c_str(), last().c_str());
        // With nothing propagated yet there is no reference, so the first value goes out.
        if (!_lastPropagatedValue) return false;
        // Equality comes before the numeric test so that unchanged texts or objects are held back
        // too; changed ones fall through to the next line and are sent.
        if (value == *_lastPropagatedValue) return true;
        if (!numeric(value) || !numeric(*_lastPropagatedValue)) return false;
        const double now = value.asDouble();
        const double before = _lastPropagatedValue->asDouble();
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Dp::checkPropagationThreshold] Dp Index: %d, Threshold: %g, Dat: '%g', last: '%g'\n",
                          static_cast<int>(getHandle()), threshold, now, before);
        // The comparison is strict: with a threshold of 0.5, a step from 20.0 to 20.25 is held
        // back, while one to 20.5 is sent.
        return threshold > std::fabs(now - before);
    }
    if (!minimumThreshold(*this)) return false;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug(
            "[Dp::checkPropagationThreshold]Check complete value for Dp Handle: %d, Address: %s, Dat: '%s', last: '%s'\n",
            static_cast<int>(getHandle()), getAddressStr().c_str(), toLogText(value).c_str(), last().c_str());
    return _lastPropagatedValue && *_lastPropagatedValue == value;
}

void Dp::populateLastPropagatedValue() {
    // The old copy goes first, so a datapoint whose check is switched off keeps no outdated
    // reference that would count once the check is on again.
    _lastPropagatedValue.reset();
    const DriverDpCfgBase* c = cfg();
    if (c == nullptr) return;
    // Mirrors the two cases of checkPropagationThreshold(). Both places must change together: if
    // the check needed a reference that was not stored here, it would let every value pass.
    const bool needed = c->hasPropagationThreshold() ? c->getPropagationThreshold() != 0.0f : minimumThreshold(*this);
    if (!needed) return;
    const json::Value& value = _cfg->getDat().getValue();
    // A copy of its own keeps the reference fixed while the value in the configuration moves on.
    _lastPropagatedValue = std::make_unique<json::Value>(value);
    if (Logger::isEnabled(Logger::DEBUG)) {
        const std::string text = toLogText(value);
        Logger::debug("[Dp::populateLastPropagatedValue] Dp Index: %d, Dat: '%s', last: '%s', type: %d\n",
                      static_cast<int>(getHandle()), text.c_str(), text.c_str(), static_cast<int>(value.getType()));
    }
}

// Reports the driver-wide state set by a ThrottleRequest, which is separate from this datapoint's
// own propagation throttle.
bool Dp::isThrottling() const {
    const Driver* driver = getDriver();
    return driver != nullptr && driver->getImpl()->isThrottled();
}

// ---- commit and propagation --------------------------------------------------------------

void Dp::commit() {
    if (_cfg == nullptr) return;
    // A changed status or a requested read skips the threshold, so the platform hears of it even
    // when the value is the same.
    if (!_statusChanged && !_readRequested && checkPropagationThreshold()) {
        // Small changes add up in the origin until they pass the threshold.
        if (Device* device = getDevice()) device->applyDatChangesToOrigin(*this);
        return;
    }
    propagateCurrentValue(nullptr);
}

// A null path sends the whole fragment, and only this form serves the requested value types; any
// other path sends just the value or its part.
void Dp::propagateCurrentValue(const std::string* valuePath) {
    if (valuePath == nullptr) {
        const Driver* driver = getDriver();
        // Before the driver is initialised, interface mode 1 sends nothing at all.
        const bool hold =
            driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel) && !driver->isDriverInitialized();
        for (const std::string& valueType : _requestedValueTypes) {
            if (hold) break;
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[Dp::propagateCurrentValue] Uri: %s, sendDat with valueType: %s\n",
                              getUri().toString().c_str(), valueType.c_str());
            (void)sendDat(&valueType);
        }
        // The requested types count for one propagation only and are dropped whether or not their
        // sends succeeded.
        _requestedValueTypes.clear();
    }
    // After a failed send the reference and the origin stay as they were, so the next commit still
    // compares with the value of an earlier success.
    if (sendCurrentValue(valuePath, nullptr, true)) {
        populateLastPropagatedValue();
        if (Device* device = getDevice()) device->applyDatChangesToOrigin(*this);
    }
    // Cleared only after the sends, because sendDat() reads _readRequested when it decides on the
    // fast path.
    _statusChanged = false;
    _readRequested = false;
}

bool Dp::sendCurrentValue(const std::string* valuePath, const std::string* valueType, bool persist) const {
    Driver* driver = getDriver();
    // The value counts as sent although nothing leaves, so propagateCurrentValue() goes on as
    // after a successful send.
    if (driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel) && !driver->isDriverInitialized()) return true;
    if (valuePath == nullptr) return sendDat(valueType);
    if (_cfg == nullptr) return false;
    const base::Uri uri = calculateUri(makeDatPath(valuePath));
    try {
        auto* request = new RestRequest();
        request->setPersistDB(persist);
        request->setUri(uri);
        auto* body = new json::Value();
        // For the path "a/b" the URI ends in "/dat/value/a/b". A part that exists is PUT with its
        // content, a missing one is sent as DELETE without a body.
        if (fillDatBody(*body, _cfg->getDat(), *valuePath)) {
            request->setMethod(RestRequest::PUT);
            request->setBody(body);
        } else {
            delete body;
            request->setMethod(RestRequest::DELETE);
        }
        // The request must not be read after this call, whatever it returns; the warning below
        // therefore prints the separately held uri.
        if (sendToRouter(driver, request)) return true;
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[Dp::sendCurrentValue] failed to send to master process: %s\n", uri.toString().c_str());
    } catch (...) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[Dp::sendCurrentValue] exception caught\n");
    }
    return false;
}

bool Dp::sendDat(const std::string* valueType) const {
    if (_cfg == nullptr) return false;
    const base::Uri uri = calculateUri("/dat");
    try {
        // Type and conversion are applied to a copy, so the datapoint keeps its own value whatever
        // type was asked for.
        Dat copy(_cfg->getDat());
        if (valueType != nullptr && !valueType->empty()) {
            copy.setValueType(*valueType);
            // A value that cannot be converted still goes, with the type asked for.
            (void)convertValue(copy, *valueType);
        }
        auto* request = new RestRequest();
        request->setMethod(RestRequest::PUT);
        request->setHttpStatus(200);
        request->setUri(uri);
        auto* body = new json::Value();
        copy.toJson(*body);
        request->setBody(body);
        Driver* driver = getDriver();
        // The compact event is tried only for polled datapoints without a pending read request.
        // When it cannot be built, the request goes with QoS 0; in the other cases the QoS is not
        // touched here.
        if (driver != nullptr && driver->isUsingFastPath() && !_readRequested && _pollRate > 0.0f &&
            !buildFastPathMessage(*request, *this, copy))
            request->setQos(0);
        if (sendToRouter(driver, request)) return true;
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[Dp::sendDat] failed to send to master process: %s\n", uri.toString().c_str());
    } catch (...) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[Dp::sendDat] exception caught\n");
    }
    return false;
}

void Dp::sendValueInvalid(const json::Value* value, std::string error) const {
    Driver* driver = getDriver();
    // Errors are reported in this interface mode only, and not before the driver is initialised.
    if (driver == nullptr || !driver->isInterfaceMode(Driver::DIM_Oribel) || !driver->isDriverInitialized()) return;
    auto* request = new RestRequest();
    request->setMethod(RestRequest::PUT);
    // The same URI as in sendDat() is used, so status 500 and the error text are what set this
    // message apart from a normal value.
    request->setHttpStatus(500);
    request->setError(error);
    request->setUri(calculateUri("/dat"));
    // Starts as an object, so the body is an empty object rather than null when no value is given.
    auto* body = new json::Value(json::JT_Object);
    if (value != nullptr) (*body)["value"] = *value;
    request->setBody(body);
    (void)sendToRouter(driver, request);
}

void Dp::checkRawValueChanges() {
    Driver* driver = getDriver();
    // Both flags are needed. The value is then passed to the bus format and back, so the datapoint
    // shows what the raw form can hold: if that form kept whole numbers only, 20.3 could come back
    // as 20.
    if (driver == nullptr || _cfg == nullptr || !driver->hasDriverFlag(Driver::DF_EnableFormatting) ||
        !driver->hasDriverFlag(Driver::DF_EnableReturnRawValueChanges))
        return;
    BusInterface* bus = driver->getBusInterface();
    if (bus == nullptr) return;
    const std::string& valueType = _cfg->getCfg().getValueType();
    // The round trip works on a copy; a failed conversion in either direction leaves the datapoint
    // as it was.
    json::Value value = _cfg->getDat().getValue();
    base::Buffer raw;
    if (!bus->jsonToRaw(raw, value, valueType, *this) || !bus->rawToJson(value, raw, valueType, *this, nullptr)) return;
    // Compared first, so datChangeable() is called only when the round trip really altered the
    // value.
    if (value != _cfg->getDat().getValue()) datChangeable()->getValue().swap(value);
}

}  // namespace tesk::driver
