#pragma once
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ZOV_driver/binding/BindingInfo.h"
#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/lon/IdPool.h"
#include "ZOV_driver/core/InterfaceCheckTask.h"
#include "ZOV_driver/core/LonDeviceIndex.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/base/ProgId.h"
#include "tesk/base/Timer.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/RestResponseHandler.h"
#include "tesk/schema/Manifest.h"
#include "tesk/util/DnsUtils.h"
#include "varkind/TypeManager.h"

class LtAddressConfiguration;
class LtLtLogicalChannel;

namespace tesk::lon_ltip_config_server {
class CfgSrvDriver;
}

namespace tesk::schema {
class Host;
class Iface;
class Niface;
}  // namespace tesk::schema

namespace tesk::lon_driver {

class CLWFileTransfer;
class DeviceCommissionTask;
class HostNameResolver;
class ServerChangeMessage;
class LonExchanges;
class DriverDevice;
class DriverDp;
class DriverNetwork;
class LonLowLevelTask;
class LnsDbManagerInterface;
class LonExchange;
class LonScanner;
struct DeviceReads;
struct FarSideReads;
class LnsImportState;
class NetworkParameter;
class ChannelParameter;
class DeviceParameter;
class RouterParameter;
class UpdateSubsystemParameter;

class DevDeleteMessage;
class DeviceApplicationDownloadStatusMessage;
class DeviceApplicationStateResultMessage;
class DeviceCommissionResultMessage;
class DeviceQueryResultMessage;
class DeviceQueryStatusResultMessage;
class DeviceSendBindingResultMessage;
class DpCfgChangeMessage;
class DpCfgMessage;
class DpDataMessage;
class DpFailUpdateMessage;
class ExplicitLonMessage;
class ExplicitLonResponse;
class FTPreceivedMessage;
class InterfaceMessage;
class IsiDrumMessage;
class RouterCommissionResultMessage;
class ServicePinMessage;
class SysLogMessage;

// One open LON interface, shared by its users.
struct LtChannelEntry {
    std::shared_ptr<LtLtLogicalChannel> channel;
    int32_t refCount = 0;
    std::size_t failCount = 0;
};

// The LON driver of the plug-in: the framework driver of LON networks. It owns the low-level
// task (datapoint access), the commission task and the interface check task, the interface
// channels of the stack, the id pools of channels, selectors, groups, networks and handles,
// and the type manager through which datapoint values convert. One per process, made by
// createTask; everything but construction runs on the driver thread.
class LonDriver : public driver::Driver, public util::DnsUtils::DnsResolver, public LonDriverServices {
public:
    // A datapoint read or write in flight.
    struct PendingTransaction {
        int64_t dpId = 0;
        bool write = false;
    };
    using PendingTransactions = std::map<int32_t, PendingTransaction>;
    using LtChannelTable = std::map<std::string, LtChannelEntry>;

    // Starts "LowLevelTask" and "CommissionTask". cfgSrvSettleMs is the configuration-server
    // side's pause at construction (a second); test fixtures pass 0.
    explicit LonDriver(int32_t cfgSrvSettleMs = 1000);
    ~LonDriver() override;

    // ---- lifecycle -------------------------------------------------------------------------

    // The mode text of the runner's option; only "lns" (exactly) is tested.
    void setDriverMode(const std::string& mode) { _driverMode = mode; }
    const std::string& getDriverMode() const { return _driverMode; }
    bool isLnsMode() const override { return _driverMode == "lns"; }

    // Queues the "driverInited" self-request on the driver's own queue.
    void sendDriverInitiated();

    void onTimer(base::Timer& timer) override;
    // The one key database of the process (made on first use); the driver's tables leave it
    // with the driver.
    driver::AbstractKeyDB* getKeyDB() override;

    // ---- factories -------------------------------------------------------------------------

    [[nodiscard]] driver::Network* createNetwork(const schema::Network* cfg) override;
    [[nodiscard]] driver::Channel* createChannel(const schema::Channel* cfg) override;
    [[nodiscard]] driver::Device* createDevice(const schema::Device* cfg) override;
    [[nodiscard]] driver::Fb* createFb(driver::Device& device, const std::string& name,
                                       const schema::fragment::DeviceFb* cfg) override;
    [[nodiscard]] driver::Dp* createDp(driver::Fb& fb, const std::string& name,
                                       const schema::fragment::DeviceDp* cfg) override;
    [[nodiscard]] database::Database* createDatabase() override;

    // ---- document side ---------------------------------------------------------------------

    void onServiceCommand(driver::Command& command) override;
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& object) override;
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) override;

    // ---- what the bus interface and the documents use --------------------------------------

    varkind::TypeManager& getTypeManager() override { return _typeManager; }
    // The next datapoint transaction id (from 101; back to 101 after 1000000).
    int32_t nextTransactionId();
    int32_t getTransactionCounter() const { return _transactionCounter; }
    PendingTransactions& getPendingTransactions() { return _pendingTransactions; }
    LonLowLevelTask* getLowLevelTask() const { return _lowLevelTask.get(); }
    DeviceCommissionTask* getCommissionTask() const { return _commissionTask.get(); }
    InterfaceCheckTask& getInterfaceCheckTask() { return _interfaceCheckTask; }
    CLWFileTransfer* getFileTransfer() const override { return _fileTransfer.get(); }
    // The configuration-server driver; the driver owns it, null only when it could not be made.
    lon_ltip_config_server::CfgSrvDriver* getCfgSrvDriver() const { return _cfgSrvDriver.get(); }
    // The network interface of the served channel: the local NI's "niface" link in the
    // related-object cache, else the copy a channel keeps for it; null when neither exists.
    const schema::Niface* getConfigServerNiface() const;
    // ---- time-server and configuration-server links ---------------------------------------

    // Every local device on the IP-852 channel hands the served channel's host address and
    // the scanner's "cfgSrvPort" to its IP channel; nothing without the local NI's scanner.
    virtual void checkIpDevicesConfigServer();
    // Devices with a companion that their channel's scanner lists: refresh updates the
    // companion, otherwise its statuses are cleared.
    virtual void updateCfgSrvDevices(bool refresh);
    // Devices with a network-interface link whose "configServerIP" and "configServerPort" name
    // the served channel: started runs their check, otherwise they are "CfgSrvOffline".
    virtual void onConfigServerState(bool started);
    void setConfigServerOfNiDevices(bool start) { onConfigServerState(start); }
    // The primary and secondary server of the SNTP app (host order); false without the app.
    bool getSntpServers(uint32_t& primary, uint32_t& secondary, bool& retry) override;
    [[nodiscard]] CfgSrvLinkTimings getCfgSrvLinkTimings() const override;
    // Host names of the SNTP app are looked up through it (the system's resolver at first).
    void setHostNameResolver(std::shared_ptr<HostNameResolver> resolver) { _hostNameResolver = std::move(resolver); }
    // A server change: every local device on the IP-852 channel takes it.
    void processServerChangeMessage(const ServerChangeMessage& m);
    schema::Manifest& getManifest() { return _manifest; }

    bool isManagementServiceEnabled() const { return _managementServiceEnabled; }
    [[nodiscard]] bool isManagementServiceSet() const override { return _managementServiceSet; }
    const DomainId& getNetworkDomain() const override { return _networkDomain; }
    bool isDomainSet() const { return _domainSet; }
    int32_t getNetworkManagementMode() const { return _networkManagementMode; }
    const std::string& getHardwareName() const { return _hardwareName; }
    void setHardwareName(const std::string& name) { _hardwareName = name; }
    const std::string& getNetworkInterfaceName() const { return _networkInterfaceName; }
    void setNetworkInterfaceName(const std::string& name) { _networkInterfaceName = name; }
    bool isIp70() const { return _ip70; }
    bool isFetchBindingsIdle() const { return _fetchBindingsIdle; }
    const DomainId& getLastIsiDrumDomain() const { return _lastIsiDrumDomain; }
    bool isLonDriverInitialized() const { return _lonDriverInitialized; }

    IdPool& getHandlePool() override { return _handlePool; }
    IdPool& getSelectorPool() override { return _selectorPool; }
    IdPool& getGroupIdPool() override { return _groupIdPool; }
    IdPool& getChannelIdPool() override { return _channelIdPool; }
    IdPool& getNetworkIdPool() { return _networkIdPool; }
    IdPool& getDeviceHandlePool() { return _deviceHandlePool; }

    // The local network-interface device (null when none); the device registers itself.
    DriverDevice* getLocalNI() const override { return _localNI; }
    void setLocalNI(DriverDevice* device) override { _localNI = device; }
    // The network interface cached under uri; null when absent or of another class.
    const schema::Niface* getNiface(const base::Uri& uri) const override;
    // The host Neuron ID of the external Neuron-ID tool for an index.
    NeuronId getNeuronIdIndex(int32_t index, const std::string& type) override;
    // The router's other half, named by its meta link "router"; null when none.
    DriverDevice* getRouterPartner(const DriverDevice& device) const;
    // The LON device of a valid Neuron ID; null when none.
    DriverDevice* getDeviceByNeuronId(const NeuronId& id) const override;

    // Devices per program id, rebuilt when a channel's scan starts.
    void countDevicesByProgramId();
    const std::map<base::ProgId, int32_t>& getProgramIdCounts() const { return _programIdCounts; }
    // Raises the maxima to every LON channel's timing; they never decrease.
    void updateChannelTimingMaxima();
    uint32_t getMaxChannelRetries() const { return _maxChannelRetries; }
    uint32_t getMaxChannelTimeout() const { return _maxChannelTimeout; }

    base::Timer& getCheckLtLinkTimer() { return _checkLtLinkTimer; }
    base::Timer& getCheckInitialObjectsTimer() { return _checkInitialObjectsTimer; }
    base::Timer& getSntpStatusTimer() { return _sntpStatusTimer; }
    base::Timer& getRouterTablesTimer() { return _routerTablesTimer; }

    // ---- what the LON devices ask of their driver -------------------------------------------

    [[nodiscard]] bool isManagementStandalone() const override { return _managementServiceEnabled; }
    [[nodiscard]] ManagementMode getManagementMode() const override {
        return static_cast<ManagementMode>(_networkManagementMode);
    }
    [[nodiscard]] bool isFetchBindingsPending() const override { return _fetchBindingsIdle; }
    void checkFetchBindingsPending() override;
    void getTransactionTiming(int32_t& timerMs, int32_t& retries) const override;
    void startRouterCheckTimer(int32_t ms) override { _routerTablesTimer.start(this, ms, false, -1); }
    void startInitialObjectsTimer(int32_t ms) override { _checkInitialObjectsTimer.start(this, ms, false, -1); }
    [[nodiscard]] bool isDoubleNeuronId(const DriverDevice& device) const override;
    [[nodiscard]] DriverDevice* getDeviceWithSameNeuronId(const DriverDevice& device) const override;
    void addNeuronIdToTable(const NeuronId& id, int32_t handle, const std::string& ifacePort,
                            const std::string& typeName) override;
    // The owner's own table entry, else the hardware-id tool's id for the handle, else a free
    // entry (of the type with its port, of the type, of any type), else a new id of the
    // driver's range; entered in the table for the owner. Zero only when the range is full.
    [[nodiscard]] NeuronId getFreeNeuronId(int32_t handle, const std::string& ifacePort,
                                           const std::string& typeName) override;
    // Releases the handle's id through the hardware-id tool; the table keeps the entry.
    void freeNeuronId(int32_t handle) override;
    // The first free entry (in id order) of the type (empty: any type) whose port is the given
    // one, or, without usePort, whose port is shorter than 3 characters; an empty given port
    // then takes the entry's. Zero when none.
    [[nodiscard]] NeuronId findFreeNeuronId(int32_t handle, std::string& ifacePort, const std::string& typeName,
                                            bool usePort);
    // One above the highest table id of the range 00D071FF0000 (inclusive) to 00D071FFFFFF
    // (exclusive); where that is the end or no table id lies in the range, a random free id
    // of the range. Neither table nor device ids are given out; zero when the range is full.
    [[nodiscard]] NeuronId findFreeNeuronIdInRange();
    // True when the table has the id with that type, free or the owner's: it becomes the
    // owner's and ifacePort takes the entry's port.
    [[nodiscard]] bool checkNeuronId(const NeuronId& id, int32_t handle, std::string& ifacePort,
                                     const std::string& typeName);
    // Entries of a host interface that moved from one port to another follow it.
    void replaceIfacePortInTable(const std::string& oldPort, const std::string& newPort);
    [[nodiscard]] bool getFreeSubnetNode(int32_t& subnet, int32_t& node) override;
    [[nodiscard]] bool isDoubleSubnetNode(const DriverDevice& device) const override;
    // The subnet the device of that Neuron ID answers a status query in the flex domain from
    // (a subnet 0 becomes the local NI's); -1 without host node, for an invalid id, without an
    // answer or without a usable subnet. Blocks the driver thread while the request waits.
    [[nodiscard]] int32_t getSubnetChannelId(const NeuronId& id, bool allowStateChanges);
    [[nodiscard]] int32_t getFreePort() const override;
    [[nodiscard]] bool isPortFree(int32_t port, const DriverDevice& device) const override;
    void reCalculateAllBindings() override;
    void validateRouterSide(DriverDevice& device, bool first) override;
    [[nodiscard]] bool isDeviceReachable(const DriverDevice& device) override;
    [[nodiscard]] bool findSelectorInAliasTable(int32_t selector) const override;
    [[nodiscard]] bool findSelectorInNvConfig(int32_t selector) const override;
    [[nodiscard]] bool keepsLegacyNames() const override;
    [[nodiscard]] int32_t getBindingMessageDelayMs() const override { return _bindingMessageDelayMs; }
    [[nodiscard]] base::MessageQueue* getCommissionQueue() const override;
    // At least commissionBacklog messages wait in the commissioning queue.
    [[nodiscard]] bool isCommissionBacklogged() const override;
    // Well below half of the task's queue, where the queue starts slowing its senders down.
    static constexpr uint32_t commissionBacklog = 1000;

    // ---- exchanges of the devices and channels that wait for answers ------------------------
    [[nodiscard]] LonExchanges* getExchanges() const override { return _exchanges.get(); }
    void getBindingsJson(DriverDevice& device, json::Value& out) override;

    // ---- bindings and routers ----------------------------------------------------------------

    // Adds the bindings of the device's tables as read from it (queried) to out, and makes the
    // device's datapoint connections match them: found ones are set, vanished ones removed.
    void getBindings(DriverDevice& device, BindingList& out);
    // out holds the bindings of every LON device.
    void getAllBindings(BindingList& out);
    // The devices an address-table entry of source reaches.
    [[nodiscard]] std::vector<DriverDevice*> getTargetDevicesOfAddress(const LtAddressConfiguration& entry,
                                                                      DriverDevice& source) const;
    // The routers (and the local NI) between the local NI and device, walking out from the
    // channel target; false when the device is not found behind it.
    bool getDevicePath(const driver::Channel* target, const DriverDevice& device, std::vector<int64_t>& path,
                       bool first);
    // Every router but those in Learning mode (all when forced) gets the mode.
    virtual void setAllRouterModes(int32_t mode, bool forced);
    // The body of the router-tables timer.
    void checkRouterTables();
    // Fills the subnet sets of a far half (the subnets found behind it) and its partner (all
    // others).
    void collectRouterSubnets(DriverDevice& half, bool first);
    // Writes the collected subnets into the routing datapoints of the routers from device on.
    void updateRouterTableSubnets(DriverDevice& device, bool first);
    void postDeviceDelete(uint64_t objectId) override;
    void postSysLog(const std::string& text, int32_t level, const std::string& source) override;
    void stopFileTransferFor(uint64_t objectId, int32_t resultCode) override;
    [[nodiscard]] std::string getDefaultRniAuthKey() const override;
    [[nodiscard]] int32_t getStartRetryMs() const override;
    [[nodiscard]] int32_t getStartDelayMs() const override;

    // ---- interface channels ----------------------------------------------------------------

    // Opens (or shares) the interface's stack channel; null on failure. The driver keeps it.
    LtLtLogicalChannel* openLtChannel(const std::string& name, bool smip, bool izot) override;
    // True when this call closed the channel (its last user).
    bool closeLtChannel(LtLtLogicalChannel* channel) override;
    // Removes the entry whatever its count; false when there is none.
    bool deleteLtChannel(const std::string& name);
    bool reopenLtChannel(std::string name);
    // One step of the round-robin self test.
    void checkLtLink();
    // A LON device of the driver uses the channel.
    bool isLtChannelInUse(const LtLtLogicalChannel* channel) const;
    const LtChannelTable& getLtChannels() const { return _ltChannels; }

    DriverChannel* findChanneltype(const std::string& type, const std::string& transceiverName,
                                   bool unassignedOnly) const;
    DriverChannel* findChannel(const schema::Iface& iface) const;
    DriverChannel* findChannelHandle(int32_t channelId) const;
    DriverChannel* findChannel(bool ip) const;
    DriverChannel* findChannelFromRouterSubnet(int32_t subnet) const override;
    void noteRouterSubnetSource(DriverDevice& device, bool removed) override;
    void noteDeviceKeys(DriverDevice& device) override;
    void noteDeviceChanging(const DriverDevice& device) override {
        _deviceIndex.markChanging(device);
        _deviceIndex.markDatapointsChanging(device);
    }
    void noteDeviceGone(const DriverDevice& device) override;
    std::vector<DriverDevice*> getForwardingDevices() override { return _deviceIndex.forwarders(); }
    void onDeviceRegistered(driver::Device& device) override;
    void onDeviceChannelChanged(driver::Device& device) override;
    // The registered LON devices by object id, Neuron ID, subnet/node and the routers by channel.
    const LonDeviceIndex& getDeviceIndex() const { return _deviceIndex; }

    // What the per-device paths cost, counted since the driver was made (benches and tests).
    struct ScaleCounters {
        uint64_t reachabilityTests = 0;   // isDeviceReachable calls
        uint64_t reachabilityVisits = 0;  // devices looked at by those calls
        uint64_t bindingUpdates = 0;      // devices whose bindings were recomputed
    };
    const ScaleCounters& getScaleCounters() const { return _scaleCounters; }
    DriverChannel* findIP852Channel() const;
    DriverNetwork* findNetwork(int32_t channelId) const;
    [[nodiscard]] driver::Channel* findIpChannel(bool ip) const override;
    [[nodiscard]] driver::Network* findNetworkDocument(int32_t channelId) const override;
    // By hardware path, or by link ("/~/" + id).
    const schema::Iface* getIface(const std::string& nameOrLink) const override;
    const schema::Iface* getIface(const base::Uri& uri) const override;
    const schema::Host* getHost(const base::Uri& uri) const override;

    // ---- initial objects -------------------------------------------------------------------

    void checkInitialObjectsForIface(const schema::Iface& iface);
    // The id text of the new channel document (empty when it could not be added).
    std::string createDriverChannel(std::string& out, const std::string& subType, int32_t channelId,
                                    const std::string& ifaceLink, const std::string& nifaceLink,
                                    const std::string& networkLink) override;
    std::string createDriverNetwork(std::string& out);
    // Only mark ids used in the pool.
    void initializeChannelIds(IdPool& pool) const;
    void initializeChannelIdsForType(IdPool& pool, const std::string& subType) const;
    // The interface's entry of the router defaults file; false when the file's root is no
    // object or the interface has no uniqueId.
    bool getRouterDefaultsForIface(const schema::Iface& iface, std::string& name, int32_t& port,
                                   int32_t& index) const;
    bool getRouterDefaultsForIface(const schema::Iface& iface, const std::string& member, std::string& text) const;
    // A new LON device, not yet added (the caller owns it); null without a host to link.
    DriverDevice* createDeviceDocument(const std::string& label, const std::string& typeName,
                                       const DriverChannel* channel, const std::string& programId);
    DriverDevice* createHostDevice(const std::string& label, const std::string& typeName,
                                   const DriverChannel* channel, const std::string& programId, int32_t ipPort);
    // Adds the device (taken over); the id text, empty when the device or its configuration
    // is missing.
    std::string addNewDevice(std::string& out, DriverDevice* device);
    DriverDevice* findNiDevice(const std::string& typeSuffix, const std::string& ifaceLink) const;
    const schema::Host* getFirstHost() const;
    const schema::Host* getFirstLocalHost() const;

    // ---- LNS import: what the database manager's callbacks make of its records ----------------

    // Each finds the document of the imported network that the record names or makes one, and
    // returns its id (-1 for a document found without one). Driver thread only.
    int32_t networkUpdate(const NetworkParameter& record);
    int32_t channelUpdate(const ChannelParameter& record);
    int32_t deviceUpdate(const DeviceParameter& record);
    int32_t routerUpdate(const RouterParameter& record);
    // Tags the imported network's member devices with the record's subsystem path; 0.
    int32_t updateSubsystem(const UpdateSubsystemParameter& record);
    // The manager's callbacks: owner is the LonDriver, record the kind's record. 0 for a null
    // owner or record; nothing thrown.
    static int32_t networkUpdateCallback(void* owner, const void* record);
    static int32_t channelUpdateCallback(void* owner, const void* record);
    static int32_t deviceUpdateCallback(void* owner, const void* record);
    static int32_t routerUpdateCallback(void* owner, const void* record);
    static int32_t updateSubsystemCallback(void* owner, const void* record);
    // The manager once the first import in driver mode "lns" got it; null before.
    LnsDbManagerInterface* getLnsDbManager() const { return _lnsDbManager; }

    // ---- devices found on the network -------------------------------------------------------

    // Fills device (a new configuration it owns) from what the device of Neuron ID id answers:
    // directly when reference equals id, else through the router whose near side is
    // reference. Always gives the device a handle -(n) from the device-handle pool. The device
    // is not added; the caller adds or drops it. Blocks the calling thread on the reads.
    void createDevice(const NeuronId& id, const base::ProgId& programId, DriverDevice& device,
                      const NeuronId& reference);
    // The same with what the device answered, read before (DeviceDiscovery, on a service task).
    void createDevice(const NeuronId& id, const base::ProgId& programId, DriverDevice& device,
                      const NeuronId& reference, const DeviceReads& reads);
    // The far side of the router whose near side is nearId, filled into device; false (device
    // untouched) without host node or when the far side's Neuron ID or program id cannot be read.
    // Blocks the calling thread on the reads; the second form takes them read before.
    bool createRouterFarDevice(const NeuronId& nearId, const std::string& nearUri, DriverDevice& device);
    bool createRouterFarDevice(const NeuronId& nearId, const std::string& nearUri, DriverDevice& device,
                               const FarSideReads& reads);
    // The transceiver whose communication parameters the device reports; -1 when unknown,
    // without host node or for an invalid Neuron ID (then nothing is sent). Blocks on the read.
    int32_t readTransceiverId(const NeuronId& id, bool farSide);
    // A router without far side gets one: its far half is reported to the local NI's LON
    // scanner as a detected device. Nothing for other devices or without such a scanner. The
    // first form blocks on the reads, the second takes them read before, the third is a part
    // of the device's step whose reads wait on a service task.
    void addExternalRouterFarSide(DriverDevice& device);
    void addExternalRouterFarSide(DriverDevice& device, const FarSideReads& reads);
    std::unique_ptr<LonExchange> externalRouterFarSideOf(DriverDevice& device,
                                                         std::function<std::unique_ptr<LonExchange>(DriverDevice&)> then);
    // The scanner a router's far side is reported to; null when the device is no router
    // without its far half or the local NI has no LON scanner.
    LonScanner* farSideScanner(const DriverDevice& device) const;
    // The datapoint of a new NV of one of the driver's own nodes.
    void addInternalDp(DriverDevice& device, const DpCfgMessage& message);
    void releaseDeviceHandle(DriverDevice& device, int32_t handle) override;
    // The scan step period and Query ID timer of the channel scan (options "scanStepMs",
    // "scanQueryTimerMs"; 200 and 512 by default).
    int32_t getScanStepMs() const { return delayOption("scanStepMs", 200); }
    int32_t getScanQueryTimerMs() const { return delayOption("scanQueryTimerMs", 512); }

    // ---- network settings ------------------------------------------------------------------

    void applyNetworkSettings();
    void setDomain(const DomainId& domain);
    void SetManagementService(bool enabled);
    void setNetworkManagementMode(int32_t mode) { _networkManagementMode = mode; }

    // ---- the platform's names of the network interface -------------------------------------

    void requestIfaceFromNiFace(int32_t nifaceId);
    void requestNetworkInterfaceName(int32_t ifaceId);

    class GetIfaceFromNiFaceResponseHandler : public driver::RestResponseHandler {
    public:
        explicit GetIfaceFromNiFaceResponseHandler(LonDriver* driver) : _driver(driver) {}
        void handleMsg(driver::RestRequest& response) override;

    private:
        LonDriver* _driver;
    };
    class GetNetworkNameInterfaceResponseHandler : public driver::RestResponseHandler {
    public:
        explicit GetNetworkNameInterfaceResponseHandler(LonDriver* driver) : _driver(driver) {}
        void handleMsg(driver::RestRequest& response) override;

    private:
        LonDriver* _driver;
    };
    class GetHardwarenameResponseHandler : public driver::RestResponseHandler {
    public:
        explicit GetHardwarenameResponseHandler(LonDriver* driver) : _driver(driver) {}
        void handleMsg(driver::RestRequest& response) override;

    private:
        LonDriver* _driver;
    };

protected:
    void init() override;
    void process(base::Message& message) override;
    void processBusCallback_valueReceived(driver::BusCallbackMessage_valueReceived& message) override;
    void onDriverInitialized() override;
    [[nodiscard]] driver::BusCommunicationStrategy* createBusCommunicationStrategy() const override;
    [[nodiscard]] driver::BusInterface* createBusInterface() const override;
    void onUnrelatedObjectUpdate(const base::Uri& uri, const base::JsonSchema& object) override;
    void onUnrelatedObjectDelete(const base::Uri& uri) override;

    // ---- hooks of what the binding, router, SNTP, import and configuration-server code do --

    virtual void checkSntpServerStatusForAllDevices();
    // The bindings of all devices as JSON into out.
    void getAllBindingsJson(json::Value& out);
    virtual void requestBindingFetchOnAllDevices();
    // Imports the networks of the LNS database in driver mode "lns" (empty name: networks
    // only); the manager comes from createLnsDbManager at the first import.
    virtual void importLnsDatabase(const std::string& networkName);
    // The subsystems of the named network of the LNS database, and the resource files the last
    // import used, appended to out (an array); nothing outside mode "lns" or before an import.
    virtual void getSubsystems(const std::string& networkName, json::Value& out);
    virtual void getResourceFiles(json::Value& out);
    // The LNS database manager; the driver never deletes it. Null: none.
    virtual LnsDbManagerInterface* createLnsDbManager();
    virtual void checkInitialObjects();
    // The configuration-server driver's share of the events.
    virtual void cfgSrvOnDriverInitialized();
    virtual void cfgSrvOnServiceCommand(driver::Command& command);
    virtual void cfgSrvOnRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                             const base::JsonSchema& object);
    virtual void cfgSrvOnRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    virtual void cfgSrvProcess(base::Message& message);

private:
    friend class LonDriverTestAccess;
    // The network document serves the import and binding commands through the hooks.
    friend class DriverNetwork;

    void ensureDriverCfg();
    void processDpDataMessage(DpDataMessage& m);
    void processDpCfgMessage(DpCfgMessage& m);
    void processDpConfigChangedMessage(DpCfgChangeMessage& m);
    void processDpFailUpdateMessage(DpFailUpdateMessage& m);
    void processFTPReceivedMessage(FTPreceivedMessage& m);
    void processDevDeleteMessage(DevDeleteMessage& m);
    void processInterfaceMessage(InterfaceMessage& m);
    void processSysLogMessage(SysLogMessage& m);
    void processServicePinMessage(ServicePinMessage& m);
    void processIsiDrumMessage(IsiDrumMessage& m);
    void processExplicitLonMessage(ExplicitLonMessage& m);
    void processExplicitLonResponse(ExplicitLonResponse& m);
    void processCommissionResultMessage(DeviceCommissionResultMessage& m);
    void processRouterCommissionResultMessage(RouterCommissionResultMessage& m);
    void processDeviceSendBindingResultMessage(DeviceSendBindingResultMessage& m);
    void processDeviceApplicationDownloadStatus(DeviceApplicationDownloadStatusMessage& m);
    void processDeviceQueryResultMessage(DeviceQueryResultMessage& m);
    void processDeviceApplicationStateMessage(DeviceApplicationStateResultMessage& m);
    void processDeviceQueryStatusResultMessage(DeviceQueryStatusResultMessage& m);
    // A level-2 log entry for the system log, through the driver's own queue; only for a
    // non-empty text.
    void postLogEntry(const std::string& source, const std::string& text);
    void applyDomainToDevices();
    // addNeuronIdToTable with the port in and out.
    void enterNeuronId(const NeuronId& id, int32_t handle, std::string& ifacePort, const std::string& typeName);
    // Opens the interface to learn its transceiver; false (name and type "Unknown") when it
    // cannot be opened.
    bool probeInterface(const schema::Iface& iface, bool lonNetworkInterface, bool smip, std::string& transceiverName,
                        std::string& typeText);
    // The router defaults file as JSON; false when it cannot be read or parsed.
    bool readRouterDefaults(json::Value& out) const;
    // The LON devices of the driver, in document order.
    [[nodiscard]] std::vector<DriverDevice*> lonDevices() const;
    // The routers among them (by program id or router type), in document order.
    [[nodiscard]] std::vector<DriverDevice*> allRouters();
    // The option, when it is a positive number, else the default.
    int32_t delayOption(const char* name, int32_t defaultMs) const;
    // What the running import knows (made when a record arrives outside an import).
    LnsImportState& lnsImportState();

    // In the order of construction.
    int32_t _transactionCounter = 100;
    PendingTransactions _pendingTransactions;
    base::Timer _checkLtLinkTimer;
    base::Timer _checkInitialObjectsTimer;
    base::Timer _sntpStatusTimer;
    base::Timer _routerTablesTimer;
    base::Timer _spareTimer1;
    base::Timer _spareTimer2;
    schema::Manifest _manifest;
    IdPool _handlePool{1, 2147483646, -1, 1};
    IdPool _selectorPool{100, 12287, -1, 100};
    IdPool _groupIdPool{1, 255, -1, 1};
    IdPool _channelIdPool{1, 2147483646, -1, 1};
    IdPool _networkIdPool{-2147483647 - 1, 2147483646, -1, -2147483647 - 1};
    IdPool _deviceHandlePool{200, 2147483646, -1, 200};
    varkind::TypeManager _typeManager;
    std::unique_ptr<GetIfaceFromNiFaceResponseHandler> _ifaceFromNiFaceHandler;
    std::unique_ptr<GetNetworkNameInterfaceResponseHandler> _networkNameHandler;
    std::unique_ptr<GetHardwarenameResponseHandler> _hardwareNameHandler;
    DomainId _networkDomain;
    bool _domainSet = false;
    bool _managementServiceEnabled = false;
    bool _managementServiceSet = false;
    int32_t _networkManagementMode = 1;
    std::string _hardwareName;
    std::unique_ptr<CLWFileTransfer> _fileTransfer;
    std::unique_ptr<lon_ltip_config_server::CfgSrvDriver> _cfgSrvDriver;
    const bool _ip70 = true;
    LtChannelTable _ltChannels;
    // Position of the round-robin self test: the name of the entry tested next.
    std::string _checkCursor;
    bool _checkCursorSet = false;
    struct NeuronIdEntry {
        std::string ifacePort;
        std::string type;
        int32_t ownerId = -1;
    };
    std::map<NeuronId, NeuronIdEntry> _neuronIdTable;
    // Seeded once per driver: drivers started together pick different host ids.
    std::mt19937 _neuronIdRandom{std::random_device{}()};
    std::map<base::ProgId, int32_t> _programIdCounts;
    bool _lonDriverInitialized = false;
    std::string _driverMode;
    std::string _networkInterfaceName;
    uint32_t _maxChannelRetries = 0;
    uint32_t _maxChannelTimeout = 0;
    DomainId _lastIsiDrumDomain;
    InterfaceCheckTask _interfaceCheckTask;
    DriverDevice* _localNI = nullptr;
    // Settles the devices marked changing when asked, also by const look-ups.
    mutable LonDeviceIndex _deviceIndex;
    ScaleCounters _scaleCounters;
    // The recomputation of bindings visits every device, not only the binding sources: the
    // reference the index is checked against.
    bool _bindingsWalkEveryDevice = false;
    bool _fetchBindingsIdle = false;
    // The walks of one router or path search; reset by its first call.
    std::set<const driver::Channel*> _visitedChannels;
    std::bitset<256> _collectedSubnets;
    // Delays of the binding messages, the router tables and the initial objects (options).
    int32_t _bindingMessageDelayMs = 20000;
    int32_t _routerTablesDelayMs = 2000;
    int32_t _initialObjectsDelayMs = 10000;
    std::unique_ptr<LonLowLevelTask> _lowLevelTask;
    std::unique_ptr<DeviceCommissionTask> _commissionTask;
    // Runs the LON exchanges that wait for answers off the driver thread.
    std::unique_ptr<LonExchanges> _exchanges;
    // Not owned: the manager lives until the process ends.
    LnsDbManagerInterface* _lnsDbManager = nullptr;
    // The running import's look-ups; shared_ptr only so that the deleter travels with it.
    std::shared_ptr<LnsImportState> _lnsImport;

    // ---- time-server and configuration-server links ---------------------------------------
    std::shared_ptr<HostNameResolver> _hostNameResolver;
};

}  // namespace tesk::lon_driver
