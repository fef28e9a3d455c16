#include "ZOV_driver/device/DriverDeviceAddress.h"

#include <cctype>
#include <string>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

const std::string key_domain = "domain";
const std::string key_domainId = "domainId";
const std::string key_domainLength = "domainLength";
const std::string key_subnet = "subnet";
const std::string key_nodeId = "nodeId";

std::string indexKey(int index) { return util::StringUtils::toString(index); }

// The bytes of a domain id text as the hex reader takes it (other characters passed over);
// -1 for an odd count of digits.
int64_t domainBytes(const std::string& text) {
    int64_t digits = 0;
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) ++digits;
    return digits % 2 == 0 ? digits / 2 : -1;
}

// "" when the integer member is absent, of another type or within 0..max.
std::string rangeFault(const json::Value& entry, const std::string& key, int64_t max) {
    const json::Value* v = entry.findProperty(key);
    if (v == nullptr || !v->isInteger()) return std::string();
    const int64_t value = v->asInt64();
    if (value >= 0 && value <= max) return std::string();
    return key + " " + std::to_string(value) + " is not 0.." + std::to_string(max);
}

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

std::string DriverDeviceAddress::addressFault(const schema::Device* cfg) {
    const json::Value* entry = getDomainEntry(cfg, 0);
    if (entry == nullptr) return std::string();
    std::string fault = rangeFault(*entry, key_subnet, 255);
    if (fault.empty()) fault = rangeFault(*entry, key_nodeId, 127);
    if (!fault.empty()) return fault;
    const json::Value* id = entry->findProperty(key_domainId);
    const std::string text = id != nullptr && id->isString() ? id->asString() : std::string();
    const int64_t bytes = domainBytes(text);
    if (bytes != 0 && bytes != 1 && bytes != 3 && bytes != 6)
        return key_domainId + " '" + text + "' is not 0, 1, 3 or 6 bytes of hex";
    const json::Value* length = entry->findProperty(key_domainLength);
    if (length != nullptr && length->isInteger() && length->asInt64() != bytes)
        return key_domainLength + " " + std::to_string(length->asInt64()) + " is not the " + std::to_string(bytes) +
               " bytes of " + key_domainId + " '" + text + "'";
    return std::string();
}

void DriverDeviceAddress::keepUsableAddress(const schema::Device* previous, const char* function) {
    const std::string fault = addressFault(_owner->getCfg());
    if (fault.empty()) return;
    if (Logger::isEnabled(Logger::ERROR))
        Logger::error("[DriverDevice::%s] Address of device '%s' refused: %s; the previous address stays\n", function,
                      _owner->getLabel().c_str(), fault.c_str());
    json::Value kept(json::JT_Object);
    if (const json::Value* old = getDomainEntry(previous, 0); old != nullptr && addressFault(previous).empty()) {
        kept = *old;
    } else {
        json::Value empty(json::JT_Object);
        ensureDomainEntry(empty, 0);
        kept = empty[indexKey(0)];
    }
    if (json::Value* entry = getDomainEntryChangeable(0)) *entry = kept;
    loadFromCfg();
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
    const bool changed = !(neuronId == _neuronId) || subnet != _subnet || node != _node;
    _neuronId = neuronId;
    _subnet = subnet;
    _node = node;
    if (!changed) return;
    if (LonDriverServices* lon = _owner->getLonDriver()) lon->noteDeviceKeys(*_owner);
}

}  // namespace tesk::lon_driver
