#pragma once
#include <string>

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

// A plug-in's index of its driver objects by keys of its own (a bus address, for example).
// For each of six object types it keeps, per owner, one table of key values per key index;
// the framework keeps it current as objects are created, updated, re-keyed and deleted
// (DriverImpl::handleKeysUpdate and handleKeysDelete). The driver hands it out through
// Driver::getKeyDB and keeps it; the database never owns the objects it indexes. Driver
// thread only.
//
// Every operation exists once per object type, declared in the order network, channel,
// device, function block, datapoint, web service. The owner is the object whose key table
// holds the object (see getOwnerKind).
class AbstractKeyDB {
public:
    // getOwnerKind: which object owns the key table of an object.
    enum OwnerKind : int {
        OK_None = 0,
        OK_Driver = 1,
        OK_Channel = 4,  // the channel of the object's device
        OK_Device = 5,   // the object's device
        OK_Fb = 6        // the datapoint's function block
    };

    virtual ~AbstractKeyDB();

    // The number of key indexes of the type (0 or less: no keys).
    virtual int getKeyCount(const schema::Network& cfg) const = 0;
    virtual int getKeyCount(const schema::Channel& cfg) const = 0;
    virtual int getKeyCount(const schema::Device& cfg) const = 0;
    virtual int getKeyCount(const schema::fragment::DeviceFb& cfg) const = 0;
    virtual int getKeyCount(const schema::fragment::DeviceDp& cfg) const = 0;
    virtual int getKeyCount(const schema::WebService& cfg) const = 0;

    // The configuration holds a value for that key index.
    virtual bool hasKey(int keyIndex, const schema::Network& cfg) const = 0;
    virtual bool hasKey(int keyIndex, const schema::Channel& cfg) const = 0;
    virtual bool hasKey(int keyIndex, const schema::Device& cfg) const = 0;
    virtual bool hasKey(int keyIndex, const schema::fragment::DeviceFb& cfg) const = 0;
    virtual bool hasKey(int keyIndex, const schema::fragment::DeviceDp& cfg) const = 0;
    virtual bool hasKey(int keyIndex, const schema::WebService& cfg) const = 0;

    // An OwnerKind; 0: the object has no key table.
    virtual int getOwnerKind(const schema::Network& cfg) const = 0;
    virtual int getOwnerKind(const schema::Channel& cfg) const = 0;
    virtual int getOwnerKind(const schema::Device& cfg) const = 0;
    virtual int getOwnerKind(const schema::fragment::DeviceFb& cfg) const = 0;
    virtual int getOwnerKind(const schema::fragment::DeviceDp& cfg) const = 0;
    virtual int getOwnerKind(const schema::WebService& cfg) const = 0;

    // As find; used when existing blocks and datapoints pass their properties to a template.
    virtual Network* findByObject(const base::Unique& owner, int keyIndex, const schema::Network& cfg) const = 0;
    virtual Channel* findByObject(const base::Unique& owner, int keyIndex, const schema::Channel& cfg) const = 0;
    virtual Device* findByObject(const base::Unique& owner, int keyIndex, const schema::Device& cfg) const = 0;
    virtual Fb* findByObject(const base::Unique& owner, int keyIndex, const schema::fragment::DeviceFb& cfg) const = 0;
    virtual Dp* findByObject(const base::Unique& owner, int keyIndex, const schema::fragment::DeviceDp& cfg) const = 0;
    virtual WebService* findByObject(const base::Unique& owner, int keyIndex,
                                     const schema::WebService& cfg) const = 0;

    // The object that holds the configuration's value of that key index in the owner's
    // table; null when none.
    virtual Network* find(const base::Unique& owner, int keyIndex, const schema::Network& cfg) const = 0;
    virtual Channel* find(const base::Unique& owner, int keyIndex, const schema::Channel& cfg) const = 0;
    virtual Device* find(const base::Unique& owner, int keyIndex, const schema::Device& cfg) const = 0;
    virtual Fb* find(const base::Unique& owner, int keyIndex, const schema::fragment::DeviceFb& cfg) const = 0;
    virtual Dp* find(const base::Unique& owner, int keyIndex, const schema::fragment::DeviceDp& cfg) const = 0;
    virtual WebService* find(const base::Unique& owner, int keyIndex, const schema::WebService& cfg) const = 0;

    // The key value passes from the old holder to the new one; the old holder's
    // configuration loses it.
    virtual void takeOverKey(const base::Unique& owner, int keyIndex, Network& newHolder, Network& oldHolder) = 0;
    virtual void takeOverKey(const base::Unique& owner, int keyIndex, Channel& newHolder, Channel& oldHolder) = 0;
    virtual void takeOverKey(const base::Unique& owner, int keyIndex, Device& newHolder, Device& oldHolder) = 0;
    virtual void takeOverKey(const base::Unique& owner, int keyIndex, Fb& newHolder, Fb& oldHolder) = 0;
    virtual void takeOverKey(const base::Unique& owner, int keyIndex, Dp& newHolder, Dp& oldHolder) = 0;
    virtual void takeOverKey(const base::Unique& owner, int keyIndex, WebService& newHolder,
                             WebService& oldHolder) = 0;

    // Enters the object under all its key values.
    virtual void insert(const base::Unique& owner, Network& object) = 0;
    virtual void insert(const base::Unique& owner, Channel& object) = 0;
    virtual void insert(const base::Unique& owner, Device& object) = 0;
    virtual void insert(const base::Unique& owner, Fb& object) = 0;
    virtual void insert(const base::Unique& owner, Dp& object) = 0;
    virtual void insert(const base::Unique& owner, WebService& object) = 0;

    // Removal from the plug-in's second index; the framework does not call it.
    virtual void removeByObject(const base::Unique& owner, Network& object) = 0;
    virtual void removeByObject(const base::Unique& owner, Channel& object) = 0;
    virtual void removeByObject(const base::Unique& owner, Device& object) = 0;
    virtual void removeByObject(const base::Unique& owner, Fb& object) = 0;
    virtual void removeByObject(const base::Unique& owner, Dp& object) = 0;
    virtual void removeByObject(const base::Unique& owner, WebService& object) = 0;

    // Removes every entry of the object from the owner's tables.
    virtual void remove(const base::Unique& owner, Network& object) = 0;
    virtual void remove(const base::Unique& owner, Channel& object) = 0;
    virtual void remove(const base::Unique& owner, Device& object) = 0;
    virtual void remove(const base::Unique& owner, Fb& object) = 0;
    virtual void remove(const base::Unique& owner, Dp& object) = 0;
    virtual void remove(const base::Unique& owner, WebService& object) = 0;

    // "KeyDB:\n", then per type (network, web service, channel, device, function block,
    // datapoint) a line with twice indent blanks, two blanks, the label and the key count of
    // a default configuration.
    [[nodiscard]] virtual std::string toString(unsigned int indent) const;
};

}  // namespace tesk::driver
