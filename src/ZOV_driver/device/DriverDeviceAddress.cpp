#include "ZOV_driver/device/DriverDeviceAddress.h"

#include <string>

#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

namespace {

const std::string key_domain = "domain";
const std::string key_domainId = "domainId";
const std::string key_domainLength = "domainLength";
const std::string key_subnet = "subnet";
const std::string key_nodeId = "nodeId";

std::string indexKey(int index) { return util::StringUtils::toString(index); }

}  // namespace

DriverDeviceAddress::DriverDeviceAddress(DriverDevice* owner) : _owner(owner) {}

DriverDeviceAddress::~DriverDeviceAddress() = default;

const schema::fragment::deviceaddress::Object* DriverDeviceAddress::getAddressObj() const {
    return getAddressObj(_owner->getCfg());
}

const schema::fragment::deviceaddress::Object* DriverDeviceAddress::getAddressObj(const schema::Device* cfg) {
    if (cfg == nullptr) return nullptr;
    const auto& meta = static_cast<const schema::Device::Meta&>(cfg->getMeta());
    return dynamic_cast<const schema::fragment::deviceaddress::Object*>(meta.getAddress());
}

schema::fragment::deviceaddress::Object* DriverDeviceAddress::getAddressObjChangeable() {
    if (_owner->getCfg() == nullptr) return nullptr;
    schema::Device* cfg = _owner->getCfgChangeable();
    if (cfg == nullptr) return nullptr;
    auto& meta = static_cast<schema::Device::Meta&>(cfg->getMeta());
    return dynamic_cast<schema::fragment::deviceaddress::Object*>(meta.getAddress());
}

void DriverDeviceAddress::ensureDomainEntry(json::Value& domain, int index) {
    std::string key = indexKey(index);
    if (domain.hasProperty(key)) return;
    json::Value& entry = domain[key];
    entry = json::Value(json::JT_Object);
    entry[key_domainId] = json::Value(std::string());
    entry[key_domainLength] = json::Value(0u);
    entry[key_subnet] = json::Value(0);
    entry[key_nodeId] = json::Value(0);
}

void DriverDeviceAddress::ensureDomainArray() {
    if (_owner->getCfg() == nullptr) return;
    schema::Device* cfg = _owner->getCfgChangeable();
    if (cfg == nullptr) return;
    auto& meta = static_cast<schema::Device::Meta&>(cfg->getMeta());
    auto* address = dynamic_cast<schema::fragment::deviceaddress::Object*>(meta.getAddress());
    if (address == nullptr) {
        address = new schema::fragment::deviceaddress::Object();
        meta.setAddress(address);
    }
    auto& map = address->getValue();
    if (map.find(key_domain) == map.end()) map[key_domain] = json::Value(json::JT_Object);
    json::Value& domain = map[key_domain];
    // A "domain" of another kind cannot hold entries; it becomes an object.
    if (!domain.isObject()) domain = json::Value(json::JT_Object);
    ensureDomainEntry(domain, 0);
}

const json::Value* DriverDeviceAddress::getDomainEntry(int index) const { return getDomainEntry(_owner->getCfg(), index); }

const json::Value* DriverDeviceAddress::getDomainEntry(const schema::Device* cfg, int index) {
    const auto* address = getAddressObj(cfg);
    if (address == nullptr) return nullptr;
    auto it = address->getValue().find(key_domain);
    if (it == address->getValue().end()) return nullptr;
    const json::Value* entry = it->second.findProperty(indexKey(index));
    return entry != nullptr && entry->isObject() ? entry : nullptr;
}

json::Value* DriverDeviceAddress::getDomainEntryChangeable(int index) {
    if (getDomainEntry(index) == nullptr) return nullptr;
    auto* address = getAddressObjChangeable();
    if (address == nullptr) return nullptr;
    return address->getValue()[key_domain].getProperty(indexKey(index));
}

DomainId DriverDeviceAddress::getDomain(int index) const { return getDomain(_owner->getCfg(), index); }

DomainId DriverDeviceAddress::getDomain(const schema::Device* cfg, int index) {
    const json::Value* entry = getDomainEntry(cfg, index);
    if (entry == nullptr) return DomainId();
    const json::Value* id = entry->findProperty(key_domainId);
    if (id == nullptr || !id->isString()) return DomainId();
    return DomainId(id->asString());
}

void DriverDeviceAddress::setDomain(const DomainId& domain, int index) {
    ensureDomainArray();
    json::Value* entry = getDomainEntryChangeable(index);
    if (entry == nullptr) return;
    (*entry)[key_domainId] = json::Value(domain.toString());
    (*entry)[key_domainLength] = json::Value(domain.getLength());
}

void DriverDeviceAddress::setSubnet(int32_t subnet, int index) {
    ensureDomainArray();
    json::Value* entry = getDomainEntryChangeable(index);
    if (entry != nullptr) (*entry)[key_subnet] = json::Value(static_cast<int>(subnet));
}

void DriverDeviceAddress::setNodeId(int32_t node, int index) {
    ensureDomainArray();
    json::Value* entry = getDomainEntryChangeable(index);
    if (entry != nullptr) (*entry)[key_nodeId] = json::Value(static_cast<int>(node));
}

void DriverDeviceAddress::setSubnet(int32_t subnet) {
    setSubnet(subnet, 0);
    loadFromCfg();
    _owner->updateOnNetState();
    _owner->scheduleDriverRouterCheck();
}

void DriverDeviceAddress::setNodeId(int32_t node) {
    setNodeId(node, 0);
    loadFromCfg();
    _owner->updateOnNetState();
}

void DriverDeviceAddress::loadFromCfg() {
    NeuronId neuronId;
    int32_t subnet = 0;
    int32_t node = 0;
    if (const schema::Device* cfg = _owner->getCfg()) {
        const auto& meta = static_cast<const schema::Device::Meta&>(cfg->getMeta());
        if (!meta.getUniqueId().empty()) neuronId.fromString(meta.getUniqueId());
    }
    if (const json::Value* entry = getDomainEntry(0)) {
        const json::Value* s = entry->findProperty(key_subnet);
        if (s != nullptr && s->isInteger()) subnet = s->asInt32();
        const json::Value* n = entry->findProperty(key_nodeId);
        if (n != nullptr && n->isInteger()) node = n->asInt32();
    }
    _neuronId = neuronId;
    _subnet = subnet;
    _node = node;
}

}  // namespace tesk::lon_driver
