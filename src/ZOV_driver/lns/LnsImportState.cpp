/*
 * Matches the records of one LNS import to device documents the driver already holds, so that a
 * repeated import finds its documents again. The constructor indexes the present LON devices by
 * handle and by Neuron ID; the find methods collect candidate ids from those indexes, turn them
 * into live devices through resolve() and filter them by type and channel. Each document found or
 * made must then be claimed, which keeps a second record of the same network from taking it and
 * lets subsystem members find it by LNS handle. beginNetwork() has to run before the records of
 * each network, because claims hold for one network only.
 */
#include "ZOV_driver/lns/LnsImportState.h"

#include <algorithm>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"

namespace tesk::lon_driver {

const std::string LnsImportState::deviceType("/~/type/dev/LON");
const std::string LnsImportState::niType("/~/type/dev/LON/LNSNetworkInterface");
const std::string LnsImportState::routerType("/~/type/dev/LON/Router");

namespace {

// Document link text: id 42 gives "/~/42". Channel and network links are compared as whole
// strings, so the form must match the one stored in the documents.
std::string idLink(int32_t id) { return "/~/" + std::to_string(id); }

bool isImportDeviceType(const std::string& type) {
    return type == LnsImportState::deviceType || type == LnsImportState::niType;
}

// The driver's tables are ordered by the id text.
bool tableOrder(const DriverDevice* a, const DriverDevice* b) {
    // Text order, not number order: id 10 comes before id 9. It decides which device wins when
    // several share a handle or a Neuron ID.
    return std::to_string(a->getId()) < std::to_string(b->getId());
}

// byHandle() and byNeuronId() return references, so a miss needs an empty list that outlives the
// call.
const std::vector<int32_t> noIds;

}  // namespace

LnsImportState::LnsImportState(const LonDriver& driver, const std::string& networkName, bool running)
    : _driver(driver), _networkName(networkName), _running(running) {
    for (const auto& entry : driver.getDevices())
        if (const auto* device = dynamic_cast<const DriverDevice*>(entry.second)) index(*device);
}

// Only the claims and the LNS handle tables are dropped. The indexes by handle and Neuron ID stay,
// so documents made for an earlier network can still be looked up.
void LnsImportState::beginNetwork() {
    _claimed.clear();
    _devices.clear();
    _routers.clear();
}

void LnsImportState::index(const DriverDevice& device) {
    const int32_t id = device.getId();
    _byHandle[device.getHandle()].push_back(id);
    if (device.getNeuronId().isValid()) _byNeuronId[device.getNeuronId()].push_back(id);
}

// An id whose device is gone from the driver, or is no LON device, drops out here, so the indexes
// need no removal. Sorting puts equal pointers side by side, which std::unique needs to remove an
// id indexed twice.
std::vector<DriverDevice*> LnsImportState::resolve(const Ids& ids) const {
    std::vector<DriverDevice*> out;
    for (int32_t id : ids)
        if (auto* device = dynamic_cast<DriverDevice*>(_driver.getDevice(id))) out.push_back(device);
    std::sort(out.begin(), out.end(), tableOrder);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

const LnsImportState::Ids& LnsImportState::byHandle(int32_t handle) const {
    auto it = _byHandle.find(handle);
    return it != _byHandle.end() ? it->second : noIds;
}

const LnsImportState::Ids& LnsImportState::byNeuronId(const NeuronId& id) const {
    if (!id.isValid()) return noIds;
    auto it = _byNeuronId.find(id);
    return it != _byNeuronId.end() ? it->second : noIds;
}

std::string LnsImportState::networkLinkOf(int32_t channelId) const {
    std::string link;
    const driver::Channel* channel = _driver.getChannel(std::to_string(channelId));
    if (channel != nullptr) (void)channel->getLink("network", link);
    return link;
}

// An empty networkLink never matches; otherwise a channel document that cannot be found would
// match on nothing. A channel with an "iface" or "niface" link belongs to an interface of the
// driver and is refused even within the right network.
bool LnsImportState::isImportChannelOf(const driver::Channel* channel, const std::string& networkLink) {
    const auto* lon = dynamic_cast<const DriverChannel*>(channel);
    if (lon == nullptr || lon->getCfg() == nullptr || networkLink.empty()) return false;
    std::string link;
    if (!lon->getLink("network", link) || link != networkLink) return false;
    return !lon->getLink("iface", link) && !lon->getLink("niface", link);
}

int64_t LnsImportState::routerHandleOf(int32_t deviceHandle) {
    // Integer division maps both sides to one router: 65546 and 65547 both give 5, from 10 / 2 and
    // 11 / 2. The subtraction is done in 64 bits so that it cannot overflow.
    return (static_cast<int64_t>(deviceHandle) - routerHandleBase) / 2;
}

template <class Accept>
DriverDevice* LnsImportState::pick(const Ids& handleIds, const NeuronId& neuronId, Accept accept) const {
    for (DriverDevice* device : resolve(handleIds)) {
        if (_claimed.count(device->getId()) != 0 || !accept(*device)) continue;
        // The same handle on another physical device is another device.
        if (neuronId.isValid() && device->getNeuronId().isValid() && device->getNeuronId() != neuronId) continue;
        return device;
    }
    // Reached when no handle candidate fits, for example because the driver gave the device
    // another handle. An invalid Neuron ID yields an empty list, so unknown devices are not
    // matched with each other.
    for (DriverDevice* device : resolve(byNeuronId(neuronId)))
        if (_claimed.count(device->getId()) == 0 && accept(*device)) return device;
    return nullptr;
}

DriverDevice* LnsImportState::findDevice(int32_t handle, const NeuronId& neuronId, int32_t channelId) const {
    const std::string network = networkLinkOf(channelId);
    return pick(byHandle(handle), neuronId, [&](const DriverDevice& device) {
        // The network is compared, not the channel, so a device that now sits on another imported
        // channel of the same network is still found.
        return isImportDeviceType(device.getType()) && isImportChannelOf(device.getChannel(), network);
    });
}

DriverDevice* LnsImportState::findRouterSide(int32_t routerHandle, const NeuronId& neuronId,
                                             int32_t channelId) const {
    const std::string channel = idLink(channelId);
    const auto first = static_cast<int32_t>(routerHandleBase + 2 * static_cast<int64_t>(routerHandle));
    // Either side may hold the even or the odd handle, so both are candidates: router 5 gives
    // 65546 and 65547. The channel link in the filter below tells the sides apart.
    Ids ids = byHandle(first);
    const Ids& odd = byHandle(first + 1);
    ids.insert(ids.end(), odd.begin(), odd.end());
    return pick(ids, neuronId, [&](const DriverDevice& device) {
        return device.getType() == routerType && device.getChannelLink() == channel;
    });
}

DriverDevice* LnsImportState::findPartner(int32_t routerHandle, int32_t channelId, int32_t& handle) const {
    const std::string channel = idLink(channelId);
    // A side met in this import is known by its LNS handle, whatever handle its document carries,
    // so it is preferred to the search by handle.
    auto met = _routers.find(routerHandle);
    if (met != _routers.end()) {
        for (DriverDevice* side : resolve(met->second)) {
            if (side->getChannelLink() == channel) continue;
            ++handle;
            return side;
        }
    }
    const std::string network = networkLinkOf(channelId);
    Ids ids = byHandle(handle);
    const Ids& odd = byHandle(handle + 1);
    ids.insert(ids.end(), odd.begin(), odd.end());
    DriverDevice* partner = nullptr;
    const int32_t first = handle;
    for (DriverDevice* device : resolve(ids)) {
        // handle moves on inside this loop: at first only a side with the even handle passes, and
        // once it is found only one with the odd handle does. The index may hold an older handle,
        // so the device's present one is checked.
        if (device->getType() != routerType || device->getHandle() != handle) continue;
        if (!isImportChannelOf(device->getChannel(), network)) continue;
        partner = device;
        handle = first + 1;
    }
    return partner;
}

std::vector<DriverDevice*> LnsImportState::findMembers(int32_t handle, bool router) const {
    const auto& met = router ? _routers : _devices;
    auto it = met.find(handle);
    // Claimed documents need no check of type or network; the record that claimed them settled
    // both.
    if (it != met.end()) return resolve(it->second);

    // A member whose own record did not come in this import: by handle among the documents of
    // the networks of the import's name.
    std::vector<std::string> networks;
    for (const auto& entry : _driver.getNetworks()) {
        const auto* network = dynamic_cast<const DriverNetwork*>(entry.second);
        const schema::Object::Meta* meta = network != nullptr ? network->getMeta() : nullptr;
        if (meta != nullptr && meta->getLabel() != nullptr && *meta->getLabel() == _networkName)
            networks.push_back(idLink(network->getId()));
    }
    Ids ids;
    if (router) {
        const auto first = static_cast<int32_t>(routerHandleBase + 2 * static_cast<int64_t>(handle));
        ids = byHandle(first);
        const Ids& odd = byHandle(first + 1);
        ids.insert(ids.end(), odd.begin(), odd.end());
    } else {
        ids = byHandle(handle);
    }
    std::vector<DriverDevice*> out;
    for (DriverDevice* device : resolve(ids)) {
        const bool kind = router ? device->getType() == routerType && routerHandleOf(device->getHandle()) == handle
                                 : isImportDeviceType(device->getType()) && device->getHandle() == handle;
        if (!kind) continue;
        for (const std::string& network : networks) {
            if (!isImportChannelOf(device->getChannel(), network)) continue;
            out.push_back(device);
            // One matching network is enough; going on could add the same device twice.
            break;
        }
    }
    return out;
}

void LnsImportState::claimDevice(const DriverDevice& device, int32_t lnsHandle, bool made) {
    // A found device is in the indexes already; only a new one has to be added. Call this after
    // the device is registered, so that the id and handle indexed are its final ones.
    if (made) index(device);
    _claimed.insert(device.getId());
    // The key is the LNS handle of the record, which can differ from device.getHandle(). Without a
    // positive handle the document is claimed but cannot be found as a subsystem member through
    // this table.
    if (lnsHandle > 0) _devices[lnsHandle].push_back(device.getId());
}

void LnsImportState::claimRouterSide(const DriverDevice& device, int32_t routerHandle, bool made) {
    if (made) index(device);
    _claimed.insert(device.getId());
    if (routerHandle > 0) _routers[routerHandle].push_back(device.getId());
}

}  // namespace tesk::lon_driver
