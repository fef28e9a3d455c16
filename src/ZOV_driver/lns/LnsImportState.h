#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::driver {
class Channel;
}

namespace tesk::lon_driver {

class DriverDevice;
class LonDriver;

// What one import knows beyond the driver's documents: the devices by handle and Neuron ID, and
// which documents the records of the network now read have found or made. LNS handles are unique
// within one network only, and the driver moves a device to another handle when a device of
// another network (or its own interface) holds it already; the records of this import still
// name the device by its LNS handle, and a valid Neuron ID still finds it in a later import.
// Used on the driver thread only; the driver owns it for the length of one import.
class LnsImportState {
public:
    static const std::string deviceType;  // "/~/type/dev/LON"
    static const std::string niType;      // "/~/type/dev/LON/LNSNetworkInterface"
    static const std::string routerType;  // "/~/type/dev/LON/Router"
    static constexpr int32_t routerHandleBase = 65536;

    // Indexes the driver's LON devices as they are now. running: made for an import, which
    // keeps it until it ends; otherwise for one record.
    LnsImportState(const LonDriver& driver, const std::string& networkName, bool running);

    const std::string& getNetworkName() const { return _networkName; }
    bool isRunning() const { return _running; }
    // The records that follow belong to the next network.
    void beginNetwork();

    // The imported device of the network of the channel document channelId that the record
    // (LNS handle, Neuron ID) names: by handle unless its valid Neuron ID differs, else by valid
    // Neuron ID; never one that another record of this network claimed. Null when none.
    DriverDevice* findDevice(int32_t handle, const NeuronId& neuronId, int32_t channelId) const;
    // The router side on the channel document channelId of the LNS router handle, by the same
    // rules.
    DriverDevice* findRouterSide(int32_t routerHandle, const NeuronId& neuronId, int32_t channelId) const;
    // The router's side on another channel of the network: the one this import met, else a
    // router side of the network carrying handle, then handle + 1 (the handle of the partner
    // found last). handle becomes the new side's.
    DriverDevice* findPartner(int32_t routerHandle, int32_t channelId, int32_t& handle) const;
    // The documents of the networks of the import's name that the subsystem member names.
    std::vector<DriverDevice*> findMembers(int32_t handle, bool router) const;

    // A document that a record of this network found or made (made: indexed from now on).
    void claimDevice(const DriverDevice& device, int32_t lnsHandle, bool made);
    void claimRouterSide(const DriverDevice& device, int32_t routerHandle, bool made);

    // The "network" link of the channel document; empty when there is none.
    std::string networkLinkOf(int32_t channelId) const;
    // An imported channel (no interface of the driver's own behind it) of that network.
    static bool isImportChannelOf(const driver::Channel* channel, const std::string& networkLink);
    // The LNS router handle that a router side's device handle stands for.
    static int64_t routerHandleOf(int32_t deviceHandle);

private:
    using Ids = std::vector<int32_t>;

    void index(const DriverDevice& device);
    // The registered LON devices of those ids, in the order of the driver's table.
    std::vector<DriverDevice*> resolve(const Ids& ids) const;
    const Ids& byHandle(int32_t handle) const;
    const Ids& byNeuronId(const NeuronId& id) const;
    // Handle match first, Neuron ID next, among what accepts.
    template <class Accept>
    DriverDevice* pick(const Ids& handleIds, const NeuronId& neuronId, Accept accept) const;

    const LonDriver& _driver;
    std::string _networkName;
    bool _running;
    std::map<int32_t, Ids> _byHandle;
    std::map<NeuronId, Ids> _byNeuronId;
    std::set<int32_t> _claimed;
    std::map<int32_t, Ids> _devices;  // LNS device handle -> documents
    std::map<int32_t, Ids> _routers;  // LNS router handle -> sides
};

}  // namespace tesk::lon_driver
