#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/json/Value.h"

namespace tesk::schema {
class Device;
}
namespace tesk::schema::fragment::deviceaddress {
class Object;
}

namespace tesk::lon_driver {

class DriverDevice;

// The LON address of a device, kept in its meta "address" object: domain entries by index
// ("domain" -> "0" -> "domainId", "domainLength", "subnet", "nodeId"), and a cache of the
// Neuron ID, subnet and node of entry 0. Every setter reloads the cache and recomputes the
// device's on-net flag. Driver thread only; the device owns this part.
class DriverDeviceAddress {
public:
    explicit DriverDeviceAddress(DriverDevice* owner);
    DriverDeviceAddress(const DriverDeviceAddress&) = delete;
    DriverDeviceAddress& operator=(const DriverDeviceAddress&) = delete;
    ~DriverDeviceAddress();

    // Makes sure the meta has a LON address object with a "domain" object and entry "0";
    // nothing without configuration. A meta "address" of another kind is replaced.
    void ensureDomainArray();
    // Adds the entry of that index, empty, when it is missing. domain must be an object.
    static void ensureDomainEntry(json::Value& domain, int index);

    // The entry of that index in "domain"; null when there is none.
    const json::Value* getDomainEntry(int index) const;
    static const json::Value* getDomainEntry(const schema::Device* cfg, int index);
    json::Value* getDomainEntryChangeable(int index);

    // The entry's "domainId"; empty when the entry, the key or a text value is missing.
    [[nodiscard]] DomainId getDomain(int index) const;
    // The same of any device configuration (null: empty).
    [[nodiscard]] static DomainId getDomain(const schema::Device* cfg, int index);
    // ensureDomainArray, then the entry's "domainId" and "domainLength"; nothing when the
    // entry does not exist.
    void setDomain(const DomainId& domain, int index);
    // ensureDomainArray, then the entry's "subnet" / "nodeId" as an integer; the cache is
    // not touched.
    void setSubnet(int32_t subnet, int index);
    void setNodeId(int32_t node, int index);
    // Entry 0, then the cache, the on-net flag and (subnet only) the driver's router check.
    void setSubnet(int32_t subnet);
    void setNodeId(int32_t node);

    // Reloads Neuron ID, subnet and node from the configuration.
    void loadFromCfg();

    // Why the domain entries of cfg hold what the LonTalk address fields cannot; "" when they
    // can. Every entry is checked: a subnet other than an integer 0..255, a node other than an
    // integer 0..127, a "domainId" that is no text of hex digits for 0, 1, 3 or 6 bytes, a
    // "domainLength" other than the integer count of those bytes, an entry or a "domain" that
    // is not an object. Absent members are taken (as 0 and the empty domain).
    [[nodiscard]] static std::string addressFault(const schema::Device* cfg);
    // Each refused entry: an error line naming the device and the value, and the entry of
    // previous takes its place (entry 0 the empty entry, any other none, when previous has
    // none that is usable).
    void keepUsableAddress(const schema::Device* previous, const char* function);

    const NeuronId& getNeuronId() const { return _neuronId; }
    int32_t getSubnet() const { return _subnet; }
    int32_t getNodeId() const { return _node; }
    // A valid Neuron ID, or subnet and node both 1 or more.
    bool hasAddress() const { return _neuronId.isValid() || hasSubnetNode(); }
    bool hasSubnetNode() const { return _node >= 1 && _subnet >= 1; }

protected:
    // The meta's LON address object; null without configuration or when the meta "address"
    // is of another kind. The changeable form marks the document changed.
    static const schema::fragment::deviceaddress::Object* getAddressObj(const schema::Device* cfg);
    // The address object's "domain" member of cfg, of whatever kind; null when absent.
    static const json::Value* getDomainObj(const schema::Device* cfg);
    const schema::fragment::deviceaddress::Object* getAddressObj() const;
    schema::fragment::deviceaddress::Object* getAddressObjChangeable();

private:
    DriverDevice* _owner;
    NeuronId _neuronId;
    int32_t _subnet = 0;
    int32_t _node = 0;
};

}  // namespace tesk::lon_driver
