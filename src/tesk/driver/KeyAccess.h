#pragma once

namespace tesk::base {
class Unique;
}
namespace tesk::schema {
class Channel;
class Device;
class Network;
class WebService;
}  // namespace tesk::schema
namespace tesk::schema::fragment {
class DeviceDp;
class DeviceFb;
}  // namespace tesk::schema::fragment

namespace tesk::driver {

class Channel;
class Device;
class Dp;
class Fb;
class Network;
class WebService;

// What the key maintenance (DriverImpl::handleKeysUpdate, handleKeysDelete) needs to know of
// each of the six object types: its index among them, its configuration and the owner of its
// key table for the owner kinds 4 (the channel of the device), 5 (the device) and 6 (the
// function block). Kind 1, the driver's own document, is the same for every type.
// The function block and datapoint forms are defined with those classes.
class KeyAccess {
public:
    enum TypeIndex : int { KT_Network = 0, KT_Channel, KT_Device, KT_Fb, KT_Dp, KT_WebService, KT_Count };

    KeyAccess() = delete;

    static constexpr TypeIndex typeIndex(const Network*) { return KT_Network; }
    static constexpr TypeIndex typeIndex(const Channel*) { return KT_Channel; }
    static constexpr TypeIndex typeIndex(const Device*) { return KT_Device; }
    static constexpr TypeIndex typeIndex(const Fb*) { return KT_Fb; }
    static constexpr TypeIndex typeIndex(const Dp*) { return KT_Dp; }
    static constexpr TypeIndex typeIndex(const WebService*) { return KT_WebService; }

    // The configuration; null when there is none.
    static const schema::Network* cfgOf(const Network& object);
    static const schema::Channel* cfgOf(const Channel& object);
    static const schema::Device* cfgOf(const Device& object);
    static const schema::fragment::DeviceFb* cfgOf(const Fb& object);
    static const schema::fragment::DeviceDp* cfgOf(const Dp& object);
    static const schema::WebService* cfgOf(const WebService& object);

    // The owner of the object's key table for kinds 4, 5 and 6; null for any other kind or
    // when the object lacks it.
    static base::Unique* ownerOf(Network& object, int kind);
    static base::Unique* ownerOf(Channel& object, int kind);
    static base::Unique* ownerOf(Device& object, int kind);
    static base::Unique* ownerOf(Fb& object, int kind);
    static base::Unique* ownerOf(Dp& object, int kind);
    static base::Unique* ownerOf(WebService& object, int kind);
};

}  // namespace tesk::driver
