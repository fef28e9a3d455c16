/*
 * Gives typed access to a device's LON settings, which live in two places: the address object,
 * searched by key through findKey, and the meta part of the device configuration, reached through
 * metaOf and metaChangeableOf. Getters look the value up on each call and fall back to a fixed
 * answer when it is missing; writers call ensureDomainArray before they touch the address object.
 * Two setters have effects beyond the stored value: a new router side is passed on to the LON
 * services, and a new neuron id leads to a reload and an on-net update. The IP address is not a
 * setting here but is worked out from the objects the device links to.
 */
#include "ZOV_driver/device/DriverDeviceProperties.h"

#include <vector>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "tesk/base/AddressIp4.h"
#include "tesk/base/NetworkInterface.h"
#include "tesk/driver/Driver.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/SchemaUtil.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

// The keys are built during static initialisation, so the initialiser of a static object in
// another source file must not use them: the order between files is not defined.
const std::string DriverDeviceProperties::key_channelId = "channelId";
const std::string DriverDeviceProperties::key_firmwareVersion = "firmwareVersion";
const std::string DriverDeviceProperties::key_routerMode = "routerMode";
const std::string DriverDeviceProperties::key_routerSide = "routerSide";
const std::string DriverDeviceProperties::key_ipPort = "ipPort";
const std::string DriverDeviceProperties::key_ipAuthKey = "ipAuthKey";
const std::string DriverDeviceProperties::key_initialAuthenticationKey = "initialAuthenticationKey";
const std::string DriverDeviceProperties::key_rniPort = "rniPort";
const std::string DriverDeviceProperties::key_rniAuthKey = "rniAuthKey";
const std::string DriverDeviceProperties::key_lsEnable = "lsEnable";
const std::string DriverDeviceProperties::key_lsPort = "lsPort";
const std::string DriverDeviceProperties::key_rxTransactions = "rxTransactions";
const std::string DriverDeviceProperties::key_useExtendedCommandSet = "UseExtendedCommandSet";

namespace {

const std::string status_offline = "offline";

// Null means that the device has no configuration, so each caller must check. The cast is
// unchecked and relies on a device's meta being a Device::Meta.
const schema::Device::Meta* metaOf(const DriverDevice& device) {
    const schema::Device* cfg = device.getCfg();
    return cfg != nullptr ? &static_cast<const schema::Device::Meta&>(cfg->getMeta()) : nullptr;
}

schema::Device::Meta* metaChangeableOf(DriverDevice& device) {
    // Looks at the read-only configuration first, so that getCfgChangeable is not called for a
    // device without one.
    if (device.getCfg() == nullptr) return nullptr;
    schema::Device* cfg = device.getCfgChangeable();
    return cfg != nullptr ? &static_cast<schema::Device::Meta&>(cfg->getMeta()) : nullptr;
}

// Null means a missing object or key; a key that holds JSON null still gives a pointer. The
// pointer leads into the address object and must not be kept beyond a change to it.
const json::Value* findKey(const schema::fragment::deviceaddress::Object* address, const std::string& key) {
    if (address == nullptr) return nullptr;
    auto it = address->getValue().find(key);
    return it != address->getValue().end() ? &it->second : nullptr;
}

bool isOffline(const schema::Object& object) {
    return util::SchemaUtil::isStatus(object.getMeta().getStatus(), status_offline, true);
}

}  // namespace

// The owner goes to the base class and is kept here as well. It must not be null, because the
// methods dereference it without a check.
DriverDeviceProperties::DriverDeviceProperties(DriverDevice* owner) : DriverDeviceAddress(owner), _device(owner) {}

DriverDeviceProperties::~DriverDeviceProperties() = default;

std::string DriverDeviceProperties::getCfgString(const std::string& key) const {
    const json::Value* value = findKey(getAddressObj(), key);
    // A missing key and a JSON null both read as empty text; hasCfgValue tells them apart. A
    // stored number is returned as its JSON text, so 1628 becomes "1628".
    if (value == nullptr || value->isNull()) return std::string();
    if (value->isString()) return value->asString();
    return value->stringify();
}

int32_t DriverDeviceProperties::getCfgInt(const std::string& key) const {
    const json::Value* value = findKey(getAddressObj(), key);
    // Only a missing key gives this -1. A stored -1 looks the same to the caller, and a JSON null
    // goes on to asInt32, unlike in getCfgString.
    if (value == nullptr) return -1;
    if (value->isString()) return util::StringUtils::toInt32(value->asString());
    return value->asInt32();
}

bool DriverDeviceProperties::hasCfgValue(const std::string& key) const {
    return findKey(getAddressObj(), key) != nullptr;
}

void DriverDeviceProperties::setCfgValue(const std::string& key, const std::string& value) {
    // Must run before the address object is fetched, so that the pointer used for the write
    // reflects whatever this call has set up.
    ensureDomainArray();
    if (auto* address = getAddressObjChangeable()) address->getValue()[key] = json::Value(value);
}

void DriverDeviceProperties::setCfgValue(const std::string& key, int32_t value) {
    ensureDomainArray();
    if (auto* address = getAddressObjChangeable()) address->getValue()[key] = json::Value(static_cast<int>(value));
}

void DriverDeviceProperties::removeCfgValue(const std::string& key) {
    // Leaves early so that the changeable object is not requested when there is nothing to remove.
    if (!hasCfgValue(key)) return;
    if (auto* address = getAddressObjChangeable()) address->getValue().erase(key);
}

bool DriverDeviceProperties::getLsEnable() const {
    const json::Value* value = findKey(getAddressObj(), key_lsEnable);
    if (value == nullptr) return false;
    // setLsEnable stores text, so its values are read here. The match is exact: "True" and "1"
    // both give false.
    if (value->isString()) return value->asString() == "true";
    return value->asBool();
}

bool DriverDeviceProperties::isLsEnabled() const {
    // With only lsPort 1628 stored the result is true. Once lsEnable is stored as "false" the port
    // no longer matters and the result is false.
    if (!hasLsEnable() && getLsPort() != -1) return true;
    return getLsEnable();
}

int32_t DriverDeviceProperties::getRouterMode() const {
    return DriverUtil::routerModeFromString(getCfgString(key_routerMode));
}

void DriverDeviceProperties::setRouterMode(int32_t mode) {
    // Without this return, a mode that getRouterMode could not recognise would replace the stored
    // text when written back.
    if (mode == RM_NotSet) return;
    setCfgValue(key_routerMode, DriverUtil::routerModeToString(mode));
}

int32_t DriverDeviceProperties::getRouterSide() const {
    return DriverUtil::routerSideFromString(getCfgString(key_routerSide));
}

void DriverDeviceProperties::setRouterSide(int32_t side) {
    setCfgValue(key_routerSide, DriverUtil::routerSideToString(side));
    // Comes after the write, so that the services find the new side if they read it from the
    // device. Without LON services the side is only stored.
    if (LonDriverServices* lon = _device->getLonDriver()) lon->noteRouterSubnetSource(*_device, false);
}

bool DriverDeviceProperties::isEnabled() const {
    const schema::Device::Meta* meta = metaOf(*_device);
    return meta == nullptr || !meta->hasEnabled() || meta->getEnabled();
}

int32_t DriverDeviceProperties::getHandle() const {
    const schema::Device::Meta* meta = metaOf(*_device);
    return meta != nullptr ? meta->getHandle() : -1;
}

bool DriverDeviceProperties::hasHandle() const {
    const schema::Device::Meta* meta = metaOf(*_device);
    // 0 is what clearHandle writes and -1 is what getHandle answers without a configuration, so
    // neither counts as a handle.
    return meta != nullptr && meta->getHandle() != 0 && meta->getHandle() != -1;
}

void DriverDeviceProperties::setHandle(int32_t handle) {
    if (schema::Device::Meta* meta = metaChangeableOf(*_device)) meta->setHandle(handle);
}

void DriverDeviceProperties::setNeuronId(const NeuronId& id) {
    // The order matters: the id goes into the meta first, loadFromCfg then reads the configuration
    // again, and the on-net state is updated last. Without a configuration the write is skipped
    // but the other two steps still run.
    if (schema::Device::Meta* meta = metaChangeableOf(*_device)) meta->setUniqueId(id.toString());
    loadFromCfg();
    _device->updateOnNetState();
}

NeuronId DriverDeviceProperties::getReplacementId() const {
    const schema::Device::Meta* meta = metaOf(*_device);
    if (meta == nullptr || meta->getReplacementId() == nullptr) return NeuronId();
    return NeuronId(*meta->getReplacementId());
}

bool DriverDeviceProperties::hasReplacementId() const {
    const schema::Device::Meta* meta = metaOf(*_device);
    return meta != nullptr && meta->hasReplacementId();
}

void DriverDeviceProperties::clearReplacementId() {
    if (!hasReplacementId()) return;
    if (schema::Device::Meta* meta = metaChangeableOf(*_device)) meta->clearReplacementId();
}

std::string DriverDeviceProperties::getIpAddress() const {
    const schema::Device::Meta* meta = metaOf(*_device);
    driver::Driver* drv = _device->getDriver();
    if (meta == nullptr || drv == nullptr) return std::string();
    const auto& cache = drv->getRelatedObjectCache();
    // Follows a link name to its id and then to the object in the driver's cache. A missing link
    // gives null, and the dynamic_cast at the call turns null or an object of another type into
    // null, so that source is simply passed over.
    auto linked = [&](const char* name) -> const base::JsonSchema* {
        auto link = meta->getLink().find(name);
        if (link == meta->getLink().end()) return nullptr;
        auto it = cache.find(link->second);
        return it != cache.end() ? it->second : nullptr;
    };
    if (const auto* iface = dynamic_cast<const schema::Iface*>(linked("iface"))) {
        const auto& ifaceMeta = static_cast<const schema::Iface::Meta&>(iface->getMeta());
        const std::string* path = ifaceMeta.getHardwarePath();
        std::vector<base::AddressIp4> addresses;
        // The interface is asked for its addresses last, after the path and status checks, and the
        // first address wins. If any check fails, the search goes on with niface.
        if (path != nullptr && !path->empty() && !isOffline(*iface) &&
            base::NetworkInterface::getAddresses(*path, addresses) && !addresses.empty())
            return addresses.front().toString();
    }
    if (const auto* niface = dynamic_cast<const schema::Niface*>(linked("niface"))) {
        const auto* inet = niface->getInet();
        if (inet != nullptr && inet->getAddress() != nullptr && !inet->getAddress()->empty() && !isOffline(*niface))
            return *inet->getAddress();
    }
    if (const auto* host = dynamic_cast<const schema::Host*>(linked("host"))) {
        const auto& hostMeta = static_cast<const schema::Host::Meta&>(host->getMeta());
        // Unlike the two sources above, the host has no offline check: its configured address is
        // used whatever its status.
        if (hostMeta.getAddress() != nullptr && !hostMeta.getAddress()->empty()) return *hostMeta.getAddress();
    }
    return std::string();
}

}  // namespace tesk::lon_driver
