/*
 * Reads, edits and checks the address part of a device's configuration, a JSON object "domain"
 * whose entries are keyed by index as text, with entry 0 being the device's own address. Lookups
 * go step by step from configuration to meta, address object, domain object and entry, and give
 * null or a default as soon as a step is missing. Writes first make sure entry 0 exists and then
 * change the configuration, which stays the source of truth. The neuron id, subnet and node are
 * cached in the object, so loadFromCfg must run after a change before those fields are used. After
 * a configuration change, keepUsableAddress can put back previous entries in place of those that
 * fail the checks.
 */
#include "ZOV_driver/device/DriverDeviceAddress.h"

#include <string>

#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// These are the member names under which the address is stored in the configuration; with another
// spelling, existing entries would no longer be found.
const std::string key_domain = "domain";
const std::string key_domainId = "domainId";
const std::string key_domainLength = "domainLength";
const std::string key_subnet = "subnet";
const std::string key_nodeId = "nodeId";

// Entries live in a JSON object and not in an array, so an index has to become text before each
// lookup: entry 0 is found under "0", the same text entryName compares with.
std::string indexKey(int index) { return util::StringUtils::toString(index); }

// The value as a log line shows it: a text in quotes, a number with its fraction, anything
// else as JSON.
std::string shown(const json::Value& value) {
    if (value.isString()) return "'" + value.asString() + "'";
    if (value.isNumber()) {
        std::string text = value.stringify(0);
        // Without the added ".0", a fractional type holding a whole value could be logged as "5 is
        // not an integer"; now it reads "5.0 is not an integer".
        if (text.find_first_of(".eE") == std::string::npos) text += ".0";
        return text;
    }
    return value.stringify(0);
}

// "" when the member is absent or an integer within 0..max.
std::string rangeFault(const json::Value& entry, const std::string& key, int64_t max) {
    const json::Value* v = entry.findProperty(key);
    if (v == nullptr) return std::string();
    // The type is tested before the range, so 3.5 gives "subnet 3.5 is not an integer", while 256
    // goes on and gives "subnet 256 is not 0..255".
    if (!v->isInteger()) return key + " " + shown(*v) + " is not an integer";
    const int64_t value = v->asInt64();
    if (value >= 0 && value <= max) return std::string();
    return key + " " + std::to_string(value) + " is not 0.." + std::to_string(max);
}

// Why a domain entry holds what the LonTalk address fields cannot; "" when it can.
std::string entryFault(const json::Value& entry) {
    if (!entry.isObject()) return "the entry " + shown(entry) + " is not an object";
    // Only the first fault found is reported: subnet, then node id, then domain id, then domain
    // length.
    std::string fault = rangeFault(entry, key_subnet, 255);
    if (fault.empty()) fault = rangeFault(entry, key_nodeId, 127);
    if (!fault.empty()) return fault;
    const json::Value* id = entry.findProperty(key_domainId);
    const std::string text = id != nullptr && id->isString() ? id->asString() : std::string();
    const int64_t bytes = DomainId::wholeTextLength(text);
    // A negative byte count marks text that is no usable domain id. An absent id is accepted, but
    // one that is present and not a string is refused.
    if (id != nullptr && (!id->isString() || bytes < 0))
        return key_domainId + " " + shown(*id) + " is not 0, 1, 3 or 6 bytes of hex";
    const json::Value* length = entry.findProperty(key_domainLength);
    if (length == nullptr) return std::string();
    if (!length->isInteger()) return key_domainLength + " " + shown(*length) + " is not an integer";
    // The stored length has to agree with the id text: a 3-byte id with domainLength 6 is refused
    // as "domainLength 6 is not the 3 bytes of domainId ...".
    if (length->asInt64() != bytes)
        return key_domainLength + " " + std::to_string(length->asInt64()) + " is not the " + std::to_string(bytes) +
               " bytes of " + key_domainId + " '" + text + "'";
    return std::string();
}

// The name of a domain entry in a log line: entry 0 is the device's address itself.
std::string entryName(const std::string& key) { return key == "0" ? std::string() : "domain entry " + key + ": "; }

}  // namespace

// The owner is kept as a plain pointer and dereferenced without a null check by the methods that
// reach the configuration, so it must be non-null and outlive those calls.
DriverDeviceAddress::DriverDeviceAddress(DriverDevice* owner) : _owner(owner) {}

DriverDeviceAddress::~DriverDeviceAddress() = default;

const schema::fragment::deviceaddress::Object* DriverDeviceAddress::getAddressObj() const {
    return getAddressObj(_owner->getCfg());
}

const schema::fragment::deviceaddress::Object* DriverDeviceAddress::getAddressObj(const schema::Device* cfg) {
    if (cfg == nullptr) return nullptr;
    const auto& meta = static_cast<const schema::Device::Meta&>(cfg->getMeta());
    // The dynamic cast gives null both when there is no address and when the address is of another
    // kind, so callers treat the two cases alike.
    return dynamic_cast<const schema::fragment::deviceaddress::Object*>(meta.getAddress());
}

schema::fragment::deviceaddress::Object* DriverDeviceAddress::getAddressObjChangeable() {
    if (_owner->getCfg() == nullptr) return nullptr;
    schema::Device* cfg = _owner->getCfgChangeable();
    if (cfg == nullptr) return nullptr;
    auto& meta = static_cast<schema::Device::Meta&>(cfg->getMeta());
    return dynamic_cast<schema::fragment::deviceaddress::Object*>(meta.getAddress());
}

// Only presence is tested: an entry that already exists is left as it is, whatever it holds. A new
// one gets all four members, with length, subnet and node id at 0.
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
    // This is also reached when the address is of another kind, which the new object then
    // replaces. The new object is handed to the meta and not deleted here.
    if (address == nullptr) {
        address = new schema::fragment::deviceaddress::Object();
        meta.setAddress(address);
    }
    auto& map = address->getValue();
    if (map.find(key_domain) == map.end()) map[key_domain] = json::Value(json::JT_Object);
    json::Value& domain = map[key_domain];
    // A "domain" of another kind cannot hold entries; it becomes an object.
    if (!domain.isObject()) domain = json::Value(json::JT_Object);
    // Only entry 0 is created, so writing to a higher index that does not exist changes nothing.
    ensureDomainEntry(domain, 0);
}

const json::Value* DriverDeviceAddress::getDomainEntry(int index) const { return getDomainEntry(_owner->getCfg(), index); }

const json::Value* DriverDeviceAddress::getDomainEntry(const schema::Device* cfg, int index) {
    const auto* address = getAddressObj(cfg);
    if (address == nullptr) return nullptr;
    auto it = address->getValue().find(key_domain);
    if (it == address->getValue().end()) return nullptr;
    const json::Value* entry = it->second.findProperty(indexKey(index));
    // An entry that is not an object counts as absent, which spares callers a type check before
    // they look up members.
    return entry != nullptr && entry->isObject() ? entry : nullptr;
}

json::Value* DriverDeviceAddress::getDomainEntryChangeable(int index) {
    // The read-only lookup comes first: it proves that "domain" and the entry exist, so the
    // operator[] below cannot add an empty "domain", and the changeable configuration is not
    // requested for nothing.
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

// Id and length are written together because entryFault refuses an entry where they disagree. No
// cached field depends on the domain, so no reload is needed.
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

// Changes the device's own subnet. The order matters: the configuration is written first,
// loadFromCfg then refreshes the cached fields from it, and only after that is the owner told to
// update its state and schedule its router check.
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

const json::Value* DriverDeviceAddress::getDomainObj(const schema::Device* cfg) {
    const auto* address = getAddressObj(cfg);
    if (address == nullptr) return nullptr;
    auto it = address->getValue().find(key_domain);
    return it != address->getValue().end() ? &it->second : nullptr;
}

// Gives the first fault among the domain entries, or "" when there is none; a missing
// configuration, address or domain also counts as no fault. A bad subnet in entry 1 reads "domain
// entry 1: subnet 300 is not 0..255".
std::string DriverDeviceAddress::addressFault(const schema::Device* cfg) {
    const json::Value* domain = getDomainObj(cfg);
    if (domain == nullptr) return std::string();
    if (!domain->isObject()) return key_domain + " " + shown(*domain) + " is not an object of domain entries";
    for (const auto& entry : domain->getPropertyMap()) {
        const std::string fault = entryFault(entry.second);
        if (!fault.empty()) return entryName(entry.first) + fault;
    }
    return std::string();
}

void DriverDeviceAddress::keepUsableAddress(const schema::Device* previous, const char* function) {
    const json::Value* domain = getDomainObj(_owner->getCfg());
    if (domain == nullptr || addressFault(_owner->getCfg()).empty()) return;
    // The previous configuration serves as a source only if its whole address passes the check; a
    // single bad entry in it rules out all its entries.
    const json::Value* before = addressFault(previous).empty() ? getDomainObj(previous) : nullptr;
    if (before != nullptr && !before->isObject()) before = nullptr;
    auto refuse = [&](const std::string& fault) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("[DriverDevice::%s] Address of device '%s' refused: %s; the previous address stays\n",
                          function, _owner->getLabel().c_str(), fault.c_str());
    };
    // Each refused entry gets the one before the change; entry 0 the empty one when there was
    // none, and any other entry goes.
    json::Value kept = domain->isObject() ? *domain : json::Value(json::JT_Object);
    // With no object there are no entries to judge one by one, so the whole domain is replaced by
    // the previous one or by an empty object.
    if (!domain->isObject()) {
        refuse(addressFault(_owner->getCfg()));
        kept = before != nullptr ? *before : json::Value(json::JT_Object);
    } else {
        // Changes go to kept while the loop walks the domain's own map. An entry is swapped as a
        // whole: if entry 0 arrives with subnet 300 and had subnet 5 before, its old node id and
        // domain id return along with the 5.
        for (const auto& entry : domain->getPropertyMap()) {
            const std::string fault = entryFault(entry.second);
            if (fault.empty()) continue;
            refuse(entryName(entry.first) + fault);
            const json::Value* old = before != nullptr ? before->findProperty(entry.first) : nullptr;
            if (old != nullptr)
                kept[entry.first] = *old;
            else
                (void)kept.removeProperty(entry.first);
        }
    }
    // Entry 0 may have been removed above or never been there, so it is filled in before the
    // result is stored; the reload then brings the cached fields into line.
    ensureDomainEntry(kept, 0);
    if (auto* address = getAddressObjChangeable()) address->getValue()[key_domain] = kept;
    loadFromCfg();
}

// Values are gathered in locals that start from defaults, so whatever is missing or not an integer
// resets its field instead of leaving a stale one. Ranges are not checked here; that is the work
// of addressFault.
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
