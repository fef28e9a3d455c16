// The driver's view of the bindings in its devices and of the routers between its channels:
// the binding report from the tables read from the devices, the selector search, the paths
// from the local network interface, router modes and the subnet tables of the routers.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ZOV_driver/channel/LonJsonTables.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/Network.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Network.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

const char* srcName() { return base::sourceFileName(__FILE__); }
bool debugOn() { return Logger::isEnabled(Logger::DEBUG); }

// Walks the function blocks of the device and calls fn for the datapoints that are DriverDp
// objects. Null blocks are skipped here, and dynamic_cast gives null for a null datapoint or one
// of another class. fn cannot stop the walk, so a caller that searches has to remember its own
// hit.
template <typename Fn>
void forEachDriverDp(const DriverDevice& device, Fn fn) {
    for (const auto& fb : device.getFbs()) {
        if (fb.second == nullptr) continue;
        for (const auto& dp : fb.second->getDps())
            if (auto* lon = dynamic_cast<DriverDp*>(dp.second)) fn(*lon);
    }
}

bool isRouterDevice(const DriverDevice& device) { return LonDeviceIndex::isRouterDevice(device); }

// The first LON device in registry order for which found holds; null when none. It stops there:
// a search that ends early does not pay for every device.
template <typename Fn>
DriverDevice* firstLonDevice(const driver::Driver& driver, Fn found) {
    for (const auto& entry : driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device != nullptr && found(*device)) return device;
    }
    return nullptr;
}

// Channel id for the log lines. -1 stands for a device without a channel, so callers need no null
// check of their own.
long long ridOf(const driver::Channel* channel) {
    return channel != nullptr ? static_cast<long long>(channel->getRID()) : -1LL;
}

// The NV index an entry of an NV configuration table stands for.
int32_t nvIndexOf(int32_t key, const LtNetworkVariableConfiguration& entry) {
    // An alias sits in the table under its own index and points to its primary. An alias under key
    // 70 with primary 12 gives 12, and a plain entry under key 12 gives 12 as well.
    return entry.isAlias() ? entry.getPrimary() : key;
}

}  // namespace

// Returns a fresh list in registry order, so callers can loop over it without holding an iterator
// into the registry. Devices of other classes fail the cast and are left out.
std::vector<DriverDevice*> LonDriver::lonDevices() const {
    std::vector<DriverDevice*> out;
    for (const auto& entry : getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) out.push_back(device);
    return out;
}

// ---- the binding report --------------------------------------------------------------------

std::vector<DriverDevice*> LonDriver::getTargetDevicesOfAddress(const LtAddressConfiguration& entry,
                                                               DriverDevice& source) const {
    // Turns one address table entry into the devices it may reach. The result is only a list of
    // candidates: getBindings still compares selectors before it reports a binding. An address
    // type not listed below gives an empty list, hence no binding.
    std::vector<DriverDevice*> out;
    const int32_t type = entry.getAddressType();
    switch (type) {
    case 1:
        // Subnet 0 or node 0 names no device: a wildcard would bind an output to every input
        // that happens to share its selector.
        if (entry.getSubnet() < 1 || entry.getNode() < 1) break;
        out = _deviceIndex.bySubnetNode(entry.getSubnet(), entry.getNode());
        break;
    case 3:
    case 35:
        // Subnet 0 is allowed here, unlike in the case above, and widens the target to all LON
        // devices. With subnet 4 only the devices the index holds for subnet 4 are returned.
        out = entry.getSubnet() == 0 ? lonDevices() : _deviceIndex.bySubnet(entry.getSubnet());
        break;
    case 128:
    case 129:
        // Group membership is not stored centrally, so the address table read from each device is
        // searched for a group entry with the same group number. The source device is a candidate
        // too if its own table holds one.
        for (DriverDevice* device : lonDevices()) {
            const auto& table = device->getQueriedAddressConfig();
            const bool member = std::any_of(table.entries.begin(), table.entries.end(), [&](const auto& e) {
                const int32_t t = e.second.getAddressType();
                return (t == 128 || t == 129) && e.second.getGroup() == entry.getGroup();
            });
            if (member) out.push_back(device);
        }
        break;
    case 130:
    case 255:
        // These types lead back to the sending device, so its outputs are matched against its own
        // inputs.
        out.push_back(&source);
        break;
    default:
        break;
    }
    return out;
}

// Rebuilds the bindings that leave one device. It notes the targets its datapoints have now,
// confirms or adds those found in the tables read from the devices, then resets the ones left
// over. It therefore changes datapoints as well as filling out, to which it only adds.
void LonDriver::getBindings(DriverDevice& device, BindingList& out) {
    if (debugOn()) Logger::debug("[LonDriver::getBindings]Device: '%s'\n", device.getLabel().c_str());
    std::map<DriverDp*, std::set<DriverDp*>> remembered;
    // This has to happen before the matching loop, because setForward below works on the same
    // datapoints. The sets are copies, so erasing from them or looping over them later does not
    // touch the datapoints' own lists.
    forEachDriverDp(device, [&](DriverDp& dp) { remembered[&dp] = dp.getDriverBindingTargets(); });

    const NvConfigTable& sources = device.getQueriedNvConfig();
    const AddressConfigTable& addresses = device.getQueriedAddressConfig();
    for (const auto& item : sources.getEntries()) {
        const LtNetworkVariableConfiguration& entry = *item.second;
        const int32_t addressIndex = entry.getAddressTableIndex();
        // Only an output entry in use, with an address and a selector in the bound range, can be
        // the source of a binding. The index must lie below the table's count: with a count of 15,
        // indexes 0 to 14 pass and 15 is skipped.
        if (!entry.inUse() || !entry.getOutput() || addressIndex == DriverDeviceBinding::noIndex || addressIndex < 0 ||
            addressIndex >= addresses.count || entry.getSelector() > DriverDp::maxBoundSelector)
            continue;
        const LtAddressConfiguration* address = addresses.get(addressIndex);
        if (address == nullptr) continue;
        std::string key;
        auto* source = dynamic_cast<DriverDp*>(device.getDpByNvIndex(nvIndexOf(item.first, entry), key));
        if (source == nullptr) continue;
        for (DriverDevice* targetDevice : getTargetDevicesOfAddress(*address, device)) {
            if (debugOn()) Logger::debug("Found device %s as possible target\n", targetDevice->getLabel().c_str());
            for (const auto& other : targetDevice->getQueriedNvConfig().getEntries()) {
                const LtNetworkVariableConfiguration& input = *other.second;
                // A binding exists where an input in use on a candidate device carries the same
                // selector as the output. The inputs may be aliases too, so one datapoint can
                // match through more than one entry.
                if (!input.inUse() || input.getOutput() || input.getSelector() != entry.getSelector()) continue;
                std::string targetKey;
                auto* target =
                    dynamic_cast<DriverDp*>(targetDevice->getDpByNvIndex(nvIndexOf(other.first, input), targetKey));
                if (target == nullptr) continue;
                BindingInfo info;
                info.source = source->getReadableName();
                info.target = target->getReadableName();
                // The names above are those of the primary datapoint, so the alias index is kept
                // separately. For an alias under key 70 with primary 12, source names the
                // datapoint of NV 12 and this value is 70; for a plain entry it is -1.
                info.values[BindingInfo::SourceAliasIndex] = entry.isAlias() ? item.first : -1;
                info.values[BindingInfo::DestinationAliasIndex] = input.isAlias() ? other.first : -1;
                info.values[BindingInfo::Selector] = entry.getSelector();
                info.values[BindingInfo::AddressType] = address->getAddressType();
                info.values[BindingInfo::AddressIndex] = addressIndex;
                info.values[BindingInfo::ServiceType] = entry.getServiceType();
                // The group values are filled only for group addresses; otherwise they keep what
                // BindingInfo starts with.
                if (address->getAddressType() == 128 || address->getAddressType() == 129) {
                    info.values[BindingInfo::GroupId] = address->getGroup();
                    info.values[BindingInfo::GroupSize] = address->getSize();
                    info.values[BindingInfo::GroupMember] = address->getMember();
                }
                out.emplace(info.source, info);
                if (debugOn())
                    Logger::debug("[LonDriver::getBindings]Add Binding from: %s to target: '%s'\n",
                                  info.source.c_str(), info.target.c_str());
                // This is called for a binding already known as well as for a new one, so the
                // datapoint gets the current info, such as a changed selector or address index.
                source->setForward(*target, info, true);
                auto known = remembered.find(source);
                // The erase is what confirms a remembered binding, and it must stay in front of
                // debugOn() in the condition: behind it, the target would be erased only with
                // debug logging on and reset further down otherwise. A second match of the same
                // pair erases nothing and does no harm.
                if (known != remembered.end() && known->second.erase(target) != 0 && debugOn())
                    Logger::debug("[LonDriver::getBindings]still existing Binding from Rid: %lld to target: '%s'\n",
                                  static_cast<long long>(source->getRID()), info.target.c_str());
            }
        }
    }
    // What is still remembered was matched by no table entry, so the connection is taken back. If
    // the source device has no usable entries, nothing was confirmed and its remembered targets
    // all end up here.
    for (auto& entry : remembered) {
        if (entry.second.empty()) continue;
        if (debugOn())
            Logger::debug("[LonDriver::getBindings]Go through list for DP: %s'\n", entry.first->getReadableName().c_str());
        for (DriverDp* gone : entry.second) {
            (void)entry.first->setConnection(*gone, false, nullptr);
            if (debugOn())
                Logger::debug("[LonDriver::getBindings]Reset Binding from: %s to target: '%s'\n",
                              entry.first->getReadableName().c_str(), gone->getReadableName().c_str());
        }
    }
    // One commit after both the additions and the resets, rather than one for each datapoint
    // changed.
    device.commit();
}

void LonDriver::getAllBindings(BindingList& out) {
    // getBindings only appends, so the list is emptied once here before the devices add to it.
    out.clear();
    for (DriverDevice* device : lonDevices()) getBindings(*device, out);
}

// Not a pure query: getAllBindings also updates the connections of the datapoints while it
// collects the report.
void LonDriver::getAllBindingsJson(json::Value& out) {
    BindingList bindings;
    getAllBindings(bindings);
    bindingsToJson(bindings, out);
}

void LonDriver::reCalculateAllBindings() {
    if (debugOn()) Logger::debug("[%s %04i][LonDriver::reCalculateAllBindings]\n", srcName(), __LINE__);
    // Without the management service no binding is recalculated, and the counter stays as it is.
    if (!_managementServiceEnabled) return;
    auto update = [this](DriverDevice& device) {
        ++_scaleCounters.bindingUpdates;
        forEachDriverDp(device, [](DriverDp& dp) { dp.updateBinding(); });
    };
    // Normally only the devices the index lists as forwarders are updated. The flag switches to
    // the full walk over the LON devices; both ways use the same update and count one for each
    // device.
    if (!_bindingsWalkEveryDevice) {
        _deviceIndex.walkForwarders(update);
        return;
    }
    for (DriverDevice* device : lonDevices()) update(*device);
}

bool LonDriver::findSelectorInAliasTable(int32_t selector) const {
    if (debugOn())
        Logger::debug("[%s %04i][LonDriver::findSelectorInAliasTable]FindSelectorInAliasTable for selector: %d\n",
                      srcName(), __LINE__, selector);
    // Each device searches its own alias table, and the first one that knows the selector ends the
    // search. Which device it was matters only for the log.
    const DriverDevice* device =
        firstLonDevice(*this, [selector](DriverDevice& d) { return d.FindAliasTableEntry(selector); });
    if (device == nullptr) return false;
    if (debugOn())
        Logger::debug("[%s %04i][LonDriver::findSelectorInAliasTable]Found SelectorInAliasTable for selector: %d in "
                      "device: %s\n",
                      srcName(), __LINE__, selector, device->getLabel().c_str());
    return true;
}

bool LonDriver::findSelectorInNvConfig(int32_t selector) const {
    if (debugOn())
        Logger::debug("[%s %04i][LonDriver::findSelectorInNvConfig]findSelectorInNvConfig for selector: %d\n", srcName(),
                      __LINE__, selector);
    return firstLonDevice(*this, [selector](DriverDevice& device) {
               bool found = false;
               forEachDriverDp(device, [&](DriverDp& dp) {
                   // Since forEachDriverDp cannot be stopped, the test of found comes first: after
                   // a hit the remaining datapoints are visited but no longer asked for direction
                   // and selector.
                   found = found || (dp.getDirection() == 2 && dp.getSelector() == selector);
               });
               return found;
           }) != nullptr;
}

// ---- paths from the local network interface -----------------------------------------------

bool LonDriver::getDevicePath(const driver::Channel* target, const DriverDevice& device, std::vector<int64_t>& path,
                              bool first) {
    // Depth-first search over channels, where target is the channel being searched now, not the
    // goal. Only the outermost call passes first as true: it clears the visited channels, a member
    // shared with the other router walks, and enters the local interface as a hop unless that is
    // the device asked for.
    if (first) {
        _visitedChannels.clear();
        if (_localNI != nullptr && _localNI != &device) {
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[LonDriver::getDevicePath] Add Interface Device: %s for Device: %s\n",
                              _localNI->getLabel().c_str(), device.getLabel().c_str());
            path.push_back(_localNI->getRID());
        }
    }
    if (target == nullptr) return false;
    // The goal is reached on the device's own channel. A device without a channel also counts as
    // found, with no router added. This test comes before the visited check, so the goal channel
    // can be reached through more than one router.
    if (device.getChannel() == nullptr || device.getChannel() == target) return true;
    // Routers may form a ring. A channel seen before ends this branch with false, which keeps the
    // recursion finite.
    if (!_visitedChannels.insert(target).second) return false;
    bool found = false;
    for (DriverDevice* router : _deviceIndex.routersOn(target)) {
        ++_scaleCounters.reachabilityVisits;
        // The search crosses routers only from the near half to the far half, so it depends on the
        // sides set by validateRouterSide. A router whose near side is not set is not followed.
        if (router->getChannel() != target || !isRouterDevice(*router) ||
            router->getRouterSide() != DriverDeviceProperties::RS_Near)
            continue;
        DriverDevice* far = getRouterPartner(*router);
        if (far == nullptr) continue;
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[LonDriver::getDevicePath] Found router NEAR %s for Device: %s\n", router->getLabel().c_str(),
                          device.getLabel().c_str());
        // The halves are added only after the far channel proved to lead to the device, so dead
        // ends leave nothing in path. Adding on the way back puts the deepest router first: for
        // interface, router 1, router 2, device, the path is interface, near 2, far 2, near 1, far
        // 1.
        if (!getDevicePath(far->getChannel(), device, path, false)) continue;
        // If the device asked for is itself a router half, it is not listed as a hop to itself;
        // its partner still is.
        if (router != &device) {
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[LonDriver::getDevicePath] Add Near Router: %s for Device: %s\n",
                              router->getLabel().c_str(), device.getLabel().c_str());
            path.push_back(router->getRID());
        }
        if (far != &device) {
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[LonDriver::getDevicePath] Add Far Router: %s for Device: %s\n", far->getLabel().c_str(),
                              device.getLabel().c_str());
            path.push_back(far->getRID());
        }
        // The loop goes on after a hit. Two routers that both lead straight to the device's
        // channel therefore put all four halves into path.
        found = true;
    }
    return found;
}

// Tells whether the way to the device is up, not whether the device itself is online. Without a
// local interface the answer is false.
bool LonDriver::isDeviceReachable(const DriverDevice& device) {
    ++_scaleCounters.reachabilityTests;
    if (_localNI == nullptr) return false;
    std::vector<int64_t> path;
    // If no path is found, or it is empty as for the local interface itself, there is no hop to
    // blame and the device counts as reachable.
    if (!getDevicePath(_localNI->getChannel(), device, path, true) || path.empty()) return true;
    for (int64_t rid : path) {
        ++_scaleCounters.reachabilityVisits;
        const DriverDevice* hop = _deviceIndex.byRid(rid);
        // Each hop has to be online, so one router half that is offline cuts off the devices
        // behind it. A hop the index no longer knows counts as offline. The order of the path does
        // not matter for this test.
        if (hop == nullptr || !hop->getOnline()) return false;
    }
    return true;
}

std::vector<DriverDevice*> LonDriver::allRouters() { return _deviceIndex.allRouters(); }

// ---- router modes and tables ---------------------------------------------------------------

void LonDriver::setAllRouterModes(int32_t mode, bool forced) {
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Change all Router modes to %s\n", DriverUtil::routerModeToString(mode).c_str());
    for (DriverDevice* router : allRouters()) {
        if (!isRouterDevice(*router)) continue;
        // A learning router keeps its mode and tables unless the caller forces the change.
        if (!forced && router->getRouterMode() == DriverDeviceProperties::RM_Learning) continue;
        router->resetRouterTables();
        router->setRouterMode(mode);
        router->setRouterType();
    }
}

void LonDriver::checkFetchBindingsPending() {
    // True as soon as one device that is not local has no fetchBindings command in request,
    // pending or error state; a device that lacks the command counts as well. It is false when
    // each such device has an active one, or when there are no such devices.
    const bool pending = firstLonDevice(*this, [](DriverDevice& device) {
        if (device.isLocal()) return false;
        const driver::Command* command = device.getCommandTable().getCommand("fetchBindings");
        bool active = false;
        if (command != nullptr) {
            driver::CmdWrapper wrapper(const_cast<driver::Command*>(command));
            active = wrapper.isRequest() || wrapper.isPending() || wrapper.isError();
        }
        return !active;
    }) != nullptr;
    // Routers of a network another tool manages keep the modes it gave them.
    if (!isDriverInitialized() || pending == _fetchBindingsIdle || !_managementServiceEnabled) {
        _fetchBindingsIdle = pending;
        return;
    }
    // Forced, so learning routers are switched and reset too. The two modes follow the state: 0
    // while some device has no active fetchBindings, 3 otherwise.
    setAllRouterModes(pending ? 0 : 3, true);
    _routerTablesTimer.start(this, _routerTablesDelayMs, false, -1);
    for (DriverDevice* device : allRouters())
        if (device->isLocal() && isRouterDevice(*device)) device->startDelayed(1000);
    _fetchBindingsIdle = pending;
}

void LonDriver::checkRouterTables() {
    if (!_managementServiceEnabled) return;
    // The order matters: a mode change resets the router tables, so it comes before the subnets
    // are collected, and the tables are updated from the local interface outwards only after that.
    checkFetchBindingsPending();
    // Starting from the far halves is enough, because collectRouterSubnets also sets the partner
    // of the half it is given.
    for (DriverDevice* half : allRouters())
        if (isRouterDevice(*half) && half->getRouterSide() == DriverDeviceProperties::RS_Far)
            collectRouterSubnets(*half, true);
    if (_localNI != nullptr) updateRouterTableSubnets(*_localNI, true);
}

// Collects the subnets that lie behind one router half: those on its channel and, through the
// other routers there, on the channels beyond. The inner calls pass first as false and only add to
// the shared set; the outermost call stores the result.
void LonDriver::collectRouterSubnets(DriverDevice& half, bool first) {
    const driver::Channel* channel = half.getChannel();
    if (debugOn()) {
        Logger::debug("[LonDriver::collectRouterSubnets] Device: %s, Initcall: %s\n", half.getLabel().c_str(),
                      first ? "true" : "false");
        Logger::debug("[LonDriver::collectRouterSubnets] Device: %s, channelRID: %lld\n", half.getLabel().c_str(),
                      ridOf(channel));
    }
    // Both members are shared between calls, so leftovers of the previous half would otherwise mix
    // into this one.
    if (first) {
        _collectedSubnets.reset();
        _visitedChannels.clear();
    }
    if (_visitedChannels.insert(channel).second) {
        if (debugOn())
            Logger::debug("[LonDriver::collectRouterSubnets] Go through channel %lld from Device: %s\n", ridOf(channel),
                          half.getLabel().c_str());
        for (DriverDevice* device : lonDevices()) {
            if (device->getChannel() != channel) continue;
            const int32_t subnet = device->getSubnet();
            // The set has one bit for each of 0 to 255. std::bitset::set throws for a position
            // outside, so a device with no valid subnet, such as -1, is left out.
            if (subnet >= 0 && subnet <= 255) {
                _collectedSubnets.set(static_cast<size_t>(subnet));
                if (debugOn())
                    Logger::debug("[LonDriver::collectRouterSubnets] Add subnet: %d to subnetCollection from Channel: "
                                  "%lld\n",
                                  subnet, ridOf(channel));
            }
        }
        for (DriverDevice* router : _deviceIndex.routersOn(channel)) {
            // The half the walk came in by is skipped, since crossing it would lead back to the
            // side whose subnets do not belong here.
            if (router == &half || router->getChannel() != channel || !isRouterDevice(*router)) continue;
            DriverDevice* partner = getRouterPartner(*router);
            if (partner == nullptr) continue;
            if (debugOn())
                Logger::debug("[LonDriver::collectRouterSubnets] Collect subnets from Router FAR for Device: %s\n",
                              partner->getLabel().c_str());
            collectRouterSubnets(*partner, false);
        }
    } else if (debugOn()) {
        Logger::debug("[LonDriver::collectRouterSubnets] Don't use channel %lld another time from Device: %s\n",
                      ridOf(channel), half.getLabel().c_str());
    }
    if (!first) return;
    // Commands are requested again only when the set differs, so a repeated check on an unchanged
    // network causes no new requests.
    if (half.getForwardedSubnets() != _collectedSubnets) {
        half.getForwardedSubnets() = _collectedSubnets;
        half.reRequestCommands();
    }
    DriverDevice* partner = getRouterPartner(half);
    if (partner == nullptr) return;
    // The near half gets the opposite of the far half. If subnets 2, 3 and 5 lie behind the
    // router, the far half holds these three bits and its partner the other 253, including 0.
    const std::bitset<256> complement = ~_collectedSubnets;
    if (partner->getForwardedSubnets() != complement) {
        partner->getForwardedSubnets() = complement;
        partner->reRequestCommands();
    }
}

// Walks outwards from the given device and has both halves of each router found update their own
// table, the nearer one first. Each channel is entered once, so a ring of routers ends the walk.
void LonDriver::updateRouterTableSubnets(DriverDevice& device, bool first) {
    if (first) _visitedChannels.clear();
    const driver::Channel* channel = device.getChannel();
    if (debugOn()) {
        Logger::debug("[LonDriver::updateRouterTableSubnets] Device: %s\n", device.getLabel().c_str());
        Logger::debug("[LonDriver::updateRouterTableSubnets] Device: %s, channel: %lld\n", device.getLabel().c_str(),
                      ridOf(channel));
    }
    if (!_visitedChannels.insert(channel).second) {
        if (debugOn())
            Logger::debug("[LonDriver::updateRouterTableSubnets] Don't use channel %lld another time from Device: %s\n",
                          ridOf(channel), device.getLabel().c_str());
        return;
    }
    for (DriverDevice* router : _deviceIndex.routersOn(channel)) {
        // On an inner call device is the half just crossed; skipping it keeps the walk from
        // turning back at once.
        if (router == &device || router->getChannel() != channel || !isRouterDevice(*router)) continue;
        router->updateRouterTableSubnets();
        DriverDevice* partner = getRouterPartner(*router);
        if (partner == nullptr) continue;
        partner->updateRouterTableSubnets();
        updateRouterTableSubnets(*partner, false);
    }
}

// Near and far are relative to the device the walk starts from: the half on the channel reached
// first is near, its partner far. getDevicePath and checkRouterTables rely on these sides, so they
// have to be set again when the start point or the routers change.
void LonDriver::validateRouterSide(DriverDevice& device, bool first) {
    if (first) _visitedChannels.clear();
    const driver::Channel* channel = device.getChannel();
    if (debugOn()) {
        Logger::debug("[LonDriver::validateRouterSide] Device: %s\n", device.getLabel().c_str());
        Logger::debug("[LonDriver::validateRouterSide] Device: %s, channel: %lld\n", device.getLabel().c_str(),
                      ridOf(channel));
    }
    if (!_visitedChannels.insert(channel).second) {
        if (debugOn())
            Logger::debug("[LonDriver::validateRouterSide] Don't use channel %lld another time from Device: %s\n",
                          ridOf(channel), device.getLabel().c_str());
        return;
    }
    if (debugOn())
        Logger::debug("[LonDriver::validateRouterSide] Go through channel %lld from Device: %s\n", ridOf(channel),
                      device.getLabel().c_str());
    for (DriverDevice* router : _deviceIndex.routersOn(channel)) {
        if (router == &device || router->getChannel() != channel || !isRouterDevice(*router)) continue;
        if (debugOn())
            Logger::debug("[LonDriver::validateRouterSide] Set Router NEAR for Device: %s\n", router->getLabel().c_str());
        router->setRouterSide(DriverDeviceProperties::RS_Near);
        DriverDevice* partner = getRouterPartner(*router);
        if (partner == nullptr) continue;
        if (debugOn())
            Logger::debug("[LonDriver::validateRouterSide] Set Router FAR for Device: %s\n", partner->getLabel().c_str());
        // Set before going on through the partner. With two routers between the same channels, the
        // inner walk marks the second one the wrong way round from the other channel, and the
        // outer loop then sets it again, so its half on the starting channel ends as near.
        partner->setRouterSide(DriverDeviceProperties::RS_Far);
        validateRouterSide(*partner, false);
    }
}

// ---- what the datapoints ask -------------------------------------------------------------------

bool LonDriver::keepsLegacyNames() const {
    // The first network with a configuration decides; later ones are not looked at. A missing meta
    // or keepLegacyNames, or a value that is not a boolean, gives false, as does having no
    // configured network. The configuration is converted to JSON on each call.
    for (const auto& entry : getNetworks()) {
        if (entry.second == nullptr || entry.second->getCfg() == nullptr) continue;
        json::Value doc;
        entry.second->getCfg()->toJson(doc);
        const json::Value* meta = doc.findProperty("meta");
        const json::Value* keep = meta != nullptr ? meta->findProperty("keepLegacyNames") : nullptr;
        return keep != nullptr && keep->isBoolean() && keep->asBool();
    }
    return false;
}

}  // namespace tesk::lon_driver
