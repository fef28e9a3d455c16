#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/support/CsTrace.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/cfgsrv/EventMessage.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::lon_ltip_config_server {

using base::Logger;
using lon_driver::DriverDevice;

std::atomic<bool> CfgSrvDriver::s_apiLog{false};

namespace {

const char* const kDashLine = "--------------------------------------------------------------------------------\n";

// The companion's framework device; null without a document.
DriverDevice* ownerOf(const CfgSrvDriverDevice* companion) {
    return companion != nullptr ? companion->getOwner() : nullptr;
}

bool sameUniqueId(const CfgSrvDriverDevice& a, const CfgSrvDriverDevice& b) {
    uint8_t idA[6];
    uint8_t idB[6];
    a.getUniqueId(idA);
    b.getUniqueId(idB);
    return lon_driver::NeuronId(idA).isValid() && std::memcmp(idA, idB, 6) == 0;
}

}  // namespace

CfgSrvDriver::CfgSrvDriver(driver::Driver& driver, int32_t settleMs) : _driver(driver) {
    CS_TRACE(0, "Enter");
    _orphans.m_iNodeKind = 2;
    _orphans.m_id = 0;
    _orphans.m_dwIpAddress = 0;
    _orphans.m_strName = "Orphans";
    _orphans.m_strDescription = "Where unknown (orphaned) devices are placed.";
    if (settleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    CS_TRACE(0, "Leave");
}

CfgSrvDriver::~CfgSrvDriver() {
    std::fputs("[CfgSrvDriver::~CfgSrvDriver]\n", stdout);
    std::fflush(stdout);
}

void CfgSrvDriver::onDriverInitialized() {
    Logger::info("[Main::onDriverInitialized]Enter\n");
    // Rejoining the routers of the saved configuration needs the served channel object.
}

void CfgSrvDriver::process(base::Message& message) {
    if (auto* update = dynamic_cast<UpdateMsg*>(&message)) {
        processUpdateMessage(*update);
    } else if (auto* event = dynamic_cast<EventMessage*>(&message)) {
        newIpDevice(*event);
    }
}

void CfgSrvDriver::processUpdateMessage(const UpdateMsg& message) {
    CS_TRACE(0, "%s", UpdateMsg::kindName(message.kind));
    switch (message.kind) {
        case UpdateMsg::eUpdateRouterName:
            updateRouterName(message);
            break;
        case UpdateMsg::eUpdateRouterNid:
            updateUniqueId(message);
            break;
        case UpdateMsg::eUpdateRouterIP:
            updateIpAddress(message);
            break;
        case UpdateMsg::eUpdateDeviceStatus:
            // The engine entry's words are read through the served channel object; without
            // it there is no entry and nothing changes.
            CS_TRACE(0, "Update device status for Channel: %d, Device: %d\n", message.channelId, message.deviceId);
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("Update device status for Channel: %d, Device: %d\n", message.channelId,
                              message.deviceId);
            break;
        case UpdateMsg::eUpdateRouterCS:
            // Needs the served channel object: without it nothing changes.
            CS_TRACE(0, "Update Config Server IP Address for Channel: %d, Device: %d\n", message.channelId,
                     message.deviceId);
            break;
        default:
            // New routers, time synchronisation, deletes, configuration checks and channel
            // restarts are the served channel object's work.
            break;
    }
}

void CfgSrvDriver::updateRouterName(const UpdateMsg& message) {
    DriverDevice* device = ownerOf(findDeviceById(message.deviceId));
    if (device == nullptr || device->getCfg() == nullptr) return;
    schema::Device* cfg = device->getCfgChangeable();
    if (cfg == nullptr) return;
    cfg->getMeta().setLabel(message.name);
    CS_TRACE(0, "Set Label: '%s'", message.name.c_str());
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Set Label %s\n", message.name.c_str());
}

void CfgSrvDriver::updateUniqueId(const UpdateMsg& message) {
    CfgSrvDriverDevice* companion = findDeviceById(message.deviceId);
    DriverDevice* device = ownerOf(companion);
    if (device == nullptr || device->hasNiLink()) return;
    std::string hex = lon_driver::NeuronId(message.uniqueId).toString();
    if (schema::Device* cfg = device->getCfgChangeable()) cfg->getMeta().setUniqueId(hex);
    device->loadFromCfg();
    device->updateOnNetState();
    CS_TRACE(0, "Set UniqueId: '%s', UiqueId: '%s'", device->getLabel().c_str(), hex.c_str());
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Set UniqueId %s\n", hex.c_str());

    CfgSrvDriverDevice* other = findDeviceWithSameUniqueId(*companion);
    DriverDevice* otherDevice = ownerOf(other);
    if (otherDevice == nullptr) return;
    bool disabled = otherDevice->hasCfgValue("disabled") && otherDevice->getCfgString("disabled") == "true";
    device->setCfgValue("disabled", std::string(disabled ? "true" : "false"));
    companion->setDisable(disabled);
    (void)deleteDevicesWithSameUniqueId(*companion);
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
    device->setCfgValue("ipPort", static_cast<int32_t>(message.port));
    companion->setPort(message.port);
    companion->updateIpV4Address(message.ipAddress);
}

void CfgSrvDriver::newIpDevice(const EventMessage& message) {
    CS_TRACE(0, "Enter\n");
    // Scan results go to the served channel object; without it they are dropped.
    (void)message;
}

void CfgSrvDriver::onServiceCommand(driver::Command& command) {
    const std::string& name = command.getName();
    CS_TRACE(0, "Enter (Command: '%s')", name.c_str());
    if (name == "show") {
        writeStateReport();
    } else if (name == "enableLog" || name == "disableLog") {
        CChannelListener::setLog(name == "enableLog");
    } else if (name == "enablePacketLog" || name == "disablePacketLog") {
        CChannelListener::setPacketLog(name == "enablePacketLog");
    } else if (name == "enableApiLog" || name == "disableApiLog") {
        setApiLog(name == "enableApiLog");
    }
    // The channel's commands (updateDevices, showObjects, timeSync, saveConfig, loadConfig,
    // scanNetwork, cancelScanNetwork, createTestRouter) need the served channel object and
    // are only answered until it exists.
    if (schema::fragment::Cmd* cmd = command.getCmdChangeable())
        cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
    (void)_driver.sendServiceCommandResponse(command);
}

void CfgSrvDriver::writeStateReport() {
    if (!Logger::isEnabled(Logger::INFO)) return;
    Logger::info("%s", kDashLine);
    Logger::info("Channels\n");
    Logger::info("    Orphans (Black hole channel)\n");
    for (int i = 0; i < _orphans.m_devices.size(); ++i) {
        CLtipDev* dev = _orphans.m_devices.at(i);
        if (dev == nullptr) continue;
        Logger::info("        Device: '%s'\n", dev->m_strName.c_str());
        Logger::info("            IP: '%s'\n", IpToText(dev->m_dwIpAddress, 0).c_str());
        Logger::info("            Port: %d\n", static_cast<int>(dev->m_wPort));
        Logger::info("\n");
    }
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
    const auto* host = dynamic_cast<const schema::Host*>(&object);
    if (host == nullptr) return;  // services and network interfaces concern the served channel
    CS_TRACE(0, "Host %i", static_cast<int>(host->getMeta().getId()));
    if (linkPath != "meta/host") return;
    const std::string* text = host->getMeta().getAddress();
    std::string address = text != nullptr ? *text : std::string();
    CS_TRACE(0, "IP: %s", address.c_str());
    uint32_t value = inet_addr(address.c_str());
    if (value == _hostAddress) return;
    _hostAddress = value;
    updateChannelConfiguration();
}

void CfgSrvDriver::onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) {
    Logger::info("[Main::onRelatedObjectDelete]%s\n", linkPath.c_str());
    CS_TRACE(0, "Enter (linkPath: %s, linkType: %s)", linkPath.c_str(), linkType.c_str());
    // The SNTP host names live in the served channel's model.
}

void CfgSrvDriver::onNiDpUpdate(const std::string& name, const json::Value& value) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[CfgSrvDriver::%s]Enter\n", "onNiDpUpdate");
    if (name == "existing") {
        if (value.isObject() && value.hasProperty("installed") && value.hasProperty("autoinstall")) {
            std::set<int64_t> ids;
            getScannerDeviceIds(value, ids);
            updateExistingDevices(ids);
        }
    }
    // The other datapoints configure or restart the served channel.
}

void CfgSrvDriver::updateChannelConfiguration() {
    // The served channel takes the host address and restarts when its configuration changed.
}

void CfgSrvDriver::updateExistingDevices(const std::set<int64_t>& ids) {
    // Deleting the channel's engine entries is the served channel object's work; the
    // framework side is done here.
    std::vector<DriverDevice*> leaving;
    for (const auto& entry : _driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device == nullptr || device->getConfigServerObject() == nullptr) continue;
        if (ids.count(static_cast<int64_t>(device->getId())) == 0) leaving.push_back(device);
    }
    for (DriverDevice* device : leaving) {
        device->deleteConfigServerObject();
        device->setCfgValue("disabled", std::string("true"));
    }
}

void CfgSrvDriver::getScannerDeviceIds(const json::Value& scannerValue, std::set<int64_t>& ids) {
    for (const char* key : {"installed", "autoinstall"}) {
        const json::Value* list = scannerValue.findProperty(key);
        if (list == nullptr || !list->isArray()) continue;
        for (uint32_t i = 0; i < list->getSize(); ++i) ids.insert(static_cast<int64_t>((*list)[i].asInt32()));
    }
}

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
        if (companion != nullptr && companion->getIpAddress() == address && companion->getPort() == port)
            return companion;
    }
    return nullptr;
}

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
    for (const auto& entry : _driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        CfgSrvDriverDevice* other = device != nullptr ? device->getConfigServerObject() : nullptr;
        if (other != nullptr && other != &companion && sameUniqueId(companion, *other)) return other;
    }
    return nullptr;
}

bool CfgSrvDriver::deleteDevicesWithSameUniqueId(const CfgSrvDriverDevice& companion) {
    // Collected first: deleting changes the device map.
    std::vector<DriverDevice*> doubles;
    for (const auto& entry : _driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        CfgSrvDriverDevice* other = device != nullptr ? device->getConfigServerObject() : nullptr;
        if (other != nullptr && other != &companion && sameUniqueId(companion, *other)) doubles.push_back(device);
    }
    for (DriverDevice* device : doubles) _driver.deleteDevice(device);
    return !doubles.empty();
}

}  // namespace tesk::lon_ltip_config_server
