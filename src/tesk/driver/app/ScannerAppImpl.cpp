/*
 * Runs a scan and decides what becomes of each detection. start() resets the results and tells the
 * channel; detections then come in, wait for their type if they carry a program id, and end in
 * "blacklist", in a create request or as a disabled entry in "found". Enabling such an entry comes
 * back as a datapoint update and instantiates the device. The end of a scan waits behind pending
 * requests, and "existing" is kept in step with the driver's documents. The datapoints hold the
 * lists, so changes are made by writing new values and not in place.
 */
#include "tesk/driver/app/ScannerAppImpl.h"

#include <exception>
#include <vector>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/driver/WebService.h"
#include "tesk/driver/app/ScannerApp.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/WebService.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/Redact.h"
#include "tesk/util/JsonUtils.h"

namespace tesk::driver::app {

using base::Logger;
using json::Value;

namespace {
const std::string s_channel = "channel";
const std::string s_devTypePrefix = "/~/type/dev/";
const std::string s_wsTypePrefix = "/~/type/ws/";
// Built on first use: the texts live in other units.
const base::Uri& autoBlacklistedPath() {
    static const base::Uri path("meta/tag/" + Document::str_SYS + "/" + ScannerApp::str_autoBlacklisted);
    return path;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// The member path of a scan identifier: the identifier is one member whatever it holds.
std::string memberPath(const std::string& identifier) { return base::Uri::escapePart(identifier); }

// Ids may come back from JSON as floating point: 7.0 matches id 7, while 7.5 and the text "7" do
// not.
bool isId(const Value* element, int32_t id) {
    if (element == nullptr) return false;
    if (element->isInteger()) return element->asInt64() == id;
    return element->isNumber() && element->asDouble() == static_cast<double>(id);
}

// The ids of a list member of "existing" (integers only).
std::vector<int32_t> idsOf(const Value& existing, const std::string& listName) {
    std::vector<int32_t> ids;
    const Value* list = existing.findProperty(listName);
    if (list == nullptr || !list->isArray()) return ids;
    for (const Value* element : list->getArray())
        if (element != nullptr && element->isInteger()) ids.push_back(element->asInt32());
    return ids;
}
}  // namespace

ScannerAppImpl::ScannerAppImpl(ScannerApp* owner) : _owner(owner), _requestHandler(owner) {}

ScannerAppImpl::~ScannerAppImpl() { _scannedIds.clear(); }

// ---- small helpers ---------------------------------------------------------------------------

Channel* ScannerAppImpl::interfaceChannel() const {
    // Null until setNetworkInterface() has registered the app, and again after
    // removeFromNetworkInterface(); a scan cannot start then.
    return _networkInterface != nullptr ? _networkInterface->getDevice().getChannel() : nullptr;
}

void ScannerAppImpl::writeBool(const std::string& name, bool value) {
    // The new value is handed over to the datapoint. Without a path the whole value is replaced;
    // the list updates below pass a path to address one member.
    _owner->setDpValueObj(name, new Value(value), nullptr, true);
}

void ScannerAppImpl::writeInt(const std::string& name, int32_t value) {
    _owner->setDpValueObj(name, new Value(value), nullptr, true);
}

void ScannerAppImpl::increaseCount(bool both) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[ScannerAppImpl::increaseCount] both=%s (%d ; %d)\n", boolText(both), _population, _count);
    // The population counts detections, the count just those logged with a document. One logged
    // document, one blacklisted device and one detection without a document give population 3 and
    // count 1.
    ++_population;
    if (both) ++_count;
    writeInt(ScannerApp::dpName_population, _population);
    if (both) writeInt(ScannerApp::dpName_count, _count);
}

// ---- modes -----------------------------------------------------------------------------------

void ScannerAppImpl::determineAutoMember() {
    // Off is set first, so a missing datapoint, a value that is not a string and an unknown word
    // all leave automatic creation off.
    _autoMemberMode = AM_Off;
    const Value* value = _owner->getDpValueObj(ScannerApp::dpName_autoMember);
    if (value == nullptr || !value->isString()) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerAppImpl::determineAutoMember] not a string\n");
        return;
    }
    const std::string& mode = value->asString();
    if (mode == "true") {
        // A scanner that forces the extended mode changes the meaning of "true" alone; "false"
        // still turns the mode off.
        _autoMemberMode = _owner->forceExtendedMode() ? AM_Extended : AM_On;
    } else if (mode == "false") {
        _autoMemberMode = AM_Off;
    } else if (mode == "extended") {
        _autoMemberMode = AM_Extended;
    } else if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[ScannerAppImpl::onDpUpdate_autoMember] unknown automember mode '%s'\n", mode.c_str());
    }
}

void ScannerAppImpl::determineAutomode() {
    // Conservative keeps automatically blacklisted devices where they are. With "recheck" they are
    // judged again on their next detection; entries blacklisted by hand are unaffected by this
    // mode.
    _autoMode = AUTO_Conservative;
    const Value* value = _owner->getDpValueObj(ScannerApp::dpName_automode);
    if (value == nullptr || !value->isString()) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerAppImpl::determineAutomode] not a string\n");
        return;
    }
    const std::string& mode = value->asString();
    if (mode == "recheck") {
        _autoMode = AUTO_Recheck;
    } else if (mode != "conservative" && Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[ScannerAppImpl::determineAutomode] unknown automode '%s'\n", mode.c_str());
    }
}

// ---- the scan --------------------------------------------------------------------------------

void ScannerAppImpl::onDpUpdate_scan(bool value) {
    const bool scanning = _owner->getScanning();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ScannerAppImpl::onDpUpdate_scan] %s -> %s\n", boolText(scanning), boolText(value));
    // The comparison is with the running state, not the previous datapoint value. A false that
    // arrives after internalScanComplete() has stopped the scan therefore changes nothing, and the
    // ready flag it set survives.
    if (scanning == value) return;
    if (value) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[ScannerAppImpl::onDpUpdate_scan] starting scan\n");
        start();
        return;
    }
    // A scan that is cancelled has neither finished nor failed, so both flags are cleared before
    // stopping.
    writeBool(ScannerApp::dpName_ready, false);
    writeBool(ScannerApp::dpName_error, false);
    stop();
}

void ScannerAppImpl::start() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerAppImpl::start]\n");
    Channel* channel = interfaceChannel();
    if (channel == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerAppImpl::start] no channel\n");
        return;
    }
    _scannedIds.clear();
    // The modes are read once here and hold for the whole scan; internalDeviceDetected() reads
    // them again just for detections outside a scan.
    determineAutoMember();
    determineAutomode();
    _owner->setScanning(true);
    writeBool(ScannerApp::dpName_executing, true);
    writeBool(ScannerApp::dpName_ready, false);
    writeBool(ScannerApp::dpName_error, false);
    rebuildExistingDp();
    _owner->setDpValueObj(ScannerApp::dpName_found, new Value(json::JT_Object), nullptr, false);
    _population = 0;
    _count = 0;
    writeInt(ScannerApp::dpName_population, _population);
    writeInt(ScannerApp::dpName_count, _count);
    // End markers left from an earlier scan must not finish the new one.
    _requestHandler.clearScanEvents();
    // The channel is told last, since a detection it reports from inside this call must already
    // find the scanning flag set, the modes read and the counters at zero.
    channel->onScanDevicesStart(*_owner);
}

// Leaves ready, error and "scan" alone: the callers write them first, as their values depend on
// why the scan ends.
void ScannerAppImpl::stop() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerAppImpl::stop]\n");
    _owner->setScanning(false);
    writeBool(ScannerApp::dpName_executing, false);
    _scannedIds.clear();
    // The scanning flag is already down here, so a detection reported during this call is treated
    // as one outside a scan.
    if (Channel* channel = interfaceChannel()) channel->onScanDevicesStop(*_owner);
}

void ScannerAppImpl::setScanProgress(int percent, const Value* extra) {
    // The caller's object is only lent, so it is copied; a missing one or another type gives an
    // empty object. The percentage is then written over an entry of that name and kept within 0 to
    // 100: -5 becomes 0 and 140 becomes 100.
    auto* value = extra != nullptr && extra->isObject() ? new Value(*extra) : new Value(json::JT_Object);
    (*value)["asPercentage"] = Value(percent < 0 ? 0 : percent > 100 ? 100 : percent);
    _owner->setDpValueObj(ScannerApp::dpName_progress, value, nullptr, true);
}

void ScannerAppImpl::scanComplete() {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[ScannerAppImpl::scanComplete]\n");
    // The end is queued first, so that it keeps its place behind requests still waiting for their
    // answers. With none pending it takes effect at once, provided the scan has not been stopped
    // meanwhile.
    _requestHandler.queueScanComplete();
    if (!_requestHandler.hasPendingTypeRequests() && !_requestHandler.hasPendingCreateRequests() &&
        _owner->getScanning())
        internalScanComplete();
}

void ScannerAppImpl::internalScanComplete() {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[ScannerAppImpl::internalScanComplete]\n");
    // The results are written before stop() tells the channel, and "scan" goes back to false so
    // that the platform can start the next scan by writing true.
    setScanProgress(100, nullptr);
    writeBool(ScannerApp::dpName_ready, true);
    writeBool(ScannerApp::dpName_error, false);
    writeBool(ScannerApp::dpName_scan, false);
    stop();
}

void ScannerAppImpl::scanError(const std::string& message) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[ScannerAppImpl::scanError][%lld] %s\n", static_cast<long long>(_owner->getRID()),
                      message.c_str());
    // The error is not reported here: it takes its place in the event queue, and
    // internalScanError() is the step that writes the flags.
    _requestHandler.queueScanError(message);
}

void ScannerAppImpl::internalScanError(const std::string& message) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[ScannerAppImpl::internalScanError][%lld] %s\n", static_cast<long long>(_owner->getRID()),
                      message.c_str());
    // Ready is set for a failed scan too, because it marks the end; the error flag tells the two
    // outcomes apart. The progress keeps its last value.
    writeBool(ScannerApp::dpName_ready, true);
    writeBool(ScannerApp::dpName_error, true);
    writeBool(ScannerApp::dpName_scan, false);
    stop();
}

void ScannerAppImpl::updateReadsPerSec() {
    const uint64_t now = util::DateTimeUtils::getTimestampInMs();
    // The rate covers the time since the previous call, not the nominal timer period: 150 new
    // values in 2000 ms give 150 * 1000 / 2000 = 75 per second. An elapsed time of 0 yields 0
    // instead of a division by zero.
    const uint64_t elapsed = now - _lastRateTimestamp;
    const float rate =
        elapsed == 0 ? 0.0f
                     : static_cast<float>(_valueReceivedUpdates - _lastRateUpdates) * 1000.0f / static_cast<float>(elapsed);
    _lastRateTimestamp = now;
    _lastRateUpdates = _valueReceivedUpdates;
    _owner->setDpValueObj(ScannerApp::dpName_readsPerSec, new Value(rate), nullptr, true);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Actual Reads per second = %f\n", static_cast<double>(rate));
}

// ---- detections ------------------------------------------------------------------------------

void ScannerAppImpl::deviceDetected(const std::string& identifier, std::unique_ptr<schema::Device> device) {
    // A bus may report the same device several times in one scan; the repeats would distort the
    // counters and repeat requests. Identifiers are remembered during a scan only, so outside one
    // each report is handled.
    if (_scannedIds.count(identifier) != 0) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[ScannerApp::deviceDetected] ignore already scanned device with identifier '%s'\n",
                          identifier.c_str());
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ScannerApp::deviceDetected] device: '%s'\n", identifier.c_str());
    if (_owner->getScanning()) _scannedIds.insert(identifier);
    if (!device) {
        // Something answered but could not be described. It counts towards the population here,
        // because updateScanLog() does not count a null document.
        increaseCount(false);
    } else if (!_emptyChannelAllowed) {
        // A channel link that the plug-in has filled in is kept; only a missing or empty one is
        // set to the app's own channel.
        schema::Object::Meta::LinkMap& links = device->getMeta().getLink();
        auto link = links.find(s_channel);
        const Channel* own = _owner->getChannel();
        if ((link == links.end() || link->second.empty()) && own != nullptr) links[s_channel] = own->getUri().toString();
    }
    const Driver* driver = _owner->getDriver();
    const bool oribel = driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel);
    // A program id means that the type has to be requested first. The document moves to the
    // request handler, and typeReceived() resumes the decision with it; without a program id, or
    // in this interface mode, the decision is made right away.
    if (device && !oribel && !device->getMeta().getProgramId().empty()) {
        _requestHandler.requestType(identifier, std::move(device));
        return;
    }
    internalDeviceDetected(identifier, device);
}

// The checks run in a fixed order: known to the driver, blacklisted, created automatically, and
// otherwise offered in "found". The pointer is taken by reference and emptied only when the device
// goes on to creation.
void ScannerAppImpl::internalDeviceDetected(const std::string& identifier, std::unique_ptr<schema::Device>& device) {
    // An id of 0 or more belongs to a document the driver already has, so it is logged under
    // "existing" and never created again.
    if (device && device->getMeta().getId() >= 0) {
        updateScanLog(identifier, device.get());
        return;
    }
    const bool scanning = _owner->getScanning();
    if (!scanning) {
        determineAutoMember();
        determineAutomode();
    }
    const Driver* driver = _owner->getDriver();
    if (device && device->getMeta().getType().empty() && driver != nullptr)
        device->getMeta().setType(s_devTypePrefix + driver->getDriverType());
    bool automatic = false;
    // An entry blacklisted by hand stays blacklisted in both modes. An automatic one passes on
    // when the mode is "recheck", and createAllowed() then gives a fresh answer.
    if (isBlacklisted(identifier, automatic) && (!automatic || _autoMode != AUTO_Recheck)) {
        blacklistDevice(identifier, device.get(), automatic);
        return;
    }
    // Extended mode creates at once, even during a scan. Mode "true" and forceCreate() work
    // outside a scan only: a device found while scanning is merely offered, and the same device
    // reporting itself later is created.
    if (_owner->scannerEnabled() &&
        (_autoMemberMode == AM_Extended || (!scanning && (_owner->forceCreate() || _autoMemberMode == AM_On)))) {
        if (!device) {
            // There is nothing to create without a document; this call just clears an old "found"
            // entry of the identifier.
            updateScanLog(identifier, nullptr);
            return;
        }
        const ScannerApp::AllowCreation answer = _owner->createAllowed(identifier, *device);
        switch (answer) {
            case ScannerApp::AC_Denied:
                blacklistDevice(identifier, device.get(), true);
                return;
            case ScannerApp::AC_Allowed:
                // A device that passed the recheck would otherwise be created and still stand in
                // the blacklist.
                removeFromBlacklist(identifier);
                triggerCreateDevice(identifier, std::move(device));
                return;
            case ScannerApp::AC_Async:
                if (Logger::isEnabled(Logger::WARN))
                    Logger::warning("[ScannerAppImpl::internalDeviceDetected] async not yet implemented!\n");
                return;
            default:
                if (Logger::isEnabled(Logger::WARN))
                    Logger::warning("[ScannerAppImpl::internalDeviceDetected] case %ld\n", static_cast<long>(answer));
                // An unknown answer does not end the handling: the device falls through to the
                // code below and is offered like one that is not created automatically.
                break;
        }
    }
    if (device) {
        // The entry has to be disabled: getEnabledDevices() treats an entry that is not explicitly
        // disabled as accepted, so writing it enabled would ask for its creation.
        device->getMeta().setEnabled(false);
        (void)Document::setSysTag(device.get(), ScannerApp::str_autoinstall, true);
    }
    updateScanLog(identifier, device.get());
}

void ScannerAppImpl::typeReceived(const std::string& identifier, std::unique_ptr<schema::Device> device) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ScannerAppImpl::typeReceived] %s : %s\n", identifier.c_str(),
                      device ? device->getMeta().getType().c_str() : "null");
    // Enters behind the duplicate check on purpose: during a scan the identifier is already
    // remembered, and deviceDetected() would drop the device as a repeat.
    internalDeviceDetected(identifier, device);
}

void ScannerAppImpl::webServiceDetected(const std::string& identifier,
                                        std::unique_ptr<schema::WebService> webService) {
    const Driver* driver = _owner->getDriver();
    if (webService && webService->getMeta().getId() < 0 && webService->getMeta().getType().empty() && driver != nullptr)
        webService->getMeta().setType(s_wsTypePrefix + driver->getDriverType());
    // Web services are only logged. They skip the duplicate check, the blacklist and automatic
    // creation, and nothing here instantiates them.
    updateScanLog(identifier, webService.get());
}

// ---- scan log --------------------------------------------------------------------------------

Value* ScannerAppImpl::toScanLogJson(const schema::Object& document) {
    // The caller gets a new value and passes it on to a datapoint. The "meta" member carries the
    // enabled flag that getEnabledDevices() later reads back.
    auto* value = new Value(json::JT_Object);
    document.getMeta().toJson((*value)["meta"]);
    if (const schema::Object::Extension* extension = document.getExtension()) extension->toJson((*value)["extension"]);
    return value;
}

void ScannerAppImpl::updateScanLog(const std::string& identifier, const schema::Object* document) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[ScannerAppImpl::updateScanLog] '%s' %p\n", identifier.c_str(),
                      static_cast<const void*>(document));
    updateScanLog_found(identifier, document);
    // Without a document the call has done its work by clearing the "found" entry; nothing is
    // listed or counted.
    if (document == nullptr) return;
    updateScanLog_existing(*document);
    increaseCount(true);
}

void ScannerAppImpl::updateScanLog_found(const std::string& identifier, const schema::Object* document) {
    const std::string path = memberPath(identifier);
    // A document with an id exists already and must not be offered, so the entry stays null, and
    // writing null at the path takes an earlier offer away.
    Value* entry = document != nullptr && document->getMeta().getId() < 0 ? toScanLogJson(*document) : nullptr;
    _owner->setDpValueObj(ScannerApp::dpName_found, entry, &path, true);
}

void ScannerAppImpl::updateScanLog_existing(const schema::Object& document) {
    const int32_t id = document.getMeta().getId();
    if (id < 0) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ScannerAppImpl::updateScanLog_existing] dev-id=%ld\n", static_cast<long>(id));
    // The tag decides the list, so a device belongs under "autoinstall" until the tag is taken
    // from it.
    const std::string& listName =
        Document::hasSysTag(&document, ScannerApp::str_autoinstall) ? ScannerApp::str_autoinstall : ScannerApp::str_installed;
    const Value* existing = _owner->getDpValueObj(ScannerApp::dpName_existing);
    if (existing == nullptr || existing->isNull()) return;
    std::unique_ptr<Value> copy;
    bool cleanup = false;
    if (updateExistingIds(listName, true, id, copy, cleanup)) {
        // Just the changed list is written back, under its own member path, and the other list is
        // left untouched.
        auto* list = new Value((*copy)[listName]);
        _owner->setDpValueObj(ScannerApp::dpName_existing, list, &listName, true);
    }
    if (cleanup) cleanupNonexistingDeviceId();
}

// ---- blacklist -------------------------------------------------------------------------------

bool ScannerAppImpl::isBlacklisted(const std::string& identifier, bool& automatic) const {
    automatic = false;
    const Value* blacklist = _owner->getDpValueObj(ScannerApp::dpName_blacklist);
    if (blacklist == nullptr || !blacklist->isObject()) return false;
    // This looks the identifier up as a plain member name; the escaped form is needed only where
    // the identifier becomes part of a path.
    const Value* member = blacklist->findProperty(identifier);
    if (member == nullptr) return false;
    const Value* flag = util::JsonUtils::getChildAtPath(*member, autoBlacklistedPath());
    // The tag counts when it is an object or true. A tag of false, like a missing one, means the
    // entry was made by hand.
    automatic = flag != nullptr && (flag->isObject() || (flag->isBoolean() && flag->asBool()));
    return true;
}

void ScannerAppImpl::blacklistDevice(const std::string& identifier, schema::Device* device, bool automatic) {
    if (device == nullptr) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[ScannerAppImpl::blacklistDevice] '%s' (%s)\n", identifier.c_str(), boolText(automatic));
        return;
    }
    // The two tags exclude each other: the first lets isBlacklisted() recognise the entry as
    // automatic later, and the second would still mark it as an offer.
    if (automatic) {
        (void)Document::setSysTag(device, ScannerApp::str_autoBlacklisted, true);
        (void)Document::setSysTag(device, ScannerApp::str_autoinstall, false);
    }
    addToBlacklist(identifier, device);
    increaseCount(false);
}

void ScannerAppImpl::addToBlacklist(const std::string& identifier, schema::Device* device) {
    if (device == nullptr) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[ScannerAppImpl::addToBlacklist] '%s'\n", identifier.c_str());
        return;
    }
    // Must precede the conversion to JSON, because onDpUpdate_blacklist() instantiates entries
    // that are not disabled.
    device->getMeta().setEnabled(false);
    const std::string path = memberPath(identifier);
    _owner->setDpValueObj(ScannerApp::dpName_blacklist, toScanLogJson(*device), &path, true);
}

void ScannerAppImpl::removeFromBlacklist(const std::string& identifier) {
    const std::string path = memberPath(identifier);
    // Null at the member path removes that one entry; the rest of the blacklist stays.
    _owner->setDpValueObj(ScannerApp::dpName_blacklist, nullptr, &path, true);
}

// ---- creation --------------------------------------------------------------------------------

void ScannerAppImpl::triggerCreateDevice(const std::string& identifier, std::unique_ptr<schema::Device> document) {
    Driver* driver = _owner->getDriver();
    if (!document || _owner->getDevice() == nullptr || driver == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ScannerAppImpl::triggerCreateDevice] '%s': %s\n", identifier.c_str(),
                      document->getMeta().getType().c_str());
    // createDevice() reads the document while it is still owned here, so a null result frees the
    // document on return.
    std::unique_ptr<Device> device(driver->createDevice(document.get()));
    if (!device) return;
    device->setDriver(driver);
    // Ownership of the document moves to the device. This has to come before the channel lookup,
    // which uses the link from that configuration.
    device->setCfg(document.release(), false);
    device->setChannel(driver->getChannel(base::Uri(device->getChannelLink())));
    _requestHandler.requestCreate(identifier, device);
}

// Adds the device to the driver directly, where triggerCreateDevice() goes through the request
// handler. It serves entries that were enabled in "found" or "blacklist".
void ScannerAppImpl::instantiateDevice(std::unique_ptr<schema::Device> document) {
    Driver* driver = _owner->getDriver();
    if (!document || driver == nullptr) return;
    Device* device = driver->createDevice(document.get());
    if (device == nullptr) return;
    device->setDriver(driver);
    device->setCfg(document.release(), false);
    device->setChannel(driver->getChannel(base::Uri(device->getChannelLink())));
    (void)driver->addDevice(device);
}

ScannerAppImpl::EnabledDevices ScannerAppImpl::getEnabledDevices(const Value& value) const {
    // The result holds documents of its own, so callers can rewrite the datapoint that value
    // belongs to while they walk through it.
    EnabledDevices devices;
    if (!value.isObject()) return devices;
    for (const auto& entry : value.getPropertyMap()) {
        const Value& member = entry.second;
        if (!member.isObject()) continue;
        const Value* meta = member.findProperty("meta");
        if (meta == nullptr) continue;
        const Value* enabled = meta->isObject() ? meta->findProperty("enabled") : nullptr;
        // Only an explicit false excludes an entry. One whose "meta" lacks the flag counts as
        // enabled, while one without "meta" has been skipped above.
        if (enabled != nullptr && enabled->isBoolean() && !enabled->asBool()) continue;
        auto document = std::make_unique<schema::Device>();
        bool read = false;
        // A malformed entry can fail by exception or by a false result; either way it is skipped
        // alone and the remaining entries are still read.
        try {
            base::JsonParsingStack stack;
            read = document->fromJson(member, stack);
        } catch (const std::exception&) {
            read = false;
        }
        if (!read) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[ScannerAppImpl::getEnabledDevices] failed to create device from json: %s\n",
                                util::Redact::toString(member).c_str());
            continue;
        }
        devices.emplace_back(entry.first, std::move(document));
    }
    return devices;
}

void ScannerAppImpl::onDpUpdate_found(const Value& value) {
    if (_owner->getDevice() == nullptr || _owner->getDriver() == nullptr) return;
    const EnabledDevices devices = getEnabledDevices(value);
    if (!devices.empty() && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ScannerAppImpl::onDpUpdate_found] trying to instanciate %ld devices\n",
                      static_cast<long>(devices.size()));
    // Each round removes its entry from the datapoint that value may refer to, so value must not
    // be used from here on.
    for (const auto& entry : devices) createDeviceFromFound(entry.first, *entry.second);
}

void ScannerAppImpl::onDpUpdate_blacklist(const Value& value) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerAppImpl::onDpUpdate_blacklist] \n");
    if (_owner->getDevice() == nullptr || _owner->getDriver() == nullptr) return;
    const EnabledDevices devices = getEnabledDevices(value);
    for (const auto& entry : devices) createDeviceFromBlacklist(entry.first, *entry.second);
}

void ScannerAppImpl::createDeviceFromFound(const std::string& identifier, const schema::Device& document) {
    const std::string path = memberPath(identifier);
    // The entry leaves "found" before the device is made; if it stayed enabled, the next update of
    // the datapoint would instantiate it a second time.
    _owner->setDpValueObj(ScannerApp::dpName_found, nullptr, &path, true);
    // In extended mode the scanner's hook has the last word, so an enabled entry can still be
    // denied and blacklisted. In the other modes enabling the entry is consent enough.
    const ScannerApp::AllowCreation answer =
        _autoMemberMode == AM_Extended ? _owner->createAllowed(identifier, document) : ScannerApp::AC_Allowed;
    auto copy = std::make_unique<schema::Device>(document);
    switch (answer) {
        case ScannerApp::AC_Denied:
            blacklistDevice(identifier, copy.get(), true);
            break;
        case ScannerApp::AC_Allowed:
            removeFromBlacklist(identifier);
            instantiateDevice(std::move(copy));
            break;
        case ScannerApp::AC_Async:
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[ScannerAppImpl::createDeviceFromFound] async not yet implemented!\n");
            break;
        default:
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[ScannerAppImpl::createDeviceFromFound] case %ld\n", static_cast<long>(answer));
            break;
    }
}

void ScannerAppImpl::createDeviceFromBlacklist(const std::string& identifier, const schema::Device& document) {
    const std::string path = memberPath(identifier);
    // Taking the entry out first keeps a later update from creating the device again.
    // createAllowed() is not asked: enabling a blacklisted entry overrides the scanner's refusal.
    _owner->setDpValueObj(ScannerApp::dpName_blacklist, nullptr, &path, true);
    instantiateDevice(std::make_unique<schema::Device>(document));
}

// ---- "existing" ------------------------------------------------------------------------------

bool ScannerAppImpl::isExistingWellFormed() const {
    // Checks that both lists are present, not that they are arrays; updateExistingIds() replaces a
    // list of another type when it changes it.
    const Value* existing = _owner->getDpValueObj(ScannerApp::dpName_existing);
    return existing != nullptr && existing->isObject() && existing->hasProperty(ScannerApp::str_autoinstall) &&
           existing->hasProperty(ScannerApp::str_installed);
}

bool ScannerAppImpl::updateExistingIds(const std::string& listName, bool add, int32_t id,
                                       std::unique_ptr<Value>& copy, bool& cleanup) const {
    // A copy made by an earlier call is read in preference to the datapoint, so two calls in a row
    // build on each other and need a single write. For "installed" [3, 5], adding 5 returns false
    // without a copy; adding 7 makes a copy with [3, 5, 7] and asks for a cleanup.
    const Value* source = copy ? copy.get() : _owner->getDpValueObj(ScannerApp::dpName_existing);
    const Value* list = source != nullptr && source->isObject() ? source->findProperty(listName) : nullptr;
    bool present = false;
    if (list != nullptr && list->isArray())
        for (const Value* element : list->getArray()) present = present || isId(element, id);
    // Removing an id that is not listed suggests that the lists and the driver have drifted apart,
    // so a cleanup is requested even though nothing changes.
    if (!add) cleanup = cleanup || !present;
    if (add == present) return false;
    if (!copy) copy.reset(source != nullptr && source->isObject() ? new Value(*source) : new Value(json::JT_Object));
    Value& target = (*copy)[listName];
    if (!target.isArray()) target = Value(json::JT_Array);
    if (add) {
        target.append(Value(id));
        cleanup = true;
    } else {
        // Walking backwards keeps the positions still to be visited valid after a removal, and
        // duplicates go as well: removing 7 from [4, 7, 7] leaves [4].
        for (uint32_t index = target.getSize(); index > 0; --index)
            if (isId(&target[index - 1], id)) (void)target.remove(index - 1);
    }
    return true;
}

void ScannerAppImpl::rebuildExistingDp() {
    // The set gives each id once, in ascending order. The ids come from a virtual method, so a
    // derived scanner can choose which devices are listed.
    std::set<int> ids;
    _owner->getDeviceIds(ids);
    auto* value = new Value(json::JT_Object);
    (*value)[ScannerApp::str_autoinstall] = Value(json::JT_Array);
    Value& installed = (*value)[ScannerApp::str_installed];
    installed = Value(json::JT_Array);
    for (int id : ids) installed.append(Value(id));
    _owner->setDpValueObj(ScannerApp::dpName_existing, value, nullptr, true);
    Driver* driver = _owner->getDriver();
    if (driver == nullptr) return;
    // As each id now stands under "installed", the autoinstall tag is taken from the devices too;
    // otherwise the next addToExistingDp() would move them back to the other list.
    for (int id : ids) {
        if (Device* device = driver->getDevice(id)) {
            device->setCfgChanged(true);
            (void)device->setSysTag(ScannerApp::str_autoinstall, false);
        }
    }
}

void ScannerAppImpl::addToExistingDp(int32_t id) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ScannerAppImpl::addToExistingDp] id=%ld\n", static_cast<long>(id));
    if (id < 0) return;
    // A missing or incomplete value is rebuilt from the driver's devices instead of patched, so
    // the id is listed if getDeviceIds() reports it.
    if (!isExistingWellFormed()) {
        rebuildExistingDp();
        return;
    }
    const Driver* driver = _owner->getDriver();
    if (driver == nullptr) return;
    std::unique_ptr<Value> copy;
    bool cleanup = false;
    bool changed = false;
    if (const Device* device = driver->getDevice(id)) {
        // A device belongs to one list only: it is added to the one its tag names and removed from
        // the other, which moves it when the tag has changed.
        const bool tagged = device->hasSysTag(ScannerApp::str_autoinstall);
        changed = updateExistingIds(tagged ? ScannerApp::str_autoinstall : ScannerApp::str_installed, true, id, copy,
                                    cleanup);
        // The call stands to the left of the || so that it runs even when the first one has
        // already changed something.
        changed = updateExistingIds(tagged ? ScannerApp::str_installed : ScannerApp::str_autoinstall, false, id, copy,
                                    cleanup) ||
                  changed;
    } else if (driver->getWebService(id) != nullptr) {
        changed = updateExistingIds(ScannerApp::str_installed, true, id, copy, cleanup);
    }
    // The copy exists whenever a call reported a change, so a null value is not written here. Both
    // list changes go out in one write.
    if (changed) _owner->setDpValueObj(ScannerApp::dpName_existing, copy.release(), nullptr, true);
    if (cleanup) cleanupNonexistingDeviceId();
}

void ScannerAppImpl::removeFromExistingDp(int32_t id) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[ScannerAppImpl::removeFromExistingDp] id=%ld\n", static_cast<long>(id));
    if (id < 0) return;
    if (!isExistingWellFormed()) {
        rebuildExistingDp();
        return;
    }
    std::unique_ptr<Value> copy;
    bool cleanup = false;
    // The id may stand in either list or, after a change of its tag, in both, so both are searched
    // and the changes share one copy.
    bool changed = updateExistingIds(ScannerApp::str_installed, false, id, copy, cleanup);
    changed = updateExistingIds(ScannerApp::str_autoinstall, false, id, copy, cleanup) || changed;
    if (changed) _owner->setDpValueObj(ScannerApp::dpName_existing, copy.release(), nullptr, true);
    if (cleanup) cleanupNonexistingDeviceId();
}

void ScannerAppImpl::cleanupNonexistingDeviceId() {
    // removeFromExistingDp() can call back here: for id 7 in "installed" alone, its search of
    // "autoinstall" finds nothing and requests a cleanup. The flag ends that recursion.
    if (_cleaningUp) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s:%d][ScannerAppImpl::%s]Enter\n", base::sourceFileName(__FILE__), __LINE__, __func__);
    const Value* existing = _owner->getDpValueObj(ScannerApp::dpName_existing);
    const Driver* driver = _owner->getDriver();
    if (existing == nullptr || !existing->isObject() || driver == nullptr) return;
    // The ids are collected before any is removed, since a removal replaces the value that is
    // being read here.
    std::vector<int32_t> gone;
    for (const std::string* listName : {&ScannerApp::str_installed, &ScannerApp::str_autoinstall}) {
        for (int32_t id : idsOf(*existing, *listName)) {
            // Web services are listed in "installed" too: they exist as much as devices do.
            if (driver->getDevice(id) != nullptr || driver->getWebService(id) != nullptr) continue;
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[%s:%d][ScannerAppImpl::%s]%d not found\n", base::sourceFileName(__FILE__), __LINE__,
                              __func__, id);
            gone.push_back(id);
        }
    }
    _cleaningUp = true;
    for (int32_t id : gone) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[%s:%d][ScannerAppImpl::%s]Remove id %d\n", base::sourceFileName(__FILE__), __LINE__,
                          __func__, id);
        removeFromExistingDp(id);
    }
    _cleaningUp = false;
}

// ---- network interface -----------------------------------------------------------------------

void ScannerAppImpl::removeFromNetworkInterface() {
    if (_networkInterface == nullptr) return;
    // The search goes by pointer, so an entry is found whatever type it was registered under. It
    // is set to null and not erased, so readers of the table must expect null.
    for (auto& entry : _networkInterface->getScannerAppTable())
        if (entry.second == _owner) entry.second = nullptr;
    _networkInterface = nullptr;
}

void ScannerAppImpl::setNetworkInterface() {
    Device* device = _owner->getDevice();
    auto* networkInterface = device != nullptr ? dynamic_cast<NetworkInterface*>(device) : nullptr;
    if (networkInterface == nullptr) return;
    // The app leaves its former interface first, so it is not left registered with two. The new
    // entry replaces a scanner of the same type that was registered there.
    removeFromNetworkInterface();
    networkInterface->getScannerAppTable()[_owner->getType()] = _owner;
    _networkInterface = networkInterface;
}

}  // namespace tesk::driver::app
