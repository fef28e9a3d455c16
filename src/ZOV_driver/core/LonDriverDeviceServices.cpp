// What the LON devices ask of their driver: Neuron IDs, addresses, ports, timing and messages.
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/DevDeleteMessage.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/core/SysLogMessage.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/SubnetQuery.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtMsgOut.h"
#include "platform/LonStack/LtRespIn.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/LtUniqueId.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/schema/Iface.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// The driver's range of host Neuron IDs: first inclusive, end exclusive.
const NeuronId firstHostNeuronId("00D071FF0000");
const NeuronId endHostNeuronId("00D071FFFFFF");

// Takes over the message: the queue gets it, or it is deleted here when there is no queue, so the
// caller must not touch it after the call. The result of the send is dropped, so a caller cannot
// tell whether the message was queued.
void postToDriver(base::MessageQueue* queue, base::Message* message) {
    if (queue == nullptr) {
        delete message;
        return;
    }
    (void)queue->send(message, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

}  // namespace

// Channel maxima of 0 or below count as not set and give 512 ms and 3 retries. With a timeout of
// 800 and retries of 0 the caller gets 800 and 3.
void LonDriver::getTransactionTiming(int32_t& timerMs, int32_t& retries) const {
    timerMs = _maxChannelTimeout > 0 ? static_cast<int32_t>(_maxChannelTimeout) : 512;
    retries = _maxChannelRetries > 0 ? static_cast<int32_t>(_maxChannelRetries) : 3;
}

// A valid id is looked up in the device index; an invalid one needs a walk over the devices,
// comparing the ids themselves. Two devices without a valid id therefore count as doubles of each
// other if their ids compare equal.
bool LonDriver::isDoubleNeuronId(const DriverDevice& device) const {
    bool found = false;
    if (device.getNeuronId().isValid()) {
        // The index may list the asking device too, so only an entry with another address counts
        // as a double.
        for (const DriverDevice* other : _deviceIndex.byNeuronId(device.getNeuronId()))
            found = found || other != &device;
    } else {
        // An invalid id is every device's that has none: the index keeps only valid ones.
        for (const auto& entry : getDevices()) {
            auto* other = dynamic_cast<DriverDevice*>(entry.second);
            if (other != nullptr && other != &device && other->getNeuronId() == device.getNeuronId()) {
                found = true;
                break;
            }
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::isDoubleNeuronId NeuronId: %s %s in use\n", device.getNeuronId().toString().c_str(),
                      found ? "already" : "NOT");
    return found;
}

// Differs from isDoubleNeuronId for an invalid id: there is no partner to return then, so the
// answer is null even if other devices lack an id as well. With several doubles the first one in
// the index wins.
DriverDevice* LonDriver::getDeviceWithSameNeuronId(const DriverDevice& device) const {
    if (!device.getNeuronId().isValid()) return nullptr;
    for (DriverDevice* other : _deviceIndex.byNeuronId(device.getNeuronId()))
        if (other != &device) return other;
    return nullptr;
}

// ---- host Neuron IDs ---------------------------------------------------------------------------

void LonDriver::addNeuronIdToTable(const NeuronId& id, int32_t handle, const std::string& ifacePort,
                                   const std::string& typeName) {
    // enterNeuronId may write the stored port back into its argument, so it gets a copy and the
    // caller's string stays as it was.
    std::string port = ifacePort;
    enterNeuronId(id, handle, port, typeName);
}

// Makes the handle the owner of the id and records port and type. The port goes both ways: a
// filled one replaces the stored port, an empty one is filled from the table. A known id changes
// owner without a check, so callers must have made sure that it is free or already theirs.
void LonDriver::enterNeuronId(const NeuronId& id, int32_t handle, std::string& ifacePort,
                              const std::string& typeName) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::addNeuronIdToTable, Set NID: %s for id: %d, Type: %s, IfacePort: %s\n",
                      id.toString().c_str(), static_cast<int>(handle), typeName.c_str(), ifacePort.c_str());
    auto it = _neuronIdTable.find(id);
    if (it == _neuronIdTable.end()) {
        // A new id has no earlier port, so nothing has to be renamed in other entries, and an
        // empty port is stored as it is.
        NeuronIdEntry& entry = _neuronIdTable[id];
        entry.ifacePort = ifacePort;
        entry.type = typeName;
        entry.ownerId = handle;
        return;
    }
    NeuronIdEntry& entry = it->second;
    entry.ownerId = handle;
    std::string oldPort;
    // The old port is remembered only when a new one was given. With an empty argument oldPort
    // stays empty and the rename below is skipped.
    if (!ifacePort.empty()) {
        oldPort = entry.ifacePort;
        entry.ifacePort = ifacePort;
    } else {
        ifacePort = entry.ifacePort;
    }
    entry.type = typeName;
    // A changed port applies to the entries that shared the old one, not just to this id. If A and
    // B are both on "p1" and A is entered again with "p2", B moves to "p2" as well.
    if (!oldPort.empty()) replaceIfacePortInTable(oldPort, ifacePort);
}

// Only values are changed, no keys, so the walk over the table stays valid. Equal names return at
// once, as there is nothing to rename.
void LonDriver::replaceIfacePortInTable(const std::string& oldPort, const std::string& newPort) {
    if (oldPort == newPort) return;
    for (auto& entry : _neuronIdTable) {
        if (entry.second.ifacePort != oldPort) continue;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::replaceIfacePortInTable Nid: %s changed IfacePort from '%s' to '%s'\n",
                          entry.first.toString().c_str(), oldPort.c_str(), newPort.c_str());
        entry.second.ifacePort = newPort;
    }
}

// Searches from the closest match to the loosest: an id the handle already owns, getNeuronIdIndex,
// a free entry with the same type and port, the same type with a looser port rule, any type, and
// last an id of the host range that is not in use. An invalid id comes back only if all of these
// fail.
NeuronId LonDriver::getFreeNeuronId(int32_t handle, const std::string& ifacePort, const std::string& typeName) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::getFreeNeuronId for type: %s with iafcePort: '%s'\n", typeName.c_str(),
                      ifacePort.c_str());
    // An owner that asks again keeps the id it holds instead of taking a second one.
    if (handle != -1) {
        // The table is keyed by Neuron ID, so finding an owner takes a walk. The handle -1 is left
        // out because it marks entries without an owner, and the first free entry would match it.
        for (const auto& entry : _neuronIdTable)
            if (entry.second.ownerId == handle) return entry.first;
    }
    // A copy, because the looser searches may fill an empty port from the entry they pick; that
    // port is then the one entered below.
    std::string port = ifacePort;
    NeuronId id = getNeuronIdIndex(handle, typeName);
    if (!id.isValid()) id = findFreeNeuronId(handle, port, typeName, true);
    if (!id.isValid()) id = findFreeNeuronId(handle, port, typeName, false);
    // An empty type name switches off the type check. The entry found may have another type, which
    // enterNeuronId then overwrites with the requested one.
    if (!id.isValid()) id = findFreeNeuronId(handle, port, std::string(), false);
    if (!id.isValid()) id = findFreeNeuronIdInRange();
    // Entering the id sets its owner, so the next search no longer sees it as free.
    if (id.isValid()) enterNeuronId(id, handle, port, typeName);
    return id;
}

// Returns the first entry without an owner that fits type and port, or an invalid id. It does not
// claim the entry; that is left to enterNeuronId in getFreeNeuronId.
NeuronId LonDriver::findFreeNeuronId(int32_t handle, std::string& ifacePort, const std::string& typeName, bool usePort) {
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    if (debug)
        Logger::debug("LonDriver::findFreeNeuronId Type: %s, IfacePort: '%s', UsePort; %s\n", typeName.c_str(),
                      ifacePort.c_str(), usePort ? "true" : "false");
    for (const auto& entry : _neuronIdTable) {
        const NeuronIdEntry& e = entry.second;
        if (e.ownerId != -1 || (!typeName.empty() && e.type != typeName)) continue;
        if (debug)
            Logger::debug("LonDriver::findFreeNeuronId Nid: %s found type: %s, IfacePort: '%s'\n",
                          entry.first.toString().c_str(), e.type.c_str(), e.ifacePort.c_str());
        // An equal port fits in both modes. Without usePort a stored port of fewer than three
        // characters fits too: asked for "eth0", an entry with "" or "p1" is taken, while one with
        // "eth1" is passed over.
        if (!((!usePort && e.ifacePort.size() < 3) || e.ifacePort == ifacePort)) continue;
        // A caller without a port adopts the one stored with the entry, so that both agree when
        // the id is entered.
        if (!usePort && ifacePort.empty()) ifacePort = e.ifacePort;
        if (debug)
            Logger::debug("LonDriver::findFreeNeuronId Nid: %s found for id %d, IfacePort: '%s'\n",
                          entry.first.toString().c_str(), static_cast<int>(handle), ifacePort.c_str());
        return entry.first;
    }
    return NeuronId();
}

// Prefers the id after the highest one in the table and does not fill gaps on the way. Only if
// that id is outside the range or taken does it search the range from a random start. The id is
// not entered in the table here.
NeuronId LonDriver::findFreeNeuronIdInRange() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("LonDriver::findFreeNeuronId\n");
    auto inRange = [](const NeuronId& id) { return !(id < firstHostNeuronId) && id < endHostNeuronId; };
    NeuronId result;
    for (const auto& entry : _neuronIdTable) {
        // The result is one above the highest id seen so far. Entries ending in 0005 and 0009 give
        // 0006 and then 000A; a lower entry that comes later is below the result and is skipped.
        if (inRange(entry.first) && !(entry.first < result)) {
            result = entry.first;
            result.increment();
        }
    }
    // A device can carry an id of the range that the table does not know, so the devices' own ids
    // must be excluded as well.
    std::set<NeuronId> deviceIds;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device != nullptr && inRange(device->getNeuronId())) deviceIds.insert(device->getNeuronId());
    }
    auto unused = [&](const NeuronId& id) { return _neuronIdTable.count(id) == 0 && deviceIds.count(id) == 0; };
    // Above the highest there is no room at the range's end: then, as for an empty table, an
    // id of the range is drawn and the next unused one taken.
    if (result.isAllZero() || !inRange(result) || !unused(result)) {
        constexpr uint32_t rangeSize = 0xFFFF;  // 0000 to FFFE after the range's first four bytes
        const uint32_t start = std::uniform_int_distribution<uint32_t>(0, rangeSize - 1)(_neuronIdRandom);
        // Cleared so that an all-zero result after the loop means that no unused id was found.
        result.clear();
        for (uint32_t step = 0; step < rangeSize; ++step) {
            // The modulo wraps the walk at the range's end, so each offset is tried once at most.
            // From start 65534 the next step is 65535 % 65535 = 0.
            const uint32_t offset = (start + step) % rangeSize;
            uint8_t bytes[NeuronId::Size];
            std::memcpy(bytes, firstHostNeuronId.getData(), NeuronId::Size);
            // The offset fills the last two bytes, high byte first: 0x1234 gives 00D071FF1234.
            bytes[4] = static_cast<uint8_t>(offset >> 8);
            bytes[5] = static_cast<uint8_t>(offset & 0xFF);
            const NeuronId candidate(bytes);
            if (unused(candidate)) {
                result = candidate;
                break;
            }
        }
        if (result.isAllZero()) {
            Logger::error("LonDriver::findFreeNeuronId: no free Neuron ID left from %s to %s\n",
                          firstHostNeuronId.toString().c_str(), endHostNeuronId.toString().c_str());
            return result;
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findFreeNeuronId: use Nid: %s \n", result.toString().c_str());
    return result;
}

// Not a pure check: on success the handle becomes the owner and the port is set from the table. On
// failure both the entry and the caller's port stay as they were.
bool LonDriver::checkNeuronId(const NeuronId& id, int32_t handle, std::string& ifacePort, const std::string& typeName) {
    auto it = _neuronIdTable.find(id);
    // The entry must have the same type and be free or already held by this handle; an id owned by
    // another handle counts as not found.
    const bool found = it != _neuronIdTable.end() && it->second.type == typeName &&
                       (it->second.ownerId == -1 || it->second.ownerId == handle);
    if (found) {
        it->second.ownerId = handle;
        ifacePort = it->second.ifacePort;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::checkNeuronId NeuronId: %s %s found\n", id.toString().c_str(), found ? "" : "NOT");
    return found;
}

void LonDriver::freeNeuronId(int32_t handle) { DriverUtil::freeNeuronId(handle); }

// ---- subnet/node --------------------------------------------------------------------------------

bool LonDriver::getFreeSubnetNode(int32_t& subnet, int32_t& node) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::getFreeSubnetNode: subnet: %d, Node: %d\n", static_cast<int>(subnet),
                      static_cast<int>(node));
    const bool trace = Logger::isEnabled(Logger::TRACE);
    // The channel is found from the subnet passed in, before a default subnet is chosen below.
    // Without a channel the search treats the channel's subnets as empty.
    const DriverChannel* channel = findChannelFromRouterSubnet(subnet);
    // This walk only writes trace lines; the search below works on the index and does not depend
    // on it.
    if (trace) {
        for (const auto& entry : getDevices()) {
            auto* device = dynamic_cast<DriverDevice*>(entry.second);
            if (device == nullptr || device->getSubnet() < 1 || device->getNodeId() < 1) continue;
            const int32_t s = device->getSubnet();
            const int32_t n = device->getNodeId();
            Logger::trace("LonDriver::getFreeSubnetNode: Add S/N: %d/%d to global Map\n", s, n);
            if (channel != nullptr && device->getChannel() == channel)
                Logger::trace("LonDriver::getFreeSubnetNode: Add S/N: %d/%d to channel Map\n", s, n);
        }
    }
    // The pairs of every device and the subnets of the channel's devices come from the index.
    static const std::map<int32_t, int32_t> noSubnets;
    const std::map<int32_t, int32_t>* channelSubnets = channel != nullptr ? _deviceIndex.pairSubnetsOn(channel) : nullptr;
    const std::map<int32_t, int32_t>& inChannel = channelSubnets != nullptr ? *channelSubnets : noSubnets;
    // Writes the pair to the caller's variables and returns true, so that a branch can end with a
    // single return.
    auto found = [&](int32_t s, int32_t n) {
        subnet = s;
        node = n;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::getFreeSubnetNode found free Subnet/Node: %d/%d\n", static_cast<int>(subnet),
                          static_cast<int>(node));
        return true;
    };
    // The highest node of the subnet that no device of any channel has; 0 when none.
    auto freeNode = [&](int32_t s) {
        for (int32_t n = 120; n >= 1; --n)
            if (!_deviceIndex.hasSubnetNode(s, n)) return n;
        return 0;
    };

    // With no pair in use the requested subnet is kept, or 200 taken if none was given, with the
    // highest node, 120.
    if (!_deviceIndex.hasAnySubnetNode()) {
        if (subnet < 1) subnet = 200;
        if (trace)
            Logger::trace("LonDriver::getFreeSubnetNode: No subnet node in global map: Subnet/Node: %d/%d\n",
                          static_cast<int>(subnet), 120);
        return found(subnet, 120);
    }
    // Without a requested subnet the highest unused one from 200 down to 101 is taken. If all of
    // them are in use the search ends here with node 0 and false.
    if (subnet < 1) {
        for (int32_t s = 200; s >= 101; --s) {
            if (_deviceIndex.usesSubnet(s)) continue;
            subnet = s;
            break;
        }
        if (subnet < 1) {
            node = 0;
            return false;
        }
        if (trace) Logger::trace("LonDriver::getFreeSubnetNode: Given subnet <= 0 Free subnet: %d\n", subnet);
    }
    // No device of the channel uses this subnet, but devices of other channels may. If one of
    // those holds node 120, freeNode gives 119.
    if (inChannel.count(subnet) == 0) {
        const int32_t n = freeNode(subnet);
        if (n > 0) {
            if (trace)
                Logger::trace("LonDriver::getFreeSubnetNode: No device already found in the channel: Subnet/Node: %d/%d\n",
                              static_cast<int>(subnet), n);
            return found(subnet, n);
        }
    } else {
        if (trace) Logger::trace("LonDriver::getFreeSubnetNode: find a free node Id in subnet: %d\n", subnet);
        int32_t n = freeNode(subnet);
        if (n > 0) {
            if (trace)
                Logger::trace("LonDriver::getFreeSubnetNode: Found free node in channel map: Subnet/Node: %d/%d\n",
                              static_cast<int>(subnet), n);
            return found(subnet, n);
        }
        // The requested subnet is full, so the other subnets the channel already uses are tried
        // before a new one is opened.
        for (const auto& used : inChannel) {
            if (used.first < 1 || used.first > 200) continue;
            n = freeNode(used.first);
            if (n > 0) return found(used.first, n);
        }
    }
    if (trace) Logger::trace("LonDriver::getFreeSubnetNode: Used subnets are full. Find a free subnet in global map\n");
    // Last resort: an unused subnet from 100 down to 1. As nobody uses it, node 120 is free
    // without a further check.
    for (int32_t s = 100; s >= 1; --s) {
        if (_deviceIndex.usesSubnet(s)) continue;
        if (trace)
            Logger::trace("LonDriver::getFreeSubnetNode: Get first Node in free subnet: Subnet/Node: %d/%d\n", s, 120);
        return found(s, 120);
    }
    node = 0;
    return false;
}

// A subnet or node below 1 means that the device has no address, and two devices without an
// address are no doubles. The index may list the device itself, hence the comparison by address.
bool LonDriver::isDoubleSubnetNode(const DriverDevice& device) const {
    if (device.getSubnet() < 1 || device.getNodeId() < 1) return false;
    for (const DriverDevice* other : _deviceIndex.bySubnetNode(device.getSubnet(), device.getNodeId()))
        if (other != &device) return true;
    return false;
}

int32_t LonDriver::getSubnetChannelId(const NeuronId& id, bool allowStateChanges) {
    if (!id.isValid()) return -1;
    int32_t subnet = -1;
    bool answered = false;
    {
        // The guard lives only in this block: the lock is held while the interface is fetched and
        // the device queried, and is released before subnetChannelIdOf runs.
        lon_ltip_config_server::CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        if (ni == nullptr) return -1;
        answered = querySubnetOfDevice(*ni, id, allowStateChanges, subnet);
    }
    return subnetChannelIdOf(answered, subnet, _localNI);
}

// ---- ports ----------------------------------------------------------------------------------

int32_t LonDriver::getFreePort() const {
    // Gathers the ports of devices with an NI link on all channels, so the port returned is unique
    // across the driver. A negative port counts as not set.
    std::set<int32_t> used;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device != nullptr && device->hasNiLink() && device->getIpPort() >= 0) used.insert(device->getIpPort());
    }
    // Searches downwards: with 1628 and 1627 in use the result is 1626. If the whole range down to
    // 1500 is taken the result is -1.
    for (int32_t port = 1628; port >= 1500; --port)
        if (used.count(port) == 0) return port;
    return -1;
}

// Looser than getFreePort: a port clashes only with another NI-link device on the same channel.
// The same number on a different channel is accepted.
bool LonDriver::isPortFree(int32_t port, const DriverDevice& device) const {
    if (port < 0 || port > 65535) return false;
    for (const auto& entry : getDevices()) {
        auto* other = dynamic_cast<DriverDevice*>(entry.second);
        if (other == nullptr || other == &device || !other->hasNiLink() || other->getIpPort() < 0) continue;
        if (other->getChannel() == device.getChannel() && other->getIpPort() == port) return false;
    }
    return true;
}

// Only the id is posted. The handler looks the device up again when the message is processed, so a
// device that is gone by then does no harm.
void LonDriver::postDeviceDelete(uint64_t objectId) {
    postToDriver(getMessageQueue(), new DevDeleteMessage(static_cast<int64_t>(objectId)));
}

void LonDriver::postSysLog(const std::string& text, int32_t level, const std::string& source) {
    postToDriver(getMessageQueue(), new SysLogMessage(level, source, text));
}

void LonDriver::stopFileTransferFor(uint64_t objectId, int32_t resultCode) {
    if (_fileTransfer) _fileTransfer->stopFor(objectId, resultCode);
}

std::string LonDriver::getDefaultRniAuthKey() const {
    std::string key;
    if (getOptionalParam("defaultRniAuthKey", key)) return key;
    return std::string(32, '0');
}

namespace {

// A positive number of milliseconds from the option, else the default.
int32_t msOption(const driver::Driver& driver, const char* name, int32_t fallback) {
    std::string text;
    int value = 0;
    // A missing option, text that is no number and a number below 1 all give the fallback: "0" or
    // "abc" for startRetryMs gives 5000.
    if (!driver.getOptionalParam(name, text) || !util::StringUtils::toInt32(text, value) || value < 1) return fallback;
    return value;
}

}  // namespace

int32_t LonDriver::getStartRetryMs() const { return msOption(*this, "startRetryMs", 5000); }

int32_t LonDriver::getStartDelayMs() const { return msOption(*this, "startDelayMs", 1000); }

}  // namespace tesk::lon_driver
