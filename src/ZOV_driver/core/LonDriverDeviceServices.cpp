// What the LON devices ask of their driver: Neuron IDs, addresses, ports, timing and messages.
#include <set>
#include <string>

#include "ZOV_driver/core/DevDeleteMessage.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/SysLogMessage.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/schema/Iface.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// The driver's range of host Neuron IDs: first inclusive, end exclusive.
const NeuronId firstHostNeuronId("00D071FF0000");
const NeuronId endHostNeuronId("00D071FFFFFF");

void postToDriver(base::MessageQueue* queue, base::Message* message) {
    if (queue == nullptr) {
        delete message;
        return;
    }
    (void)queue->send(message, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

}  // namespace

void LonDriver::checkFetchBindingsPending() {
    // The binding code decides the flag and the router modes; until then nothing is pending.
}

void LonDriver::getTransactionTiming(int32_t& timerMs, int32_t& retries) const {
    timerMs = _maxChannelTimeout > 0 ? static_cast<int32_t>(_maxChannelTimeout) : 512;
    retries = _maxChannelRetries > 0 ? static_cast<int32_t>(_maxChannelRetries) : 3;
}

bool LonDriver::isDoubleNeuronId(const DriverDevice& device) const {
    bool found = false;
    for (const auto& entry : getDevices()) {
        auto* other = dynamic_cast<DriverDevice*>(entry.second);
        if (other != nullptr && other != &device && other->getNeuronId() == device.getNeuronId()) {
            found = true;
            break;
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::isDoubleNeuronId NeuronId: %s %s in use\n", device.getNeuronId().toString().c_str(),
                      found ? "already" : "NOT");
    return found;
}

DriverDevice* LonDriver::getDeviceWithSameNeuronId(const DriverDevice& device) const {
    if (!device.getNeuronId().isValid()) return nullptr;
    for (const auto& entry : getDevices()) {
        auto* other = dynamic_cast<DriverDevice*>(entry.second);
        if (other != nullptr && other != &device && other->getNeuronId() == device.getNeuronId()) return other;
    }
    return nullptr;
}

void LonDriver::addNeuronIdToTable(const NeuronId& id, int32_t handle, const std::string& ifacePort,
                                   const std::string& typeName) {
    NeuronIdEntry& entry = _neuronIdTable[id];
    entry.ownerId = handle;
    entry.ifacePort = ifacePort;
    entry.type = typeName;
}

NeuronId LonDriver::getFreeNeuronId(int32_t handle, const std::string& ifacePort, const std::string& typeName) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::getFreeNeuronId for type: %s with iafcePort: '%s'\n", typeName.c_str(),
                      ifacePort.c_str());
    // The owner's own entry first, then a free entry, then the next id of the range.
    for (const auto& entry : _neuronIdTable)
        if (entry.second.ownerId == handle) return entry.first;
    const NeuronId fromTool = getNeuronIdIndex(handle, typeName);
    if (fromTool.isValid()) {
        addNeuronIdToTable(fromTool, handle, ifacePort, typeName);
        return fromTool;
    }
    for (auto& entry : _neuronIdTable) {
        if (entry.second.ownerId == -1) {
            entry.second.ownerId = handle;
            entry.second.ifacePort = ifacePort;
            entry.second.type = typeName;
            return entry.first;
        }
    }
    NeuronId id = firstHostNeuronId;
    while (_neuronIdTable.count(id) != 0 && id < endHostNeuronId) id.increment();
    addNeuronIdToTable(id, handle, ifacePort, typeName);
    return id;
}

void LonDriver::freeNeuronId(int32_t handle) {
    for (auto& entry : _neuronIdTable)
        if (entry.second.ownerId == handle) entry.second.ownerId = -1;
}

bool LonDriver::getFreeSubnetNode(int32_t& subnet, int32_t& node) {
    // The subnet/node allocation joins here with the address code; until then none is free.
    (void)subnet;
    node = -1;
    return false;
}

bool LonDriver::isDoubleSubnetNode(const DriverDevice& device) const {
    if (device.getSubnet() < 1 || device.getNodeId() < 1) return false;
    for (const auto& entry : getDevices()) {
        auto* other = dynamic_cast<DriverDevice*>(entry.second);
        if (other == nullptr || other == &device || other->getSubnet() < 1 || other->getNodeId() < 1) continue;
        if (other->getSubnet() == device.getSubnet() && other->getNodeId() == device.getNodeId()) return true;
    }
    return false;
}

int32_t LonDriver::getFreePort() const {
    std::set<int32_t> used;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device != nullptr && device->hasNiLink() && device->getIpPort() >= 0) used.insert(device->getIpPort());
    }
    for (int32_t port = 1628; port >= 1500; --port)
        if (used.count(port) == 0) return port;
    return -1;
}

bool LonDriver::isPortInUse(int32_t port, const DriverDevice& device) const {
    if (port < 0 || port > 65535) return false;
    for (const auto& entry : getDevices()) {
        auto* other = dynamic_cast<DriverDevice*>(entry.second);
        if (other == nullptr || other == &device || !other->hasNiLink()) continue;
        if (other->getChannel() == device.getChannel() && other->getIpPort() == port) return true;
    }
    return false;
}

void LonDriver::reCalculateAllBindings() {
    // The binding code recalculates here.
}

void LonDriver::validateRouterSide(DriverDevice&, bool) {
    // The router code walks the channels here.
}

void LonDriver::postDeviceDelete(uint64_t objectId) {
    postToDriver(getMessageQueue(), new DevDeleteMessage(static_cast<int64_t>(objectId)));
}

void LonDriver::postSysLog(const std::string& text, int32_t level, const std::string& source) {
    postToDriver(getMessageQueue(), new SysLogMessage(level, source, text));
}

void LonDriver::stopFileTransferFor(uint64_t, int32_t) {
    // The file-transfer code stops its transfer here.
}

std::string LonDriver::getDefaultRniAuthKey() const {
    std::string key;
    if (getOptionalParam("defaultRniAuthKey", key)) return key;
    return std::string(32, '0');
}

}  // namespace tesk::lon_driver
