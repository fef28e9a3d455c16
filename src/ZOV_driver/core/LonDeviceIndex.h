#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/base/Unique.h"

namespace tesk::driver {
class Channel;
}

namespace tesk::lon_driver {

class DriverDevice;

// The LON devices of the driver's registry by object id, Neuron ID, subnet/node, subnet, and
// the routers of each channel: a site has thousands of devices, and these are asked for per
// event. A device is held from its registration to its destruction; its keys are read again
// whenever its address cache, its channel or its configuration changes (router kind: before
// the next router question after the change, and at its commit).
// Answers that can hold several devices come in registry order (document id text). Driver
// thread only; the index does not own the devices.
class LonDeviceIndex {
public:
    // Enters a registered device under the keys it has now (again: reads them again).
    void add(DriverDevice& device);
    // Reads the device's keys again; nothing for a device the index does not hold.
    void refresh(DriverDevice& device);
    void remove(const DriverDevice& device);
    // The device's configuration is being changed: whether it is a router is read again
    // before the routers are next asked for (its commit reads every key again).
    void markChanging(const DriverDevice& device);
    [[nodiscard]] bool contains(const DriverDevice& device) const { return _keys.count(&device) != 0; }
    [[nodiscard]] std::size_t size() const { return _keys.size(); }

    // Null when no registered LON device has that object id.
    [[nodiscard]] DriverDevice* byRid(base::Unique::RID rid) const;
    // The first device (registry order) of a valid Neuron ID; null when none.
    [[nodiscard]] DriverDevice* firstByNeuronId(const NeuronId& id) const;
    [[nodiscard]] std::vector<DriverDevice*> byNeuronId(const NeuronId& id) const;
    [[nodiscard]] std::vector<DriverDevice*> bySubnetNode(int32_t subnet, int32_t node) const;
    [[nodiscard]] std::vector<DriverDevice*> bySubnet(int32_t subnet) const;
    // Devices that are routers (by program id or router type) bound to the channel.
    [[nodiscard]] std::vector<DriverDevice*> routersOn(const driver::Channel* channel);
    // Every such router.
    [[nodiscard]] std::vector<DriverDevice*> allRouters();
    // The local network interface devices (by their NI link and type).
    [[nodiscard]] std::vector<DriverDevice*> localNis();
    // A device has the pair (both at least 1); some device has a pair; one in the subnet.
    [[nodiscard]] bool hasSubnetNode(int32_t subnet, int32_t node) const {
        return _bySubnetNode.count({subnet, node}) != 0;
    }
    [[nodiscard]] bool hasAnySubnetNode() const { return !_bySubnetNode.empty(); }
    [[nodiscard]] bool usesSubnet(int32_t subnet) const;
    // The subnets of the pairs of the devices bound to the channel, ascending, each with its
    // count of devices; null when none.
    [[nodiscard]] const std::map<int32_t, int32_t>* pairSubnetsOn(const driver::Channel* channel) const;

    // ---- forwarding devices ----
    // Devices with a datapoint whose forwards hold an entry for the value: the only ones with
    // binding targets, and the only ones whose bindings a recomputation changes.
    // Something about the device's datapoints may change (their forwards, the datapoints
    // themselves): whether it forwards is read again before it is next asked. A device that may
    // change during a walk and lies after the walk's position joins it.
    void markDatapointsChanging(const DriverDevice& device);
    // Visits them in registry order; a walk over every device in registry order would find the
    // same ones, also where a visit changes other devices.
    void walkForwarders(const std::function<void(DriverDevice&)>& visit);
    // Them in registry order.
    [[nodiscard]] std::vector<DriverDevice*> forwarders();
    // Devices now counted as forwarding (for tests).
    [[nodiscard]] std::size_t forwarderCount() const { return _forwarders.size(); }

    // A router by program id or by one of the router types.
    static bool isRouterDevice(const DriverDevice& device);
    // Devices in registry order.
    static void sortByRegistry(std::vector<DriverDevice*>& devices);
    // False when a held device's keys differ from what it has now (for tests).
    [[nodiscard]] bool isCurrent() const;

private:
    struct Keys {
        NeuronId neuronId;
        int32_t subnet = 0;
        int32_t node = 0;
        const driver::Channel* channel = nullptr;
        bool router = false;
        bool localNi = false;
        bool operator==(const Keys& other) const;
    };
    using Bucket = std::unordered_set<DriverDevice*>;

    static Keys keysOf(const DriverDevice& device);
    // Reads the keys of the devices marked changing again.
    void settle();
    void settleForwarders();
    static bool isForwarder(const DriverDevice& device);
    void enter(DriverDevice* device, const Keys& keys);
    void leave(DriverDevice* device, const Keys& keys);
    template <class Map, class Key>
    static std::vector<DriverDevice*> sorted(const Map& map, const Key& key);

    std::unordered_map<const DriverDevice*, Keys> _keys;
    std::unordered_map<base::Unique::RID, DriverDevice*> _byRid;
    std::map<NeuronId, Bucket> _byNeuronId;
    std::map<std::pair<int32_t, int32_t>, Bucket> _bySubnetNode;
    std::unordered_map<int32_t, Bucket> _bySubnet;
    std::unordered_map<const driver::Channel*, Bucket> _routersByChannel;
    Bucket _localNis;
    std::unordered_map<const driver::Channel*, std::map<int32_t, int32_t>> _pairSubnetsByChannel;
    std::unordered_set<DriverDevice*> _changing;
    std::unordered_set<DriverDevice*> _forwarders;
    std::unordered_set<DriverDevice*> _forwardersChanging;
    // The devices each running walk has still to visit by registry id, and its position; a
    // nested walk has its own (a deque keeps each in place).
    struct SourceWalk {
        std::map<std::string, DriverDevice*> due;
        std::string position;
    };
    std::deque<SourceWalk> _sourceWalks;
};

}  // namespace tesk::lon_driver
