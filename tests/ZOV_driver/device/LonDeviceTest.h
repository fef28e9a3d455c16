/*
 * Provides the surroundings a DriverDevice needs in a unit test: a driver, a channel, a message
 * sink and a device with recorded hooks. A test sets public fields before it calls the device, the
 * device reads them through the service interfaces, and the test then inspects the counters and
 * lists that the calls left behind. DeviceFixture ties driver and devices together and owns both.
 * The fakes start no timers in the code here; they note the requested times instead.
 */
#pragma once
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/LonChannelServices.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "varkind/TypeManager.h"

namespace tesk::testing {

// Takes every message and deletes it, counting them.
class SinkRouter : public base::MessageRouter {
public:
    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override;
    int64_t getMessageCount() override { return count; }
    int64_t count = 0;
};

// A framework driver that is also the LON side a device asks for; every answer is a field
// the test sets, every call that changes something is recorded.
class FakeLonDriver : public driver::Driver, public lon_driver::LonDriverServices {
public:
    FakeLonDriver();
    ~FakeLonDriver() override;

    // These getters read their field at the time of the call, so a test can change the answer
    // between two steps of one device.
    bool isManagementStandalone() const override { return standalone; }
    bool isManagementServiceSet() const override { return managementSet; }
    ManagementMode getManagementMode() const override { return mode; }
    bool isFetchBindingsPending() const override { return fetchPending; }
    void checkFetchBindingsPending() override { ++fetchChecks; }
    const lon_driver::DomainId& getNetworkDomain() const override { return domain; }
    // The pool is handed out by reference: an id taken by one device stays taken for the others on
    // the same driver until it is given back.
    lon_driver::IdPool& getHandlePool() override { return handles; }
    lon_driver::DriverDevice* getLocalNI() const override { return localNi; }
    // Merely replaces the pointer; the device set before is not released here.
    void setLocalNI(lon_driver::DriverDevice* device) override { localNi = device; }
    // The defaults 700 and 5 differ from the 1024 and 2 of FakeLonChannel, so the values a device
    // ends up with show which of the two it asked.
    void getTransactionTiming(int32_t& timerMs, int32_t& retries) const override {
        timerMs = driverTimerMs;
        retries = driverRetries;
    }
    // No timer runs, so nothing happens later by itself. The recorded milliseconds show both that
    // the start was requested and with which delay, in call order.
    void startRouterCheckTimer(int32_t ms) override { routerChecks.push_back(ms); }
    void startInitialObjectsTimer(int32_t ms) override { initialObjectTimers.push_back(ms); }
    lon_driver::DriverDevice* getDeviceByNeuronId(const lon_driver::NeuronId& id) const override;
    bool isDoubleNeuronId(const lon_driver::DriverDevice& device) const override;
    lon_driver::DriverDevice* getDeviceWithSameNeuronId(const lon_driver::DriverDevice& device) const override;
    lon_driver::NeuronId getNeuronIdIndex(int32_t handle, const std::string& typeName) override;
    void addNeuronIdToTable(const lon_driver::NeuronId& id, int32_t handle, const std::string& ifacePort,
                            const std::string& typeName) override;
    lon_driver::NeuronId getFreeNeuronId(int32_t handle, const std::string& ifacePort,
                                         const std::string& typeName) override;
    // Just notes the handle; hardwareIds and nextFreeNeuronId stay as they are, so a released id
    // does not become available again through this call.
    void freeNeuronId(int32_t handle) override { freedNeuronIds.push_back(handle); }
    bool getFreeSubnetNode(int32_t& subnet, int32_t& node) override;
    bool isDoubleSubnetNode(const lon_driver::DriverDevice& device) const override;
    driver::Channel* findChannelFromRouterSubnet(int32_t subnet) const override;
    // The four notices are ignored because this driver keeps no index by key. A test that changes
    // a device's address has nothing to refresh here.
    void noteRouterSubnetSource(lon_driver::DriverDevice&, bool) override {}
    void noteDeviceKeys(lon_driver::DriverDevice&) override {}
    void noteDeviceChanging(const lon_driver::DriverDevice&) override {}
    void noteDeviceGone(const lon_driver::DriverDevice&) override {}
    std::vector<lon_driver::DriverDevice*> getForwardingDevices() override;
    int32_t getFreePort() const override { return freePort; }
    bool isPortFree(int32_t port, const lon_driver::DriverDevice& device) const override;
    const schema::Iface* getIface(const std::string& nameOrLink) const override;
    // Counts the request and calculates nothing, so bindings stay as the test left them.
    void reCalculateAllBindings() override { ++bindingRecalcs; }
    void validateRouterSide(lon_driver::DriverDevice& device, bool flag) override;
    // The same answer for any device; a test that needs a mix has to switch the field between
    // calls.
    bool isDeviceReachable(const lon_driver::DriverDevice&) override { return reachable; }
    varkind::TypeManager& getTypeManager() override { return types; }
    lon_driver::IdPool& getSelectorPool() override { return selectors; }
    lon_driver::IdPool& getGroupIdPool() override { return groupIds; }
    // Neither table has a counterpart here, so no selector is ever reported as in use by them.
    bool findSelectorInAliasTable(int32_t) const override { return false; }
    bool findSelectorInNvConfig(int32_t) const override { return false; }
    bool keepsLegacyNames() const override { return legacyNames; }
    int32_t getBindingMessageDelayMs() const override { return bindingDelayMs; }
    base::MessageQueue* getCommissionQueue() const override { return commissionQueue; }
    void getBindingsJson(lon_driver::DriverDevice&, json::Value& out) override {
        // Thrown before out is assigned, so the caller's value keeps what it held. This lets a
        // test follow the path of a device whose bindings cannot be produced.
        if (bindingsThrow) throw std::runtime_error("bindings");
        out = bindingsJson;
    }
    // The device is not deleted, only its id is noted after conversion to RID, so a test may go on
    // using the object after it has asked for its own removal.
    void postDeviceDelete(uint64_t objectId) override { deleteRequests.push_back(static_cast<base::Unique::RID>(objectId)); }
    void postSysLog(const std::string& text, int32_t level, const std::string& source) override;
    void stopFileTransferFor(uint64_t objectId, int32_t resultCode) override;
    std::string getDefaultRniAuthKey() const override { return rniKey; }
    int32_t getStartRetryMs() const override { return startRetryMs; }
    int32_t getStartDelayMs() const override { return startDelayMs; }
    // Look-up by link, next to the look-up by name or link text above. The two overloads share a
    // name but differ in the argument type, so a plain string and a Uri may be answered from
    // different maps.
    const schema::Iface* getIface(const base::Uri& link) const override;
    const schema::Niface* getNiface(const base::Uri& link) const override;
    const schema::Host* getHost(const base::Uri& link) const override;
    // ipChannel is given out only for ip = true. A search for a channel that is not IP finds
    // nothing, even if ipChannel is set.
    driver::Channel* findIpChannel(bool ip) const override { return ip ? ipChannel : nullptr; }
    // There are no network documents in this driver, so code under test has to cope with null.
    driver::Network* findNetworkDocument(int32_t) const override { return nullptr; }
    lon_driver::IdPool& getChannelIdPool() override { return channelIds; }
    std::string createDriverChannel(std::string& out, const std::string& subType, int32_t channelId,
                                    const std::string& ifaceLink, const std::string& nifaceLink,
                                    const std::string& networkLink) override;
    LtLtLogicalChannel* openLtChannel(const std::string& name, bool smip, bool izot) override;
    bool closeLtChannel(LtLtLogicalChannel* channel) override;

    // Devices the Neuron-ID and subnet/node look-ups search (not owned).
    std::vector<lon_driver::DriverDevice*> devices;
    SinkRouter router;

    bool standalone = true;
    bool managementSet = true;
    // Starts as an empty object, not as null, so a device that asks for bindings without any
    // preparation gets a valid but empty result.
    json::Value bindingsJson{json::JT_Object};
    bool bindingsThrow = false;
    ManagementMode mode = MM_OnNet;
    bool fetchPending = false;
    lon_driver::DomainId domain;
    lon_driver::IdPool handles{1, 2147483646, -1, 1};
    lon_driver::DriverDevice* localNi = nullptr;
    int32_t driverTimerMs = 700;
    int32_t driverRetries = 5;
    std::map<int32_t, lon_driver::NeuronId> hardwareIds;  // handle -> id the tool reports
    // Built through std::string, which picks the constructor that reads the id from its hex text.
    lon_driver::NeuronId nextFreeNeuronId{std::string("00D071FF0000")};
    std::vector<std::pair<int32_t, int32_t>> freeSubnetNodes;  // handed out in order
    int32_t freePort = 1500;
    std::vector<int32_t> portsTaken;
    std::map<std::string, std::shared_ptr<schema::Iface>> ifaces;
    driver::Channel* subnetChannel = nullptr;
    std::string rniKey = "00112233445566778899AABBCCDDEEFF";
    bool reachable = true;
    varkind::TypeManager types;
    lon_driver::IdPool selectors{100, 12287, -1, 100};
    lon_driver::IdPool groupIds{1, 255, -1, 1};
    bool legacyNames = false;
    int32_t bindingDelayMs = 20000;
    base::MessageQueue* commissionQueue = nullptr;  // not owned
    int32_t startRetryMs = 5000;
    int32_t startDelayMs = 1000;
    // Documents the link look-ups find, by link text.
    std::map<std::string, std::shared_ptr<schema::Iface>> ifaceLinks;
    std::map<std::string, std::shared_ptr<schema::Niface>> nifaces;
    std::map<std::string, std::shared_ptr<schema::Host>> hosts;
    driver::Channel* ipChannel = nullptr;
    lon_driver::IdPool channelIds{1, 2147483646, -1, 1};
    std::vector<std::string> createdChannels;  // "<subType>/<id>"
    std::vector<std::string> openedInterfaces;

    // Plain counters that no method here sets back; a test that looks at one step should compare
    // with the value before it.
    int fetchChecks = 0;
    int bindingRecalcs = 0;
    std::vector<int32_t> routerChecks;
    std::vector<int32_t> initialObjectTimers;
    std::vector<int32_t> freedNeuronIds;
    std::vector<std::string> neuronIdTable;  // "<id>/<handle>/<port>/<type>" per entry
    std::vector<base::Unique::RID> deleteRequests;
    std::vector<std::string> sysLogs;  // "<level>/<source>/<text>"
    std::vector<std::string> routerSideChecks;  // log name of the device validated from
    std::vector<std::string> stoppedTransfers;  // "<rid>/<code>"
};

// A LON channel whose answers the test sets.
class FakeLonChannel : public driver::Channel, public lon_driver::LonChannelServices {
public:
    // One field serves both kinds of link, so the test decides by the text it stores whether the
    // device sees an interface or a network interface.
    std::string getIfaceOrNiface() const override { return ifaceLink; }
    // Writes the three outputs on each call, whatever they held before. ip and isIzot are
    // independent fields, and nothing here prevents both from being true.
    void getInterface(std::string& text, bool& useIp, bool& izot) const override {
        text = interfaceText;
        useIp = ip;
        izot = isIzot;
    }
    void getTimeoutAndRetryCount(int32_t& timerMs, int32_t& retries) const override {
        timerMs = timer;
        retries = retryCount;
    }
    int32_t getRouterSubnetId() const override { return routerSubnet; }
    int32_t getSubnetId() const override { return subnetId; }
    // Ignores which device is asking, so the answer is the same for every device on the channel.
    bool hasOtherNiOrRouter(const lon_driver::DriverDevice&) const override { return otherNiOrRouter; }

    std::string ifaceLink;
    std::string interfaceText;
    bool ip = false;
    bool isIzot = false;
    int32_t timer = 1024;
    int32_t retryCount = 2;
    // Both subnet ids are -1 until the test sets them, and the getters pass that value on
    // unchanged.
    int32_t routerSubnet = -1;
    int32_t subnetId = -1;
    bool otherNiOrRouter = false;
};

// A device whose command, start and router hooks are recorded; far is what getRouterFar
// answers.
class TestDevice : public lon_driver::DriverDevice {
public:
    using DriverDevice::getInterface;
    void startDelayed(int32_t ms) override;

    // Null unless the test sets it, so a device has no far router side by default. The pointer is
    // plain, so the other device must live as long as this one may use it.
    lon_driver::DriverDevice* far = nullptr;
    std::vector<std::string> calls;  // hook names in call order
    // Borrowed from the test, which has to keep the value alive while the device may read it.
    const json::Value* scannerFound = nullptr;
    // Together with the five fields below it mirrors queryDomain(): one for the result and one for
    // each output parameter.
    bool domainAnswers = false;
    lon_driver::DomainId queriedDomain;
    int32_t queriedSubnet = 0;
    int32_t queriedNode = 0;
    bool queriedInUse = true;
    int32_t queriedMarker = 0;

protected:
    lon_driver::DriverDevice* getRouterFar() const override { return far; }
    // The recording hooks do not call the base class, so start() and its companions change nothing
    // in the device. What can be checked is that they ran and in which order, relative to the
    // other names in calls.
    void start() override { calls.push_back("start"); }
    bool stop() override {
        // Reports success after recording, so code that depends on the result carries on as after
        // a completed stop.
        calls.push_back("stop");
        return true;
    }
    void sendDecommission() override { calls.push_back("sendDecommission"); }
    void resetRouterTables() override { calls.push_back("resetRouterTables"); }
    void checkExternalRouterType() override { calls.push_back("checkExternalRouterType"); }
    // The argument is kept in the name: enabling and then disabling leaves "activate",
    // "deactivate".
    void requestActivation(bool enable) override { calls.push_back(enable ? "activate" : "deactivate"); }
    void reRequestCommands() override { calls.push_back("reRequestCommands"); }
    const json::Value* getScannerFoundDevices() const override { return scannerFound; }
    bool queryDomain(lon_driver::DomainId& domain, int32_t& subnet, int32_t& node, bool& inUse,
                     int32_t& marker) override;
};

// A device configuration read from JSON text; fails the test when it does not read. The
// caller owns it.
schema::Device* deviceCfg(const std::string& json);
// The JSON value of a text; fails the test when it does not parse.
json::Value jsonOf(const std::string& text);
// The device's meta "address" as compact JSON ("null" when there is none).
std::string addressJson(const lon_driver::DriverDevice& device);
// The device's status flags as "a,b,c" (insertion order).
std::string statusOf(const lon_driver::DriverDevice& device);
// Sets the framework driver's initialised flag.
void markInitialized(driver::Driver& driver);

// A driver with one device: the device is bound to the driver and given the configuration.
struct DeviceFixture {
    // cfgJson: the device document; devices are bound to the fake driver and listed there.
    TestDevice& add(const std::string& cfgJson);
    // Declared before owned on purpose of lifetime: members are destroyed in reverse order, so the
    // devices go first and the driver they are bound to is still there while they do.
    FakeLonDriver driver;
    // Holding pointers keeps each device at its address when the vector grows, so a reference from
    // an earlier add() stays valid after the next one.
    std::vector<std::unique_ptr<TestDevice>> owned;
};

}  // namespace tesk::testing
