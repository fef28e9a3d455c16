/*
 * Drives a datapoint's exchange with its bus: timed polls, reads on request, writes, and
 * supervision of how long ago something was received. A read goes out through getValueFromBus and
 * the driver, and its result comes back in busValueReceived, which stores it and sets the timers
 * again. A write goes out through putValueToBus and ends in busWriteAcknowledge. _pendingAction
 * links the two halves: it is set before the offline check, so goOnline and tryGoOnline can make
 * up what could not be sent. Timer expiries enter through onTimer, which hands them to the
 * matching method.
 */
#include <algorithm>
#include <climits>
#include <random>

#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/TimerProxy.h"
#include "tesk/driver/BusCommunicationStrategy.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/DpImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/ScannerLink.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/RestUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::dp::Dat;
using schema::fragment::dp::DriverDpCfgBase;
using util::DateTimeUtils;

namespace {
const char* tf(bool on) { return on ? "T" : "F"; }

// 0 .. 32767, spread evenly.
int pseudoRandom() {
    // One engine per thread, so concurrent callers share no state and need no lock.
    static thread_local std::minstd_rand engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 32767)(engine);
}

// Clamps to what a 32-bit timer argument can hold: -5 becomes 0, and anything above 2147483647 ms
// (about 24.8 days) is cut to that.
int32_t toTimerMs(long ms) { return static_cast<int32_t>(std::min<long>(std::max<long>(ms, 0), INT32_MAX)); }

// A zero timespec stands for "no time recorded"; {1, 0} already counts as set, which
// checkMaxRcvTime relies on.
bool isSet(const timespec& t) { return t.tv_sec > 0 || (t.tv_sec == 0 && t.tv_nsec > 0); }

// Callers take a negative result as "no volatile rate"; 0 is a valid rate and means as fast as the
// timer allows.
int32_t volatileRate(const Dp& dp) {
    const Device* device = dp.getDevice();
    return device != nullptr ? device->getImpl().getVolatilePollRate(dp.getRID()) : -1;
}
}  // namespace

// ---- poll rate ---------------------------------------------------------------------------

long Dp::getEffectivePollRate() const {
    // _pollRate is in seconds, the result in milliseconds. The faster of the configured and the
    // volatile rate wins: 5.0 with a volatile 2000 gives 2000. Without a configured rate the
    // volatile one is used alone.
    long rate = static_cast<long>(_pollRate * 1000.0);
    const int32_t volatileMs = volatileRate(*this);
    if (volatileMs >= 0) rate = rate <= 0 ? volatileMs : std::min<long>(rate, volatileMs);
    // The timer resolution is the lower limit, so a volatile rate of 0 ends up as one resolution
    // step.
    return std::max<long>(rate, base::TimerProxy::getResolution());
}

// Picks a random delay for the first poll so that datapoints set up together do not all poll at
// the same moment.
long Dp::getFirstPollRate() const {
    const long effective = getEffectivePollRate();
    const long resolution = base::TimerProxy::getResolution();
    const Channel* channel = getChannel();
    const schema::Channel* cfg = channel != nullptr ? channel->getCfg() : nullptr;
    if (cfg != nullptr && cfg->getMeta().hasRandomTime()) {
        // A random time in the channel's meta narrows the range. With 2 seconds and an effective
        // rate of 5000, a draw of 12345 gives 12345 % 2000 = 345 ms, raised to the resolution if
        // that is larger. A value of 0 turns the spreading off.
        const long spread = static_cast<long>(cfg->getMeta().getRandomTime()) * 1000;
        if (spread < 0) return resolution;
        if (spread == 0) return effective;
        return std::max<long>(resolution, pseudoRandom() % std::min(spread, effective));
    }
    // The draw ends at 32767, so with an effective rate of 60000 the first poll comes within about
    // 33 seconds, not spread over the full minute.
    return std::max<long>(resolution, pseudoRandom() % effective);
}

// Starts, restarts or stops the poll timer to match the current rates. With first set, the next
// start uses a random delay; force restarts the timer even if it already runs with the right
// interval.
void Dp::checkPollRate(bool force, bool first) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Dp::checkPollRate] %s %s %ld\n", tf(force), tf(first), getEffectivePollRate());
    if (first) _firstPoll = true;
    // A hidden datapoint, or one without a poll rate, is still polled while a volatile rate is
    // set. The negated comparison also treats NaN as no rate.
    if ((!(_pollRate > 0.0f) || _hidden) && volatileRate(*this) < 0) {
        (void)_pollRateTimer.stop();
        return;
    }
    long ms = getEffectivePollRate();
    // The random delay serves for one start. The next call computes the regular interval, which
    // normally differs from the timer's, and so moves the timer over to it.
    if (_firstPoll) {
        ms = getFirstPollRate();
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[Dp::checkPollRate] %s %s %ld --> %ld\n", tf(force), tf(first), getEffectivePollRate(), ms);
        // An offnet datapoint keeps the randomised start for when it is back.
        if (!isOffnet()) _firstPoll = false;
    }
    // Leaves a timer that already has this interval alone; restarting it on every call would keep
    // pushing the next poll back.
    if (!force && _pollRateTimer.getRunning() && _pollRateTimer.getMillis() == toTimerMs(ms)) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Start polltimer with %ld millisecond for DP: %s\n", ms, getReadableName().c_str());
    (void)_pollRateTimer.start(this, toTimerMs(ms), true, -1);
}

// Runs when the poll timer expires. The rate is tested again, as it may have been removed or the
// datapoint hidden since the timer was started. The maximum age of 0 skips both the age check and
// the channel's default age, so a poll asks the bus.
void Dp::recheckPollRate() {
    if ((!(_pollRate > 0.0f) || _hidden) && volatileRate(*this) < 0) return;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::recheckPollRate]\n");
    getValueFromBus(true, 0, nullptr);
}

// The new rate begins with a random delay. The restart is forced unless the driver uses exact poll
// timers.
void DpImpl::volatilePollRateChanged(Dp& dp) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DpImpl::volatilePollRateChanged] '%s' rate=%ldms\n", dp.getReadableName().c_str(),
                      dp.getEffectivePollRate());
    const Driver* driver = dp.getDriver();
    dp.checkPollRate(driver == nullptr || !driver->isUsingExactPollTimer(), true);
}

// The full variant also randomises the next poll and restarts the receive supervision; the other
// one only adjusts to changed rates.
void Dp::checkTimers(bool full) {
    checkPollRate(false, full);
    checkPropagationHeartbeat();
    if (full) checkMaxRcvTime();
}

// ---- reads -------------------------------------------------------------------------------

void Dp::getValueFromBus(bool poll, int32_t maxAge, const std::string* valueType) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Dp::getValueFromBus] RID=%lld  addr=%s  maxAge=%ld  valueType=%s\n",
                      static_cast<long long>(getRID()), getAddressStr().c_str(), static_cast<long>(maxAge),
                      valueType != nullptr ? valueType->c_str() : "(null)");
    // Only an explicit read sets this mark; a poll serves no particular requester.
    if (!poll) _readRequested = true;
    // Without a bus behind the datapoint there is nothing to ask, so its current value is
    // propagated at once.
    if (!isBusDatapoint()) {
        checkPollRate(false, false);
        checkPropagationHeartbeat();
        propagateCurrentValue(nullptr);
        return;
    }
    Device* device = getDevice();
    Channel* channel = getChannel();
    if (device == nullptr || channel == nullptr) return;
    // Polls are dropped in these states, while an explicit read goes on and may still be answered
    // with the current value.
    if (poll && (isMaintenance() || isThrottling() || isOffnet())) return;
    if (poll && channel->isScanning(std::string())) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Dp::getValueFromBus] CURRENTLY SCANNING ON THIS CHANNEL - IGNORING POLL REQUEST\n");
        return;
    }
    const schema::Channel* channelCfg = channel->getCfg();
    // A negative age means the caller gave none, so the channel's default applies. An age of 0
    // stays 0 and forces a bus read.
    if (maxAge < 0 && channelCfg != nullptr && channelCfg->getMeta().hasMaxAge())
        maxAge = channelCfg->getMeta().getMaxAge();
    if (maxAge > 0) {
        // isExpired takes seconds, so a maxAge of 1500 ms is passed as 1.5. A value still young
        // enough is sent from memory, and the request marks are cleared because no bus answer will
        // follow to do it.
        if (!DateTimeUtils::isExpired(_lastReceiveTime, static_cast<float>(maxAge) / 1000.0f)) {
            if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::getValueFromBus] maxAge not expired\n");
            (void)sendCurrentValue(nullptr, valueType, false);
            _statusChanged = false;
            _readRequested = false;
            if (valueType != nullptr) _requestedValueTypes.erase(*valueType);
            return;
        }
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::getValueFromBus] maxAge expired!\n");
    }
    if (valueType != nullptr) _requestedValueTypes.insert(*valueType);
    // Recorded before the offline check, because goOnline and tryGoOnline decide from the pending
    // action what to make up.
    setPendingAction(PendingAction_Read);
    Driver* driver = getDriver();
    if (!device->isInMinOffline() && !isOffnet()) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Dp::getValueFromBus] getDriver()->readFromBus\n");
        if (driver != nullptr) driver->getImpl()->readFromBus(*this, poll);
        return;
    }
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::getValueFromBus] isInMinOffline\n");
    (void)setStatus(DS_Offline, true);
    // While offline a poll ends here, except in DIM_Oribel mode. An explicit read goes on and gets
    // the current value together with the offline status.
    if (driver == nullptr || (poll && !driver->isInterfaceMode(Driver::DIM_Oribel))) return;
    // The earlier state of the flag is kept so that a successful send clears it only if it was
    // clear before; otherwise older changes would lose their mark.
    const bool wasChanged = device->getCfgChanged();
    setLastUpdateToNow(nullptr);
    if (sendCurrentValue(nullptr, valueType, false)) {
        populateLastPropagatedValue();
        device->applyDatChangesToOrigin(*this);
        if (!wasChanged) device->setCfgChanged(false);
    }
}

// The type string must outlive the call, as only its address is passed on. An empty type becomes
// null, meaning the configured value type.
void Dp::requestDat(RestRequest& request) {
    const std::string valueType = util::RestUtils::getValueType(request);
    getValueFromBus(false, util::RestUtils::getMaxAge_ms(request), valueType.empty() ? nullptr : &valueType);
}

// Takes ownership of value, which may be null, and passes it on to updateWithReceivedValue. The
// online state is updated even when the value itself is then dropped because of a pending write.
void Dp::busValueReceived(bool success, json::Value* value, bool invalid, const std::string* valueType) {
    std::unique_ptr<json::Value> owned(value);
    if (Channel* channel = getChannel()) {
        if (app::ScannerApp* scanner = channel->getScanner(channel->getDefaultScannerType()))
            ScannerLink::incValueReceivedUpdates(*scanner);
    }
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Dp::busValueReceived] RID=%lld  addr=%s  value(%s)=%s (success=%s)\n",
                      static_cast<long long>(getRID()), getAddressStr().c_str(),
                      owned ? json::Value::typeName(owned->getType()) : "null",
                      owned ? toLogText(*owned).c_str() : "(null)", tf(success));
    if (success) {
        // Relies on the order of the enum: None and Read lie below Write. A pending write or
        // read-write stays until busWriteAcknowledge clears it.
        if (_pendingAction < PendingAction_Write) _pendingAction = PendingAction_None;
        if (isBusDatapoint()) setOnline(true);
    } else if (isBusDatapoint()) {
        setOnline(false);
    }
    // A read result never overwrites a value that is being written.
    if (_pendingAction >= PendingAction_Write || _cfg == nullptr) return;
    updateWithReceivedValue(owned.release(), valueType, invalid);
    // Reads still queued for this datapoint are dropped, since their answer has just arrived.
    removePendingReads();
    const Driver* driver = getDriver();
    // Unless the driver uses exact poll timers, the restart is forced, so the interval counts from
    // this reception and not from the previous expiry.
    checkPollRate(driver == nullptr || !driver->isUsingExactPollTimer(), false);
    checkMaxRcvTime();
}

// Takes ownership of value and stores it in Dat, converting a raw buffer to JSON first if the
// driver has formatting enabled. The configured function runs last, on the converted value.
void Dp::updateWithReceivedValue(json::Value* value, const std::string* valueType, bool invalid) {
    std::unique_ptr<json::Value> owned(value);
    const std::string& vt = valueType != nullptr ? *valueType : _cfg->getCfg().getValueType();
    if (owned) {
        Driver* driver = getDriver();
        // Stays false when the conversion fails or no bus interface exists; Dat then keeps its
        // previous value.
        bool stored = false;
        if (!vt.empty() && owned->isBuffer() && driver != nullptr && driver->hasDriverFlag(Driver::DF_EnableFormatting)) {
            BusInterface* bus = driver->getBusInterface();
            auto out = std::make_unique<json::Value>();
            json::Value extra;
            if (bus != nullptr && bus->rawToJson(*out, owned->asBuffer(), vt, *this, &extra)) {
                Dat* d = datChangeable();
                d->setValue(out.release());
                if (!extra.isNull())
                    d->setException(extra);
                else
                    d->clearException();
                if (valueType != nullptr)
                    d->setValueType(*valueType);
                else
                    d->clearValueType();
                stored = true;
            }
        } else {
            Dat* d = datChangeable();
            // The swap leaves the old value in owned, which is freed by the reset below.
            d->getValue().swap(*owned);
            if (valueType != nullptr)
                d->setValueType(*valueType);
            else
                d->clearValueType();
            stored = true;
        }
        owned.reset();
        checkDpType(_cfg->getDat().getValue());
        // Without the stored test, a failed conversion would run the function a second time over
        // the previous value, which has already been through it.
        if (!invalid && stored) DpImpl::applyFunction(_cfg->getDat().getValue(), _cfg->getCfg());
    }
    DateTimeUtils::now(_lastReceiveTime);
    setLastUpdateToNow(nullptr);
    (void)setStatus(DS_Invalid, invalid);
}

// ---- writes ------------------------------------------------------------------------------

void Dp::putValueToBus(bool lowPrio) {
    // Without a value there is nothing to write, and no pending action is recorded.
    if (_cfg == nullptr || _cfg->getDat().getValue().isNull()) return;
    // Heartbeats and writes made up after an offline phase arrive as low priority and give way in
    // these states.
    if (lowPrio && (isMaintenance() || isThrottling() || isOffnet())) return;
    if (Logger::isEnabled(Logger::TRACE)) {
        json::Value cfgJson;
        _cfg->getCfg().toJson(cfgJson);
        json::Value datJson;
        _cfg->getDat().toJson(datJson);
        Logger::trace("[Dp::putValueToBus] Cfg: '%s'\n", toLogText(cfgJson).c_str());
        Logger::trace("[Dp::putValueToBus] Dat: '%s'\n", toLogText(datJson).c_str());
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Dp::putValueToBus] Handle: %d, %s\n", static_cast<int>(getHandle()),
                      lowPrio ? "LowPrioriy" : "HighPriority");
    // Low-priority writes skip the threshold; otherwise a heartbeat, which repeats an unchanged
    // value, could be held back.
    if (!lowPrio && checkPropagationThreshold()) return;
    // A pending read is merged into ReadWrite instead of being replaced, so it is not forgotten.
    // An action that already includes a write stays as it is.
    if (_pendingAction == PendingAction_Read)
        _pendingAction = PendingAction_ReadWrite;
    else if (_pendingAction == PendingAction_None)
        _pendingAction = PendingAction_Write;
    const Device* device = getDevice();
    // The write stays recorded in _pendingAction, and goOnline or tryGoOnline sends the value
    // later.
    if ((device != nullptr && device->isInMinOffline()) || isOffnet()) {
        (void)setStatus(DS_Offline, true);
        return;
    }
    if (checkPropagationThrottle()) return;
    DateTimeUtils::now(_lastPropagationTime);
    // A write gives the poll timer a new random start, and the heartbeat and receive supervision
    // are set again as well.
    checkPollRate(false, true);
    checkPropagationHeartbeat();
    checkMaxRcvTime();
    json::Value value = _cfg->getDat().getValue();
    // Undoes the function that updateWithReceivedValue applies on reception, so the bus gets the
    // value in its own scale. This has to come before the conversion to raw bytes.
    DpImpl::applyInverseFunction(value, _cfg->getCfg());
    Driver* driver = getDriver();
    if (!value.isBuffer() && driver != nullptr && driver->hasDriverFlag(Driver::DF_EnableFormatting)) {
        BusInterface* bus = driver->getBusInterface();
        base::Buffer raw;
        // If the conversion fails, the JSON value goes to the driver as it is.
        if (bus != nullptr && bus->jsonToRaw(raw, value, _cfg->getCfg().getValueType(), *this)) value = json::Value(raw);
    }
    if (isRealBusDp() && driver != nullptr) driver->getImpl()->writeToBus(*this, lowPrio, -1, value);
    populateLastPropagatedValue();
}

// Closes a write begun in putValueToBus. After a success nothing is pending any more and the
// datapoint is online.
void Dp::busWriteAcknowledge(bool success) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("Dp::busWriteAcknowledge %lld: %s\n", static_cast<long long>(getRID()), success ? "true" : "false");
    if (!success) {
        // The pending write stays for when the device is back.
        if (isBusDatapoint()) setOnline(false);
        return;
    }
    // For a combined action the acknowledged write also stands in for the read, so the receive
    // time is updated too.
    if (_pendingAction == PendingAction_ReadWrite) {
        DateTimeUtils::now(_lastReceiveTime);
        setLastUpdateToNow(nullptr);
    } else if (_pendingAction == PendingAction_Read) {
        commit();
    }
    _pendingAction = PendingAction_None;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("Dp::busWriteAcknowledge (PendingAction_Write) : %d\n", static_cast<int>(_pendingAction));
    if (isBusDatapoint()) setOnline(true);
}

// Takes only the queued reads out; queued writes stay, unlike in removePendingMessages.
void Dp::removePendingReads() {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Dp::removePendingReads] dpRID=%lld\n", static_cast<long long>(getRID()));
    Driver* driver = getDriver();
    BusCommunicationStrategy* strategy = driver != nullptr ? driver->getBusCommunicationStrategy() : nullptr;
    if (strategy != nullptr) strategy->removeReadsForRID(getRID());
}

// Drops everything queued for this datapoint, writes included.
void Dp::removePendingMessages() {
    Driver* driver = getDriver();
    BusCommunicationStrategy* strategy = driver != nullptr ? driver->getBusCommunicationStrategy() : nullptr;
    if (strategy != nullptr) strategy->removeForRID(getRID());
}

// ---- maximum receive time ----------------------------------------------------------------

void Dp::checkMaxRcvTime() {
    // Each call starts the timer anew, so it expires only when no call came for the whole period.
    // A limit of 30.0 seconds gives 30000 ms.
    const DriverDpCfgBase* c = cfg();
    if (c != nullptr && c->hasMaxRcvTime() && c->getMaxRcvTime() > 0.0f) {
        (void)_maxReceiveTimer.start(this, toTimerMs(static_cast<long>(c->getMaxRcvTime() * 1000.0)), false, -1);
        // A datapoint that never received anything counts as overdue.
        if (!isSet(_lastReceiveTime)) _lastReceiveTime = timespec{1, 0};
    } else {
        (void)_maxReceiveTimer.stop();
    }
}

// Runs when the receive timer expires and takes the datapoint offline if its last reception is
// really too old.
void Dp::recheckMaxRcvTime() {
    const DriverDpCfgBase* c = cfg();
    if (!isSet(_lastReceiveTime) || c == nullptr || !c->hasMaxRcvTime() || !(c->getMaxRcvTime() > 0.0f)) return;
    // The expiry alone does not decide: the age is measured again from _lastReceiveTime.
    if (!DateTimeUtils::isExpired(_lastReceiveTime, c->getMaxRcvTime())) return;
    // On a local device only this datapoint is marked offline. Otherwise setOnline(false) reports
    // the whole device as offline too.
    Device* device = getDevice();
    if (device != nullptr && device->isLocal())
        (void)setStatus(DS_Offline, true);
    else
        setOnline(false);
    // A configured default replaces the outdated value and is handed on like any other change of
    // Dat; without one the old value stays under its new status.
    const json::Value& def = _cfg->getCfg().getDefault();
    if (def.isNull()) return;
    datChangeable()->setValue(def);
    setLastUpdateToNow(nullptr);
    if (device != nullptr) device->applyDatChangesToOrigin(*this);
    afterUpdateDat(true);
}

// ---- online state ------------------------------------------------------------------------

bool Dp::getOnline() const {
    // A datapoint without a device counts as online.
    const Device* device = getDevice();
    return device == nullptr || device->getOnline();
}

bool Dp::isInMinOffline() const {
    const Device* device = getDevice();
    return device != nullptr && device->isInMinOffline();
}

bool Dp::isInOfflineIhb() const {
    const Device* device = getDevice();
    return device != nullptr && device->isInOfflineIhb();
}

void Dp::setOnline(bool online) {
    if (!isBusDatapoint()) return;
    Device* device = getDevice();
    // The device is switched first, because isInOfflineIhb below asks for its state. While that
    // holds, the datapoint is not yet marked offline.
    if (device != nullptr) device->setOnline(online);
    if (!online && isInOfflineIhb()) return;
    if (_cfg != nullptr) (void)setStatus(DS_Offline, !online);
}

// Makes up the pending action once the device is back and returns whether there was one to start.
// A read is not sent at once but left to the poll timer with a random delay, which spreads the
// load when many datapoints return together.
bool Dp::goOnline() {
    switch (_pendingAction) {
        case PendingAction_Read:
            if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::goOnline] PendingAction_Read\n");
            checkPollRate(false, true);
            return true;
        case PendingAction_Write:
        case PendingAction_ReadWrite:
            if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::goOnline] PendingAction_Write\n");
            // A pending write without a value cannot be sent; it stays pending and false is
            // returned.
            if (getCurrentValue().isNull()) return false;
            putValueToBus(true);
            return true;
        default:
            return false;
    }
}

// Differs from goOnline only for a read, which is sent immediately as a poll instead of waiting
// for the timer.
bool Dp::tryGoOnline() {
    switch (_pendingAction) {
        case PendingAction_Read:
            if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::tryGoOnline] PendingAction_Read\n");
            getValueFromBus(true, 0, nullptr);
            return true;
        case PendingAction_Write:
        case PendingAction_ReadWrite:
            if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::tryGoOnline] PendingAction_Write\n");
            if (getCurrentValue().isNull()) return false;
            putValueToBus(true);
            return true;
        default:
            return false;
    }
}

// ---- timers ------------------------------------------------------------------------------

bool Dp::beforeTimer(base::Timer&) { return false; }

// The four timers share this callback and are told apart by address; any other timer is ignored.
void Dp::onTimer(base::Timer& timer) {
    const int handle = static_cast<int>(getHandle());
    if (&timer == &_heartbeatTimer) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Dp::onTimer] Handle: %d, HeartbeatTimer\n", handle);
        // Sent as low priority so that the threshold check does not hold back the unchanged value.
        putValueToBus(true);
    } else if (&timer == &_throttleTimer) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Dp::onTimer] Handle: %d, ThrottleTimer\n", handle);
        recheckPropagationThrottle();
    } else if (&timer == &_maxReceiveTimer) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Dp::onTimer] Handle: %d, maxReceiveTimer\n", handle);
        recheckMaxRcvTime();
    } else if (&timer == &_pollRateTimer) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::onTimer] Handle: %d, pollRateTimer\n", handle);
        recheckPollRate();
    }
}

}  // namespace tesk::driver
