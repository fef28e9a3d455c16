/*
 * Stands in for the LON driver and its devices in device tests. Lookups answer from containers
 * such as devices, hardwareIds, ifaces and hosts, and calls that would have an outside effect
 * leave a line of text in vectors such as sysLogs or createdChannels instead. DeviceFixture::add()
 * builds a device from JSON and puts it into driver.devices, the list that the neuron id and
 * subnet/node searches walk. The free functions turn JSON text into configuration and a device's
 * configuration back into text that a test can compare.
 */
#include "LonDeviceTest.h"

#include <gtest/gtest.h>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Uri.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"

namespace tesk::driver {

// Reaches the driver's private initialisation flag for tests.
class DriverTestAccess {
public:
    static void setDriverInited(Driver& driver) { driver.setDriverInited(); }
};

}  // namespace tesk::driver

namespace tesk::testing {

using lon_driver::DriverDevice;
using lon_driver::NeuronId;

// Takes over the message and deletes it at once, so the sender must not touch it afterwards and a
// test sees only how many were sent.
bool SinkRouter::send(base::Message* message, int32_t, base::MessageQueue::MessagePrio) {
    delete message;
    ++count;
    return true;
}

FakeLonDriver::FakeLonDriver() { setMessageRouter(&router); }

FakeLonDriver::~FakeLonDriver() = default;

DriverDevice* FakeLonDriver::getDeviceByNeuronId(const NeuronId& id) const {
    // An id that is not valid matches nothing, so devices that have no id yet are not found
    // through it. Among duplicates the first one in devices wins.
    if (!id.isValid()) return nullptr;
    for (DriverDevice* d : devices)
        if (d->getNeuronId() == id) return d;
    return nullptr;
}

bool FakeLonDriver::isDoubleNeuronId(const DriverDevice& device) const {
    return getDeviceWithSameNeuronId(device) != nullptr;
}

// Skips the device itself by address, not by id, so it works whether or not the device is already
// in devices.
DriverDevice* FakeLonDriver::getDeviceWithSameNeuronId(const DriverDevice& device) const {
    if (!device.getNeuronId().isValid()) return nullptr;
    for (DriverDevice* d : devices)
        if (d != &device && d->getNeuronId() == device.getNeuronId()) return d;
    return nullptr;
}

NeuronId FakeLonDriver::getNeuronIdIndex(int32_t handle, const std::string&) {
    auto it = hardwareIds.find(handle);
    // An unknown handle gives a default NeuronId, which is not valid; the port plays no part.
    return it != hardwareIds.end() ? it->second : NeuronId();
}

void FakeLonDriver::addNeuronIdToTable(const NeuronId& id, int32_t handle, const std::string& ifacePort,
                                       const std::string& typeName) {
    neuronIdTable.push_back(id.toString() + "/" + std::to_string(handle) + "/" + ifacePort + "/" + typeName);
}

NeuronId FakeLonDriver::getFreeNeuronId(int32_t handle, const std::string& ifacePort, const std::string& typeName) {
    // The id is copied before the increment: starting at 00D071FF0000, the first call returns that
    // id and the second 00D071FF0001. Each one handed out is also entered in neuronIdTable.
    NeuronId id = nextFreeNeuronId;
    nextFreeNeuronId.increment();
    addNeuronIdToTable(id, handle, ifacePort, typeName);
    return id;
}

bool FakeLonDriver::getFreeSubnetNode(int32_t& subnet, int32_t& node) {
    // Pairs go out in list order, each one once. When none is left, subnet and node stay as the
    // caller set them.
    if (freeSubnetNodes.empty()) return false;
    subnet = freeSubnetNodes.front().first;
    node = freeSubnetNodes.front().second;
    freeSubnetNodes.erase(freeSubnetNodes.begin());
    return true;
}

bool FakeLonDriver::isDoubleSubnetNode(const DriverDevice& device) const {
    // A subnet or node below 1 counts as not assigned, so two devices at 0/0 are no duplicates.
    // Otherwise both numbers must agree: 1/5 and 2/5 do not clash.
    if (device.getSubnet() < 1 || device.getNodeId() < 1) return false;
    for (DriverDevice* d : devices)
        if (d != &device && d->getSubnet() == device.getSubnet() && d->getNodeId() == device.getNodeId()) return true;
    return false;
}

driver::Channel* FakeLonDriver::findChannelFromRouterSubnet(int32_t) const { return subnetChannel; }

// Every device: the callers look at each one's datapoints themselves.
std::vector<DriverDevice*> FakeLonDriver::getForwardingDevices() {
    std::vector<DriverDevice*> out;
    // Walks getDevices(), not the devices list of the searches above; the cast leaves out entries
    // that are not a DriverDevice.
    for (const auto& entry : getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) out.push_back(device);
    return out;
}

bool FakeLonDriver::isPortFree(int32_t port, const DriverDevice&) const {
    for (int32_t taken : portsTaken)
        if (taken == port) return false;
    // Port 0 passes as free unless listed in portsTaken; -1 and 65536 do not.
    return port >= 0 && port <= 65535;
}

const schema::Iface* FakeLonDriver::getIface(const std::string& nameOrLink) const {
    auto it = ifaces.find(nameOrLink);
    // The map entry keeps ownership, so the pointer holds only as long as the entry does.
    return it != ifaces.end() ? it->second.get() : nullptr;
}

void FakeLonDriver::validateRouterSide(DriverDevice& device, bool) { routerSideChecks.push_back(device.getLabel()); }

void FakeLonDriver::postSysLog(const std::string& text, int32_t level, const std::string& source) {
    sysLogs.push_back(std::to_string(level) + "/" + source + "/" + text);
}

void FakeLonDriver::stopFileTransferFor(uint64_t objectId, int32_t resultCode) {
    stoppedTransfers.push_back(std::to_string(static_cast<base::Unique::RID>(objectId)) + "/" + std::to_string(resultCode));
}

const schema::Iface* FakeLonDriver::getIface(const base::Uri& link) const {
    // Links have a map of their own, keyed by their text: an interface entered only in ifaces is
    // not found here.
    auto it = ifaceLinks.find(link.toString());
    return it != ifaceLinks.end() ? it->second.get() : nullptr;
}

const schema::Niface* FakeLonDriver::getNiface(const base::Uri& link) const {
    auto it = nifaces.find(link.toString());
    return it != nifaces.end() ? it->second.get() : nullptr;
}

const schema::Host* FakeLonDriver::getHost(const base::Uri& link) const {
    auto it = hosts.find(link.toString());
    return it != hosts.end() ? it->second.get() : nullptr;
}

std::string FakeLonDriver::createDriverChannel(std::string& out, const std::string& subType, int32_t channelId,
                                               const std::string&, const std::string&, const std::string&) {
    createdChannels.push_back(subType + "/" + std::to_string(channelId));
    out.clear();
    return out;
}

LtLtLogicalChannel* FakeLonDriver::openLtChannel(const std::string& name, bool, bool) {
    openedInterfaces.push_back(name);
    // No channel is ever made, so callers take their path for a failed open, and closeLtChannel
    // has nothing to close.
    return nullptr;
}

bool FakeLonDriver::closeLtChannel(LtLtLogicalChannel*) { return false; }

void TestDevice::startDelayed(int32_t ms) {
    calls.push_back("startDelayed " + std::to_string(ms));
    // The real start still runs after the call is recorded.
    DriverDevice::startDelayed(ms);
}

bool TestDevice::queryDomain(lon_driver::DomainId& domain, int32_t& subnet, int32_t& node, bool& inUse,
                             int32_t& marker) {
    // A refused query leaves all the output arguments untouched.
    if (!domainAnswers) return false;
    domain = queriedDomain;
    subnet = queriedSubnet;
    node = queriedNode;
    inUse = queriedInUse;
    marker = queriedMarker;
    return true;
}

json::Value jsonOf(const std::string& text) {
    json::Value value;
    json::Converter converter;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // bad text fails the test but the caller still gets a value.
    EXPECT_TRUE(converter.convertToJson(text, value)) << text;
    return value;
}

// The result is a bare heap object that nothing here frees, so the caller has to hand it on.
schema::Device* deviceCfg(const std::string& json) {
    auto* cfg = new schema::Device();
    base::JsonParsingStack stack;
    EXPECT_TRUE(cfg->fromJson(jsonOf(json), stack)) << json;
    return cfg;
}

std::string addressJson(const DriverDevice& device) {
    const schema::Device* cfg = device.getCfg();
    if (cfg == nullptr || cfg->getMeta().getAddress() == nullptr) return "null";
    json::Value out;
    cfg->getMeta().getAddress()->toJson(out);
    return out.stringify(0);
}

std::string statusOf(const DriverDevice& device) {
    std::string out;
    const schema::Device* cfg = device.getCfg();
    if (cfg == nullptr) return out;
    for (const auto& entry : cfg->getMeta().getStatus()) {
        // Only names whose entry is set are listed, in the container's order: a set, b unset and c
        // set give "a,c".
        if (!entry.second) continue;
        if (!out.empty()) out += ",";
        out += entry.first;
    }
    return out;
}

void markInitialized(driver::Driver& driver) { driver::DriverTestAccess::setDriverInited(driver); }

TestDevice& DeviceFixture::add(const std::string& cfgJson) {
    owned.emplace_back(new TestDevice());
    TestDevice& device = *owned.back();
    device.setDriver(&driver);
    // The size already counts the new device, so with owned empty before, the first gets /~/101
    // and the second /~/102.
    device.setUri(base::Uri("/~/" + std::to_string(100 + owned.size())));
    device.setCfg(deviceCfg(cfgJson), true);
    // Needs the configuration set just above. The device joins driver.devices only afterwards, so
    // searches of that list during loading do not meet it.
    device.loadFromCfg();
    driver.devices.push_back(&device);
    // owned holds pointers, so this reference outlives later growth of the vector.
    return device;
}

}  // namespace tesk::testing
