/*
 * Keeps one LON channel in step with its configuration and its interface link. On an update
 * inheritProperties gives the old id back to the driver's pool before onUpdate claims one through
 * validateHandle, so their order matters; when hasChanged reports a change, the member limit and
 * the timing are refreshed too. Link updates pass through getInterface, which turns the iface,
 * niface or host document into a name, and onIfaceChanged, which restarts devices for a name and
 * stops them for an empty one. Questions about devices walk the driver's device list, picking out
 * those of this channel where needed.
 */
#include "ZOV_driver/channel/DriverChannel.h"

#include <cctype>

#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/core/LonDriver.h"
#include "tesk/base/AddressIp4.h"
#include "tesk/base/Logger.h"
#include "tesk/base/NetworkInterface.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/HardwareTypeUtil.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"

namespace tesk::lon_driver {

namespace {
// The served channel of a configuration-server scanner; null for any other scanner.
lon_ltip_config_server::CfgSrvDriverChannel* servedChannel(driver::app::ScannerApp* scanner) {
    // A null scanner also gives null here, so the result of getScanner can be passed in unchecked.
    auto* ip = dynamic_cast<lon_ltip_config_server::LonIpScanner*>(scanner);
    return ip != nullptr ? ip->getChannel() : nullptr;
}
}  // namespace

using base::Logger;

namespace {

// The short names are the keys for getLink; the "meta/link/" forms are compared with the linkPath
// that the related-object callbacks receive.
const std::string s_iface("iface");
const std::string s_niface("niface");
const std::string s_host("host");
const std::string s_linkIface("meta/link/iface");
const std::string s_linkNiface("meta/link/niface");

// A status map holding "offline" or "error" marks an interface that is not usable.
template <class Map>
bool isUnusable(const Map& status) {
    // The mere presence of the key counts; its value is not looked at.
    return status.find("offline") != status.end() || status.find("error") != status.end();
}

// The transaction timer used when the configuration sets none. Ids without a case, including the
// -1 of an unknown sub type, get 512, so there is always a usable value: id 3 gives 24, id 5 gives
// 128, id 99 gives 512.
int32_t timeoutOfTransceiver(int32_t id) {
    switch (id) {
    case 1: case 4: case 12: return 96;
    case 3: case 11: return 24;
    case 5: return 128;
    case 7: case 25: case 133: case 154: return 48;
    case 10: return 32;
    case 14: case 15: case 207: case 222: case 223: return 768;
    default: return 512;
    }
}

// The result -1 means that no limit is known; updateMaxMembers then leaves the configured value
// alone.
int32_t maxMembersOfTransceiver(int32_t id) {
    switch (id) {
    case 1: case 3: case 4: return 64;
    case 7: case 14: case 15: case 16: case 17: case 207: case 222: case 223: return 32385;
    case 25: case 154: return 255;
    default: return -1;
    }
}

// Used for log text only; every mode other than the two proxy chains reads as "repeating-Off".
const char* modeName(int32_t mode) {
    switch (mode) {
    case schema::Channel::Meta::MODE_StaticProxyChain: return "repeating-StaticProxyChain";
    case schema::Channel::Meta::MODE_OptimizedProxyChain: return "repeating-OptimizedProxyChain";
    default: return "repeating-Off";
    }
}

// On an IP-70 channel the name is the local network interface that holds the address.
std::string localInterfaceOf(const std::string& address) {
    std::string name;
    base::AddressIp4 ip;
    // Text that does not parse as an IPv4 address and an address that no local interface holds
    // both give the empty name, which onIfaceChanged takes as "no usable interface".
    if (!ip.fromString(address) || !base::NetworkInterface::getInterface(ip, name)) return std::string();
    return name;
}

}  // namespace

const std::string DriverChannel::typePrefix = "/~/type/channel/LON/";

DriverChannel::DriverChannel() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::DriverChannel] %p\n", static_cast<void*>(this));
}

DriverChannel::~DriverChannel() = default;

// Null when the channel has no driver or its driver is not a LonDriver, which is why callers test
// the result before use.
LonDriver* DriverChannel::lonDriver() const { return dynamic_cast<LonDriver*>(getDriver()); }

std::string DriverChannel::getSubType() const {
    const std::string& type = getType();
    // A type shorter than the prefix simply compares unequal, so the substr below is never reached
    // with a start beyond the end. "/~/type/channel/LON/IP-70" gives "IP-70".
    if (type.compare(0, typePrefix.size(), typePrefix) != 0) return std::string();
    return type.substr(typePrefix.size());
}

int32_t DriverChannel::getChannelId() const {
    const schema::Channel* cfg = getCfg();
    return cfg != nullptr ? cfg->getMeta().getHandle() : -1;
}

int32_t DriverChannel::getSubnetId() const {
    const int32_t id = getChannelId();
    if (id < 1) return -1;
    // Channel ids count up while subnets count down from 200: id 1 gives 200, id 200 gives 1 and
    // id 201 gives 0. Id 202 gives -1, and higher ids are held at -1 by the next line.
    const int32_t subnet = 201 - id;
    return subnet < -1 ? -1 : subnet;
}

int32_t DriverChannel::getLabelNumber() const {
    const schema::Channel* cfg = getCfg();
    if (cfg == nullptr || cfg->getMeta().getLabel() == nullptr) return -1;
    const std::string& label = *cfg->getMeta().getLabel();
    const std::size_t open = label.find('[');
    if (open == std::string::npos) return -1;
    int64_t value = 0;
    std::size_t i = open + 1;
    // Reads digits up to the first other character: in "FT-10[12]" the bracket is at 5, i runs
    // from 6 to 8 and value becomes 12. The loop ends as soon as value passes the 32-bit maximum,
    // so the 64-bit product cannot overflow however many digits follow.
    for (; i < label.size() && std::isdigit(static_cast<unsigned char>(label[i])) != 0 && value <= 2147483647; ++i)
        value = value * 10 + (label[i] - '0');
    // No digit directly after the bracket, as in "[]" or "[a]", and a number too large for int32_t
    // both count as no number.
    if (i == open + 1 || value > 2147483647) return -1;
    return static_cast<int32_t>(value);
}

int32_t DriverChannel::getTransceiverId() const { return DriverUtil::getTransceiverId(getSubType()); }

void DriverChannel::getTimeoutAndRetryCount(int32_t& timerMs, int32_t& retries) const {
    const schema::Channel* cfg = getCfg();
    // The arguments stay untouched here, so a caller has to initialise them, as initTimingDefaults
    // does with 1024 and 3.
    if (cfg == nullptr) return;
    const schema::Channel::Meta& meta = cfg->getMeta();
    // A configured retry count of 0 is kept and means no retries, unlike a timeout of 0 below,
    // which counts as not set and falls back to the transceiver's value.
    retries = meta.hasRetryCount() ? static_cast<int32_t>(meta.getRetryCount()) : 3;
    if (meta.hasTimeout() && meta.getTimeout() != 0)
        timerMs = static_cast<int32_t>(meta.getTimeout());
    else
        timerMs = timeoutOfTransceiver(getTransceiverId());
}

// ---- devices of the channel -------------------------------------------------------------

namespace {

// Calls fn for each LON device whose channel is this very object, in the order of the driver's
// list, until fn returns false. Without a driver fn is not called at all, so callers preset the
// result they want for "none". Null entries and devices of other classes fail the cast and are
// skipped.
template <class Fn>
void forEachDeviceOf(const DriverChannel& channel, Fn fn) {
    const driver::Driver* driver = channel.getDriver();
    if (driver == nullptr) return;
    for (const auto& entry : driver->getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device != nullptr && device->getChannel() == &channel && !fn(*device)) return;
    }
}

// The near side of a router does not count, only its far side or the local NI itself.
bool isNiOrRouterFar(const DriverDevice& device) {
    return device.isLocalNi() || (device.isRouter() && device.isRouterFarSide());
}

}  // namespace

int32_t DriverChannel::getRouterSubnetId() const {
    int32_t subnet = -1;
    forEachDeviceOf(*this, [&](DriverDevice& device) {
        if (!isNiOrRouterFar(device)) return true;
        subnet = device.getSubnet();
        // Returning false ends the walk, so the first match in the driver's list decides when
        // several devices qualify.
        return false;
    });
    return subnet;
}

bool DriverChannel::hasOtherNiOrRouter(const DriverDevice& other) const {
    bool found = false;
    forEachDeviceOf(*this, [&](DriverDevice& device) {
        // The flag is overwritten for each device; it stays correct only because the walk stops at
        // the first true. The device asked about is excluded by address, so it never finds itself.
        found = &device != &other && isNiOrRouterFar(device);
        return !found;
    });
    return found;
}

bool DriverChannel::hasDeviceOfType(const std::string& typePath) const {
    bool found = false;
    forEachDeviceOf(*this, [&](DriverDevice& device) {
        found = device.getType() == typePath;
        return !found;
    });
    return found;
}

bool DriverChannel::hasExternalDevice() const {
    if (getDriver() == nullptr) return false;
    // Looks at the devices of the whole driver, not only at those of this channel, and therefore
    // does not use forEachDeviceOf.
    for (const auto& entry : getDriver()->getDevices())
        if (entry.second != nullptr && !entry.second->isLocal()) return true;
    return false;
}

void DriverChannel::updateDevicesTiming() {
    forEachDeviceOf(*this, [](DriverDevice& device) {
        // Each device fetches the new timing itself, so the channel's configuration must already
        // hold the new values when this runs.
        device.updateTransactionTiming();
        return true;
    });
}

void DriverChannel::restartAllDevices(const std::string& name) {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverChannel::restartAllDevices] Enter\n");
    const LonDriver* driver = lonDriver();
    forEachDeviceOf(*this, [&](DriverDevice& device) {
        // A device that already uses this interface name keeps running; without this test each
        // update of the link document would interrupt its traffic.
        if (device.getIfacePort() != name) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverChannel::restartAllDevices, restart device %s\n", device.getUri().toString().c_str());
            // The start is delayed by the driver's setting, or by 1000 when the driver is not a
            // LonDriver.
            device.startDelayed(driver != nullptr ? driver->getStartDelayMs() : 1000);
        }
        return true;
    });
    // The timer is started even if no device had to be restarted, but not while the driver is
    // still initializing.
    if (LonDriver* owner = lonDriver(); owner != nullptr && owner->isDriverInitialized())
        owner->startInitialObjectsTimer(2000);
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverChannel::restartAllDevices] Exit\n");
}

void DriverChannel::stopAllDevices() {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverChannel::stopAllDevices] Enter\n");
    forEachDeviceOf(*this, [](DriverDevice& device) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverChannel::stopAllDevices] stop device %s\n", device.getUri().toString().c_str());
        device.stop();
        return true;
    });
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverChannel::stopAllDevices] Exit\n");
}

// ---- channel id -------------------------------------------------------------------------

void DriverChannel::setHandle(int32_t h) {
    // Only adds to the pool: an id the channel held before is not released here, so the caller
    // must have given it back, as inheritProperties does on an update.
    if (LonDriver* driver = lonDriver()) driver->getChannelIdPool().add(h);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::setHandle] set channel handle: %d\n", h);
    if (schema::Channel* cfg = getCfgChangeable()) cfg->getMeta().setHandle(h);
}

void DriverChannel::validateHandle() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::validateHandle] Enter\n");
    LonDriver* driver = lonDriver();
    if (driver != nullptr && getCfg() != nullptr) {
        IdPool& pool = driver->getChannelIdPool();
        const int32_t h = getChannelId();
        // The configured id is kept only if it is a real id, lies in the pool's range and is free.
        // With two channels configured as 5, the first to come here keeps 5 and the second gets
        // the lowest free id. A channel that still holds its id would find it used and be moved to
        // another, so the id has to be released before this is called.
        if (h != -1 && h != pool.getInvalid() && pool.inRange(h) && !pool.isUsed(h)) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverChannel::validateHandle] allocate & set channel handleIdx: %d\n", h);
            setHandle(h);
        } else {
            setHandle(pool.getLowestFree());
        }
        // The key database left out a channel whose id another held; the id is its own now.
        keysUpdated();
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::validateHandle] Exit\n");
}

void DriverChannel::inheritProperties(const schema::Object& previous) {
    driver::Channel::inheritProperties(previous);
    const auto* channel = dynamic_cast<const schema::Channel*>(&previous);
    LonDriver* driver = lonDriver();
    // The base class has already inherited its part; only the id step is skipped when the previous
    // object is not a channel or there is no LonDriver.
    if (channel == nullptr || driver == nullptr) return;
    const int32_t h = channel->getMeta().getHandle();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::inheritProperties] release handle: %d\n", h);
    (void)driver->getChannelIdPool().remove(h);
}

// ---- life cycle -------------------------------------------------------------------------

void DriverChannel::onCreate() {
    driver::Channel::onCreate();
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverChannel::onCreate] %p, handle: %d, channelType: %s\n", static_cast<void*>(this),
                     getChannelId(), getType().c_str());
    setDefaultScannerType("/~/type/fb/LON/scanner");
    updateMaxMembers();
    if (LonDriver* driver = lonDriver()) driver->updateChannelTimingMaxima();
}

void DriverChannel::onUpdate() {
    driver::Channel::onUpdate();
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverChannel::onUpdate] %p, handle: %d, channelType: %s\n", static_cast<void*>(this),
                     getChannelId(), getType().c_str());
    // The handle released by inheritProperties is taken again when still free; an id counted
    // afresh from the driver's channels would give every updated channel the same id.
    validateHandle();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::onUpdate handle] %d\n", getChannelId());
    LonDriver* driver = lonDriver();
    // The id above is validated on every update, because inheritProperties has released it whether
    // or not anything changed. Limits, the driver's timing maxima and the devices' timing are
    // renewed only for a change.
    if (hasChanged()) {
        updateMaxMembers();
        if (driver != nullptr) driver->updateChannelTimingMaxima();
        updateDevicesTiming();
    }
}

void DriverChannel::onDelete() {
    driver::Channel::onDelete();
    const int32_t h = getChannelId();
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverChannel::onDelete] %p, handle: %d, channelType: %s\n", static_cast<void*>(this), h,
                     getType().c_str());
    if (LonDriver* driver = lonDriver()) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::onDelete] release handle: %d\n", h);
        (void)driver->getChannelIdPool().remove(h);
        driver->updateChannelTimingMaxima();
    }
}

// Works on the object passed in, which loses these fields, and not on the channel's own
// configuration. Fields not listed here, such as the mode and the handle, still take part in the
// comparison.
void DriverChannel::stripCfgForCompare(schema::Object& object) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::stripCfgForCompare]\n");
    object.clearExtension();
    auto* channel = dynamic_cast<schema::Channel*>(&object);
    if (channel == nullptr) return;
    schema::Channel::Meta& meta = channel->getMeta();
    meta.clearRetryCount();
    meta.clearMinOfflineTime();
    meta.clearOfflineDelay();
    meta.clearAggregationTime();
    meta.clearTimeout();
    meta.clearHardwareType();
    meta.clearMaxAge();
    meta.clearMaxMembers();
    meta.clearDescription();
    meta.clearLabel();
}

// ---- timing and members -----------------------------------------------------------------

void DriverChannel::initTimingDefaults() {
    schema::Channel* cfg = getCfgChangeable();
    if (cfg == nullptr) return;
    int32_t timeout = 1024;
    int32_t retries = 3;
    // Configured values come back unchanged and are written again below, so only gaps are filled:
    // an unset timeout on transceiver 3 becomes 24, with 3 retries if none are set.
    getTimeoutAndRetryCount(timeout, retries);
    schema::Channel::Meta& meta = cfg->getMeta();
    meta.setTimeout(static_cast<uint32_t>(timeout));
    meta.setRetryCount(static_cast<uint32_t>(retries));
    const double offlineDelay = 10.0;
    // Derived from the mode as it is now: 60 with repeating disabled, 300 for any other mode.
    // applyRepeatingMode therefore has to run first if its mode is to count.
    const int32_t minOfflineTime = meta.getMode() == schema::Channel::Meta::MODE_RepeatingDisabled ? 60 : 300;
    meta.setOfflineDelay(offlineDelay);
    meta.setMinOfflineTime(minOfflineTime);
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Channel with eManagementMode: %s, set minOfflineTime:%d & offlineDelay:%lf\n",
                     modeName(meta.getMode()), minOfflineTime, offlineDelay);
}

void DriverChannel::applyRepeatingMode() {
    const driver::Driver* driver = getDriver();
    std::string text;
    if (driver == nullptr || !driver->getOptionalParam("repeatingMode", text)) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("Optional channel repeating mode not found\n");
        // Without the option the configured mode stays as it is; an option with unknown text, by
        // contrast, disables repeating below.
        return;
    }
    if (Logger::isEnabled(Logger::INFO)) Logger::info("Found & set channel repeating mode to: %s\n", text.c_str());
    schema::Channel* cfg = getCfgChangeable();
    if (cfg == nullptr) return;
    if (text == "repeating")
        cfg->getMeta().setMode(schema::Channel::Meta::MODE_OptimizedProxyChain);
    else if (text == "repeatingStatic")
        cfg->getMeta().setMode(schema::Channel::Meta::MODE_StaticProxyChain);
    else
        cfg->getMeta().setMode(schema::Channel::Meta::MODE_RepeatingDisabled);
}

void DriverChannel::updateMaxMembers() {
    const schema::Channel* cfg = getCfg();
    if (cfg == nullptr) return;
    const int32_t limit = maxMembersOfTransceiver(getTransceiverId());
    // An unknown limit of -1 must not replace a configured number of members.
    if (limit <= 0) return;
    // The changeable configuration is requested only when the value really differs.
    if (!cfg->getMeta().hasMaxMembers() || cfg->getMeta().getMaxMembers() != limit)
        getCfgChangeable()->getMeta().setMaxMembers(limit);
}

void DriverChannel::initialize() {
    initTimingDefaults();
    updateMaxMembers();
}

// ---- interface --------------------------------------------------------------------------

driver::NetworkInterface* DriverChannel::getNetworkInterface() {
    LonDriver* driver = lonDriver();
    // Casting a null local NI gives null, so one test of the driver is enough.
    return driver != nullptr ? dynamic_cast<driver::NetworkInterface*>(driver->getLocalNI()) : nullptr;
}

const driver::NetworkInterface* DriverChannel::getNetworkInterface() const {
    LonDriver* driver = lonDriver();
    return driver != nullptr ? dynamic_cast<const driver::NetworkInterface*>(driver->getLocalNI()) : nullptr;
}

schema::HardwareType DriverChannel::determineHardwareType() const {
    const schema::Channel* cfg = getCfg();
    if (getDriver() == nullptr || cfg == nullptr) return schema::HT_Unknown;
    if (const std::string* own = cfg->getMeta().getHardwareType()) {
        const schema::HardwareType type = schema::HardwareTypeUtil::toHardwareType(*own);
        // Text that is not a known hardware type does not end the search; the linked iface is
        // asked next, and Ethernet is the last resort.
        if (type != schema::HT_Unknown) return type;
    }
    if (const schema::Iface* iface = getIface())
        if (iface->getMeta().hasHardwareType()) return iface->getMeta().getHardwareType();
    return schema::HT_Ethernet;
}

std::string DriverChannel::getIfaceOrNiface() const {
    std::string link;
    // An empty link is treated like a missing one, so the niface link still gets its turn.
    if (getLink(s_iface, link) && !link.empty()) return link;
    if (getLink(s_niface, link) && !link.empty()) return link;
    return std::string();
}

std::string DriverChannel::getInterface(bool& isEthernet, bool& isIp70) const {
    const schema::Channel* cfg = getCfg();
    const std::string* ownType = cfg != nullptr ? cfg->getMeta().getHardwareType() : nullptr;
    // Both flags are set on every path. This first value, from the channel's own hardware type,
    // holds for niface and host links and is replaced when an iface is linked.
    isEthernet = ownType != nullptr && schema::HardwareTypeUtil::toHardwareType(*ownType) == schema::HT_Ethernet;
    isIp70 = getType() == typePrefix + "IP-70";
    std::string name;
    LonDriver* driver = lonDriver();
    std::string link;
    if (const schema::Iface* iface = getIface()) {
        const std::string* path = iface->getMeta().getHardwarePath();
        const bool hasPath = path != nullptr && !path->empty();
        // A path containing "lon" is not Ethernet even for class 1: "eth0" sets the flag, "lon0"
        // does not, though both can become the name.
        isEthernet = iface->getMeta().getClass() == 1 && hasPath && path->find("lon") == std::string::npos;
        if (hasPath) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverChannel::getInterface] Found iface: '%s'\n", path->c_str());
            if (!isUnusable(iface->getMeta().getStatus()))
                name = *path;
            else
                isEthernet = false;
        }
        // A linked iface settles the matter: if it has no path or is unusable the name is empty,
        // and neither the niface nor the host is tried.
        return name;
    }
    const schema::Niface* niface =
        driver != nullptr && getLink(s_niface, link) && !link.empty() ? driver->getNiface(base::Uri(link)) : nullptr;
    const schema::Host* host = nullptr;
    // The host is looked up only when no niface document was found. A niface that is found but
    // unusable gives an empty name without falling back to the host.
    if (niface == nullptr && driver != nullptr && getLink(s_host, link) && !link.empty())
        host = driver->getHost(base::Uri(link));
    if (niface != nullptr) {
        const std::string* address = niface->getInet() != nullptr ? niface->getInet()->getAddress() : nullptr;
        if (address != nullptr && !address->empty()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverChannel::getInterface] Found niface address: '%s'\n", address->c_str());
            if (!isUnusable(niface->getMeta().getStatus())) name = *address;
        }
    } else if (host != nullptr) {
        const std::string* address = host->getMeta().getAddress();
        // Only the local host's address can belong to an interface of this machine, so other host
        // types leave the name empty.
        if (host->getMeta().getHostType() == schema::Host::Meta::HOST_Local && address != nullptr && !address->empty()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverChannel::getInterface] Found host address: '%s'\n", address->c_str());
            name = *address;
        }
    }
    // Up to here the name is an address taken from a niface or host; on IP-70 it is replaced by
    // the interface holding it. Other channel types return the address itself.
    if (isIp70 && !name.empty()) name = localInterfaceOf(name);
    return name;
}

void DriverChannel::storeConfigServerNiface(const schema::Niface& niface) {
    // The channel owns the clone, and the earlier copy is destroyed, so a pointer obtained from
    // getConfigServerNiface must not be kept across this call.
    _configServerNiface.reset(dynamic_cast<schema::Niface*>(niface.clone()));
}

void DriverChannel::onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                          const base::JsonSchema& object) {
    driver::Channel::onRelatedObjectUpdate(linkPath, linkType, object);
    const auto* document = dynamic_cast<const schema::Object*>(&object);
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverChannel::onRelatedObjectUpdate] %s - %s\n", linkPath.c_str(),
                     document != nullptr ? std::to_string(document->getMeta().getId()).c_str() : "");
    if (linkPath != s_linkIface && linkPath != s_linkNiface) return;
    bool isEthernet = false;
    bool isIp70 = false;
    // The name is worked out afresh from all links, not from the object passed in. An iface that
    // has gone offline thus gives an empty name and stops the devices.
    onIfaceChanged(getInterface(isEthernet, isIp70));
    if (linkPath != s_linkNiface) return;
    if (const auto* niface = dynamic_cast<const schema::Niface*>(&object)) {
        // Without a local NI the niface is only stored for later; with one, it goes straight to
        // the served channel of the configuration-server scanner, if there is one.
        if (getNetworkInterface() == nullptr) {
            storeConfigServerNiface(*niface);
        } else if (lon_ltip_config_server::CfgSrvDriverChannel* served = servedChannel(getScanner(
                       lon_ltip_config_server::LonIpScanner::type))) {
            (void)served->updateConfig(*niface);
        }
    }
}

void DriverChannel::onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) {
    driver::Channel::onRelatedObjectDelete(linkPath, linkType);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverChannel::onRelatedObjectDelete] %s - %s\n", linkPath.c_str(), linkType.c_str());
    // The empty name makes onIfaceChanged stop the channel's devices.
    if (linkPath == s_linkIface || linkPath == s_linkNiface) onIfaceChanged(std::string());
}

// The single place where an interface change reaches the devices. Repeating it with the same name
// does no harm to devices already on that interface, since restartAllDevices passes over them.
void DriverChannel::onIfaceChanged(const std::string& name) {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverChannel::onIfaceChanged] '%s' Enter\n", name.c_str());
    if (!name.empty())
        restartAllDevices(name);
    else
        stopAllDevices();
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverChannel::onIfaceChanged] '%s' Exit.\n", name.c_str());
}

}  // namespace tesk::lon_driver
