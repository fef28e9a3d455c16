/*
 * Keeps several lookup tables over the same devices, all filled from one snapshot of keys per
 * device. add() and refresh() take the snapshot, enter() files the device under it, and leave()
 * needs that same snapshot to take the device out again. Changes that are only announced wait in
 * _changing or _forwardersChanging until a question that depends on them settles them. The buckets
 * have no order, so lists are sorted by document id on their way out.
 */
#include "ZOV_driver/core/LonDeviceIndex.h"

#include <algorithm>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "tesk/driver/Fb.h"
#include "tesk/util/UriUtils.h"

namespace tesk::lon_driver {

namespace {

// A missing key is fine, so leave() can call this for tables that enter() skipped. An emptied
// bucket must go, because hasSubnetNode(), hasAnySubnetNode() and usesSubnet() take the mere
// presence of a key as a device.
template <class Map, class Key>
void drop(Map& map, const Key& key, DriverDevice* device) {
    auto it = map.find(key);
    if (it == map.end()) return;
    it->second.erase(device);
    if (it->second.empty()) map.erase(it);
}

}  // namespace

// refresh() files a device anew only when this says the keys differ, so a field added to Keys has
// to be compared here too, or a change in it alone would leave the tables stale.
bool LonDeviceIndex::Keys::operator==(const Keys& other) const {
    return neuronId == other.neuronId && subnet == other.subnet && node == other.node && channel == other.channel &&
           router == other.router && localNi == other.localNi;
}

bool LonDeviceIndex::isRouterDevice(const DriverDevice& device) {
    return device.isRouter() || device.isRouterDeviceType();
}

void LonDeviceIndex::sortByRegistry(std::vector<DriverDevice*>& devices) {
    if (devices.size() < 2) return;
    // The ids compare as text, so "10" comes before "9"; the map of a running walk orders its
    // devices the same way.
    std::sort(devices.begin(), devices.end(), [](const DriverDevice* a, const DriverDevice* b) {
        return util::UriUtils::getDocumentId(a->getUri()) < util::UriUtils::getDocumentId(b->getUri());
    });
}

LonDeviceIndex::Keys LonDeviceIndex::keysOf(const DriverDevice& device) {
    Keys keys;
    keys.neuronId = device.getNeuronId();
    keys.subnet = device.getSubnet();
    keys.node = device.getNodeId();
    keys.channel = device.getChannel();
    keys.router = isRouterDevice(device);
    keys.localNi = device.isLocalNi();
    return keys;
}

void LonDeviceIndex::enter(DriverDevice* device, const Keys& keys) {
    if (keys.neuronId.isValid()) _byNeuronId[keys.neuronId].insert(device);
    // Only a full pair is entered and counted: a device with subnet 3 and node 0 is found by
    // bySubnet(3), but not by usesSubnet(3). leave() repeats this condition, and the two must stay
    // alike or the counts drift.
    if (keys.subnet >= 1 && keys.node >= 1) {
        _bySubnetNode[{keys.subnet, keys.node}].insert(device);
        ++_pairSubnetsByChannel[keys.channel][keys.subnet];
    }
    _bySubnet[keys.subnet].insert(device);
    if (keys.router) _routersByChannel[keys.channel].insert(device);
    if (keys.localNi) _localNis.insert(device);
}

// Takes the keys the device was entered under, since its getters may already give new ones.
void LonDeviceIndex::leave(DriverDevice* device, const Keys& keys) {
    drop(_byNeuronId, keys.neuronId, device);
    drop(_bySubnetNode, std::make_pair(keys.subnet, keys.node), device);
    drop(_bySubnet, keys.subnet, device);
    drop(_routersByChannel, keys.channel, device);
    _localNis.erase(device);
    if (keys.subnet >= 1 && keys.node >= 1) {
        auto channel = _pairSubnetsByChannel.find(keys.channel);
        if (channel == _pairSubnetsByChannel.end()) return;
        auto subnet = channel->second.find(keys.subnet);
        // With two devices of subnet 5 on the channel the count goes 2, 1, 0; at 0 the subnet
        // goes, and with the last subnet the channel's entry, so pairSubnetsOn() returns null
        // again.
        if (subnet != channel->second.end() && --subnet->second <= 0) channel->second.erase(subnet);
        if (channel->second.empty()) _pairSubnetsByChannel.erase(channel);
    }
}

void LonDeviceIndex::add(DriverDevice& device) {
    auto known = _keys.find(&device);
    // Entering a held device a second time would count its subnet pair twice, so it is only read
    // again.
    if (known != _keys.end()) {
        refresh(device);
        return;
    }
    const Keys keys = keysOf(device);
    _keys.emplace(&device, keys);
    _byRid[device.getRID()] = &device;
    enter(&device, keys);
    // Has to follow the entry in _keys, because devices the index does not hold are ignored there.
    markDatapointsChanging(device);
}

void LonDeviceIndex::refresh(DriverDevice& device) {
    auto known = _keys.find(&device);
    if (known == _keys.end()) return;
    const Keys keys = keysOf(device);
    if (keys == known->second) return;
    leave(&device, known->second);
    known->second = keys;
    enter(&device, keys);
}

void LonDeviceIndex::markChanging(const DriverDevice& device) {
    if (contains(device)) _changing.insert(const_cast<DriverDevice*>(&device));
}

void LonDeviceIndex::settle() {
    if (_changing.empty()) return;
    // refresh() works from a local set, so a mark made meanwhile cannot disturb the loop. A
    // moved-from set has no guaranteed content, hence the clear().
    const std::unordered_set<DriverDevice*> changing = std::move(_changing);
    _changing.clear();
    for (DriverDevice* device : changing) refresh(*device);
}

// Besides the tables, the pending sets and the running walks hold bare pointers that would be
// followed later, so the device must leave them too. Its URI and RID must still be readable at
// this point.
void LonDeviceIndex::remove(const DriverDevice& device) {
    auto known = _keys.find(&device);
    if (known == _keys.end()) return;
    auto* held = const_cast<DriverDevice*>(&device);
    _changing.erase(held);
    _forwarders.erase(held);
    _forwardersChanging.erase(held);
    for (SourceWalk& walk : _sourceWalks) {
        auto due = walk.due.find(util::UriUtils::getDocumentId(device.getUri()));
        // The pointer is compared as well, so another device waiting under the same document id
        // stays in the walk.
        if (due != walk.due.end() && due->second == held) walk.due.erase(due);
    }
    leave(held, known->second);
    _byRid.erase(device.getRID());
    _keys.erase(known);
}

DriverDevice* LonDeviceIndex::byRid(base::Unique::RID rid) const {
    auto it = _byRid.find(rid);
    return it != _byRid.end() ? it->second : nullptr;
}

template <class Map, class Key>
std::vector<DriverDevice*> LonDeviceIndex::sorted(const Map& map, const Key& key) {
    std::vector<DriverDevice*> out;
    auto it = map.find(key);
    if (it == map.end()) return out;
    out.assign(it->second.begin(), it->second.end());
    sortByRegistry(out);
    return out;
}

DriverDevice* LonDeviceIndex::firstByNeuronId(const NeuronId& id) const {
    if (!id.isValid()) return nullptr;
    auto it = _byNeuronId.find(id);
    if (it == _byNeuronId.end() || it->second.empty()) return nullptr;
    // A single device needs no sorting, which spares the usual case the copy into a vector.
    if (it->second.size() == 1) return *it->second.begin();
    return sorted(_byNeuronId, id).front();
}

std::vector<DriverDevice*> LonDeviceIndex::byNeuronId(const NeuronId& id) const {
    if (!id.isValid()) return {};
    return sorted(_byNeuronId, id);
}

std::vector<DriverDevice*> LonDeviceIndex::bySubnetNode(int32_t subnet, int32_t node) const {
    return sorted(_bySubnetNode, std::make_pair(subnet, node));
}

std::vector<DriverDevice*> LonDeviceIndex::bySubnet(int32_t subnet) const { return sorted(_bySubnet, subnet); }

std::vector<DriverDevice*> LonDeviceIndex::routersOn(const driver::Channel* channel) {
    settle();
    return sorted(_routersByChannel, channel);
}

std::vector<DriverDevice*> LonDeviceIndex::allRouters() {
    settle();
    std::vector<DriverDevice*> out;
    for (const auto& entry : _routersByChannel) out.insert(out.end(), entry.second.begin(), entry.second.end());
    sortByRegistry(out);
    return out;
}

std::vector<DriverDevice*> LonDeviceIndex::localNis() {
    settle();
    std::vector<DriverDevice*> out(_localNis.begin(), _localNis.end());
    sortByRegistry(out);
    return out;
}

bool LonDeviceIndex::usesSubnet(int32_t subnet) const {
    // Finds the first pair at or after (subnet, 1). With the pairs (2,7) and (4,1), asking for 3
    // lands on (4,1), whose subnet differs, so the answer is false.
    auto it = _bySubnetNode.lower_bound({subnet, 1});
    return it != _bySubnetNode.end() && it->first.first == subnet;
}

const std::map<int32_t, int32_t>* LonDeviceIndex::pairSubnetsOn(const driver::Channel* channel) const {
    auto it = _pairSubnetsByChannel.find(channel);
    return it != _pairSubnetsByChannel.end() ? &it->second : nullptr;
}

bool LonDeviceIndex::isCurrent() const {
    for (const auto& entry : _keys) {
        if (!(keysOf(*entry.first) == entry.second)) return false;
        auto* device = const_cast<DriverDevice*>(entry.first);
        // A forwarder missing from _forwarders is no error while it is marked, as the next
        // settleForwarders() will add it.
        if (isForwarder(*device) && _forwarders.count(device) == 0 && _forwardersChanging.count(device) == 0)
            return false;
    }
    return true;
}

bool LonDeviceIndex::isForwarder(const DriverDevice& device) {
    for (const auto& fb : device.getFbs()) {
        if (fb.second == nullptr) continue;
        for (const auto& dp : fb.second->getDps()) {
            const auto* lon = dynamic_cast<const DriverDp*>(dp.second);
            if (lon != nullptr && lon->forwardsValue()) return true;
        }
    }
    return false;
}

void LonDeviceIndex::markDatapointsChanging(const DriverDevice& device) {
    if (!contains(device)) return;
    auto* held = const_cast<DriverDevice*>(&device);
    _forwardersChanging.insert(held);
    for (SourceWalk& walk : _sourceWalks) {
        const std::string& id = util::UriUtils::getDocumentId(device.getUri());
        // Only devices still ahead of the walk join it: at position "20" a change to "30" is
        // visited, one to "15" is not, since a walk over all devices would have passed it.
        if (id > walk.position) walk.due.emplace(id, held);
    }
}

void LonDeviceIndex::settleForwarders() {
    for (DriverDevice* device : _forwardersChanging) {
        if (isForwarder(*device))
            _forwarders.insert(device);
        else
            _forwarders.erase(device);
    }
    _forwardersChanging.clear();
}

std::vector<DriverDevice*> LonDeviceIndex::forwarders() {
    settleForwarders();
    std::vector<DriverDevice*> out(_forwarders.begin(), _forwarders.end());
    sortByRegistry(out);
    return out;
}

void LonDeviceIndex::walkForwarders(const std::function<void(DriverDevice&)>& visit) {
    settleForwarders();
    _sourceWalks.emplace_back();
    // The reference stays valid when a nested walk appends its own entry, because a deque does not
    // move its elements at the ends.
    SourceWalk& walk = _sourceWalks.back();
    for (DriverDevice* device : _forwarders) walk.due.emplace(util::UriUtils::getDocumentId(device->getUri()), device);
    while (!walk.due.empty()) {
        auto next = walk.due.begin();
        DriverDevice* device = next->second;
        walk.position = next->first;
        // Taken out before the visit, which may remove this device or add others to due; the
        // position is copied first because it comes from the erased entry.
        walk.due.erase(next);
        // Devices that joined during the walk were not tested with isForwarder(), so visit must
        // cope with one that forwards nothing.
        visit(*device);
    }
    _sourceWalks.pop_back();
}

}  // namespace tesk::lon_driver
