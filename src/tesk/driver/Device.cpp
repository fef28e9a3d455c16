/*
 * Runs a device document through creation, update and deletion while keeping its online, error and
 * condition state. The state comes from the configuration at creation and from the setters later,
 * and is passed on as status entries. Going offline also depends on the channel's delay and
 * minimum offline time, both measured from _offlineSince and watched by two timers; a third timer
 * retries commands still in state request. The Fb objects take part in going online, dropping
 * pending messages and deletion. The status readers throw without a configuration.
 */
#include "tesk/driver/Device.h"

#include "tesk/base/EmptyString.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/BusCommunicationStrategy.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/ScannerLink.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/LogStatus.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::driver {

using base::Logger;
using util::DateTimeUtils;

const std::string Device::statusOffline = "offline";
const std::string Device::statusError = "error";
const std::string Device::statusCondition = "condition";
const std::string Device::commandRequestTemplate = "requestTemplate";
const std::string Device::commandAddObject = "addObject";
const std::string Device::commandRequestStatusLog = "requestStatusLog";

namespace {
const std::string s_channel = "channel";
const std::string s_host = "host";
const char* labelOr(const std::string* label, const char* none) { return label != nullptr ? label->c_str() : none; }
// A zero time in _offlineSince means that no outage is being timed.
bool isSet(const timespec& ts) { return ts.tv_sec != 0 || ts.tv_nsec != 0; }
// A channel's delay in milliseconds, capped to the timer's range.
int32_t timerMs(double ms) { return ms >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(ms); }
}  // namespace

Device::Device() : _impl(new DeviceImpl(this)) {}

// The timers stop first because they were started with this device as their target; the owned Fb
// objects are deleted while _impl still exists.
Device::~Device() {
    (void)_offlineIhbTimer.stop();
    (void)_minOfflineTimer.stop();
    (void)_commandRetryTimer.stop();
    for (auto& entry : _fbs) delete entry.second;
    _fbs.clear();
    _impl.reset();
}

// ---- document hooks ---------------------------------------------------------------------

void Device::setCfgChanged(bool changed) {
    Driver* driver = getDriver();
    // Compares with the old flag before the base class stores the new one, so the driver's count
    // moves only when the flag flips: setting true twice adds one, and a later false takes it off
    // again.
    if (driver != nullptr && changed != getCfgChanged()) {
        if (changed)
            driver->getImpl()->incrementDirtyDeviceCount();
        else
            driver->getImpl()->decrementDirtyDeviceCount();
    }
    Document::setCfgChanged(changed);
}

void Device::afterCommandUpdate(Command& command) {
    const Driver* driver = getDriver();
    const bool initialized = driver != nullptr && driver->isDriverInitialized();
    // The stored log is taken over only until the driver is initialised; afterwards
    // _lastLoggedStatus is the source that requestStatusLog writes into the command, and an
    // incoming copy leaves it alone.
    if (!initialized && command.getName() == commandRequestStatusLog) {
        const schema::fragment::Cmd* cmd = command.getCmd();
        const json::Value* result = cmd != nullptr ? cmd->getResult() : nullptr;
        if (result != nullptr && result->isObject()) {
            // Parsed into a temporary, so a result that fails halfway leaves the present log as it
            // was.
            schema::fragment::LoggedStatus restored;
            base::JsonParsingStack stack;
            if (restored.fromJson(*result, stack))
                _lastLoggedStatus = restored;
            else if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[Device::afterCommandUpdate] status log not restored: %s\n",
                                stack.getErrorString().c_str());
        }
    }
    Document::afterCommandUpdate(command);
}

void Device::afterServiceCommand(Command& command) {
    // The handlers are asked in turn and the first to return true ends the chain; the base class
    // gets the commands that none of them took.
    if (_impl->handlePollRateCmd(command)) return;
    if (_impl->handleRequestTemplateCmd(command)) return;
    if (handleAddObjectCommand(command)) return;
    Document::afterServiceCommand(command);
}

void Device::propagateChanges() {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Device::propagateChanges][%lld]\n", static_cast<long long>(getRID()));
    Document::propagateChanges();
    _impl->propagateChanges();
}

void Device::getRelatedObjects(LinkMap& links) {
    Document::getRelatedObjects(links);
    const schema::Device* cfg = getCfg();
    if (getDriver() == nullptr || cfg == nullptr) return;
    const std::string& link = getChannelLink();
    if (_channel == nullptr && !link.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Device::getRelatedObjects] subscribe to foreign channel '%s'\n", link.c_str());
        links["meta/channel"] = link;
    }
    if (const std::string* interface = cfg->getMeta().getInterface()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Device::getRelatedObjects] subscribe to interface '%s'\n", interface->c_str());
        links["meta/interface"] = *interface;
    }
}

bool Device::addLastLoggedStatus(const std::string& name, bool toFault) {
    if (name.empty()) return false;
    timespec now{};
    const std::string time = DateTimeUtils::toIsoTimeString(DateTimeUtils::nowRealTime(now), true);
    // An unknown name yields a null slot, which is filled in place through this reference; a known
    // one reuses its entry, so one object holds both times of a status.
    schema::fragment::LogStatus*& entry = _lastLoggedStatus.getLogStatus()[name];
    if (entry == nullptr) entry = new schema::fragment::LogStatus();
    if (toFault)
        entry->setToFault(time);
    else
        entry->setToNormal(time);
    requestStatusLog();
    return true;
}

// ---- device operations ------------------------------------------------------------------

NetworkInterface* Device::getNetworkInterface() {
    if (isNetworkInterface()) return dynamic_cast<NetworkInterface*>(this);
    return _channel != nullptr ? _channel->getNetworkInterface() : nullptr;
}

app::ScannerApp* Device::getScanner(const std::string& scannerType) {
    NetworkInterface* ni = nullptr;
    // Unlike getNetworkInterface, an interface device serves itself here only when it is also
    // local; otherwise it falls back to its channel's interface, and without a channel the result
    // is null.
    if (isNetworkInterface() && _local)
        ni = dynamic_cast<NetworkInterface*>(this);
    else if (_channel != nullptr)
        ni = _channel->getNetworkInterface();
    return ni != nullptr ? ni->getScanner(scannerType) : nullptr;
}

void Device::addToScannerExisting() {
    addToScannerExisting(_channel != nullptr ? _channel->getDefaultScannerType() : base::emptyString);
}

void Device::addToScannerExisting(const std::string& scannerType) {
    if (app::ScannerApp* scanner = getScanner(scannerType)) ScannerLink::addToExistingDp(*scanner, getId());
}

void Device::removeFromScannerExisting(const std::string& scannerType) {
    if (app::ScannerApp* scanner = getScanner(scannerType)) ScannerLink::removeFromExistingDp(*scanner, getId());
}

void Device::removeFromScannerExisting() {
    removeFromScannerExisting(_channel != nullptr ? _channel->getDefaultScannerType() : base::emptyString);
}

app::ScannerApp* Device::getScannerApp() const {
    Driver* driver = getDriver();
    return driver != nullptr ? driver->getImpl()->getScannerCreatedDevice(const_cast<Device*>(this)) : nullptr;
}

bool Device::canTryGoOnline() const { return true; }
bool Device::checkDeletionAllowed() { return true; }
void Device::poll() {}

void Device::requestStatusLog() {
    CmdTableWrapper commands(&getCommandTable());
    // The wrapper creates a missing command, so the log can be published without a request.
    // setDone has to precede setResult because it removes the result, and the log would be lost.
    CmdWrapper& command = commands[commandRequestStatusLog];
    (void)command.setDone();
    json::Value log;
    _lastLoggedStatus.toJson(log);
    (void)command.setResult(log);
}

void Device::onRequestTemplate() {}
void Device::onRequestTypeForProgId() {}
void Device::onNoTemplateFound() {}
void Device::onAppliedRequestedTemplate() {}
void Device::onChannelChanged() {}

void Device::setDefaultChannel() {
    Driver* driver = getDriver();
    if (driver == nullptr || !getChannelLink().empty()) return;
    // Channel ids are canonical decimal texts: the first in id order is the smallest number.
    const Channel* first = nullptr;
    // Compared as numbers, whatever order the map has: of channels 10 and 9 the 9 wins, though
    // "10" sorts first as text. The null test on first admits the first channel whatever its id.
    long firstId = 0;
    for (const auto& entry : driver->getChannels()) {
        if (entry.second == nullptr) continue;
        const long id = entry.second->getId();
        if (first == nullptr || id < firstId) {
            first = entry.second;
            firstId = id;
        }
    }
    if (first != nullptr) setChannelLink(first->getUri().toString());
}

void Device::tryGoOnline() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::tryGoOnline]\n");
    if (_online) return;
    if (!canTryGoOnline()) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::tryGoOnline] currently not possible\n");
        return;
    }
    for (auto& entry : _fbs)
        if (entry.second != nullptr && entry.second->tryGoOnline()) break;
}

// ---- life cycle ------------------------------------------------------------------------

void Device::keysUpdated() {
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
}

void Device::afterCreate() {
    // The error status is read after the online status so that it has the last word: with "error"
    // but no "offline" the device first takes the online path, then updateErrorStatusFromCfg takes
    // it offline again.
    updateOnlineStatusFromCfg();
    updateConditionStatusFromCfg();
    updateErrorStatusFromCfg();
    checkLocal();
    checkProgIdFromCfg();
    updateFbs(false);
    checkCreateFromBus();
    setDefaultChannel();
    _impl->updateChannel();
    _impl->warnOfMissingChannel();
    Driver* driver = getDriver();
    if (driver != nullptr) (void)driver->getImpl()->handleKeysUpdate(*this);
    if (dynamic_cast<NetworkInterface*>(this) != nullptr) {
        // An interface device without host sits on the driver's host.
        std::string host;
        if (!getLink(s_host, host) || host.empty()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[Device::afterCreate] no host, Driver: %p, Cfg: %p\n", static_cast<void*>(driver),
                              static_cast<const void*>(getCfg()));
            const schema::Driver* driverCfg = driver != nullptr ? driver->getCfg() : nullptr;
            const std::string* driverHost = driverCfg != nullptr ? driverCfg->getMeta().getHost() : nullptr;
            if (driverHost != nullptr && !driverHost->empty()) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[Device::afterCreate] setting NI local host: %s\n", driverHost->c_str());
                setCfgChanged(true);
                if (schema::Object::Meta* meta = getMetaChangeable()) meta->getLink()[s_host] = *driverHost;
            } else if (Logger::isEnabled(Logger::DEBUG)) {
                Logger::debug("[Device::afterCreate] no host at driver\n");
            }
        }
    }
    Document::afterCreate();
}

void Device::afterUpdate() {
    checkTypeChange();
    checkLocal();
    checkProgIdFromCfg();
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
    _impl->updateChannel();
    Document::afterUpdate();
    _impl->updateChannel();
    _impl->warnOfMissingChannel();
    updateFbs(false);
}

void Device::commit() {
    Document::commit();
    // The commit runs outside any request's error handling: nothing to bind is no error here.
    if (getCfg() != nullptr) updateFbs(true);
}

void Device::beforeDelete() {
    for (auto& entry : _fbs)
        if (entry.second != nullptr) entry.second->beforeDelete();
    if (Logger::isEnabled(Logger::DEBUG)) {
        const schema::Object::Meta* meta = getMeta();
        Logger::debug("[Device::beforeDelete] Dev: '%s'\n",
                      labelOr(meta != nullptr ? meta->getLabel() : nullptr, "No Label"));
    }
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysDelete(*this);
    // Has to run while the channel is still bound, since the channel names the default scanner
    // type and leads to the scanner.
    removeFromScannerExisting();
    Document::beforeDelete();
}

// ---- timers ------------------------------------------------------------------------------

void Device::onTimer(base::Timer& timer) {
    // Timers are told apart by address. When the offline delay ends, one more attempt to go online
    // is made; updateOnline then reports whatever _online says, so a device that has come back is
    // not shown as offline.
    if (&timer == &_offlineIhbTimer) {
        tryGoOnline();
        updateOnline();
    } else if (&timer == &_minOfflineTimer) {
        recheckMinOfflineTime();
    } else if (&timer == &_commandRetryTimer) {
        checkCommands();
    }
}

void Device::startCommandRetryTimer(int32_t ms) {
    // A value below 1 turns the retry off. checkCommands starts the timer again at its end, so the
    // rounds go on while the driver's retry time is at least 1.
    if (ms >= 1)
        (void)_commandRetryTimer.start(this, ms, false, -1);
    else
        (void)_commandRetryTimer.stop();
}

void Device::checkCommands() {
    Driver* driver = getDriver();
    if (driver == nullptr || driver->getCommandRetryTime() < 1) return;
    CmdTableWrapper commands(&getCommandTable());
    auto requested = [&](const std::string& name) {
        // Asks the table itself, since the wrapper's operator[] would create a missing command and
        // mark the document changed.
        const Command* command = getCommandTable().getCommand(name);
        return command != nullptr && command->getCmd() != nullptr &&
               command->getCmd()->getProcessingState() == schema::fragment::Cmd::PS_Request;
    };
    if (requested(commandRequestTemplate)) requestTemplate();
    if (requested(commandAddObject)) (void)processCmdAddObject(commands);
    if (requested(commandRequestStatusLog)) requestStatusLog();
    onCommandTimer(commands);
    startCommandRetryTimer(driver->getCommandRetryTime());
}

// ---- channel -------------------------------------------------------------------------------

void Device::setChannel(Channel* channel) {
    if (Logger::isEnabled(Logger::DEBUG)) {
        const schema::Object::Meta* channelMeta = channel != nullptr ? channel->getMeta() : nullptr;
        const char* channelLabel =
            channel == nullptr ? "NULL" : labelOr(channelMeta != nullptr ? channelMeta->getLabel() : nullptr, "No Label");
        const schema::Object::Meta* meta = getMeta();
        Logger::debug("[Device::setChannel] Set channel: %s for Dev: %s\n", channelLabel,
                      labelOr(meta != nullptr ? meta->getLabel() : nullptr, "No Label"));
    }
    _channel = channel;
    if (channel != nullptr) {
        // An interface device also enters itself at the channel it is bound to, which stores the
        // pointer without owning it. Unbinding with null skips this step.
        if (auto* networkInterface = dynamic_cast<NetworkInterface*>(this)) channel->setNetworkInterface(networkInterface);
    }
}

const std::string& Device::getChannelLink() const {
    const schema::Object::Meta* meta = getMeta();
    if (meta == nullptr) return base::emptyString;
    auto it = meta->getLink().find(s_channel);
    return it != meta->getLink().end() ? it->second : base::emptyString;
}

void Device::setChannelLink(const std::string& uri) {
    setCfgChanged(true);
    schema::Object::Meta* meta = getMetaChangeable();
    if (meta != nullptr) meta->getLink()[s_channel] = uri;
}

const std::string& Device::getReadableName() const {
    const schema::Object::Meta* meta = getMeta();
    const std::string* label = meta != nullptr ? meta->getLabel() : nullptr;
    return label != nullptr ? *label : base::emptyString;
}

// Null covers a device without channel, a channel without configuration and a meta block of
// another type; the offline timing reads it as no delay and no minimum time.
const schema::Channel::Meta* Device::channelMeta() const {
    const schema::Channel* cfg = _channel != nullptr ? _channel->getCfg() : nullptr;
    return cfg != nullptr ? dynamic_cast<const schema::Channel::Meta*>(&cfg->getMeta()) : nullptr;
}

void Device::checkLocal() {
    // Reset first, so that every early return leaves the device non-local. That includes a host
    // document not yet in the driver's cache; afterUpdate looks again.
    _local = false;
    Driver* driver = getDriver();
    std::string host;
    if (driver == nullptr || getCfg() == nullptr || !getLink(s_host, host)) return;
    const RelatedObjectTable::Cache& cache = driver->getRelatedObjectCache();
    auto cached = cache.find(host);
    if (cached == cache.end()) return;
    const auto* document = dynamic_cast<const schema::Host*>(cached->second);
    const auto* meta = document != nullptr ? dynamic_cast<const schema::Host::Meta*>(&document->getMeta()) : nullptr;
    _local = meta != nullptr && meta->getHostType() == schema::Host::Meta::HOST_Local;
}

// ---- status --------------------------------------------------------------------------------

void Device::updateOnline() { updateStatus(statusOffline, !_online); }
// Passes its flag as it is, unlike updateOnline, which inverts _online because its status names
// the offline state.
void Device::updateError() { updateStatus(statusError, _addressError); }
void Device::updateCondition() { updateStatus(statusCondition, _condition); }

void Device::reportOffline() {
    // The order matters: checkOfflineDelay stamps _offlineSince, from which recheckMinOfflineTime
    // measures. While the delay holds the report back, nothing is written here.
    if (checkOfflineDelay()) return;
    recheckMinOfflineTime();
    updateOnline();
}

void Device::setOnline(bool online) {
    // An address error blocks going online, and a repeated true is dropped so that goOnline does
    // not run twice. A repeated false passes, so the offline timing is looked at again.
    if (online && (_addressError || _online)) return;
    if (!online && _online) removePendingMessages();
    _online = online;
    if (online)
        goOnline();
    else
        reportOffline();
}

void Device::setAddressError(bool error) {
    _addressError = error;
    updateError();
    setMaintenanceStatus(error);
    // Clearing the error does not bring the device online; it lifts the block in setOnline for the
    // next report.
    if (!error) return;
    if (_online) removePendingMessages();
    _online = false;
    reportOffline();
}

void Device::setCondition(bool condition) {
    _condition = condition;
    updateCondition();
}

void Device::updateOnlineStatusFromCfg() {
    const schema::Device* cfg = getCfg();
    if (cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    const auto& status = cfg->getMeta().getStatus();
    const bool online = status.find(statusOffline) == status.end();
    if (online) {
        if (_addressError || _online) return;
        _online = true;
        goOnline();
        return;
    }
    if (_online) removePendingMessages();
    _online = false;
    reportOffline();
}

void Device::updateConditionStatusFromCfg() {
    const schema::Device* cfg = getCfg();
    if (cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    const auto& status = cfg->getMeta().getStatus();
    _condition = status.find(statusCondition) != status.end();
    updateCondition();
}

void Device::updateErrorStatusFromCfg() {
    const schema::Device* cfg = getCfg();
    if (cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    const auto& status = cfg->getMeta().getStatus();
    // The same path as setAddressError, with the flag taken from the presence of the "error" key,
    // whatever its value.
    _addressError = status.find(statusError) != status.end();
    updateError();
    setMaintenanceStatus(_addressError);
    if (!_addressError) return;
    if (_online) removePendingMessages();
    _online = false;
    reportOffline();
}

void Device::removePendingMessages() {
    Driver* driver = getDriver();
    if (BusCommunicationStrategy* strategy = driver != nullptr ? driver->getBusCommunicationStrategy() : nullptr)
        strategy->removeForRID(getRID());
    for (auto& entry : _fbs)
        if (entry.second != nullptr) entry.second->removePendingMessages();
}

// True means that the offline report has to wait. With a delay of 5 s the first call starts a 5000
// ms timer and returns true; a call 2 s later finds it running and returns true; one after 6 s,
// the timer no longer running, finds the 5 s expired and returns false.
bool Device::checkOfflineDelay() {
    bool holdBack = false;
    const schema::Channel::Meta* meta = channelMeta();
    if (meta != nullptr && meta->hasOfflineDelay() && meta->getOfflineDelay() > 0.0) {
        const double delay = meta->getOfflineDelay();
        if (_offlineIhbTimer.getRunning()) {
            holdBack = true;
        } else if (!isSet(_offlineSince)) {
            (void)_offlineIhbTimer.start(this, timerMs(delay * 1000.0), false, -1);
            holdBack = true;
        } else {
            holdBack = !DateTimeUtils::isExpired(_offlineSince, static_cast<float>(delay));
        }
    }
    // Comes after the branches above, which read an unset time as a new outage. It is set without
    // a delay too, because the minimum offline time counts from it; later calls keep the first
    // time.
    if (!isSet(_offlineSince)) (void)DateTimeUtils::now(_offlineSince);
    return holdBack;
}

// With a minimum of 30 s the first call of an outage finds the time not yet expired and starts a
// 30000 ms timer. A call after that, with the timer no longer running, tries to go online and
// gives a device still offline another 30 s.
void Device::recheckMinOfflineTime() {
    const schema::Channel::Meta* meta = channelMeta();
    if (meta == nullptr || !meta->hasMinOfflineTime() || meta->getMinOfflineTime() < 1 ||
        _offlineIhbTimer.getRunning())
        return;
    const int32_t minOffline = meta->getMinOfflineTime();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s:%d][%s]Offline since: %u\n", "Device.cpp", __LINE__, "tesk::driver::Device::recheckMinOfflineTime",
                      static_cast<unsigned>(_offlineSince.tv_sec));
    if (!_minOfflineTimer.getRunning() && DateTimeUtils::isExpired(_offlineSince, static_cast<float>(minOffline)))
        tryGoOnline();
    // Tests _online again because the attempt may have succeeded. The product is formed in double
    // and then capped: 3000000 s would be 3000000000 ms, more than an int32_t holds, and become
    // 2147483647.
    if (!_online && !_minOfflineTimer.getRunning())
        (void)_minOfflineTimer.start(this, timerMs(minOffline * 1000.0), false, -1);
}

void Device::goOnline() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::tryGoOnline]\n");
    (void)_offlineIhbTimer.stop();
    (void)_minOfflineTimer.stop();
    // Relies on the callers having set _online already; otherwise the device would be reported
    // offline here.
    updateOnline();
    // With the old time left in place, the next outage would find its delay expired and be
    // reported at once.
    _offlineSince = timespec{0, 0};
    bool any = false;
    // Goes on after a true, unlike the loop in tryGoOnline, so the remaining Fb objects are told
    // as well; poll is the fallback when none answered true.
    for (auto& entry : _fbs)
        if (entry.second != nullptr && entry.second->goOnline()) any = true;
    if (!any) poll();
}

void Device::goOffline() { reportOffline(); }

const char* toString(Device::Category category) {
    switch (category) {
        case Device::Cat_Standard: return "Cat_Standard";
        case Device::Cat_NetworkInterface: return "Cat_NetworkInterface";
    }
    return "(unknown)";
}

}  // namespace tesk::driver
