/*
 * Links the driver framework's device documents with the configuration server's channel model.
 * Update messages come in through process and become changes of labels, Neuron IDs, addresses and
 * the "disabled" setting; service commands, host and time-server links and data points of the
 * network interface go the other way, into channel jobs and configuration updates. The channel is
 * looked up afresh through the local network interface, and without one the channel part of a
 * request is dropped. Many changes end by starting the channel timer instead of acting at once.
 * Loops over the model's router list run under its lock, and devices to delete or detach are
 * collected before they are touched.
 */
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/EventMessage.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/cfgsrv/NtpIpAddrsEx.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "ZOV_driver/support/CsTrace.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/Service.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::lon_ltip_config_server {

using base::Logger;
using lon_driver::DriverDevice;

// Atomic, so that a service command can switch it while another thread tests it without a lock.
// Logging of API calls starts switched off.
std::atomic<bool> CfgSrvDriver::s_apiLog{false};

namespace {

const char* const kDashLine = "--------------------------------------------------------------------------------\n";

// The commands that need a channel. onServiceCommand forwards a name to channelCommand when it
// stands in this list, so a new branch there has no effect without an entry here.
const char* const kChannelCommands[] = {"updateDevices", "showObjects",       "timeSync",        "saveConfig",
                                        "loadConfig",    "scanNetwork",       "cancelScanNetwork", "createTestRouter"};

// The companion's framework device; null without a document.
DriverDevice* ownerOf(const CfgSrvDriverDevice* companion) {
    // Passing null through lets callers nest a lookup, as in ownerOf(findDeviceById(id)), and test
    // the resulting device alone.
    return companion != nullptr ? companion->getOwner() : nullptr;
}

// The validity of the first ID is enough: when the bytes are equal, the second is valid too.
// Without that test two devices with the same invalid ID would count as doubles.
bool sameUniqueId(const CfgSrvDriverDevice& a, const CfgSrvDriverDevice& b) {
    uint8_t idA[6];
    uint8_t idB[6];
    a.getUniqueId(idA);
    b.getUniqueId(idB);
    return lon_driver::NeuronId(idA).isValid() && std::memcmp(idA, idB, 6) == 0;
}

// The companion's Neuron ID when it is valid: then one of the others can share it.
bool validUniqueId(const CfgSrvDriverDevice& companion, uint8_t id[6]) {
    companion.getUniqueId(id);
    return lon_driver::NeuronId(id).isValid();
}

// Does not test validity. Callers pass an ID that validUniqueId has accepted, which keeps devices
// without a usable ID from matching one another.
bool hasUniqueId(const CfgSrvDriverDevice& companion, const uint8_t id[6]) {
    uint8_t other[6];
    companion.getUniqueId(other);
    return std::memcmp(id, other, 6) == 0;
}

// The argument, added as null when it is absent.
const json::Value& argument(schema::fragment::Cmd& cmd, const char* name) {
    // The entry goes into the command's own argument map, so the returned reference stays usable
    // after this function ends, and an argument that was missing is present as null in the command
    // from then on.
    auto& args = cmd.getArg();
    if (args.find(name) == args.end()) args[name] = json::Value();
    return args[name];
}

std::string textArgument(schema::fragment::Cmd& cmd, const char* name) {
    const json::Value& value = argument(cmd, name);
    // Other JSON types are not converted: a number given as an address yields an empty text, just
    // like a missing argument.
    return value.isString() ? value.asString() : std::string();
}

// A port argument: a text is read as a decimal number, anything else as a number; false for a
// text that is no number.
bool portArgument(const json::Value& value, int64_t& port) {
    if (!value.isString()) {
        // A fraction is cut off, so 1628.9 becomes 1628. The port range is not checked here, for
        // numbers or for texts.
        port = value.isNumber() ? static_cast<int64_t>(value.asDouble()) : value.asInt64();
        return true;
    }
    const std::string& text = value.asString();
    // Ten characters always fit a long long, so strtoll cannot overflow below.
    if (text.empty() || text.size() > 10) return false;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The whole text must have been used up: "1628" is read as 1628, while "16x" stops at the x
    // and is refused. The port is then left as the caller set it.
    if (end == nullptr || *end != 0) return false;
    port = parsed;
    return true;
}

// Null for a type outside 0 to 5; writeStateReport then leaves the type line out.
const char* typeLine(int32_t type) {
    switch (type) {
        case 0: return "            Type: Unknown\n";
        case 1: return "            Type: i.LON\n";
        case 2: return "            Type: i.LON 1000\n";
        case 3: return "            Type: VNI\n";
        case 4: return "            Type: LON Talk Stack\n";
        case 5: return "            Type: Foreign\n";
        default: return nullptr;
    }
}

}  // namespace

CfgSrvDriver::CfgSrvDriver(driver::Driver& driver, int32_t settleMs) : _driver(driver) {
    CS_TRACE(0, "Enter");
    _orphans.m_iNodeKind = 2;
    // A node takes its initial id from its own memory address, which is not zero, so 0 keeps the
    // orphan channel apart from nodes that still have that id.
    _orphans.m_id = 0;
    _orphans.m_dwIpAddress = 0;
    _orphans.m_strName = "Orphans";
    _orphans.m_strDescription = "Where unknown (orphaned) devices are placed.";
    // Blocks the constructing thread for the given time; zero or a negative value skips the wait.
    if (settleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    CS_TRACE(0, "Leave");
}

CfgSrvDriver::~CfgSrvDriver() {
    std::fputs("[CfgSrvDriver::~CfgSrvDriver]\n", stdout);
    // Flushed at once, so the line is not left in the buffer if the process ends abruptly
    // afterwards.
    std::fflush(stdout);
}

CfgSrvDriverChannel* CfgSrvDriver::getCfgSrvDriverChannel() const {
    // Follows the chain driver, local network interface, scanner, channel, and gives null as soon
    // as one link is missing or has another type. Nothing is cached, so the result follows a
    // change of interface, and callers have to test it on each use.
    auto* lon = dynamic_cast<lon_driver::LonDriver*>(&_driver);
    DriverDevice* ni = lon != nullptr ? lon->getLocalNI() : nullptr;
    auto* networkInterface = dynamic_cast<driver::NetworkInterface*>(ni);
    auto* scanner = networkInterface != nullptr
                        ? dynamic_cast<LonIpScanner*>(networkInterface->getScanner(LonIpScanner::type))
                        : nullptr;
    return scanner != nullptr ? scanner->getChannel() : nullptr;
}

void CfgSrvDriver::onDriverInitialized() {
    Logger::info("[Main::onDriverInitialized]Enter\n");
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // Without a saved model there is nothing to restore and the scanner's list stays as it is.
    CLtipChannel* saved = channel != nullptr ? channel->getSavedModel() : nullptr;
    if (saved == nullptr) return;
    // The routers of the saved configuration belong to the channel again.
    std::vector<DriverDevice*> members;
    for (const auto& entry : _driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        CfgSrvDriverDevice* companion = device != nullptr ? device->getConfigServerObject() : nullptr;
        // Membership is decided by address and port together. A device whose companion has the
        // saved address but another port is not taken back.
        if (companion != nullptr && saved->FindDevByIPAddrAndPort(companion->getIpAddress(), companion->getPort()))
            members.push_back(device);
    }
    // Runs after the walk, so that a change this call makes cannot disturb the iteration over the
    // device map.
    for (DriverDevice* device : members) device->addToScannerExisting(CfgSrvDriverDevice::kScannerType);
}

// The dynamic type of the message picks the handler; a message of another type is ignored. An
// UpdateMsg is sorted further by its kind, an EventMessage announces an address found on the
// network.
void CfgSrvDriver::process(base::Message& message) {
    if (auto* update = dynamic_cast<UpdateMsg*>(&message)) {
        processUpdateMessage(*update);
    } else if (auto* event = dynamic_cast<EventMessage*>(&message)) {
        newIpDevice(*event);
    }
}

void CfgSrvDriver::processUpdateMessage(const UpdateMsg& message) {
    CS_TRACE(0, "%s", UpdateMsg::kindName(message.kind));
    // Used by the cases that call the channel directly, which do nothing when it is null. The
    // other handlers fetch the channel themselves if they need it.
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    switch (message.kind) {
        case UpdateMsg::eNewRouter:
            createNewRouter(message);
            break;
        case UpdateMsg::eUpdateRouterName:
            updateRouterName(message);
            break;
        case UpdateMsg::eUpdateRouterNid:
            updateUniqueId(message);
            break;
        case UpdateMsg::eUpdateRouterIP:
            updateIpAddress(message);
            break;
        case UpdateMsg::eTimeSyncDevice:
            timeSyncDevice(message);
            break;
        case UpdateMsg::eUpdateDeviceStatus:
            updateDeviceStatus(message);
            break;
        case UpdateMsg::eDeleteRouter:
            if (channel != nullptr) channel->doDeleteDevice(message.deviceId);
            break;
        case UpdateMsg::eUpdateRouterCS:
            updateCSAddress(message);
            break;
        case UpdateMsg::eCheckRouterConfig:
            if (channel != nullptr) channel->checkDeviceConfig(message.deviceId);
            break;
        case UpdateMsg::eUpdateChannel:
            // Changes nothing here; the work is left to the channel timer, so several such
            // messages need no work in this thread beyond starting it.
            if (channel != nullptr) channel->triggerStartChannelTimer(500);
            break;
        default:
            break;
    }
}

void CfgSrvDriver::createNewRouter(const UpdateMsg& message) {
    CS_TRACE(0, "New router: %s from channel %d\n", message.name.c_str(), message.channelId);
    // The companion is searched by Neuron ID first and by address and port second. The lookup
    // further down covers a device that is known by its Neuron ID but has no companion yet.
    CfgSrvDriverDevice* companion = findDeviceForMessage(message);
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    LonIpScanner* scanner = channel != nullptr ? channel->getLonIpScanner() : nullptr;
    // No channel and no scanner end up here alike, so both pointers can be used without a test
    // from this point on.
    if (scanner == nullptr) return;
    const bool enable = scanner->getEnable();
    const std::string mode = scanner->getMode();
    DriverDevice* device = ownerOf(companion);
    if (device == nullptr)
        if (auto* lon = dynamic_cast<lon_driver::LonDriverServices*>(&_driver))
            device = lon->getDeviceByNeuronId(lon_driver::NeuronId(message.uniqueId));
    // With the scanner switched off a reported router neither creates a device nor changes an
    // existing one.
    if (!enable) return;
    if (device == nullptr) {
        Logger::info("New router %s at channel %d\n", message.name.c_str(), message.channelId);
        // An unknown router is handed to the channel, and the function ends because the steps
        // below adjust a device that exists.
        channel->createNewRouter(message);
        return;
    }
    bool disabled = false;
    // The cases are tried in order. A remote device is disabled when no scan runs and members are
    // not accepted automatically, whatever server it names. Otherwise a router that names this
    // channel's address and port is enabled, one that names another server is disabled, and one
    // that names none (address 0 and port 0) stays enabled. One nonzero half is enough to count as
    // another server: address 0 with a port that is not the channel's disables the device.
    if (!device->isLocal() && !scanner->isScanning(std::string()) && !scanner->getIsAutoMemberMode()) {
        disabled = true;
    } else if (message.cfgServerAddress == channel->getChannelAddress() &&
               message.cfgServerPort == channel->getChannelPort()) {
        disabled = false;
    } else if (message.cfgServerAddress != 0 || message.cfgServerPort != 0) {
        disabled = true;
    }
    // Stored as the text "true" or "false", not as a boolean; updateUniqueId compares it with the
    // text "true".
    device->setCfgValue("disabled", std::string(disabled ? "true" : "false"));
    if (mode == "compatible" || mode == "standard") channel->disableDoubleIpAddress();
    device->addToScannerExisting(CfgSrvDriverDevice::kScannerType);
    device->checkConfigServerObject();
    // Fetched again because the companion found at the start may be null while
    // checkConfigServerObject has run since. The flag is set on the companion as well, so that it
    // agrees with the document before onUpdate runs.
    if (CfgSrvDriverDevice* own = device->getConfigServerObject()) {
        own->setDisable(disabled);
        own->onUpdate();
    }
}

void CfgSrvDriver::updateRouterName(const UpdateMsg& message) {
    DriverDevice* device = ownerOf(findDeviceById(message.deviceId));
    // The label lives in the device's document, so a device without one is left alone.
    if (device == nullptr || device->getCfg() == nullptr) return;
    schema::Device* cfg = device->getCfgChangeable();
    if (cfg == nullptr) return;
    // Replaces the label without comparing it with the old one; the router's reported name wins
    // over a label set earlier.
    cfg->getMeta().setLabel(message.name);
    CS_TRACE(0, "Set Label: '%s'", message.name.c_str());
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Set Label %s\n", message.name.c_str());
}

void CfgSrvDriver::updateUniqueId(const UpdateMsg& message) {
    CfgSrvDriverDevice* companion = findDeviceById(message.deviceId);
    DriverDevice* device = ownerOf(companion);
    // A device with a network-interface link keeps its ID; updateIpAddress leaves such a device
    // alone for the same condition.
    if (device == nullptr || device->hasNiLink()) return;
    std::string hex = lon_driver::NeuronId(message.uniqueId).toString();
    if (schema::Device* cfg = device->getCfgChangeable()) cfg->getMeta().setUniqueId(hex);
    // The document is written first and then read back, so the device's own state follows the new
    // ID before the search for doubles starts.
    device->loadFromCfg();
    device->updateOnNetState();
    CS_TRACE(0, "Set UniqueId: '%s', UiqueId: '%s'", device->getLabel().c_str(), hex.c_str());
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Set UniqueId %s\n", hex.c_str());

    // The reporting device takes over the "disabled" setting of the first other device with the
    // same ID. This happens whether that device is deleted below or kept, and a missing setting
    // counts as enabled.
    CfgSrvDriverDevice* other = findDeviceWithSameUniqueId(*companion);
    DriverDevice* otherDevice = ownerOf(other);
    if (otherDevice == nullptr) return;
    bool disabled = otherDevice->hasCfgValue("disabled") && otherDevice->getCfgString("disabled") == "true";
    device->setCfgValue("disabled", std::string(disabled ? "true" : "false"));
    companion->setDisable(disabled);
    // Only a device of the served channel gives way; one of another channel keeps its document.
    std::vector<DriverDevice*> doubles;
    for (const auto& entry : _driver.getDevices()) {
        auto* candidate = dynamic_cast<DriverDevice*>(entry.second);
        CfgSrvDriverDevice* same = candidate != nullptr ? candidate->getConfigServerObject() : nullptr;
        // The reporting companion shares its own ID, so it has to be left out by pointer or its
        // device would end up among the doubles.
        if (same == nullptr || same == companion || !sameUniqueId(*companion, *same)) continue;
        if (candidate->isInCfgSrvChannel()) {
            doubles.push_back(candidate);
        } else {
            Logger::info("[CfgSrvDriver::updateUniqueId] '%s' reports Neuron ID %s of '%s', which is kept: it is not "
                         "in the served channel\n",
                         device->getLabel().c_str(), hex.c_str(), candidate->getLabel().c_str());
        }
    }
    // The walk over the device map is finished before the first deletion. The label of the double
    // is logged before the call, because the pointer must not be used after it.
    for (DriverDevice* gone : doubles) {
        Logger::info("[CfgSrvDriver::updateUniqueId] '%s' reports Neuron ID %s of '%s', which is deleted\n",
                     device->getLabel().c_str(), hex.c_str(), gone->getLabel().c_str());
        _driver.deleteDevice(gone);
    }
}

void CfgSrvDriver::updateIpAddress(const UpdateMsg& message) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Update IP Address for Channel: %d, Device: %d\n", message.channelId, message.deviceId);
    CfgSrvDriverDevice* companion = findDeviceById(message.deviceId);
    DriverDevice* device = ownerOf(companion);
    if (device == nullptr || device->hasNiLink()) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Update IP Address for Device: %s\n",
                      device->getCfg() != nullptr && device->getCfg()->getMeta().getLabel() != nullptr
                          ? device->getLabel().c_str()
                          : "NULL");
    // The port goes into the document and into the companion before the address is updated, so
    // updateIpV4Address runs with the new port already in place.
    device->setCfgValue("ipPort", static_cast<int32_t>(message.port));
    companion->setPort(message.port);
    companion->updateIpV4Address(message.ipAddress);
}

void CfgSrvDriver::timeSyncDevice(const UpdateMsg& message) {
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (channel == nullptr) return;
    // The lock covers the lookup and both accesses to the entry, since another thread could
    // otherwise remove the router between them.
    channel->lockModel();
    CLtipDev* entry = channel->getDeviceById(message.deviceId);
    int32_t id = 0;
    if (entry != nullptr) {
        entry->m_verifyState = eVrsDone;
        // Copied while the lock is held. After unlocking, the entry is merely compared with null
        // and not followed, because the router may be gone by then.
        id = entry->m_iDeviceId;
    }
    channel->unlockModel();
    // Queued outside the lock, with the id of the framework device, which is read from the entry
    // and not taken from the message.
    if (entry != nullptr) channel->addJob(JobHandler::eTimeSyncDevice, id);
}

void CfgSrvDriver::updateDeviceStatus(const UpdateMsg& message) {
    CS_TRACE(0, "Update device status for Channel: %d, Device: %d\n", message.channelId, message.deviceId);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Update device status for Channel: %d, Device: %d\n", message.channelId, message.deviceId);
    Status status;
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // The status comes back as a copy in a local object, so nothing below depends on the model. An
    // unknown router ends the function before anything is logged as its status.
    if (channel == nullptr || !channel->getDeviceStatus(message.deviceId, status)) return;
    std::string text = "Status for device: " + std::to_string(message.deviceId) + " is Status: ";
    // Builds one text for both logs; a comma follows the last word too.
    for (const auto& word : status.words()) text += word.first + ", ";
    CS_TRACE(0, "%s", text.c_str());
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s\n", text.c_str());
    CfgSrvDriverDevice* companion = findDeviceById(message.deviceId);
    if (companion == nullptr) return;
    // The maintenance state is set first, and the complete status, which includes that word, is
    // handed over last.
    if (status.has("cfgSrvMaintenance")) companion->setMaintenance();
    companion->setStatus(status);
}

void CfgSrvDriver::updateCSAddress(const UpdateMsg& message) {
    CS_TRACE(0, "Update Config Server IP Address for Channel: %d, Device: %d\n", message.channelId, message.deviceId);
    CfgSrvDriverDevice* companion = findDeviceById(message.deviceId);
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    DriverDevice* device = ownerOf(companion);
    if (companion == nullptr || channel == nullptr || device == nullptr) return;
    // One missing half is treated as no server: an address with port 0 clears the settings just as
    // 0 with 0 does.
    if (message.cfgServerAddress == 0 || message.cfgServerPort == 0) {
        // The device is enabled again here when it was in maintenance, the state in which the last
        // branch of this function puts a device that names another server. A device disabled for a
        // different reason stays disabled.
        if (companion->hasStatus("cfgSrvMaintenance")) {
            device->setCfgValue("disabled", std::string("false"));
            companion->clearStatus();
            companion->setDisable(false);
            channel->triggerStartChannelTimer(500);
        }
        companion->setOverwrite(false);
        // The three settings are written together below and therefore removed together, so the
        // document does not keep half a server address.
        device->removeCfgValue("configServerIP");
        device->removeCfgValue("configServerPort");
        device->removeCfgValue("configServerHostName");
        return;
    }
    const std::string dotted = IpToText(message.cfgServerAddress, 0);
    device->setCfgValue("configServerIP", dotted);
    // No name is looked up: the host name setting receives the same dotted text as the address.
    device->setCfgValue("configServerHostName", dotted);
    device->setCfgValue("configServerPort", message.cfgServerPort);
    // Address and port both have to match. Another server on the same host but with a different
    // port takes the else branch.
    if (message.cfgServerAddress == channel->getChannelAddress() && message.cfgServerPort == channel->getChannelPort()) {
        if (companion->hasStatus("cfgSrvMaintenance")) {
            LonIpScanner* scanner = channel->getLonIpScanner();
            const bool autoMember = scanner != nullptr && scanner->getIsAutoMemberMode();
            // The router has come back from another server. It rejoins by itself in automatic
            // member mode; otherwise maintenance is cleared but the device stays disabled until it
            // is enabled elsewhere. A missing scanner counts as not automatic.
            device->setCfgValue("disabled", std::string(autoMember ? "false" : "true"));
            companion->clearStatus();
            companion->setDisable(!autoMember);
            channel->triggerStartChannelTimer(500);
        }
        companion->setOverwrite(false);
    } else {
        // The router belongs to another server, so it is taken out of service here. The branches
        // above recognise this state by the maintenance status and undo it. The overwrite flag is
        // not touched.
        device->setCfgValue("disabled", std::string("true"));
        companion->setMaintenance();
    }
}

void CfgSrvDriver::newIpDevice(const EventMessage& message) {
    CS_TRACE(0, "Enter\n");
    // The second argument is true just for the exact text "ignore"; another or a missing Progress
    // does not set it.
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel())
        channel->newIpDevice(message.get("Address"), message.get("Progress") == "ignore");
}

void CfgSrvDriver::onServiceCommand(driver::Command& command) {
    const std::string& name = command.getName();
    CS_TRACE(0, "Enter (Command: '%s')", name.c_str());
    // This text alone decides the outcome: empty means done, otherwise it is returned as the
    // error. The boolean result of channelCommand is not used, so a failing branch there has to
    // fill the text. A name that matches no branch leaves it empty as well.
    std::string error;
    if (name == "show") {
        writeStateReport();
    } else if (name == "enableLog" || name == "disableLog") {
        // On and off share one branch, with the comparison giving the new state: "enableLog"
        // yields true and "disableLog" false. The two pairs below work the same way.
        CChannelListener::setLog(name == "enableLog");
    } else if (name == "enablePacketLog" || name == "disablePacketLog") {
        CChannelListener::setPacketLog(name == "enablePacketLog");
    } else if (name == "enableApiLog" || name == "disableApiLog") {
        setApiLog(name == "enableApiLog");
    } else if (std::find(std::begin(kChannelCommands), std::end(kChannelCommands), name) != std::end(kChannelCommands)) {
        (void)channelCommand(command, error);
    }
    // Without a changeable command body no state can be recorded, but the response is sent all the
    // same.
    if (schema::fragment::Cmd* cmd = command.getCmdChangeable()) {
        if (error.empty()) {
            cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
        } else {
            cmd->setProcessingState(schema::fragment::Cmd::PS_Error);
            // The error text travels to the caller as an object with the single property "error".
            json::Value result(json::JT_Object);
            result["error"] = json::Value(error);
            cmd->setResult(result);
        }
    }
    (void)_driver.sendServiceCommandResponse(command);
}

bool CfgSrvDriver::channelCommand(driver::Command& command, std::string& error) {
    const std::string& name = command.getName();
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // Checked once for the whole list, so the branches below use the channel without a test.
    if (channel == nullptr) {
        error = "No configuration-server channel";
        return false;
    }
    if (name == "updateDevices") {
        channel->triggerStartChannelTimer(500);
    } else if (name == "showObjects") {
        channel->showObjects();
    } else if (name == "timeSync") {
        // With no devices there is nothing to synchronise and no job is queued; the command still
        // succeeds.
        if (!_driver.getDevices().empty()) channel->addJob(JobHandler::eTimeSync, -1);
    } else if (name == "saveConfig") {
        channel->saveConfig();
    } else if (name == "loadConfig") {
        // Loading and scanning can fail for reasons known to the channel, so their result is
        // passed on and they fill the error text themselves.
        return channel->loadConfig(error);
    } else if (name == "scanNetwork") {
        schema::fragment::Cmd* cmd = command.getCmdChangeable();
        // The scan range is read from the command body; without one no scan starts, and this is
        // not reported as an error.
        if (cmd == nullptr) return true;
        // Taken as copies, because reading the later arguments may add entries to the same
        // argument map.
        const std::string first = textArgument(*cmd, "firstAddress");
        const std::string last = textArgument(*cmd, "lastAddress");
        int64_t firstPort = 0;
        int64_t lastPort = 0;
        // A text that is no number names no port: the range is refused.
        if (!portArgument(argument(*cmd, "firstPort"), firstPort)) firstPort = -1;
        if (!portArgument(argument(*cmd, "lastPort"), lastPort)) lastPort = -1;
        return channel->scanNetwork(first, last, firstPort, lastPort, &error);
    } else if (name == "cancelScanNetwork") {
        channel->cancel();
        // Cancelling is followed by the stop timer, so the end of the scan is handled there and
        // not in this command.
        channel->triggerScanStopTimer();
    } else if (name == "createTestRouter") {
        // The channel decides whether test routers may be created. The error names the driver
        // setting, so that the sender sees what refused the request.
        if (!channel->startTestRouters()) {
            error = std::string("Test routers are not allowed (driver setting ") +
                    CfgSrvDriverChannel::kTestRoutersOption + ")";
            return false;
        }
    }
    return true;
}

void CfgSrvDriver::writeStateReport() {
    // The report goes to the log at info level, so below that level the locks are not even taken.
    if (!Logger::isEnabled(Logger::INFO)) return;
    Logger::info("%s", kDashLine);
    Logger::info("Channels\n");
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    CLtipChannel* model = channel != nullptr ? channel->getModel() : nullptr;
    if (model != nullptr) {
        // Held until the last router has been written, because the loop follows pointers into the
        // model and GetStatus also sets flags of the router.
        model->Lock();
        Logger::info("    Channel: %s\n", model->m_strName.c_str());
        Logger::info("        IP: '%s'\n", IpToText(model->m_dwIpAddress, 0).c_str());
        Logger::info("        Port: %i'\n", static_cast<int>(model->m_wPort));
        if (model->m_pListener != nullptr) {
            const MessageQueueStatistic q = model->m_pListener->m_socket.queueStatistic();
            // The counters are unsigned, and the limits keep a subtraction from wrapping. Offered
            // 100, dropped 4 and taken 90 give 96 accepted and 6 waiting. Were taken 97, the
            // result would be 0 and not a huge number.
            const uint64_t accepted = q.m_offered - std::min(q.m_dropped, q.m_offered);
            const unsigned long long waiting = accepted - std::min(q.m_taken, accepted);
            Logger::info("        Queue Size: %9llud\n", waiting);
            Logger::info("        Fail:       %9llud\n", static_cast<unsigned long long>(q.m_dropped));
            Logger::info("        Send:       %9llud\n", static_cast<unsigned long long>(q.m_offered));
            Logger::info("        Receive:    %9llud\n", static_cast<unsigned long long>(q.m_taken));
        }
        Logger::info("\n");
        // The list has no separate count here: a null from at() marks the end, as in the other
        // loops over router lists.
        for (int i = 0;; ++i) {
            CLtipDev* dev = model->m_devices.at(i);
            if (dev == nullptr) break;
            Logger::info("        Device: '%s'\n", dev->m_strName.c_str());
            Logger::info("            IP: '%s'\n", IpToText(dev->m_dwIpAddress, 0).c_str());
            Logger::info("            Port: %d\n", static_cast<int>(dev->m_wPort));
            if (const char* line = typeLine(dev->m_iDeviceType)) Logger::info("%s", line);
            // A set of bits, tested one after another, so a router can get several status lines:
            // the value 33 prints both Normal and Disable.
            const int32_t bits = dev->GetStatus();
            if (bits & CLtipDev::STATUS_NORMAL) Logger::info("            Status: Normal\n");
            if (bits & CLtipDev::STATUS_UNREGISTERED) Logger::info("            Status: Unregistered\n");
            if (bits & CLtipDev::STATUS_TIMEOUT) Logger::info("            Status: Time out\n");
            if (bits & CLtipDev::STATUS_OUT) Logger::info("            Status: Out\n");
            if (bits & CLtipDev::STATUS_DISABLED) Logger::info("            Status: Disable\n");
            if (bits & CLtipDev::STATUS_ERROR) {
                // An incompatible answer takes precedence over the last error code. Of the codes,
                // 502 has its own text and the others appear as numbers, for example 500 after a
                // time-out.
                if (dev->m_bIncompatibleAnswer)
                    Logger::info("            Status: Error (INCOMPLATIBLE)\n");
                else if (dev->m_iLastError == CLtipDev::ERR_NOT_RESPONDING)
                    Logger::info("            Status: Error (IDS_ERR_NORESP)\n");
                else
                    Logger::info("            Status: Error (%i)\n", static_cast<int>(dev->m_iLastError));
            }
            Logger::info("            Transaction (expected): 0x%02x\n",
                         static_cast<unsigned>(dev->m_trans.m_expectedType));
            Logger::info("\n");
        }
        model->Unlock();
    }
    Logger::info("    Orphans (Black hole channel)\n");
    // The orphan channel has its own lock, taken after the model's has been released, so this
    // function does not hold both together.
    _orphans.Lock();
    for (int i = 0;; ++i) {
        CLtipDev* dev = _orphans.m_devices.at(i);
        if (dev == nullptr) break;
        Logger::info("        Device: '%s'\n", dev->m_strName.c_str());
        Logger::info("            IP: '%s'\n", IpToText(dev->m_dwIpAddress, 0).c_str());
        Logger::info("            Port: %d\n", static_cast<int>(dev->m_wPort));
        Logger::info("\n");
    }
    _orphans.Unlock();
    Logger::info("%s", kDashLine);
}

void CfgSrvDriver::onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                         const base::JsonSchema& object) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[CfgSrvDriver::%s]Enter (linkPath: %s, linkType: %s)\n", "onRelatedObjectUpdate",
                      linkPath.c_str(), linkType.c_str());
    if (apiLogEnabled())
        Logger::info("->[%s]linkPath: %s, linkType: %s\n", "CfgSrvDriver::onRelatedObjectUpdate", linkPath.c_str(),
                     linkType.c_str());
    CS_TRACE(0, "Enter (linkPath: %s, linkType: %s)", linkPath.c_str(), linkType.c_str());
    // The type of the object selects the branch, and the link path then says which role the object
    // has. An object of a fitting type under an unexpected path is ignored in the host and service
    // branches.
    if (const auto* host = dynamic_cast<const schema::Host*>(&object)) {
        CS_TRACE(0, "Host %i", static_cast<int>(host->getMeta().getId()));
        if (linkPath != "meta/host") return;
        const std::string* text = host->getMeta().getAddress();
        std::string address = text != nullptr ? *text : std::string();
        CS_TRACE(0, "IP: %s", address.c_str());
        // Gives the address in network byte order, the form in which _hostAddress is kept and
        // later put into an in_addr.
        uint32_t value = inet_addr(address.c_str());
        // A host document can change in many ways; when the address is the same, the channel is
        // not configured again.
        if (value == _hostAddress) return;
        _hostAddress = value;
        // The interface settings are applied first and start no timer themselves. The
        // configuration update that follows then sees them along with the new host address.
        updateInterfaceFromHost(*host);
        updateChannelConfiguration();
        return;
    }
    if (const auto* service = dynamic_cast<const schema::Service*>(&object)) {
        if (linkPath != "meta/link/sntp1" && linkPath != "meta/link/sntp2") return;
        const std::string* hostLink = service->getMeta().getHost();
        // The service refers to its host by link, so the address is not in this object and has to
        // be looked up. A missing link is passed on as an empty text.
        updateSntpHostFromService(hostLink != nullptr ? *hostLink : std::string(), linkPath == "meta/link/sntp1");
        updateChannelConfiguration();
        return;
    }
    if (const auto* niface = dynamic_cast<const schema::Niface*>(&object)) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[CfgSrvDriver::%s]Niface: '%s'\n", "onRelatedObjectUpdate", linkPath.c_str());
        // The result is dropped and no timer is started from here.
        if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) (void)channel->updateConfig(*niface);
    }
}

void CfgSrvDriver::updateSntpHostFromService(const std::string& hostLink, bool first) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Main::updateSntpHostFromService]%s SNTP server\n", first ? "First" : "Second");
    const auto& cache = _driver.getRelatedObjectCache();
    // The host has to be in the cache already. If it is absent, has another type or has no
    // address, the earlier time server stays in place.
    auto it = cache.find(hostLink);
    const auto* host = it != cache.end() ? dynamic_cast<const schema::Host*>(it->second) : nullptr;
    const std::string* address = host != nullptr ? host->getMeta().getAddress() : nullptr;
    if (address == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("TS server %d, Address server %s\n", first ? 1 : 2, address->c_str());
    CS_TRACE(0, "TS server %d, Address server %s\n", first ? 1 : 2, address->c_str());
    // Written to the shared default record, which GetNtpInfo uses for routers when neither they
    // nor the channel have time servers of their own.
    if (first)
        NtpIpAddrsEx::globalDefault().setHostName1(address->c_str());
    else
        NtpIpAddrsEx::globalDefault().setHostName2(address->c_str());
}

void CfgSrvDriver::onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) {
    Logger::info("[Main::onRelatedObjectDelete]%s\n", linkPath.c_str());
    CS_TRACE(0, "Enter (linkPath: %s, linkType: %s)", linkPath.c_str(), linkType.c_str());
    // Clears the name that updateSntpHostFromService had set. Loss of another link, the host link
    // included, returns without a change, so the last known host address stays in use.
    if (linkPath == "meta/link/sntp1")
        NtpIpAddrsEx::globalDefault().setHostName1("");
    else if (linkPath == "meta/link/sntp2")
        NtpIpAddrsEx::globalDefault().setHostName2("");
    else
        return;
    // Started without asking updateConfiguration for a difference, since the time servers were
    // just changed here.
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) channel->triggerStartChannelTimer(500);
}

void CfgSrvDriver::onNiDpUpdate(const std::string& name, const json::Value& value) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[CfgSrvDriver::%s]Enter\n", "onNiDpUpdate");
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (name == "enable" || name == "updateDevices") {
        // Reacts to a boolean true. Switching "enable" off, or a value of another type, starts
        // nothing in this function.
        if (channel != nullptr && value.isBoolean() && value.asBool()) channel->triggerStartChannelTimer(500);
    } else if (name == "mode" || name == "cfgSrvPort" || name == "channelTimeout" || name == "aggregationTime" ||
               name == "reorderTimeout" || name == "authentication" || name == "authenticationKey") {
        // The new value is not read here: the name merely says that a setting has changed, and
        // updateConfiguration reports whether the channel has to act on it.
        if (channel != nullptr && channel->updateConfiguration()) channel->triggerStartChannelTimer(500);
    } else if (name == "existing") {
        // Both lists are required. With one missing, the set would lack its devices and
        // updateExistingDevices would remove them as no longer listed.
        if (value.isObject() && value.hasProperty("installed") && value.hasProperty("autoinstall")) {
            std::set<int64_t> ids;
            getScannerDeviceIds(value, ids);
            updateExistingDevices(ids);
        }
    }
}

void CfgSrvDriver::updateChannelConfiguration() {
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (channel == nullptr) return;
    // An unknown host keeps the address the channel has from its network interface.
    if (_hostAddress != 0) {
        in_addr host{};
        // Copied without conversion, because _hostAddress and s_addr are both in network byte
        // order.
        host.s_addr = _hostAddress;
        channel->setHostAddress(host);
    }
    // The timer starts just when the update reports a difference, so repeated events with the same
    // settings cause no further channel run.
    if (channel->updateConfiguration()) channel->triggerStartChannelTimer(500);
}

void CfgSrvDriver::updateInterfaceFromHost(const schema::Host& host) {
    const auto& links = host.getMeta().getLink();
    if (links.empty()) return;
    auto* lon = dynamic_cast<lon_driver::LonDriver*>(&_driver);
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (lon == nullptr || channel == nullptr) return;
    // Takes the first entry of the link map; further interfaces of the host are not considered.
    // The link is resolved by the driver, and an unknown interface leaves the channel unchanged.
    if (const schema::Niface* niface = lon->getNiface(base::Uri(links.begin()->second)))
        (void)channel->updateConfig(*niface);
}

// Reaches the host through the driver's own document, without waiting for an update event. It
// applies the interface settings and leaves _hostAddress as it is, unlike onRelatedObjectUpdate.
void CfgSrvDriver::updateHostFromDriver() {
    auto* lon = dynamic_cast<lon_driver::LonDriver*>(&_driver);
    const schema::Driver* cfg = lon != nullptr ? lon->getCfg() : nullptr;
    const std::string* link = cfg != nullptr ? cfg->getMeta().getHost() : nullptr;
    if (link == nullptr) return;
    if (const schema::Host* host = lon->getHost(base::Uri(*link))) updateInterfaceFromHost(*host);
}

void CfgSrvDriver::updateExistingDevices(const std::set<int64_t>& ids) {
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) {
        // Ids are collected under the lock and handled after it is released, so that queuing jobs
        // and searching the devices run without it. With routers 3, 5 and 8 in the model and 3 and
        // 8 listed, 5 is collected.
        std::vector<int32_t> gone;
        if (CLtipChannel* model = channel->getModel()) {
            model->Lock();
            for (int i = 0;; ++i) {
                CLtipDev* dev = model->m_devices.at(i);
                if (dev == nullptr) break;
                if (ids.count(static_cast<int64_t>(dev->m_iDeviceId)) == 0) gone.push_back(dev->m_iDeviceId);
            }
            model->Unlock();
        }
        for (int32_t id : gone) {
            channel->addJob(JobHandler::eDeleteDevice, id);
            // The router is deleted later by the job, but the status is cleared now. This has to
            // precede the loop below, which deletes the companion that findDeviceById searches
            // for.
            if (CfgSrvDriverDevice* companion = findDeviceById(id)) companion->clearStatus();
        }
        channel->triggerStartChannelTimer(500);
    }
    // A second pass over the driver's devices also catches those with a companion but no router in
    // the model, and it runs without a channel too.
    std::vector<DriverDevice*> leaving;
    for (const auto& entry : _driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device == nullptr || device->getConfigServerObject() == nullptr) continue;
        if (ids.count(static_cast<int64_t>(device->getId())) == 0) leaving.push_back(device);
    }
    for (DriverDevice* device : leaving) {
        // Just the companion is deleted. The device itself stays in the driver, marked as
        // disabled, and can no longer be found through the companion lookups.
        device->deleteConfigServerObject();
        device->setCfgValue("disabled", std::string("true"));
    }
}

void CfgSrvDriver::getScannerDeviceIds(const json::Value& scannerValue, std::set<int64_t>& ids) {
    // Merges both lists into the set without clearing it first: installed 3, 5 and autoinstall 5,
    // 8 add 3, 5 and 8. A list that is missing or is no array adds nothing.
    for (const char* key : {"installed", "autoinstall"}) {
        const json::Value* list = scannerValue.findProperty(key);
        if (list == nullptr || !list->isArray()) continue;
        for (uint32_t i = 0; i < list->getSize(); ++i) ids.insert(static_cast<int64_t>((*list)[i].asInt32()));
    }
}

// Looks through the same two lists as getScannerDeviceIds but stops at the first hit and builds no
// set. The comparison uses 64 bits, so a large id is not cut down to one that happens to match.
bool CfgSrvDriver::scannerListsDevice(const json::Value& scannerValue, int64_t id) {
    for (const char* key : {"installed", "autoinstall"}) {
        const json::Value* list = scannerValue.findProperty(key);
        if (list == nullptr || !list->isArray()) continue;
        for (uint32_t i = 0; i < list->getSize(); ++i)
            if (static_cast<int64_t>((*list)[i].asInt32()) == id) return true;
    }
    return false;
}

// Walks the device map and compares the companion's id. A device without a companion is passed
// over, so null can also mean that the device exists but has none.
CfgSrvDriverDevice* CfgSrvDriver::findDeviceById(int32_t deviceId) const {
    for (const auto& entry : _driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        CfgSrvDriverDevice* companion = device != nullptr ? device->getConfigServerObject() : nullptr;
        if (companion != nullptr && companion->getDeviceId() == deviceId) return companion;
    }
    return nullptr;
}

CfgSrvDriverDevice* CfgSrvDriver::findDeviceByAddress(uint32_t address, uint16_t port) const {
    for (const auto& entry : _driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        CfgSrvDriverDevice* companion = device != nullptr ? device->getConfigServerObject() : nullptr;
        // The port is part of the key because several routers can share one address, for instance
        // behind a NAT device. The first match is returned.
        if (companion != nullptr && companion->getIpAddress() == address && companion->getPort() == port)
            return companion;
    }
    return nullptr;
}

// The Neuron ID comes first because it identifies the router even after its address has changed.
// The address serves as fallback when the ID is invalid, unknown, or belongs to a device without a
// companion.
CfgSrvDriverDevice* CfgSrvDriver::findDeviceForMessage(const UpdateMsg& message) const {
    lon_driver::NeuronId id(message.uniqueId);
    auto* lon = dynamic_cast<lon_driver::LonDriverServices*>(&_driver);
    if (id.isValid() && lon != nullptr) {
        DriverDevice* device = lon->getDeviceByNeuronId(id);
        if (device != nullptr && device->getConfigServerObject() != nullptr) return device->getConfigServerObject();
    }
    return findDeviceByAddress(message.ipAddress, message.port);
}

CfgSrvDriverDevice* CfgSrvDriver::findDeviceWithSameUniqueId(const CfgSrvDriverDevice& companion) const {
    // Without a valid Neuron ID there is nothing to share: no walk over the devices.
    uint8_t id[6];
    if (!validUniqueId(companion, id)) return nullptr;
    for (const auto& entry : _driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        CfgSrvDriverDevice* other = device != nullptr ? device->getConfigServerObject() : nullptr;
        // The companion would match its own ID and is therefore left out by pointer. The result is
        // the first other match; further ones are not reported.
        if (other != nullptr && other != &companion && hasUniqueId(*other, id)) return other;
    }
    return nullptr;
}

// Keeps the given companion and deletes the other devices with its ID. Unlike updateUniqueId it
// does not ask whether they are in the served channel. True means that at least one device was
// handed over for deletion.
bool CfgSrvDriver::deleteDevicesWithSameUniqueId(const CfgSrvDriverDevice& companion) {
    // Collected first: deleting changes the device map.
    uint8_t id[6];
    if (!validUniqueId(companion, id)) return false;
    std::vector<DriverDevice*> doubles;
    for (const auto& entry : _driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        CfgSrvDriverDevice* other = device != nullptr ? device->getConfigServerObject() : nullptr;
        if (other != nullptr && other != &companion && hasUniqueId(*other, id)) doubles.push_back(device);
    }
    for (DriverDevice* device : doubles) _driver.deleteDevice(device);
    return !doubles.empty();
}

}  // namespace tesk::lon_ltip_config_server
