/*
 * Connects a channel document with its network interface, devices and web services. Scan reports
 * and scanner lookups are passed on to the network interface when there is one. Linked interface
 * objects are found by the link's URL in the driver's cache, and the hardware type is derived from
 * them whenever the channel is created or updated. Deletion detaches the devices first. The
 * ChannelImpl part stores the hardware type in the configuration and passes datapoint ids and new
 * devices to the scanners.
 */
#include "tesk/driver/Channel.h"

#include <set>

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/ChannelImpl.h"
#include "tesk/driver/CommandReplay.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DocumentFragments.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/driver/ScannerLink.h"
#include "tesk/driver/WebService.h"
#include "tesk/schema/HardwareTypeUtil.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::driver {

using base::Logger;

namespace {

const std::string s_iface = "iface";
const std::string s_niface = "niface";
const std::string s_offline = "offline";

// Gives a printable text also without metadata or label. The pointer leads into the label string,
// so use it at once and do not keep it.
const char* labelOf(const Document& document) {
    const schema::Object::Meta* meta = document.getMeta();
    const std::string* label = meta != nullptr ? meta->getLabel() : nullptr;
    return label != nullptr ? label->c_str() : "No Label";
}

// Network interfaces that have heard of the driver's initialisation, by their device's RID
// (never reused, unlike an address); a shared interface hears of it once per process.
std::set<base::Unique::RID>& initialisedInterfaces() {
    static std::set<base::Unique::RID> interfaces;
    return interfaces;
}

}  // namespace

Channel::Channel() : _impl(new ChannelImpl(*this)) {}

// Devices and web services hold plain pointers to their channel, which would dangle after this.
// Only the pointers are cleared here; links and configurations stay as they are.
Channel::~Channel() {
    Driver* driver = getDriver();
    if (driver == nullptr) return;
    for (const auto& entry : driver->getDevices())
        if (entry.second != nullptr && entry.second->getChannel() == this) entry.second->setChannel(nullptr);
    for (const auto& entry : driver->getWebServices())
        if (entry.second != nullptr && entry.second->getChannel() == this) entry.second->setChannel(nullptr);
}

// ---- document part ---------------------------------------------------------------------

void Channel::processRestGet(RestRequest& request) { DocumentFragments::processRestGet(*this, request); }

void Channel::processRestPutFragment(RestRequest& request) {
    DocumentFragments::processRestPutFragment(*this, request, DT_Channel, "[Channel::processRestPutFragment]");
}

void Channel::processRestDeleteFragment(RestRequest& request) {
    DocumentFragments::processRestDeleteFragment(*this, request, "[Channel::processRestDeleteFragment]",
                                                 "[Channel::processRestPutFragment]");
}

NetworkInterface* Channel::getNetworkInterface() { return _networkInterface; }
const NetworkInterface* Channel::getNetworkInterface() const { return _networkInterface; }

// The first source that knows the type wins: the linked iface, then a linked niface, which means
// Ethernet, then the channel's own entry. An iface that says RS485 thus overrides any other type
// in the configuration.
schema::HardwareType Channel::determineHardwareType() const {
    if (getDriver() == nullptr || getCfg() == nullptr) return schema::HT_Unknown;
    if (const schema::Iface* iface = getIface()) {
        // An iface without a type does not end the search.
        if (iface->getMeta().hasHardwareType()) return iface->getMeta().getHardwareType();
    }
    if (dynamic_cast<const schema::Niface*>(linkedObject(s_niface)) != nullptr) return schema::HT_Ethernet;
    // This is also where addHardwareType stores its result, so a type once found through a link is
    // kept when the link can no longer be resolved.
    if (const std::string* own = getCfg()->getMeta().getHardwareType())
        return schema::HardwareTypeUtil::toHardwareType(*own);
    return schema::HT_Unknown;
}

void Channel::onScanDevicesStart(app::ScannerApp&) {}
void Channel::onScanDevicesStop(app::ScannerApp&) {}

void Channel::keysUpdated() {
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
}

void Channel::afterCreate() {
    // Keys and hardware type come before the Document part, which then sees the configuration with
    // its type filled in.
    keysUpdated();
    _impl->addHardwareType();
    Document::afterCreate();
}

void Channel::afterUpdate() {
    keysUpdated();
    // The update may have changed the links or the stored type, so the type is determined again.
    _impl->addHardwareType();
    Document::afterUpdate();
}

void Channel::beforeDelete() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Channel::beforeDelete] channel: %s\n", labelOf(*this));
    if (Driver* driver = getDriver()) {
        (void)driver->getImpl()->handleKeysDelete(*this);
        // Runs while the devices can still be recognised by their channel pointer; the destructor
        // would clear that pointer but leave the link.
        for (const auto& entry : driver->getDevices()) {
            Device* device = entry.second;
            if (device == nullptr || device->getChannel() != this) continue;
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[Channel::beforeDelete] channel: %s, Dev: %s\n", labelOf(*this), labelOf(*device));
            // Clearing the pointer alone would leave the device linked to a deleted channel, so
            // the link is emptied too and the configuration marked as changed.
            device->setChannel(nullptr);
            device->setCfgChanged(true);
            device->setChannelLink(std::string());
        }
    }
    Document::beforeDelete();
}

// ---- scan reports ----------------------------------------------------------------------

bool Channel::isScanning(const std::string& scannerType) const {
    return _networkInterface != nullptr && _networkInterface->isScanning(scannerType);
}

// The caller gives device away: it goes on to the network interface or, without one, is deleted
// here. It must not be used after the call.
void Channel::deviceDetected(const std::string& identifier, schema::Device* device, const std::string& scannerType) {
    if (_networkInterface != nullptr) {
        _networkInterface->deviceDetected(identifier, device, scannerType);
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Channel::deviceDetected] no NI available\n");
    delete device;
}

// progress is a percentage. info stays the caller's as far as this method goes: it is passed on or
// left alone, not deleted.
void Channel::setScanProgress(int progress, const json::Value* info, const std::string& scannerType) {
    if (_networkInterface != nullptr) {
        _networkInterface->setScanProgress(progress, info, scannerType);
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Channel::setScanProgress] no NI available. %ld%%\n", static_cast<long>(progress));
}

void Channel::scanComplete(const std::string& scannerType) {
    if (_networkInterface != nullptr) {
        _networkInterface->scanComplete(scannerType);
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Channel::scanComplete] no NI available\n");
}

// The message is logged here only when no network interface can receive it.
void Channel::scanError(const std::string& message, const std::string& scannerType) {
    if (_networkInterface != nullptr) {
        _networkInterface->scanError(message, scannerType);
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Channel::scanError] no NI available. %s\n", message.c_str());
}

// ---- access ----------------------------------------------------------------------------

app::ScannerApp* Channel::getScanner(const std::string& scannerType) {
    return _networkInterface != nullptr ? _networkInterface->getScanner(scannerType) : nullptr;
}

const app::ScannerApp* Channel::getScanner(const std::string& scannerType) const {
    return _networkInterface != nullptr ? _networkInterface->getScanner(scannerType) : nullptr;
}

// Null when there is no driver, no such link, an empty URL or no cached object for it; nothing is
// loaded. The object belongs to the cache, so the caller must not delete it.
const base::JsonSchema* Channel::linkedObject(const std::string& linkName) const {
    const Driver* driver = getDriver();
    std::string url;
    // getLink fills url, so it has to come before the test for an empty one.
    if (driver == nullptr || !getLink(linkName, url) || url.empty()) return nullptr;
    const RelatedObjectTable::Cache& cache = driver->getRelatedObjectCache();
    auto it = cache.find(url);
    return it != cache.end() ? it->second : nullptr;
}

// The argument is not read; the link is always the iface one. A cached object of another type
// gives null, like a missing one.
const schema::Iface* Channel::getIface(const std::string&) const {
    return dynamic_cast<const schema::Iface*>(linkedObject(s_iface));
}

// An empty result can mean no iface, no path or an iface that is offline. The reference may lead
// into the cached iface, so copy the text if it has to outlast that object.
const std::string& Channel::getIfaceHardwarePath(const std::string&) const {
    const schema::Iface* iface = getIface();
    if (iface == nullptr) return base::emptyString;
    const std::string* path = iface->getMeta().getHardwarePath();
    if (path == nullptr || util::SchemaUtil::isStatus(iface->getMeta().getStatus(), s_offline, true))
        return base::emptyString;
    return *path;
}

bool Channel::isRS485(const schema::Iface& iface) {
    return iface.getMeta().hasHardwareType() && iface.getMeta().getHardwareType() == schema::HT_RS485;
}

void Channel::handleDriverInited() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Channel::handleDriverInited]\n");
    // The insert succeeds only for a RID not seen before. If two channels share the interface of
    // device 12, the first adds 12 and passes the call on, the second finds it there and skips it;
    // the replay below runs for both.
    if (_networkInterface != nullptr &&
        initialisedInterfaces().insert(_networkInterface->getDevice().getRID()).second)
        _networkInterface->handleDriverInited();
    CommandReplay::replay(*this, "[Channel::handleDriverInited]");
}

// ---- ChannelImpl -----------------------------------------------------------------------

void ChannelImpl::addHardwareType() {
    if (_channel.getCfg() == nullptr) return;
    const std::string& text = schema::HardwareTypeUtil::toString(_channel.determineHardwareType());
    const std::string* current = _channel.getCfg()->getMeta().getHardwareType();
    // Leaves before getCfgChangeable, so an unchanged type does not touch the configuration.
    if (current != nullptr && *current == text) return;
    if (current != nullptr) {
        // Logged before the new type is set, while current still shows the old text.
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[ChannelImpl::addHardwareType] changing hardwareType %s -> %s\n", current->c_str(), text.c_str());
    } else if (Logger::isEnabled(Logger::INFO)) {
        Logger::info("[ChannelImpl::addHardwareType] setting hardwareType %s\n", text.c_str());
    }
    // A type that could not be determined is stored as well, as the text for HT_Unknown.
    _channel.getCfgChangeable()->getMeta().setHardwareType(text);
}

// Only the scanner of the channel's default type gets the id; without one nothing happens.
void ChannelImpl::addToScanner(int32_t id) {
    if (app::ScannerApp* scanner = _channel.getScanner(_channel.getDefaultScannerType()))
        ScannerLink::addToExistingDp(*scanner, id);
}

// Offers the device to one scanner after another and stops at the first that accepts it, so at
// most one takes it. False means that none did, or that there is no device or network interface.
bool ChannelImpl::notifyDeviceCreated(Device* device) {
    NetworkInterface* networkInterface = _channel.getNetworkInterface();
    if (device == nullptr || networkInterface == nullptr) return false;
    for (const auto& entry : networkInterface->getScannerAppTable())
        if (entry.second != nullptr && ScannerLink::handleDeviceCreated(*entry.second, device)) return true;
    return false;
}

}  // namespace tesk::driver
