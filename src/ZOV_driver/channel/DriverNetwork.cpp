/*
 * Keeps a network's LON domain, handle and management settings in the JSON "meta" block of its
 * configuration and hands them to the driver. Getters read from a fresh copy made by metaJson, and
 * a change made in such a copy reaches the configuration only through storeMeta. On create and
 * update a malformed domain is replaced first, then missing domain parts are filled in, then the
 * handle is checked against the driver's id pool, and last the settings go to the driver. Networks
 * share that pool, so a handle is released when its configuration is replaced or deleted. Service
 * commands are passed to the driver and answered here.
 */
#include "ZOV_driver/channel/DriverNetwork.h"

#include <string>
#include <utility>

#include "ZOV_driver/core/LonDriver.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

const std::string s_address("address");
const std::string s_domain("domain");
const std::string s_domainId("domainId");
const std::string s_domainLength("domainLength");
const std::string s_handle("handle");
const std::string s_service("networkManagementService");
const std::string s_mode("networkManagementMode");

// Null or a value that is no object gives null, so calls can be nested along a path and checked
// once at the end. The result points into value and must not outlive it.
const json::Value* member(const json::Value* value, const std::string& key) {
    return value != nullptr && value->isObject() ? value->findProperty(key) : nullptr;
}

// Entries are keyed by the index as decimal text, so index 0 is looked up as "0". The returned
// pointer lies inside meta; callers therefore hold the metaJson copy in a local variable while
// they use it.
const json::Value* domainEntryOf(const json::Value& meta, int32_t index) {
    const json::Value* domain = member(member(&meta, s_address), s_domain);
    const json::Value* entry = member(domain, std::to_string(index));
    return entry != nullptr && entry->isObject() ? entry : nullptr;
}

// The value as a log line shows it: a text in quotes, anything else as JSON.
std::string shown(const json::Value& value) {
    // The quotes keep apart values that would otherwise look alike in the log: the text 1 shows as
    // '1', the number 1 as 1.
    return value.isString() ? "'" + value.asString() + "'" : value.stringify(0);
}

// Why the domain the meta holds cannot be taken as it stands, as what is refused and why;
// empty when it can. Missing parts are filled in as the empty domain.
std::pair<std::string, std::string> domainFault(const json::Value& meta) {
    // Walks down from the address to the id of entry 0 and stops at the first level that is
    // missing or of the wrong kind. Missing is accepted, wrong kind is a fault. Entries with other
    // indexes are not looked at.
    const json::Value* address = member(&meta, s_address);
    if (address == nullptr) return {};
    if (!address->isObject()) return {"Address " + shown(*address), "holds no domain"};
    const json::Value* domain = address->findProperty(s_domain);
    if (domain == nullptr) return {};
    if (!domain->isObject()) return {"Domain " + shown(*domain), "is not an object of domain entries"};
    const json::Value* entry = domain->findProperty("0");
    if (entry == nullptr) return {};
    if (!entry->isObject()) return {"Domain entry 0 " + shown(*entry), "is not an object"};
    const json::Value* id = entry->findProperty(s_domainId);
    if (id == nullptr || (id->isString() && DomainId::wholeTextLength(id->asString()) >= 0)) return {};
    return {"Domain id " + shown(*id), "is not 0, 1, 3 or 6 bytes of hex"};
}

// Marks the command done and sends it back. A null result leaves the command's result untouched,
// which is how commands without data are answered. The response goes out even when there is no
// changeable command block to mark.
void answer(driver::Driver* driver, driver::Command& command, const json::Value* result) {
    if (result != nullptr) {
        if (schema::fragment::Cmd* cmd = command.getCmdChangeable()) {
            cmd->setResult(*result);
            cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
        }
    } else if (schema::fragment::Cmd* cmd = command.getCmdChangeable()) {
        cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
    }
    if (driver != nullptr) (void)driver->sendServiceCommandResponse(command);
}

}  // namespace

DriverNetwork::DriverNetwork() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverNetwork::DriverNetwork %p\n", static_cast<void*>(this));
}

DriverNetwork::~DriverNetwork() = default;

// Null when no driver is attached or when it is of another class, so callers have to test the
// result before use.
LonDriver* DriverNetwork::lonDriver() const { return dynamic_cast<LonDriver*>(getDriver()); }

json::Value DriverNetwork::metaJson() const {
    json::Value out(json::JT_Object);
    if (getCfg() != nullptr) getCfg()->toJson(out);
    const json::Value* meta = member(&out, "meta");
    return meta != nullptr && meta->isObject() ? *meta : json::Value(json::JT_Object);
}

// Replaces only the "meta" member: the whole configuration is written to JSON, changed there and
// parsed back, so its other members travel along unchanged. Without a configuration nothing is
// stored and the result is false.
bool DriverNetwork::storeMeta(const json::Value& meta) {
    if (getCfg() == nullptr) return false;
    json::Value whole(json::JT_Object);
    getCfg()->toJson(whole);
    whole["meta"] = meta;
    schema::Network* cfg = getCfgChangeable();
    base::JsonParsingStack stack;
    if (cfg->fromJson(whole, stack)) return true;
    if (Logger::isEnabled(Logger::ERROR))
        Logger::error("DriverNetwork: the network settings do not read back: %s\n", stack.getErrorString().c_str());
    return false;
}

// ---- domain -----------------------------------------------------------------------------

DomainId DriverNetwork::getDomain(int32_t index) const {
    // The copy must stay alive until the id has been read, because the pointers below lead into
    // it.
    const json::Value meta = metaJson();
    const json::Value* id = member(domainEntryOf(meta, index), s_domainId);
    return id != nullptr && id->isString() ? DomainId(id->asString()) : DomainId();
}

json::Value DriverNetwork::getDomainEntry(int32_t index) const {
    const json::Value meta = metaJson();
    const json::Value* entry = domainEntryOf(meta, index);
    return entry != nullptr ? *entry : json::Value();
}

// An existing entry is left alone whatever its kind; one that is not an object has to be dealt
// with beforehand by keepUsableDomain.
void DriverNetwork::ensureDomainEntry(json::Value& domainObject, int32_t index) {
    const std::string key = std::to_string(index);
    if (domainObject.hasProperty(key)) return;
    json::Value entry(json::JT_Object);
    entry[s_domainId] = json::Value(std::string());
    entry[s_domainLength] = json::Value(0);
    domainObject[key] = entry;
}

// An "address" or "domain" that is not an object is replaced by an empty one, which discards its
// old value. That is why onCreate and onUpdate call keepUsableDomain first: afterwards the fault
// could no longer be seen.
void DriverNetwork::ensureDomainObject() {
    if (getCfg() == nullptr) return;
    json::Value meta = metaJson();
    const json::Value before = meta;
    json::Value* address = meta.getProperty(s_address);
    if (address == nullptr || !address->isObject()) {
        meta[s_address] = json::Value(json::JT_Object);
        // Looked up again because the earlier pointer is null or refers to the value just
        // replaced.
        address = meta.getProperty(s_address);
    }
    json::Value* domain = address->getProperty(s_domain);
    if (domain == nullptr || !domain->isObject()) {
        (*address)[s_domain] = json::Value(json::JT_Object);
        domain = address->getProperty(s_domain);
    }
    ensureDomainEntry(*domain, 0);
    // Comparing with the copy taken at the start avoids rewriting the configuration when nothing
    // was missing.
    if (meta != before) (void)storeMeta(meta);
}

// Only entry 0 is created on demand. For another index, say 1, the call changes nothing unless
// that entry already exists.
void DriverNetwork::setDomain(const DomainId& domain, int32_t index) {
    ensureDomainObject();
    json::Value meta = metaJson();
    json::Value* entry = meta.getProperty(s_address);
    if (entry != nullptr) entry = entry->getProperty(s_domain);
    if (entry != nullptr) entry = entry->getProperty(std::to_string(index));
    if (entry == nullptr || !entry->isObject()) return;
    // Id and length are written together so that they agree. The length counts bytes, not hex
    // digits: a domain of 3 bytes is stored with length 3.
    std::string hex;
    util::BinaryUtils::bufferToString(hex, domain.getData(), domain.getLength());
    (*entry)[s_domainId] = json::Value(hex);
    (*entry)[s_domainLength] = json::Value(static_cast<int>(domain.getLength()));
    (void)storeMeta(meta);
}

// Must run before ensureDomainObject. The replacement is looked for in the previous configuration
// first and in the driver second; a sound domain returns early without a write.
void DriverNetwork::keepUsableDomain(const char* function) {
    const json::Value meta = metaJson();
    const auto fault = domainFault(meta);
    if (fault.first.empty()) return;
    // A network without a label is named by its URI, so the log line still identifies it.
    const std::string* label = getCfg() != nullptr ? getCfg()->getMeta().getLabel() : nullptr;
    const std::string name = label != nullptr && !label->empty() ? *label : getUri().toString();
    if (Logger::isEnabled(Logger::ERROR))
        Logger::error("[DriverNetwork::%s] %s of network '%s' %s; the domain stays as it is\n", function,
                      fault.first.c_str(), name.c_str(), fault.second.c_str());
    // The entry of the configuration before this change, or else the driver's domain: what the
    // devices already have.
    json::Value previous;
    // The previous configuration counts only if its own domain has no fault. It may be free of
    // faults and still hold no entry 0; previous then stays null and the driver's domain is used.
    if (const schema::Network* old = getCfgOld()) {
        json::Value out(json::JT_Object);
        old->toJson(out);
        if (domainFault(out["meta"]).first.empty())
            if (const json::Value* entry = domainEntryOf(out["meta"], 0)) previous = *entry;
    }
    // Without a LonDriver the default DomainId is written.
    if (previous.isNull()) {
        DomainId domain;
        if (LonDriver* driver = lonDriver()) domain = driver->getNetworkDomain();
        previous = json::Value(json::JT_Object);
        previous[s_domainId] = json::Value(domain.toString());
        previous[s_domainLength] = json::Value(static_cast<int>(domain.getLength()));
    }
    // Starts from the refused meta, so the handle, the modes and other domain entries survive.
    // Parents of the wrong kind become objects before entry "0" is put in.
    json::Value restored = meta;
    json::Value& address = restored[s_address];
    if (!address.isObject()) address = json::Value(json::JT_Object);
    json::Value& domain = address[s_domain];
    if (!domain.isObject()) domain = json::Value(json::JT_Object);
    domain["0"] = previous;
    (void)storeMeta(restored);
}

// ---- settings ---------------------------------------------------------------------------

int32_t DriverNetwork::getHandle() const {
    const json::Value meta = metaJson();
    const json::Value* h = member(&meta, s_handle);
    return h != nullptr && h->isInteger() ? h->asInt32() : -1;
}

// Only the exact text "standalone" gives 1; a missing value, another kind or another text gives 2.
int32_t DriverNetwork::getManagementService() const {
    const json::Value meta = metaJson();
    const json::Value* v = member(&meta, s_service);
    return v != nullptr && v->isString() && v->asString() == "standalone" ? 1 : 2;
}

// Unknown texts fall back to 1, the same as a missing mode.
int32_t DriverNetwork::getManagementMode() const {
    const json::Value meta = metaJson();
    const json::Value* v = member(&meta, s_mode);
    if (v == nullptr || !v->isString()) return 1;
    if (v->asString() == "offnet") return 2;
    if (v->asString() == "maintenance") return 3;
    return 1;
}

// The old handle is read and released before writeHandle overwrites it. Setting the same handle
// again therefore leaves it marked as used.
void DriverNetwork::setHandle(int32_t h) {
    if (LonDriver* driver = lonDriver()) (void)driver->getNetworkIdPool().remove(getHandle());
    writeHandle(h);
}

void DriverNetwork::writeHandle(int32_t h) {
    if (LonDriver* driver = lonDriver()) driver->getNetworkIdPool().add(h);
    json::Value meta = metaJson();
    meta[s_handle] = json::Value(h);
    (void)storeMeta(meta);
}

// A used handle is taken to belong to another network, so this network's earlier handle must have
// left the pool before the call; inheritProperties releases the one of the previous configuration.
// Example: the configuration holds 7, the pool has 7 in use and 3 as its lowest free handle, so 3
// is written and 7 stays with its owner.
void DriverNetwork::validateHandle() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverNetwork::validateHandle Network\n");
    LonDriver* driver = lonDriver();
    if (driver == nullptr || getCfg() == nullptr) return;
    const int32_t h = getHandle();
    // No handle is assigned to a network that has none, and keysUpdated is not called for it.
    if (h == -1) return;
    IdPool& pool = driver->getNetworkIdPool();
    // A handle taken by another network stays that network's: it is not released here.
    if (h == pool.getInvalid() || !pool.inRange(h) || pool.isUsed(h)) writeHandle(pool.getLowestFree());
    // Reads the handle again, since writeHandle may have changed it. For a handle that was kept,
    // this is where it enters the pool.
    pool.add(getHandle());
    // The key database left out a network whose handle another held; the handle is its own now.
    keysUpdated();
}

// ---- life cycle -------------------------------------------------------------------------

void DriverNetwork::applyToDriver() {
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return;
    driver->setDomain(getDomain(0));
    driver->SetManagementService(getManagementService() == 1);
    driver->setNetworkManagementMode(getManagementMode());
}

void DriverNetwork::onCreate() {
    driver::Network::onCreate();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverNetwork::onCreate %p\n", static_cast<void*>(this));
    // The order matters: the domain is repaired before gaps are filled, and both come before
    // applyToDriver reads it.
    keepUsableDomain("onCreate");
    ensureDomainObject();
    validateHandle();
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return;
    // With an uninitialized driver, mode 1 is changed to "offnet" in the configuration itself.
    // This happens before applyToDriver, so the driver receives 2. A missing or unknown mode also
    // reads as 1 and is changed likewise.
    if (!driver->isDriverInitialized() && getManagementMode() == 1 && getCfg() != nullptr) {
        json::Value meta = metaJson();
        meta[s_mode] = json::Value("offnet");
        (void)storeMeta(meta);
    }
    applyToDriver();
}

void DriverNetwork::onUpdate() {
    driver::Network::onUpdate();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverNetwork::onUpdate %p\n", static_cast<void*>(this));
    keepUsableDomain("onUpdate");
    ensureDomainObject();
    validateHandle();
    // Domain and handle are checked on each update, but the driver is given the settings only
    // after a change.
    if (hasChanged()) applyToDriver();
}

void DriverNetwork::onDelete() {
    driver::Network::onDelete();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverNetwork::onDelete %p\n", static_cast<void*>(this));
    // Frees the handle for other networks.
    if (LonDriver* driver = lonDriver()) (void)driver->getNetworkIdPool().remove(getHandle());
}

// Releases the handle held by the previous configuration, so that validateHandle does not mistake
// it for one in use elsewhere. An object that is not a network, or a handle that is not an
// integer, releases nothing.
void DriverNetwork::inheritProperties(const schema::Object& previous) {
    driver::Network::inheritProperties(previous);
    const auto* network = dynamic_cast<const schema::Network*>(&previous);
    LonDriver* driver = lonDriver();
    if (network == nullptr || driver == nullptr) return;
    json::Value out(json::JT_Object);
    network->toJson(out);
    const json::Value* h = member(member(&out, "meta"), s_handle);
    if (h != nullptr && h->isInteger()) (void)driver->getNetworkIdPool().remove(h->asInt32());
}

// Changes the object passed in, so it is meant for a copy made for comparing. Two networks that
// differ only in label or id come out equal, as the id is set to -1 in both.
void DriverNetwork::stripCfgForCompare(schema::Object& object) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverNetwork::stripCfgForCompare\n");
    if (dynamic_cast<schema::Network*>(&object) == nullptr) return;
    object.clearExtension();
    object.getMeta().clearDescription();
    object.getMeta().clearHidden();
    object.getMeta().clearLabel();
    object.getMeta().clearType();
    object.getMeta().setId(-1);
}

// Each branch sends one response if there is a driver. An unknown command goes back without being
// marked done here.
void DriverNetwork::onServiceCommand(driver::Command& command) {
    static const char* const function = "tesk::lon_driver::DriverNetwork::onServiceCommand";
    const std::string& name = command.getName();
    const schema::Network* cfg = getCfg();
    const std::string* label = cfg != nullptr ? cfg->getMeta().getLabel() : nullptr;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("<%08x>[%s:%d][%s]Command: '%s', Device: '%s'\n", Logger::threadIdHash(), "DriverNetwork",
                      __LINE__, function, name.c_str(), label != nullptr ? label->c_str() : "NULL");
    LonDriver* driver = lonDriver();
    // Guards the uses of *label below. Without a label, "import" is still answered as done and
    // "getSubsystems" returns an empty array.
    const bool named = label != nullptr && !label->empty();
    if (name == "import") {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("<%08x>[%s:%d][%s]Importing ...\n", Logger::threadIdHash(), "DriverNetwork", __LINE__,
                          function);
        if (driver != nullptr && named) driver->importLnsDatabase(*label);
        answer(driver, command, nullptr);
    } else if (name == "getSubsystems") {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("<%08x>[%s:%d][%s]Getting subsystems ...\n", Logger::threadIdHash(), "DriverNetwork",
                          __LINE__, function);
        json::Value result(json::JT_Array);
        if (driver != nullptr && named) driver->getSubsystems(*label, result);
        answer(driver, command, &result);
    } else if (name == "getResourceFiles") {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("<%08x>[%s:%d][%s]Getting used resource files ...\n", Logger::threadIdHash(),
                          "DriverNetwork", __LINE__, function);
        json::Value result(json::JT_Array);
        if (driver != nullptr) driver->getResourceFiles(result);
        answer(driver, command, &result);
    } else if (name == "getDeviceBindings") {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[%s]Get Bindings from devices\n", function);
        // The response carries no bindings; it only reports the command as done after the request
        // has been made.
        if (driver != nullptr) driver->requestBindingFetchOnAllDevices();
        answer(driver, command, nullptr);
    } else if (driver != nullptr) {
        (void)driver->sendServiceCommandResponse(command);
    }
}

// Prepares the domain structure only; the handle and the driver are left to onCreate and onUpdate.
void DriverNetwork::initialize() { ensureDomainObject(); }

}  // namespace tesk::lon_driver
