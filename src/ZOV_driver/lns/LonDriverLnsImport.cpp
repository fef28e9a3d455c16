// The driver's side of the LNS import: what it makes of the records of the database manager.
// Every record reaches only the documents of the network being imported: LNS handles are
// unique within one network, not across networks or against the driver's own documents.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "ZOV_driver/lns/LnsDbManager.h"
#include "ZOV_driver/lns/LnsDbManagerInterface.h"
#include "ZOV_driver/lns/LnsImportRecords.h"
#include "ZOV_driver/lns/LnsImportState.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Network.h"
#include "tesk/util/SchemaUtil.h"
#include "platform/LnsObjectServer/LnsPlatform.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

const std::string s_networkType("/~/type/network/LON");
const std::string s_channelType("/~/type/channel/LON");
const std::string s_niTypeName("LNSNetworkInterface");

std::string idLink(int32_t id) { return "/~/" + std::to_string(id); }

// The device handle of the first side (0) or its partner (1) of an LNS router.
int32_t routerSideHandle(int32_t routerHandle, int32_t side) {
    // Router 5 gives 65546 for side 0 and 65547 for side 1; LnsImportState::routerHandleOf() turns
    // both back into 5. The sum is formed in 64 bits before it is narrowed.
    return static_cast<int32_t>(LnsImportState::routerHandleBase + 2 * static_cast<int64_t>(routerHandle) + side);
}

const std::string* labelOf(const driver::Document& document) {
    const schema::Object::Meta* meta = document.getMeta();
    return meta != nullptr ? meta->getLabel() : nullptr;
}


// The caller's function name comes in as a parameter, so the log line names the method that met
// the text and not this helper.
void logBadDomain(const char* function, const std::string& owner, const std::string& text) {
    if (Logger::isEnabled(Logger::ERROR))
        Logger::error(TESK_SRCPOS_FMT
                      "Domain id '%s' of '%s' is not 1, 3 or 6 bytes of hex; the domain stays as it is\n",
                      Logger::threadIdHash(), base::sourceFileName(__FILE__), __LINE__, function, text.c_str(),
                      owner.c_str());
}

// Writes the record's domain text unchanged into domain entry 0 of the network.
void writeNetworkDomain(DriverNetwork& network, const std::string& text, int32_t length) {
    // The change goes through JSON: the whole configuration is written out, entry "0" is replaced
    // in it and everything is read back. The other settings take part in the round trip, so they
    // must survive toJson() and fromJson(). Without a configuration nothing happens.
    schema::Network* cfg = network.getCfgChangeable();
    if (cfg == nullptr) return;
    json::Value whole(json::JT_Object);
    cfg->toJson(whole);
    json::Value& entry = whole["meta"]["address"]["domain"]["0"];
    entry["domainId"] = json::Value(text);
    entry["domainLength"] = json::Value(length);
    base::JsonParsingStack stack;
    if (!cfg->fromJson(whole, stack) && Logger::isEnabled(Logger::ERROR))
        Logger::error("[LonDriver::networkUpdate] the domain does not read back: %s\n", stack.getErrorString().c_str());
}

// A new LON device document of the record's channel with what device and router records share:
// channel link and number, Neuron ID, label, program id, location, description, domain and key.
// Not yet registered; null when the driver makes no LON device of that type.
template <class Record>
DriverDevice* newImportDevice(LonDriver& driver, const std::string& type, const Record& record,
                              const NeuronId& neuronId, const char* function) {
    auto* cfg = new schema::Device();
    auto& meta = cfg->getMeta();
    meta.setType(type);
    driver::Device* made = driver.createDevice(cfg);
    auto* device = dynamic_cast<DriverDevice*>(made);
    // Covers both a null result and a device of another class. Neither object has been handed on
    // yet, so both are released here.
    if (device == nullptr) {
        delete made;
        delete cfg;
        return nullptr;
    }
    // From here on the device holds cfg. The meta reference taken above still points into the same
    // object, so the setters below change the device's own configuration.
    device->setCfg(cfg, false);
    device->setDriver(&driver);
    const std::string channelLink = idLink(record._channelId);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[%s] Channel link: '%s'\n", function, channelLink.c_str());
    // findRouterSide() compares this link with the one it builds from the record's channel id, so
    // both must have the form "/~/" plus the id.
    device->setChannelLink(channelLink);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[%s] NeuronId: '%s'\n", function, record._neuronId.c_str());
    // The text comes from the parsed NeuronId and not from the record, so it has the form that
    // NeuronId itself writes.
    meta.setUniqueId(neuronId.toString());
    meta.setLabel(record._name);
    meta.setProgramId(record._programId);
    meta.setLocation(record._location);
    meta.setDescription(record._description);
    // A negative length means the text is no whole domain id. The device is still made, only
    // without this domain, so one bad field does not lose the device and its subsystem entries.
    const int32_t domainBytes = DomainId::wholeTextLength(record._domainId);
    if (domainBytes < 0)
        logBadDomain(function, record._name, record._domainId);
    else
        device->setDomain(DomainId(record._domainId), 0);
    device->setChannelId(record._channelId);
    // An empty text means that the record brings no key, so none is set.
    if (!record._authenticationKey.empty()) device->setInitialAuthenticationKey(record._authenticationKey);
    return device;
}

// Every callback stops what it throws: the manager goes on with its next record.
template <class Record, class Method>
int32_t forward(void* owner, const void* record, Method method, const char* name) {
    // A missing owner or record counts as nothing to do and gives 0, unlike the -1 after an
    // exception.
    if (owner == nullptr || record == nullptr) return 0;
    try {
        // The cast is unchecked: Record must be exactly the type the manager passed as void, and
        // owner must have been a LonDriver pointer.
        return (static_cast<LonDriver*>(owner)->*method)(*static_cast<const Record*>(record));
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::ERROR)) Logger::error("[LonDriver::%s] failed: %s\n", name, e.what());
    } catch (...) {
        if (Logger::isEnabled(Logger::ERROR)) Logger::error("[LonDriver::%s] failed\n", name);
    }
    // Reached only after an exception. For networks and channels the caller takes the result as a
    // document id, and -1 is also the value the records use for "no id".
    return -1;
}

}  // namespace

// ---- the import ------------------------------------------------------------------------------

void LonDriver::importLnsDatabase(const std::string& networkName) {
    if (Logger::isEnabled(Logger::INFO))
        Logger::info(TESK_SRCPOS_FMT "Driver Mode: %s\n", TESK_SRCPOS_ARGS, _driverMode.c_str());
    if (!isLnsMode()) return;
    // Made on the first import and kept for later ones, so init() below runs again on the same
    // manager. Its -1 for a repeated call is expected, which is why the result is dropped.
    if (_lnsDbManager == nullptr) _lnsDbManager = createLnsDbManager();
    if (_lnsDbManager == nullptr) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error(TESK_SRCPOS_FMT "No LNS database manager: nothing imported\n", TESK_SRCPOS_ARGS);
        return;
    }
    (void)_lnsDbManager->init();
    // The callbacks must be in place before getNetworks(), which reports through them on this
    // thread while it runs.
    _lnsDbManager->setNetworkCallback(&LonDriver::networkUpdateCallback);
    _lnsDbManager->setChannelCallback(&LonDriver::channelUpdateCallback);
    _lnsDbManager->setDeviceCallback(&LonDriver::deviceUpdateCallback);
    _lnsDbManager->setRouterCallback(&LonDriver::routerUpdateCallback);
    _lnsDbManager->setUpdateSubsystemCallback(&LonDriver::updateSubsystemCallback);
    // Built before the first record arrives, so its indexes show the documents as they were before
    // this import. The running flag makes lnsImportState() hand out this one object for all
    // records, which keeps the claims from one record to the next.
    _lnsImport = std::make_shared<LnsImportState>(*this, networkName, true);
    try {
        (void)_lnsDbManager->getNetworks(networkName.empty() ? nullptr : networkName.c_str());
    } catch (const std::exception& e) {
        // Errors inside the record methods are already stopped in forward(); this catches what the
        // manager itself throws. Documents registered until then stay.
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error(TESK_SRCPOS_FMT "The import ended early: %s\n", TESK_SRCPOS_ARGS, e.what());
    }
    // Ends the import: a record that comes later gets a fresh state instead of the old indexes and
    // claims.
    _lnsImport.reset();
}

// During an import this returns the shared state; otherwise each call builds a new one and
// replaces the last. A reference from an earlier call is then dangling, so a method should fetch
// the state once and keep using that reference.
LnsImportState& LonDriver::lnsImportState() {
    // A record outside an import sees the documents as they are now.
    if (!_lnsImport || !_lnsImport->isRunning())
        _lnsImport = std::make_shared<LnsImportState>(*this, std::string(), false);
    return *_lnsImport;
}

void LonDriver::getSubsystems(const std::string& networkName, json::Value& out) {
    // Does not create the manager: before one exists, out stays as it is. The manager writes
    // straight into out's array, which then owns the new values.
    if (!isLnsMode() || _lnsDbManager == nullptr) return;
    (void)_lnsDbManager->getSubsystems(networkName.c_str(), out.getArray());
}

void LonDriver::getResourceFiles(json::Value& out) {
    // The same conditions as in getSubsystems(): outside LNS mode or without a manager, out is
    // left alone.
    if (!isLnsMode() || _lnsDbManager == nullptr) return;
    (void)_lnsDbManager->getResourceFiles(out.getArray());
}

// ---- the callbacks ---------------------------------------------------------------------------

int32_t LonDriver::networkUpdateCallback(void* owner, const void* record) {
    // The template argument names the type to which the void pointer is cast. It must agree with
    // the setter through which the callback is installed, since the compiler cannot check the two
    // against each other.
    return forward<NetworkParameter>(owner, record, &LonDriver::networkUpdate, "networkUpdate");
}
int32_t LonDriver::channelUpdateCallback(void* owner, const void* record) {
    return forward<ChannelParameter>(owner, record, &LonDriver::channelUpdate, "channelUpdate");
}
int32_t LonDriver::deviceUpdateCallback(void* owner, const void* record) {
    return forward<DeviceParameter>(owner, record, &LonDriver::deviceUpdate, "deviceUpdate");
}
int32_t LonDriver::routerUpdateCallback(void* owner, const void* record) {
    return forward<RouterParameter>(owner, record, &LonDriver::routerUpdate, "routerUpdate");
}
int32_t LonDriver::updateSubsystemCallback(void* owner, const void* record) {
    return forward<UpdateSubsystemParameter>(owner, record, &LonDriver::updateSubsystem, "updateSubsystem");
}

// ---- networks --------------------------------------------------------------------------------

int32_t LonDriver::networkUpdate(const NetworkParameter& record) {
    // Must come first: LNS handles start afresh with each network, so claims and handles of the
    // previous one would lead to wrong matches.
    lnsImportState().beginNetwork();
    // An empty text is the normal case for a network that is only listed, so it counts as length 0
    // and is not logged as a bad domain.
    const int32_t domainBytes = record._domainId.empty() ? 0 : DomainId::wholeTextLength(record._domainId);
    if (domainBytes < 0) logBadDomain("tesk::lon_driver::LonDriver::networkUpdate", record._name, record._domainId);

    for (const auto& entry : getNetworks()) {
        auto* network = dynamic_cast<DriverNetwork*>(entry.second);
        if (network == nullptr) continue;
        const std::string* label = labelOf(*network);
        // Networks are recognised by label alone. The first document with the name is used, and
        // renaming a network in the database therefore leads to a new document.
        if (label == nullptr || *label != record._name) continue;
        network->setHandle(record._handle);
        if (schema::Object::Meta* meta = network->getMetaChangeable()) meta->setLabel(record._name);
        network->ensureDomainObject();
        // Only a well-formed domain replaces the stored one. An empty or malformed text leaves the
        // network's present domain in place.
        if (!record._domainId.empty() && domainBytes >= 0) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[LonDriver::networkUpdate] Domain: '%s'\n", record._domainId.c_str());
            writeNetworkDomain(*network, record._domainId, domainBytes);
        }
        // A network without a configuration gives -1, so its id is not passed on to channel
        // records.
        return network->getCfg() != nullptr ? network->getId() : -1;
    }

    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::networkUpdate] Network: %s, Handle: %d\n", record._name.c_str(), record._handle);
    // A new network is described as JSON first and then read in one step, so fromJson() judges the
    // whole description before any network object exists.
    json::Value whole(json::JT_Object);
    json::Value& meta = whole["meta"];
    meta["type"] = json::Value(s_networkType);
    // -1 is the record's mark for "no handle"; the field is then left out instead of being stored
    // as -1.
    if (record._handle != -1) meta["handle"] = json::Value(record._handle);
    meta["label"] = json::Value(record._name);
    meta["networkManagementService"] = json::Value("standalone");
    json::Value& domain = meta["address"]["domain"]["0"];
    // Entry 0 is written in either case. Without a usable domain it gets an empty id and length 0,
    // so id and length always agree.
    const bool withDomain = !record._domainId.empty() && domainBytes >= 0;
    domain["domainId"] = json::Value(withDomain ? record._domainId : std::string());
    domain["domainLength"] = json::Value(withDomain ? domainBytes : 0);
    auto* cfg = new schema::Network();
    base::JsonParsingStack stack;
    if (!cfg->fromJson(whole, stack)) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("[LonDriver::networkUpdate] '%s' does not read: %s\n", record._name.c_str(),
                          stack.getErrorString().c_str());
        // No network object has taken cfg yet, so it has to be released here.
        delete cfg;
        return -1;
    }
    auto* network = new DriverNetwork();
    network->setCfg(cfg, false);
    network->setDriver(this);
    network->ensureDomainObject();
    // An empty result means that the network was not registered; -1 then tells the manager that
    // there is no document.
    if (addNetwork(network).empty()) return -1;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::networkUpdate] New network: '%s' with ID: %d\n", record._name.c_str(),
                      network->getId());
    return network->getId();
}

// ---- channels --------------------------------------------------------------------------------

int32_t LonDriver::channelUpdate(const ChannelParameter& record) {
    const std::string networkLink = idLink(record._networkId);
    if (record._handle > 0) {
        // The handle alone is not enough, because another network can use the same number. The
        // channel must also link to this network and have no interface of the driver behind it.
        for (const auto& entry : getChannels()) {
            auto* channel = dynamic_cast<DriverChannel*>(entry.second);
            if (channel == nullptr || channel->getChannelId() != record._handle) continue;
            if (!LnsImportState::isImportChannelOf(channel, networkLink)) continue;
            // A known channel is returned as it is: name and transceiver of the record are not
            // applied, so settings changed in the driver survive a repeated import.
            return channel->getId();
        }
    } else if (Logger::isEnabled(Logger::WARN)) {
        Logger::warning("[LonDriver::channelUpdate] Channel '%s' has no LNS handle (%d): a repeated import makes it "
                        "again\n",
                        record._name.c_str(), record._handle);
    }

    std::string hardwareType;
    std::string transceiverName;
    // Fills both texts from the transceiver id. They serve different fields: transceiverName
    // extends the type, hardwareType is stored as such.
    DriverUtil::getTransceiverName(record._transceiverId, hardwareType, transceiverName);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::channelUpdate channelType=%s channelParameter._transceiverId=%d\n",
                      hardwareType.c_str(), record._transceiverId);
    auto* channel = new DriverChannel();
    auto* cfg = new schema::Channel();
    auto& meta = cfg->getMeta();
    // With a name the type becomes "/~/type/channel/LON/" plus that name; without one the general
    // LON channel type is used.
    meta.setType(transceiverName.empty() ? s_channelType : s_channelType + "/" + transceiverName);
    channel->setCfg(cfg, false);
    channel->setDriver(this);
    // Without a positive LNS handle none is set here, and the lookup above is skipped for such
    // records.
    if (record._handle > 0) channel->setHandle(record._handle);
    channel->updateMaxMembers();
    channel->initTimingDefaults();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::channelUpdate, Network link: '%s'\n", networkLink.c_str());
    // isImportChannelOf() compares exactly this link. Without it neither the channel nor the
    // devices on it would be recognised, in this import or a later one. It is set before
    // addChannel(), so the channel is registered with its network.
    meta.getLink()["network"] = networkLink;
    meta.setLabel(record._name);
    meta.setHardwareType(hardwareType);
    // Read before registration, so the message below shows the handle as it was handed to
    // addChannel().
    const int32_t handle = meta.getHandle();
    if (addChannel(channel).empty()) return -1;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::channelUpdate, set NEW channel: '%s' with handle: %d and HardwareType: '%s'\n",
                      record._name.c_str(), handle, hardwareType.c_str());
    return channel->getId();
}

// ---- devices ---------------------------------------------------------------------------------

int32_t LonDriver::deviceUpdate(const DeviceParameter& record) {
    std::string typeName = record._type;
    // Only the interface type is accepted. findDevice() knows just the plain type and the
    // interface type, so a document with some other suffix would never be found again.
    if (!typeName.empty() && typeName != s_niTypeName) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[LonDriver::deviceUpdate] Device '%s': unknown import type '%s' taken as a plain device\n",
                            record._name.c_str(), typeName.c_str());
        typeName.clear();
    }

    LnsImportState& state = lnsImportState();
    // The result of the parse is not needed: the code that uses the id asks isValid() and falls
    // back on the handle alone when it is not.
    NeuronId neuronId;
    (void)neuronId.fromString(record._neuronId);
    if (record._handle > 0) {
        if (DriverDevice* found = state.findDevice(record._handle, neuronId, record._channelId)) {
            // Claimed under the LNS handle even if the device was found by Neuron ID and carries
            // another handle in the driver. Subsystem records name it by the LNS handle. The
            // document itself is not changed.
            state.claimDevice(*found, record._handle, false);
            return found->getId();
        }
    } else if (Logger::isEnabled(Logger::WARN)) {
        Logger::warning("[LonDriver::deviceUpdate] Device '%s' has no LNS handle (%d): a repeated import makes it "
                        "again\n",
                        record._name.c_str(), record._handle);
    }
    // This only warns. With a valid Neuron ID a later import can still find the device, so the
    // warning is limited to devices that have none.
    if (record._handle > 0 && _handlePool.isUsed(record._handle) && !neuronId.isValid() &&
        Logger::isEnabled(Logger::WARN))
        Logger::warning("[LonDriver::deviceUpdate] Device '%s': handle %d is taken by another device and there is no "
                        "Neuron ID; it gets another handle, and a repeated import makes it again\n",
                        record._name.c_str(), record._handle);

    // The result is either LnsImportState::deviceType or the text of LnsImportState::niType, the
    // two types that findDevice() accepts.
    DriverDevice* device = newImportDevice(
        *this, typeName.empty() ? LnsImportState::deviceType : LnsImportState::deviceType + "/" + typeName, record,
        neuronId, "LonDriver::deviceUpdate");
    if (device == nullptr) return -1;
    schema::Device::Meta& meta = device->getCfgChangeable()->getMeta();
    // The LNS handle is what the device asks for before registration. claimDevice() below records
    // the LNS number separately, so the two may differ afterwards.
    if (record._handle > 0) meta.setHandle(record._handle);
    meta.setTemplate(record._template);
    meta.setEid(record._eid);
    // Index 0 is the domain entry that newImportDevice() filled, so subnet and node id belong to
    // the record's domain.
    device->setSubnet(record._subnet, 0);
    device->setNodeId(record._nodeId, 0);
    // Comes after all settings from the record, so that the device loads a complete configuration
    // and not a half-filled one.
    device->loadFromCfg();
    device->updateOnNetState();

    if (addDevice(device).empty()) return -1;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::deviceUpdate] New device: '%s' with ID: %d\n", record._name.c_str(),
                      device->getId());
    // After addDevice(), because the state indexes the id and handle the device has once
    // registered. The true adds it to the indexes, so later records can find it.
    state.claimDevice(*device, record._handle, true);
    return device->getId();
}

// ---- routers ---------------------------------------------------------------------------------

int32_t LonDriver::routerUpdate(const RouterParameter& record) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonDriver::routerUpdate] Enter (%s)\n", record._name.c_str());
    LnsImportState& state = lnsImportState();
    NeuronId neuronId;
    (void)neuronId.fromString(record._neuronId);
    if (record._handle > 0) {
        // The channel is part of the lookup: a router between two channels comes once from each,
        // with the same LNS handle, and each time means another document.
        if (DriverDevice* found = state.findRouterSide(record._handle, neuronId, record._channelId)) {
            if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonDriver::routerUpdate] Found existing router\n");
            // Claiming a found side also lists it under the router's LNS handle. If the other side
            // is new, findPartner() meets this one there and can link the two.
            state.claimRouterSide(*found, record._handle, false);
            return found->getId();
        }
    } else if (Logger::isEnabled(Logger::WARN)) {
        Logger::warning("[LonDriver::routerUpdate] Router '%s' has no LNS handle (%d): a repeated import makes it "
                        "again\n",
                        record._name.c_str(), record._handle);
    }

    DriverDevice* side =
        newImportDevice(*this, LnsImportState::routerType, record, neuronId, "LonDriver::routerUpdate");
    if (side == nullptr) return -1;
    schema::Device::Meta& meta = side->getCfgChangeable()->getMeta();
    // -1 means that the record has no mode; the device then keeps the one it was made with.
    if (record._routerMode != -1) side->setRouterMode(record._routerMode);

    // The first side of a router takes 65536 + 2r, its partner on the other channel the odd
    // handle after it.
    DriverDevice* partner = nullptr;
    if (record._handle > 0) {
        // For router 5 the search starts at 65546. If no partner is found, handle stays 65546 and
        // this is the first side. When the record from the other channel comes, findPartner()
        // meets the first side and raises handle to 65547.
        int32_t handle = routerSideHandle(record._handle, 0);
        partner = state.findPartner(record._handle, record._channelId, handle);
        // Must follow findPartner(), which changes handle, and precede addDevice(), so that the
        // side is registered with the right number.
        meta.setHandle(handle);
    }

    side->loadFromCfg();
    side->updateOnNetState();
    if (addDevice(side).empty()) return -1;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::routerUpdate] New device: '%s' with ID: %d\n", record._name.c_str(), side->getId());
    // Done only after the partner search and the registration. From now on the record of the other
    // channel finds this side through the router's LNS handle.
    state.claimRouterSide(*side, record._handle, true);
    if (partner != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) {
            const std::string* label = labelOf(*partner);
            Logger::debug("[LonDriver::routerUpdate] Found Router with handle %d (%s)\n", partner->getHandle(),
                          label != nullptr ? label->c_str() : "");
        }
        // The sides point at each other, so both links are written here, when the second one
        // exists. This has to wait for addDevice(), after which the new side's id can be used in
        // the partner's link.
        if (schema::Object::Meta* own = side->getMetaChangeable()) own->getLink()["router"] = idLink(partner->getId());
        if (schema::Object::Meta* other = partner->getMetaChangeable())
            other->getLink()["router"] = idLink(side->getId());
    }
    return side->getId();
}

// ---- subsystems ------------------------------------------------------------------------------

int32_t LonDriver::updateSubsystem(const UpdateSubsystemParameter& record) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::updateSubsystem] Update device (Handle %d, Router: %d)\n", record._handle,
                      record._isRouter ? 1 : 0);
    // Members without a positive handle cannot be looked up, since the claims keep no entry for
    // them; the record is skipped without an error.
    if (record._handle <= 0) return 0;
    // One member can stand for several documents: a router found by its LNS handle returns each
    // side this network's records claimed, and all of them get the tag.
    for (DriverDevice* device : lnsImportState().findMembers(record._handle, record._isRouter)) {
        schema::Device* cfg = device->getCfgChangeable();
        if (cfg == nullptr) continue;
        try {
            // On a copy: a path that fails halfway leaves no empty groups behind.
            schema::fragment::tagContent::Tag tags(cfg->getMeta().getTag());
            // The path holds the whole chain, such as "sys/opt/subsystem/Floor1/Room2" for Room2
            // inside Floor1. Tags the device already has are in the copy and so are kept.
            util::SchemaUtil::setDeepTag(tags, record._path);
            // Reached only when the whole path was set, so the configuration changes in one step
            // or not at all.
            cfg->getMeta().getTag() = tags;
        } catch (const std::exception& e) {
            if (Logger::isEnabled(Logger::ERROR))
                Logger::error("[LonDriver::updateSubsystem] Tag '%s' not set: %s\n", record._path.c_str(), e.what());
            // Ends the loop for this member; documents handled before it keep their new tag. The
            // result is 0 here too, because the manager makes no use of it for subsystem records.
            return 0;
        }
    }
    return 0;
}

// ---- the manager -----------------------------------------------------------------------------

LnsDbManagerInterface* LonDriver::createLnsDbManager() {
    // The platform reads the object server's description when the manager first asks for it.
    std::string description;
    // Set before the manager is fetched, so the path is there at its first request. The platform
    // object is shared by the whole process; without the parameter its setting is not touched.
    if (getOptionalParam("lnsDescriptionFile", description)) lns::Platform::process().setDescriptionFile(description);
    return LnsDbManager::getInstance(this);
}

}  // namespace tesk::lon_driver
