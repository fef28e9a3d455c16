#pragma once
#include <cstdint>
#include <string>

// The plain records through which the LNS database manager hands what it reads to the driver,
// and the callback type that carries them. The manager fills one record per object, passes it
// to the callback the driver installed and drops it when the callback returns: a callback
// copies what it keeps. Texts are the database's texts as the manager read them (any bytes).
namespace tesk::lon_driver {

// One network of the database. Domain and handle are filled only for the network imported.
class NetworkParameter {
public:
    virtual ~NetworkParameter() = default;

    std::string _name;
    std::string _domainId;  // hex text of the domain of the network's first system
    int32_t _handle = -1;
};

// One channel of the imported network.
class ChannelParameter {
public:
    virtual ~ChannelParameter() = default;

    std::string _name;
    int32_t _networkId = -1;  // what the network callback returned
    int32_t _transceiverId = -1;
    int32_t _handle = -1;
};

// One device of a channel.
class DeviceParameter {
public:
    virtual ~DeviceParameter() = default;

    std::string _name;
    int32_t _channelId = -1;  // what the channel callback returned
    int32_t _handle = -1;
    int32_t _subnet = 0;
    int32_t _nodeId = 0;
    std::string _domainId;
    std::string _location;
    std::string _authenticationKey;
    std::string _description;
    std::string _neuronId;
    std::string _programId;
    std::string _template;
    std::string _eid;
    // "LNSNetworkInterface" for one of the network's own interfaces, else empty.
    std::string _type;
};

// One router as seen from one of its channels; a router between two channels of the network
// comes once from each. The near fields belong to the side on the channel of _channelId.
class RouterParameter {
public:
    virtual ~RouterParameter() = default;

    std::string _name;
    int32_t _channelId = -1;
    int32_t _handle = -1;
    int32_t _subnet = 0;
    int32_t _nodeId = 0;
    std::string _domainId;
    std::string _location;
    std::string _authenticationKey;
    std::string _description;
    std::string _neuronId;
    std::string _programId;
    std::string _farNeuronId;
    std::string _farProgramId;
    // 0..3 (configured, learning, bridge, repeater); -1: the router has none.
    int32_t _routerMode = -1;
};

// One member (device or router) of one subsystem.
class UpdateSubsystemParameter {
public:
    virtual ~UpdateSubsystemParameter() = default;

    int32_t _handle = -1;  // a device handle, or a router handle when _isRouter
    // "sys/opt/subsystem/" + the subsystem names from the top one down, joined by "/".
    std::string _path;
    int32_t _subsystemIndex = -1;  // 1-based position in the parent's collection
    bool _isRouter = false;
};

// The driver's entry for one record kind: the owner given to the manager, and the record
// (valid only during the call). The result matters for networks and channels only: the id of
// the driver's document, which the manager passes on in the records that follow.
using LnsOwnerCallback = int32_t (*)(void* owner, const void* record);

}  // namespace tesk::lon_driver
