// A device's interface and channel: what it runs on, the channel it belongs to, the channel
// id and location it reports, and its reaction to changes of its interface documents.
#include <string>
#include <vector>

#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/SubnetQuery.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/LonChannelServices.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtConfigData.h"
#include "platform/LonStack/LtDeviceStack.h"
#include "tesk/base/AddressIp4.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/NetworkInterface.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Network.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::lon_driver {

using base::Logger;
using lon_ltip_config_server::CMutexLock;

namespace {

// The group above "sys/noChannel". setNoChannelTag adds it before the deep tag and leaves it in
// place when the deep tag goes.
const std::string tag_sys = "sys";
const std::string deepTag_noChannel = "sys/noChannel";

// Either status is enough to rule a document out. getInterface asks this of iface and niface
// documents; the host branch there does not look at a status.
template <class Map>
bool isUnusable(const Map& status) {
    return util::SchemaUtil::isStatus(status, driver::Device::statusOffline, true) ||
           util::SchemaUtil::isStatus(status, driver::Device::statusError, true);
}

// The name of the host interface that carries the dotted address; the address itself when
// none does.
std::string interfaceOfAddress(const std::string& address) {
    // Both steps must succeed: the text has to parse as an IPv4 address and some interface of this
    // machine has to carry it. Otherwise the caller gets its own text back, so the result alone
    // does not tell whether a name was found.
    base::AddressIp4 ip;
    std::string name;
    if (ip.fromString(address) && base::NetworkInterface::getInterface(ip, name)) return name;
    return address;
}

// Finds the part anywhere in the text, so a longer link path matches too. "meta/link/iface" is not
// contained in "meta/link/niface", which is why the callers test for both.
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// ---- interface -----------------------------------------------------------------------------------

std::string DriverDevice::getInterface(bool& useIp, bool& izot, bool& fromIfaceLink) const {
    // Works out what the device runs on. The channel's answer comes first, then the first of the
    // device's links iface, niface and host that exists. An empty result means no usable
    // interface, and restartOnNewInterface takes it as the reason to stop.
    std::string text;
    // The outputs get their defaults before the early return below, so a caller without driver or
    // configuration sees empty text with useIp true and both other flags false.
    useIp = true;
    izot = false;
    fromIfaceLink = false;
    LonDriverServices* lon = getLonDriver();
    const schema::Device* cfg = getCfg();
    if (lon == nullptr || cfg == nullptr) return text;
    LonChannelServices* channel = getDriverChannel();
    // The channel may fill the text and change both flags. Its izot value is kept for the link
    // branches further down, where it decides between interface name and address.
    if (channel != nullptr) channel->getInterface(text, useIp, izot);
    // A channel that reports a non-IP interface ends the search even when its text is empty: the
    // device's own links are consulted just for IP.
    if (!text.empty() || !useIp) return text;

    const auto& links = cfg->getMeta().getLink();
    // The links are alternatives, not a fallback chain. If an iface link exists but its document
    // is absent, has no path or is offline, the result stays empty and the niface and host links
    // are not tried.
    if (auto link = links.find("iface"); link != links.end()) {
        // Without a channel nothing has vouched for IP yet, so an iface link that leads to no
        // usable document reports non-IP. A usable document sets the flag from its own kind below.
        if (channel == nullptr) useIp = false;
        const schema::Iface* iface = lon->getIface(base::Uri(link->second));
        const std::string* path = iface != nullptr ? iface->getMeta().getHardwarePath() : nullptr;
        if (path != nullptr && !path->empty()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::getInterface: Found iface: '%s'\n", path->c_str());
            // An unusable interface leaves the text empty and fromIfaceLink false, just as if the
            // document had no path.
            if (!isUnusable(iface->getMeta().getStatus())) {
                text = *path;
                fromIfaceLink = true;
                useIp = DriverUtil::isIpInterface(*iface);
                std::vector<base::AddressIp4> addresses;
                // An IP interface is reported by its first address unless izot asks for the name.
                // With path "eth0" and izot set the result is "eth0"; with izot clear it is the
                // first address of eth0, or still "eth0" when it has none.
                if (useIp && !izot && base::NetworkInterface::getAddresses(*path, addresses) && !addresses.empty())
                    text = addresses.front().toString();
            }
        }
    } else if (auto nlink = links.find("niface"); nlink != links.end()) {
        const schema::Niface* niface = lon->getNiface(base::Uri(nlink->second));
        // Every step down to the address may be null: the document, its inet part and the address
        // itself. In each case the text stays empty.
        const std::string* address =
            niface != nullptr && niface->getInet() != nullptr ? niface->getInet()->getAddress() : nullptr;
        if (address != nullptr && !address->empty()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::getInterface: Found niface address: '%s'\n", address->c_str());
            if (!isUnusable(niface->getMeta().getStatus())) {
                // A niface document gives an address. With izot the name of the interface that
                // carries it is wanted, so it is translated back; without izot the address is the
                // answer.
                text = izot ? interfaceOfAddress(*address) : *address;
                useIp = true;
            }
        }
    } else if (auto hlink = links.find("host"); hlink != links.end()) {
        const schema::Host* host = lon->getHost(base::Uri(hlink->second));
        const std::string* address = host != nullptr ? host->getMeta().getAddress() : nullptr;
        // The address of a host document counts just when the host is marked local, since the
        // device can run on nothing but an interface of this machine.
        if (host != nullptr && host->getMeta().getHostType() == schema::Host::Meta::HOST_Local && address != nullptr &&
            !address->empty()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::getInterface: Found host address: '%s'\n", address->c_str());
            text = izot ? interfaceOfAddress(*address) : *address;
            useIp = true;
        }
    }
    return text;
}

// For callers that do not need to know whether the text came from the iface link.
std::string DriverDevice::getInterface(bool& useIp, bool& izot) const {
    bool fromIfaceLink = false;
    return getInterface(useIp, izot, fromIfaceLink);
}

// The text alone. The update handlers below compare it with _startedIfaceName to see whether the
// device has to move.
std::string DriverDevice::getInterfaceName() const {
    bool useIp = false;
    bool izot = false;
    return getInterface(useIp, izot);
}

// ---- default channel and its tag -----------------------------------------------------------------

void DriverDevice::setDefaultChannel() {
    LonDriverServices* lon = getLonDriver();
    // A device that already names a channel keeps it; the default fills an empty link and does not
    // replace a choice.
    if (lon == nullptr || !getChannelLink().empty()) return;
    driver::Channel* channel = lon->findIpChannel(true);
    // With no IP channel to offer, the link stays empty and the tag is not touched.
    if (channel == nullptr) return;
    setChannelLink(channel->getUri().toString());
    setChannel(channel);
    // The tag is set although the link is now filled, so a device that merely got the default
    // channel can still be told from one that was assigned one. onChannelChanged decides
    // differently, by the link alone.
    setNoChannelTag(true);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::setDefaultChannel to %s, Dev: %s, set no channel tag\n",
                      channel->getUri().toString().c_str(), getLogName().c_str());
}

// Brings what depends on the channel into line with the new one: transaction timing, the tag, the
// subnet and the router check.
void DriverDevice::onChannelChanged() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::onChannelChanged, Dev: %s, reset no channel tag\n", getLogName().c_str());
    updateTransactionTiming();
    // The tag follows the link here: an empty link sets it and a filled one clears it.
    setNoChannelTag(getChannelLink().empty());
    validateSubnet();
    scheduleDriverRouterCheck();
}

// Brings the tags to the wanted state and asks for the changeable configuration only when a tag
// really has to be added or removed. A repeated call with the same value therefore changes
// nothing.
void DriverDevice::setNoChannelTag(bool set) {
    if (getCfg() == nullptr) return;
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    if (debug)
        Logger::debug("[DriverDevice::setNoChannelTag] Device %s %s %s\n", getLogName().c_str(), set ? "set" : "reset",
                      deepTag_noChannel.c_str());
    const auto& tag = getCfg()->getMeta().getTag();
    if (set) {
        // The group has to exist before the deep tag is put below it, hence two separate checks.
        if (!util::SchemaUtil::hasTag(tag, tag_sys)) {
            if (debug)
                Logger::debug("[DriverDevice::setNoChannelTag] Device %s set tag %s\n", getLogName().c_str(),
                              tag_sys.c_str());
            util::SchemaUtil::setTag(getCfgChangeable()->getMeta().getTag(), tag_sys);
        }
        // The tags are fetched afresh here instead of through the reference above, because
        // getCfgChangeable may have been called in between.
        if (!util::SchemaUtil::hasDeepTag(getCfg()->getMeta().getTag(), deepTag_noChannel)) {
            if (debug)
                Logger::debug("[DriverDevice::setNoChannelTag] Device %s set deep tag %s\n", getLogName().c_str(),
                              deepTag_noChannel.c_str());
            util::SchemaUtil::setDeepTag(getCfgChangeable()->getMeta().getTag(), deepTag_noChannel);
        }
    } else if (util::SchemaUtil::hasDeepTag(tag, deepTag_noChannel)) {
        if (debug)
            Logger::debug("[DriverDevice::setNoChannelTag] Device %s remove deep tag %s\n", getLogName().c_str(),
                          deepTag_noChannel.c_str());
        // The group "sys" stays, also when this empties it.
        util::SchemaUtil::removeDeepTag(getCfgChangeable()->getMeta().getTag(), deepTag_noChannel);
    }
}

// ---- channel by subnet or channel id -------------------------------------------------------------

void DriverDevice::validateSubnetChannelId(int32_t id) {
    // Moves the device to the channel that fits the reported id. The far side of a router ignores
    // the id and is judged by whether it shares its channel; other devices are looked up by the
    // id.
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("validateSubnetChannelId\n");
    LonDriverServices* lon = getLonDriver();
    // A device with an interface link of its own is not moved by what a subnet query reports.
    if (lon == nullptr || hasNiLink()) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[validateSubnetChannelId]Subnet Channel Id: %d\n", static_cast<int>(id));
    driver::Channel* target = nullptr;
    if (getRouterSide() == RS_Far) {
        LonChannelServices* channel = getDriverChannel();
        // A far half needs a channel that no other network interface or router occupies. If it has
        // no channel or has to share one, it gets a new one, and that method sets the link itself.
        if (channel == nullptr || channel->hasOtherNiOrRouter(*this)) {
            CreateNewChannelForChannelId();
            return;
        }
        // The far half may stay where it is. The target is then the current channel, so the
        // comparison below ends the call without a change.
        target = getChannel();
    } else {
        // Near halves and ordinary devices are moved only while bindings are still to be fetched;
        // afterwards their channel stays as it is.
        if (!lon->isFetchBindingsPending()) return;
        // An id from 0 up is looked up among the router subnets, and a negative one stands for the
        // local network interface's own channel. For example, 3 asks for the channel behind the
        // router with subnet 3, while -1 takes the local interface's channel.
        if (id >= 0) {
            target = lon->findChannelFromRouterSubnet(id);
        } else if (DriverDevice* localNi = lon->getLocalNI()) {
            target = localNi->getChannel();
        }
        // An unknown subnet or an absent local interface leaves the device on its present channel.
        if (target == nullptr) return;
    }
    if (target == getChannel()) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validateSubnetChannelId, Device: %s, set channel: %s\n", getLogName().c_str(),
                      target->getUri().toString().c_str());
    // The order matters. The link is set and taken over by afterUpdate first; then the subnet and
    // node held on the former channel are cleared, so that validateSubnetNode settles them for the
    // new channel.
    setChannelLink(target->getUri().toString());
    afterUpdate();
    clearSubnetNode();
    validateSubnetNode();
}

// Gives the device a channel of its own, of the device's hardware subtype and with a free channel
// id. On any failure it returns with the device still linked to its former channel.
void DriverDevice::CreateNewChannelForChannelId() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("CreateNewChannelForChannelId\n");
    const schema::Device* cfg = getCfg();
    LonDriverServices* lon = getLonDriver();
    // The subtype decides what kind of channel is created, so without it there is nothing to
    // create.
    if (cfg == nullptr || lon == nullptr || cfg->getMeta().getHardwareSubType() == nullptr || getDriver() == nullptr)
        return;
    const std::string subType = *cfg->getMeta().getHardwareSubType();
    const driver::Network* network = lon->findNetworkDocument(-1);
    // No network document is not an error: the channel is then created with an empty network link.
    const std::string networkLink = network != nullptr ? network->getUri().toString() : std::string();
    // Channel ids are unique among all the driver's channels, whatever their type: the pool
    // learns the ids the channels hold before it hands out the lowest free one.
    IdPool& pool = lon->getChannelIdPool();
    for (const auto& entry : getDriver()->getChannels()) {
        const schema::Channel* channelCfg = entry.second != nullptr ? entry.second->getCfg() : nullptr;
        // Handles outside the pool's range, such as those of channels that have no proper id, are
        // skipped and not added.
        if (channelCfg != nullptr && pool.inRange(channelCfg->getMeta().getHandle()))
            pool.add(channelCfg->getMeta().getHandle());
    }
    // With the ids 1, 2 and 4 held in a pool that starts at 1, this gives 3. The invalid value
    // means that the pool is exhausted, and no channel is created.
    const int32_t channelId = pool.getLowestFree();
    if (channelId == pool.getInvalid()) return;
    // The id is taken before the channel is created, so a further request for an id cannot be
    // given the same one.
    pool.add(channelId);
    // Success is judged by the results, not by the return value: the call has to fill in the id,
    // the driver has to find a channel under it, and that channel has to be a LON channel.
    std::string id;
    (void)lon->createDriverChannel(id, subType, channelId, std::string(), std::string(), networkLink);
    driver::Channel* channel = id.empty() ? nullptr : getDriver()->getChannel(id);
    if (channel == nullptr || dynamic_cast<LonChannelServices*>(channel) == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG)) {
        const schema::Channel* channelCfg = channel->getCfg();
        const std::string* label = channelCfg != nullptr ? channelCfg->getMeta().getLabel() : nullptr;
        Logger::debug("DriverDevice::CreateNewChannelForChannelId, Device: %s, HardwareSubType: '%s' set NEW channel: %s "
                      "with handle: %d\n",
                      getLogName().c_str(), subType.c_str(), label != nullptr ? label->c_str() : "",
                      channelCfg != nullptr ? static_cast<int>(channelCfg->getMeta().getHandle()) : -1);
    }
    // The device is linked once the channel is known to exist; afterUpdate then takes over the
    // changed link.
    setChannelLink(channel->getUri().toString());
    afterUpdate();
}

// ---- what the device reports ---------------------------------------------------------------------

namespace {

// One read of the configuration structure: count bytes from offset, addressed to the device's
// management target, and for a router at last to its other half with the far-side flag.
struct ConfigRead {
    // prepare fills these fields from the device, and run works from them alone. A read that is
    // carried out later therefore needs no pointer to a device.
    int32_t offset = 0;
    int32_t count = 0;
    // False when the device has no management target; run then goes straight to the other half, if
    // there is one.
    bool first = false;
    NeuronId firstId;
    int32_t timer = 0;
    int32_t retries = 0;
    bool farSide = false;
    bool other = false;
    NeuronId otherId;
    // Start values for the other half's timing; prepare overwrites them through
    // getTransactionTiming when a far half exists.
    int32_t otherTimer = 512;
    int32_t otherRetries = 5;
    // Tells whether bytes holds an answer. It stays false if there was no interface or if both
    // attempts failed.
    bool read = false;
    // Bounds count: the requests here are for 2 and 6 bytes, and a longer one than 16 would need a
    // larger array.
    uint8_t bytes[16] = {};

    // What the device's data give; false when nothing can be asked (no valid Neuron ID).
    bool prepare(DriverDevice& device, int32_t from, int32_t length, bool tryOtherHalf) {
        offset = from;
        count = length;
        if (!device.getNeuronId().isValid()) return false;
        // The target may be another device than the one asked about, and the call also supplies
        // the far-side flag and the timing that go with it.
        DriverDevice* target = device.getManagementTarget(farSide, timer, retries);
        first = target != nullptr;
        if (first) firstId = target->getNeuronId();
        if (tryOtherHalf && device.isRouter()) {
            if (DriverDevice* far = device.getRouterFar()) {
                other = true;
                otherId = far->getNeuronId();
                far->getTransactionTiming(otherTimer, otherRetries);
            }
        }
        // Also true without a target. The request then simply has fewer attempts to make, and run
        // reports the failure through read.
        return true;
    }
    void run(HostNI* ni) {
        if (ni == nullptr) return;
        // Without a target the read is skipped by the short circuit, and the second attempt below
        // still gets its chance.
        read = first && ni->readMemory(firstId, timer, retries, 2, offset, count, bytes, farSide);
        // The second way in leads through the router's other half, so it carries that half's
        // Neuron ID and timing and sets the far-side flag regardless of farSide.
        if (!read && other) read = ni->readMemory(otherId, otherTimer, otherRetries, 2, offset, count, bytes, true);
    }
};

// The channel id in the two bytes of the configuration structure.
int32_t channelIdOf(const uint8_t* bytes, const DriverDevice& device) {
    // High byte first: the bytes 0x01 and 0x2C give 1 * 256 + 44 = 300. The result lies between 0
    // and 65535, so -1 remains free to mean that no id was read.
    const int32_t id = (bytes[0] << 8) | bytes[1];
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Found ChannelId %d for Device with NeuronId: %s\n", static_cast<int>(id),
                      device.getNeuronId().toString().c_str());
    return id;
}

// The channel id of the device's application on the local stack; false when there is none.
bool localChannelId(DriverDevice& device, int32_t& id) {
    LtDeviceStack* app = device.getInternalApp();
    LtConfigData config;
    // A device without an application on the local stack and one whose configuration cannot be
    // read both give false, and the caller chooses another way.
    if (app == nullptr || app->getConfigData(config) != LT_NO_ERROR) return false;
    // The configuration is written out in its network layout, so the same decoding serves local
    // and remote devices. The bytes start at zero and would give id 0 if nothing were written.
    uint8_t bytes[2] = {};
    (void)config.toLonTalk(bytes, LtConfigData::CHANNEL_ID, 2);
    id = channelIdOf(bytes, device);
    return true;
}

// Finds a device again after a wait. If it has been removed meanwhile, or the id belongs to an
// object of another kind, the result is null.
DriverDevice* deviceOf(base::Unique::RID rid) { return dynamic_cast<DriverDevice*>(base::Unique::find(rid)); }

}  // namespace

// Returns the id directly to the caller, unlike checkChannelId, which queues the work. The result
// is -1 if the id cannot be obtained.
int32_t DriverDevice::readChannelId() {
    int32_t id = -1;
    if (localChannelId(*this, id)) return id;
    // A local device whose stack gave no configuration is not asked over the network.
    if (isLocal()) return -1;
    ConfigRead request;
    if (!request.prepare(*this, LtConfigData::CHANNEL_ID, 2, false)) return -1;
    {
        // The guard is needed to obtain the interface and covers just the read; decoding and
        // logging follow after it is released.
        CMutexLock guard;
        request.run(HostNI::getInstance(guard));
    }
    return request.read ? channelIdOf(request.bytes, *this) : -1;
}

// Queues the check at background priority, with this device as both owner and target and nothing
// to follow it.
void DriverDevice::checkChannelId() {
    queueStep(LonExchanges::K_ChannelId, LonExchange::P_Background,
              [](DriverDevice& d) { return d.checkChannelIdOf(d, nullptr); });
}

// Brings the target's channel id and channel up to date. The exchange belongs to this device,
// while target may be another one, as when a router prepares its other half. Every path ends in
// then, called on the owner, so a command waiting for this check goes on even if nothing was
// answered.
std::unique_ptr<LonExchange> DriverDevice::checkChannelIdOf(DriverDevice& target, Then then) {
    LonDriverServices* lon = target.getLonDriver();
    if (lon == nullptr || lon->getManagementMode() == LonDriverServices::MM_OffNet) return next(*this, then);
    const bool standalone = lon->isManagementStandalone();
    // Everything the exchange needs between asking and answering. The target is held by its object
    // id because it may be deleted before the answer comes.
    struct State {
        base::Unique::RID target = base::Unique::InvalidRID;
        bool readId = false;
        ConfigRead channelRead;
        bool askSubnet = false;
        NeuronId id;
        bool allowStateChanges = false;
        bool answered = false;
        int32_t subnet = -1;
    };
    State state;
    state.target = target.getRID();
    // The id that the device itself holds is taken over only outside standalone management; in
    // standalone mode it is not read here.
    if (!standalone) {
        int32_t id = -1;
        // An id from the local stack is at hand and is applied now. For a remote device the read
        // is just prepared and carried out in the exchange below.
        if (localChannelId(target, id)) {
            if (id >= 0 && id != target.getChannelId()) target.setChannelId(id);
        } else if (!target.isLocal()) {
            state.readId = state.channelRead.prepare(target, LtConfigData::CHANNEL_ID, 2, false);
        }
    }
    // The subnet query goes to remote devices with a valid Neuron ID, but not to the far side of a
    // router, which conclude handles without an answer.
    if (!target.isLocal() && !(target.isRouter() && target.isRouterFarSide()) && target.getNeuronId().isValid()) {
        state.askSubnet = true;
        state.id = target.getNeuronId();
        // The query may change the device's state to get its answer, but only when this driver
        // manages the network alone.
        state.allowStateChanges = standalone;
    }
    // What follows the answers, also without any.
    auto conclude = [then](DriverDevice& owner, State& st) {
        // The target may have vanished during the wait. The owner's work goes on all the same.
        DriverDevice* device = deviceOf(st.target);
        if (device == nullptr) return next(owner, then);
        // A failed read leaves the stored id alone, and an equal id is not set again.
        if (st.readId && st.channelRead.read) {
            const int32_t id = channelIdOf(st.channelRead.bytes, *device);
            if (id >= 0 && id != device->getChannelId()) device->setChannelId(id);
        }
        if (device->isLocal()) return next(owner, then);
        // The 0 is a mere placeholder: validateSubnetChannelId does not use the id for a far half.
        if (device->isRouter() && device->isRouterFarSide()) {
            device->validateSubnetChannelId(0);
            return next(owner, then);
        }
        LonDriverServices* services = device->getLonDriver();
        const int32_t subnet =
            subnetChannelIdOf(st.answered, st.subnet, services != nullptr ? services->getLocalNI() : nullptr);
        // A negative result means that no channel can be derived from the answer, so the device is
        // left where it is.
        if (subnet >= 0) device->validateSubnetChannelId(subnet);
        return next(owner, then);
    };
    // With nothing to ask there is no exchange, but the conclusion is still needed: a far half
    // gets its channel checked this way.
    if (!state.readId && !state.askSubnet) return conclude(*this, state);
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            // This part uses the network interface and works on the state alone. Devices are
            // touched in conclude, after the answers.
            if (st.readId) st.channelRead.run(ni);
            if (st.askSubnet && ni != nullptr) st.answered = querySubnetOfDevice(*ni, st.id, st.allowStateChanges, st.subnet);
        },
        conclude);
}

// Queues the read at background priority, like checkChannelId.
void DriverDevice::readLocation() {
    queueStep(LonExchanges::K_Location, LonExchange::P_Background, [](DriverDevice& d) { return d.readLocationStep(nullptr); });
}

std::unique_ptr<LonExchange> DriverDevice::readLocationStep(Then then) {
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || lon->getManagementMode() == LonDriverServices::MM_OffNet) return next(*this, then);
    // The location's text into the meta, when there is one.
    auto take = [](DriverDevice& device, const uint8_t* bytes) {
        // The six location bytes are joined to one text without a separator.
        const std::string text = util::BinaryUtils::toString(base::Buffer(bytes, 6), "");
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Found location '%s' for Device with NeuronId: %s\n", text.c_str(),
                          device.getNeuronId().toString().c_str());
        const schema::Device* cfg = device.getCfg();
        if (text.empty() || cfg == nullptr) return;
        const std::string* current = cfg->getMeta().getLocation();
        // The changeable configuration is requested only for a new text, so reading the same
        // location again causes no change.
        if (current == nullptr || *current != text) device.getCfgChangeable()->getMeta().setLocation(text);
    };
    // A device on the local stack is answered from there and not asked over the network, even if
    // its configuration cannot be read.
    if (LtDeviceStack* app = getInternalApp()) {
        uint8_t bytes[6] = {};
        LtConfigData config;
        // The location counts only when all six bytes were written out.
        if (app->getConfigData(config) == LT_NO_ERROR && config.toLonTalk(bytes, LtConfigData::LOCATION, 6) == 6)
            take(*this, bytes);
        return next(*this, then);
    }
    ConfigRead request;
    // Unlike the channel id reads, this one may fall back to the router's other half.
    if (!request.prepare(*this, LtConfigData::LOCATION, 6, true)) return next(*this, then);
    return makeLonCall<DriverDevice, ConfigRead>(
        std::move(request), [](HostNI* ni, ConfigRead& st) { st.run(ni); },
        [take, then](DriverDevice& owner, ConfigRead& st) {
            // No answer keeps the location known so far, and the continuation runs either way.
            if (st.read) take(owner, st.bytes);
            return next(owner, then);
        });
}

// ---- related documents ---------------------------------------------------------------------------

void DriverDevice::onRelatedObjectUpdate(const std::string& linkPath, const std::string& objectId,
                                         const base::JsonSchema& object) {
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverDevice::onRelatedObjectUpdate] '%s', Device: '%s'\n", linkPath.c_str(),
                     getLogName().c_str());
    // The path selects the kind of link and the object's type decides the handler, since an iface
    // or niface path may deliver either document. An object of another type is ignored here.
    if (contains(linkPath, "meta/link/iface") || contains(linkPath, "meta/link/niface")) {
        if (const auto* iface = dynamic_cast<const schema::Iface*>(&object))
            onRelatedIfaceUpdate(*iface);
        else if (const auto* niface = dynamic_cast<const schema::Niface*>(&object))
            onRelatedNifaceUpdate(*niface);
    } else if (contains(linkPath, "meta/link/channel")) {
        // The channel document tells its own devices.
    } else if (contains(linkPath, "meta/link/host")) {
        if (const auto* host = dynamic_cast<const schema::Host*>(&object)) onRelatedHostUpdate(*host);
    }
    // The companion gets every update after the device has handled it, including channel links and
    // paths not matched above.
    if (lon_ltip_config_server::CfgSrvDriverDevice* companion = getConfigServerObject())
        companion->onRelatedObjectUpdate(linkPath, objectId, object);
}

// Losing the interface document stops the device at once; other deletions are only passed on.
void DriverDevice::onRelatedObjectDelete(const std::string& linkPath, const std::string& objectId) {
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverDevice::onRelatedObjectDelete] '%s', Device: '%s'\n", linkPath.c_str(),
                     getLogName().c_str());
    // "meta/link/iface" is what the update path names; the other two are kept as they were.
    if (contains(linkPath, "meta/interface") || contains(linkPath, "meta/link/niface") ||
        contains(linkPath, "meta/link/iface")) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("DriverDevice::onReleatedObjectDelete, stop device %s, linkpath: %s\n", getLogName().c_str(),
                         linkPath.c_str());
        (void)stop();
    }
    // Told after the device has been stopped, and for every link path.
    if (lon_ltip_config_server::CfgSrvDriverDevice* companion = getConfigServerObject())
        companion->onRelatedObjectDelete(linkPath, objectId);
}

// Compares the interface this device should use now with the one it was started on. If it was
// started on "eth0", then "eth1" schedules a restart, "eth0" does nothing and an empty text stops
// the target. The target can differ from this device: for some routers it is the other half.
void DriverDevice::restartOnNewInterface(DriverDevice* target, const char* prefix) {
    // getRouterFar may have found no other half, and then there is nothing to start or stop.
    if (target == nullptr) return;
    const std::string text = getInterfaceName();
    if (!text.empty() && text != _startedIfaceName) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s restart device %s\n", prefix, getLogName().c_str());
        LonDriverServices* lon = getLonDriver();
        // The start is delayed rather than immediate; 1000 ms applies when there is no driver to
        // give the delay.
        target->startDelayed(lon != nullptr ? lon->getStartDelayMs() : 1000);
    } else if (text.empty()) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s stop device %s\n", prefix, getLogName().c_str());
        (void)target->stop();
    }
}

void DriverDevice::onRelatedIfaceUpdate(const schema::Iface& iface) {
    const std::string* path = iface.getMeta().getHardwarePath();
    // A document without a path is ignored, so such an update neither restarts nor stops the
    // device.
    if (path == nullptr || path->empty()) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::onRelatedIfaceUpdate] iface update for Device: '%s' update Hardwarepath from '%s' "
                      "to '%s'\n",
                      getLogName().c_str(), _startedIfaceName.c_str(), getInterfaceName().c_str());
    restartOnNewInterface(this, "DriverDevice::onRelatedIfaceUpdate,");
}

// An update without an address is ignored, as in onRelatedIfaceUpdate.
void DriverDevice::onRelatedNifaceUpdate(const schema::Niface& niface) {
    const std::string* address = niface.getInet() != nullptr ? niface.getInet()->getAddress() : nullptr;
    if (address == nullptr || address->empty()) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::onRelatedNifaceUpdate] niface update for Device: '%s' update ipAddress from '%s' to "
                      "'%s'\n",
                      getLogName().c_str(), _startedIfaceName.c_str(), getInterfaceName().c_str());
    // For an LtIp router it is the other half that is restarted, although the interface is worked
    // out from this one.
    restartOnNewInterface(isRouterLtIp() ? getRouterFar() : this, "[DriverDevice::onRelatedNifaceUpdate]");
}

void DriverDevice::onRelatedHostUpdate(const schema::Host& host) {
    const std::string* address = host.getMeta().getAddress();
    if (address == nullptr || address->empty()) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::onRelatedHostUpdate] host update for Device: '%s' update interface from '%s' to "
                      "'%s'\n",
                      getLogName().c_str(), _startedIfaceName.c_str(), getInterfaceName().c_str());
    // Here the router kind that hands the restart to its other half is IzoT; the comparison is
    // again made with this device's interface.
    restartOnNewInterface(isRouterIzoT() ? getRouterFar() : this, "[DriverDevice::onRelatedHostUpdate]");
}

}  // namespace tesk::lon_driver
