#include "tesk/driver/Device.h"

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::DeviceFb;

namespace {
const std::string s_channel = "channel";
const char* labelOr(const std::string* label, const char* none) { return label != nullptr ? label->c_str() : none; }
const std::string s_defaultFbType = "/~/type/schema/fb/device";
}  // namespace

Device::Device() : _impl(new DeviceImpl(this)) {}

Device::~Device() {
    for (auto& entry : _fbs) delete entry.second;
    _fbs.clear();
}

void Device::keysUpdated() {
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
}

// The device's life cycle, function blocks and commands replace these thin forms.
bool Device::canTryGoOnline() const { return true; }
void Device::processRestGet(RestRequest&) {}
bool Device::checkDeletionAllowed() { return true; }
void Device::processRestPutFragment(RestRequest&) { throw std::string(RestErrors::sCannotProcessFragment); }
void Device::processRestDeleteFragment(RestRequest&) { throw std::string(RestErrors::sCannotProcessFragment); }
void Device::checkProgIdFromCfg() {}
void Device::startCommandRetryTimer(int32_t) {}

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
    schema::Object::Meta* meta = getMetaChangeable();
    if (meta != nullptr) meta->getLink()[s_channel] = uri;
}

const std::string& Device::getReadableName() const {
    const schema::Object::Meta* meta = getMeta();
    const std::string* label = meta != nullptr ? meta->getLabel() : nullptr;
    return label != nullptr ? *label : base::emptyString;
}

// ---- changed count and online state -------------------------------------------------------

void Device::setCfgChanged(bool changed) {
    Driver* driver = getDriver();
    if (driver != nullptr && changed != getCfgChanged()) {
        if (changed)
            driver->getImpl()->incrementDirtyDeviceCount();
        else
            driver->getImpl()->decrementDirtyDeviceCount();
    }
    Document::setCfgChanged(changed);
}

// The status, the offline delay and the retries of the device's life cycle join these.
void Device::setOnline(bool online) { _online = online; }
bool Device::isInMinOffline() const { return false; }
bool Device::isInOfflineIhb() const { return false; }

// ---- function blocks ---------------------------------------------------------------------

Fb* Device::addFb(const std::string& id, const DeviceFb* templ) {
    if (id.empty() || _fbs.count(id) != 0 || getCfg() == nullptr) return nullptr;
    auto* fragment = templ != nullptr ? static_cast<DeviceFb*>(templ->clone()) : new DeviceFb();
    if (fragment->getMeta().getType().empty()) fragment->getMeta().setType(s_defaultFbType);
    Fb* fb = addNewFb(id, fragment);
    if (fb == nullptr) {
        delete fragment;
        return nullptr;
    }
    DeviceFb*& slot = getCfgChangeable()->getFb()[id];
    if (slot != fragment) delete slot;
    slot = fragment;
    return fb;
}

Fb* Device::addNewFb(const std::string& id, DeviceFb* fragment) {
    Driver* driver = getDriver();
    if (driver == nullptr) return nullptr;
    Fb* fb = _impl->createCommonApp(id, fragment);
    if (fb == nullptr) fb = driver->createFb(*this, id, fragment);
    if (fb == nullptr) return nullptr;
    fb->setCfg(fragment);
    fb->setDevice(this);
    Fb*& slot = _fbs[id];
    // One block per id: one held before goes.
    if (slot != nullptr && slot != fb) {
        slot->beforeDelete();
        delete slot;
    }
    slot = fb;
    fb->afterCreate();
    return fb;
}

void Device::cleanupFbs(const std::set<std::string>& keep) {
    if (getCfg() == nullptr) return;
    for (auto it = _fbs.begin(); it != _fbs.end();) {
        if (keep.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Device::cleanupFbs] FB no longer exists in new config: %s\n", it->first.c_str());
        Fb* fb = it->second;
        if (fb != nullptr) fb->beforeDelete();
        it = _fbs.erase(it);
        delete fb;
    }
}

Fb* Device::getFb(const base::Uri& uri) const { return getFbByName(util::UriUtils::getFbId(uri)); }

Dp* Device::getDp(const base::Uri& uri) const {
    Fb* fb = getFb(uri);
    return fb != nullptr ? fb->getDp(uri) : nullptr;
}

Fb* Device::getFbByName(const std::string& id) const {
    auto it = _fbs.find(id);
    return it != _fbs.end() ? it->second : nullptr;
}

const std::string& Device::getFbId(const Fb& fb) const {
    for (const auto& entry : _fbs)
        if (entry.second == &fb) return entry.first;
    return base::emptyString;
}

const DeviceFb* Device::getFbOrigin(const Fb& fb) const {
    const schema::Device* origin = getCfgOrigin();
    const std::string& id = getFbId(fb);
    if (origin == nullptr || id.empty()) return nullptr;
    auto it = origin->getFb().find(id);
    return it != origin->getFb().end() ? it->second : nullptr;
}

DeviceFb* Device::getFbOriginChangeable(const Fb& fb) {
    schema::Device* origin = getCfgOrigin();
    const std::string& id = getFbId(fb);
    if (origin == nullptr || id.empty()) return nullptr;
    DeviceFb*& slot = origin->getFb()[id];
    if (slot == nullptr) slot = new DeviceFb();
    return slot;
}

void Device::applyDatChangesToOrigin(const Dp& dp) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::applyDpChangesToOrigin]\n");
    Fb* fb = dp.getFb();
    if (DeviceFb* origin = fb != nullptr ? getFbOriginChangeable(*fb) : nullptr) fb->applyDatChangesToOrigin(dp, *origin);
}

void Device::applyDpChangesToOrigin(const Dp& dp) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::applyDpChangesToOrigin]\n");
    Fb* fb = dp.getFb();
    if (DeviceFb* origin = fb != nullptr ? getFbOriginChangeable(*fb) : nullptr) fb->applyDpChangesToOrigin(dp, *origin);
}

void Device::applyDpAddressChangesToOrigin(const Dp& dp) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::applyDpAddressChangesToOrigin]\n");
    Fb* fb = dp.getFb();
    if (DeviceFb* origin = fb != nullptr ? getFbOriginChangeable(*fb) : nullptr)
        fb->applyDpAddressChangesToOrigin(dp, *origin);
}

void Device::applyDpForwardChangesToOrigin(const Dp& dp, const std::string& forwardKey, const std::string& targetKey) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Device::applyDpForwardChangesToOrigin]\n");
    Fb* fb = dp.getFb();
    if (DeviceFb* origin = fb != nullptr ? getFbOriginChangeable(*fb) : nullptr)
        fb->applyDpForwardChangesToOrigin(dp, *origin, forwardKey, targetKey);
}

const char* toString(Device::Category category) {
    switch (category) {
        case Device::Cat_Standard: return "Cat_Standard";
        case Device::Cat_NetworkInterface: return "Cat_NetworkInterface";
    }
    return "(unknown)";
}

}  // namespace tesk::driver

namespace tesk::driver {

// The framework keeps no timers of its own on the device yet.
void Device::onTimer(base::Timer& /*timer*/) {}

}  // namespace tesk::driver
