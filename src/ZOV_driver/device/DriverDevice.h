#pragma once
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ZOV_driver/binding/BindingInfo.h"
#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/device/DriverDeviceBinding.h"
#include "ZOV_driver/device/DriverDeviceProperties.h"
#include "ZOV_driver/device/FileTransferState.h"
#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/device/ManagementRoute.h"
#include "ZOV_driver/lon/IdPool.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/base/Timer.h"
#include "tesk/driver/Device.h"
#include "tesk/schema/fragment/Cmd.h"

class LtDeviceStack;
class LtDomainConfiguration;
class LtIpLogicalChannel;
class LtLogicalChannel;
class LtLtLogicalChannel;
class LtRouterApp;

namespace tesk::base {
class JsonSchema;
class ProgId;
}
namespace tesk::driver {
class CmdTableWrapper;
class Dp;
class Fb;
}
namespace tesk::schema {
class Host;
class Iface;
class Niface;
}
namespace tesk::lon_ltip_config_server {
class CfgSrvDriverDevice;
}

namespace tesk::lon_driver {

class DriverDp;
class LonChannelServices;
class RouterCommissionMessage;
class LonDriverServices;
class ServiceExchange;

// Every device document of the LON driver: the framework's device with the LON address and
// configuration (DriverDeviceProperties) and the binding tables (DriverDeviceBinding). The
// LON driver creates one per device document; its life cycle and timers run on the driver
// thread. The device owns its timers, its file records and the stack objects it started.
class DriverDevice : public driver::Device, public DriverDeviceProperties, public DriverDeviceBinding {
public:
    // Type paths of the device kinds.
    static const std::string type_RNI;           // "/~/type/dev/LON/RNI"
    static const std::string type_RouterLt;      // "/~/type/dev/LON/RouterLt"
    static const std::string type_RouterLtIp;    // "/~/type/dev/LON/RouterLtIp"
    static const std::string type_RouterIzoT;    // "/~/type/dev/LON/RouterIzoT"
    static const std::string type_LtaLdv;        // "/~/type/dev/LON/LtaLdv"
    static const std::string type_configServer;  // "/type/dev/configServer" (an ending)

    // Index of the device's virtual function block.
    static constexpr int32_t virtualFbIndex = -2;
    // Period of a file record's timer after transferCpFile.
    static constexpr int32_t cpFileTimerMs = 4000;

    DriverDevice();
    ~DriverDevice() override;

    // The requests to the device that wait for its answers run as steps of the device, one after
    // another in the order they are asked for, off the driver thread (LonExchanges). A step that
    // needs several answers goes on from one exchange to the next; Then is what it does next with
    // the device that owns it: its next exchange, or null when it is over.
    using Then = std::function<std::unique_ptr<LonExchange>(DriverDevice&)>;
    using Step = std::function<std::unique_ptr<LonExchange>(DriverDevice&)>;
    // then with the owner, or null without then.
    static std::unique_ptr<LonExchange> next(DriverDevice& owner, const Then& then) { return then ? then(owner) : nullptr; }

    // ---- framework overrides ------------------------------------------------------------
    void inheritProperties(const schema::Object& previous) override;
    void inheritPropertiesToTemplate(schema::Object& templateCfg) const override;
    void stripCfgForCompare(schema::Object& cfg) override;
    [[nodiscard]] bool canTryGoOnline() const override;
    [[nodiscard]] bool checkDeletionAllowed() override;
    void onCreate() override;
    void onUpdate() override;
    void onDelete() override;
    void onTimer(base::Timer& timer) override;
    // A configuration-server device does not join the channel's default scanner.
    void addToScannerExisting() override;
    using driver::Device::addToScannerExisting;

    // ---- names and kinds ----------------------------------------------------------------
    // label + " type: " + type path; "" without configuration or label.
    std::string getLogName() const;
    const std::string& getLabel() const;
    // The type path without its first four segments ("RNI" for "/~/type/dev/LON/RNI").
    std::string getTypeName() const;
    bool isRni() const;
    bool isRouterLt() const;
    bool isRouterLtIp() const;
    bool isRouterIzoT() const;
    bool isRouterDeviceType() const;
    bool isLtaLdv() const;
    // Valid program id with device-class bytes 01 01.
    bool isRouter() const;
    bool isRouterFarSide() const;
    // Meta "interface" not empty, a local device, or a meta link "niface".
    bool hasNiLink() const;
    // hasNiLink and a network interface: the driver's own network interface.
    bool isLocalNi() const;
    // The type path ends with "/type/dev/configServer".
    bool isConfigServerObject() const;
    bool isConfigServer() const { return isConfigServerObject(); }
    // The configuration-server scanner of the device's channel lists the device's id.
    bool isInCfgSrvChannel() const;
    bool isDisabled() const { return !isEnabled(); }

    // ---- driver and channel -------------------------------------------------------------
    // The LON side of the device's driver; null when the driver is not a LON driver.
    LonDriverServices* getLonDriver() const;
    bool isManagementStandalone() const;
    // The device's channel when it is a LON channel; null otherwise.
    LonChannelServices* getDriverChannel() const;
    std::string getChannelInterfaceName() const;
    // The router application or the host node runs on that channel.
    bool usesChannel(const LtLogicalChannel* channel) const;

    // ---- function blocks, datapoints, files ---------------------------------------------
    // The block with the index after the name's last "_", else the virtual block; null
    // when neither exists.
    driver::Fb* getFbForDpName(const std::string& name) const;
    // The first datapoint with that network-variable index; null when none (key untouched).
    driver::Dp* getDpByNvIndex(int32_t nvIndex, std::string& key) const;
    // The first file record of that index; null for a negative index or none.
    FileTransferState* getCpFileInfo(int32_t fileIndex);
    // Queues a region of a configuration-property file for reading (0) or writing (1);
    // offset -1 means the whole file. False when the file-transfer variables are not
    // resolved or there is no such record.
    bool transferCpFile(int32_t fileIndex, int32_t direction, int32_t offset, int32_t length);
    // A deque: records keep their address (and their registered timers) when others are added.
    std::deque<FileTransferState>& getCpFiles() { return _cpFiles; }

    // ---- bindings, timing -----------------------------------------------------------------
    // One answered binding message; true when none is outstanding any more.
    bool decrementPendingBindingMessages();
    void incrementPendingBindingMessages() { ++_pendingBindingMessages; }
    int32_t getPendingBindingMessages() const { return _pendingBindingMessages; }
    bool getBindingsChanged() const { return _bindingsChanged; }
    void setBindingsChanged(bool changed) { _bindingsChanged = changed; }
    const std::string& getIfacePort() const { return _ifacePort; }
    void setIfacePort(const std::string& port) { _ifacePort = port; }
    const std::string& getStartedIfaceName() const { return _startedIfaceName; }
    void setStartedIfaceName(const std::string& name) { _startedIfaceName = name; }
    // Retry count and transaction timer from the device's LON channel; unchanged without.
    void updateTransactionTiming();
    // The timing of network-management requests to the device (the driver's for a device
    // tagged "sys/noChannel").
    void getTransactionTiming(int32_t& timerMs, int32_t& retries) const;
    // Handles of the device's datapoints (0..2147483646, invalid -1).
    IdPool& getDpHandlePool() { return _dpHandlePool; }
    std::bitset<256>& getForwardedSubnets() { return _forwardedSubnets; }
    bool isOnNet() const { return _onNet; }

    // ---- address ----------------------------------------------------------------------
    // Subnet 0, node 0, then the entries of other devices that address this device go.
    void clearSubnetNode();
    // The driver's router check in 2000 ms, under standalone management only.
    void scheduleDriverRouterCheck();
    void startStatusTimer(int32_t ms);
    void startLocationTimer(int32_t ms);
    // The type path from the device's interface file.
    void updateTypeFromXif();
    void requestStatusLog() override {}
    // Deletes the configuration-server companion; nothing without one.
    void deleteConfigServerObject();

    // ---- life cycle, validation and status --------------------------------------------------
    void setNodeState(int32_t state, bool updateOnline, bool checkCommands, bool checkCommission);
    void setOnlineStatus(bool online);
    void checkStatus();
    void checkInternalStatus();
    void updateOnNetState();
    void validateHandle();
    void validateInterface();
    void validateNeuronID();
    void validateReplacementId();
    void validateRouterSide();
    void validateSubnet();
    void validateSubnetNode();
    [[nodiscard]] bool validatePort();
    void validateRniSettings();
    void setProgIdFromType();
    void checkDomain();
    // checkDomain as a part of this device's step.
    std::unique_ptr<LonExchange> checkDomainStep(Then then);
    void checkNeuronId();
    void syncLocalNiDomain();
    void checkReadCpValues();
    [[nodiscard]] bool isFoundByScanner();
    void applyEnableToManagement();
    void cancelManagementCommands();

    // ---- timers ---------------------------------------------------------------------------
    base::Timer& getStartDelayTimer() { return _startDelayTimer; }
    base::Timer& getStatusTimer() { return _statusTimer; }
    base::Timer& getLocationTimer() { return _locationTimer; }
    base::Timer& getTableSizeTimer() { return _tableSizeTimer; }
    base::Timer& getRouterCheckTimer() { return _routerCheckTimer; }
    base::Timer& getIfCompleteTimer() { return _ifCompleteTimer; }
    base::Timer& getCfgSrvPollTimer() { return _cfgSrvPollTimer; }
    base::Timer& getCfgSrvStatusTimer() { return _cfgSrvStatusTimer; }
    base::Timer& getBindingMsgTimer() { return _bindingMsgTimer; }
    base::Timer& getFetchBindingsTimer() { return _fetchBindingsTimer; }
    // Only notes its expiry: the device measures nothing of its own.
    base::Timer& getMeasurementTimer() { return _measurementTimer; }
    bool isRestartPending() const { return _restartPending; }
    void setRestartPending(bool pending) { _restartPending = pending; }

    // ---- LON exchanges ---------------------------------------------------------------------
    // Queues a step of this device with its driver's exchanges; without them it runs here and
    // now, its waits included.
    void queueStep(LonExchanges::Kind kind, LonExchange::Priority priority, Step step);
    // The device's own version and capabilities are asked for once, as a step (nothing when
    // known, or without a Neuron ID and subnet/node).
    void requestVersionQuery();
    // The management commands' pass as one step: a pass the driver core asks for while another
    // runs or waits is not queued twice.
    void requestCommandPass();

    // ---- file-transfer variables ---------------------------------------------------------
    bool getFileXferResolved() const { return _fileXferResolved; }
    void setFileXferResolved(bool resolved) { _fileXferResolved = resolved; }
    // Seven network-variable indexes of the file transfer (-1 each until resolved).
    int32_t* getFileXferIndexes() { return _fileXferIndexes; }

    // ---- configuration-server companion ---------------------------------------------------
    lon_ltip_config_server::CfgSrvDriverDevice* getConfigServerObject() const { return _cfgSrvDevice.get(); }
    // Takes ownership of the companion (null: none).
    void setConfigServerObject(std::shared_ptr<lon_ltip_config_server::CfgSrvDriverDevice> companion);
    int32_t getCfgSrvCheckCount() const { return _cfgSrvCheckCount; }
    void setCfgSrvCheckCount(int32_t count) { _cfgSrvCheckCount = count; }

    // ---- configuration-server settings ------------------------------------------------------
    // Status tags of the configuration-server check and the SNTP servers.
    static const std::string status_cfgSrvProgress;        // "CfgSrvProgress"
    static const std::string status_cfgSrvUnconfigured;    // "CfgSrvUnconfigured"
    static const std::string status_cfgSrvOffline;         // "CfgSrvOffline"
    static const std::string status_sntpNotSynced;         // "sntpServerConfigNotSynced"

    // Starts the check of the configuration server that "configServerIP" and
    // "configServerPort" name, on the device's own IP-852 node (the host node of a network
    // interface, the router application of a RouterLtIp half): the node's channel learns the
    // server and the first step follows. Without address or port (a port outside 1..65535 is
    // none) the device is "CfgSrvUnconfigured" and no check runs. Nothing without such a node.
    virtual void startCheckConfigServer();
    // One step of that check, when the check timer fires: starts it on the node, polls its
    // result, or ends it with the statuses and arms the next check.
    virtual void handleCheckConfigServer();
    // Stores a new configuration-server address (IPv4, host order), its second word and port;
    // all three 0 also disable the device for the configuration server.
    void setNewCfgServerAddr(uint32_t address, uint32_t word, int32_t port);
    // A device that names itself as its configuration server gets the new address (host
    // order) through the command "setConfigServer".
    void sendConfigServerAddress(uint32_t address);
    // After a configuration-server change on the device: no SNTP servers, the check again.
    void applyNewCfgServerAddr(uint32_t address, uint32_t word, int32_t port);
    // Stores the two SNTP servers (address and word 0: the server's keys go), then checks
    // them against the driver's SNTP servers.
    void setSntpServers(uint32_t address1, uint32_t word1, int32_t port1, uint32_t address2, uint32_t word2,
                        int32_t port2);
    // The stored SNTP servers are these (a server of address and word 0 has port 0), and
    // both words are 0.
    [[nodiscard]] bool isSntpServerConfigEqual(uint32_t address1, uint32_t word1, int32_t port1, uint32_t address2,
                                               uint32_t word2, int32_t port2) const;
    // RouterLtIp devices only: "sntpServerConfigNotSynced" while stored servers differ from
    // these; deleted when none is stored.
    void checkSntpServerStatus(uint32_t address1, int32_t port1, uint32_t address2, int32_t port2);
    void setCfgSrvOffline(bool offline);
    // In maintenance while any of "softOffline", "hardOffline", "applicationless",
    // "unconfigured", "portConflict", "wrongDomain" or "cfgSrvMaintenance" is set.
    virtual void updateMaintenanceStatus();
    virtual void setLonStatus(const std::string& name, bool set);

    // ---- stack objects of a started device -------------------------------------------------
    LtRouterApp* getRouterApp() const { return _routerApp.get(); }
    LtDeviceStack* getHostNode() const { return _hostNode.get(); }
    LtLogicalChannel* getOwnChannel() const { return _ownChannel.get(); }
    // Lets go of the stack applications and channels without status reports (the driver
    // ends: its interface channels go after this).
    void releaseStack();

    // ---- starting and stopping ---------------------------------------------------------------
    // (public: the driver core restarts and stops devices, the service commands start them)
    // A device without a network-interface link starts and stops nothing.
    //
    // Stops the device and starts it again when the start-delay timer of ms fires.
    virtual void startDelayed(int32_t ms);
    // Starts what the device's kind runs on the interface it resolves; nothing while it runs
    // there already.
    virtual void start();
    // Stops whatever the device runs (a router stops both halves); true when something ran.
    virtual bool stop();
    void startInternal();
    void startNI();
    void startRNI();
    // On the LonTalk half of a router: starts both halves.
    void startRouter();
    void stopRouter();
    void startLSPA();
    void stopLSPA();
    // Borrows the driver's stack channel of a LON interface; false (channel null) when it
    // cannot be had or its link is not open.
    bool openInterface(const std::string& text, bool smip, bool izot, LtLtLogicalChannel*& channel);
    // Gives a borrowed channel back.
    void closeLtChannel(LtLtLogicalChannel* channel);
    // The stack application that serves the device: the router application of a router half,
    // the host node of a device with a network-interface link; null when none (not owned).
    LtDeviceStack* getInternalApp() const;
    // The LON channel of the host node, else of the router application; null when none or an
    // IP channel.
    LtLtLogicalChannel* getLtLogicalChannel() const;
    // The configuration's status map holds name with value; false without configuration.
    bool hasStatus(const std::string& name, bool value) const;
    // Installs (or clears) the device's domain, subnet and node on its stack application, or
    // on the device over the network; false when that failed. Over the network the update is a
    // step of the device and the result true says it went to it (its answer comes later).
    bool setInternalDomain(bool install);
    void changeIPAuthentication();
    void getIPAuthentication();
    // Writes (useIp) or removes the IP address properties; address in host byte order.
    void setDefaultIPProperties(bool useIp, uint32_t address);
    // The IP channel of the device's stack application learns its configuration server
    // (address host order); nothing for address 0 or a port outside 1..65535.
    void getIpLogicalChannel(uint32_t address, int32_t port);
    void startConfigServerPollTimer();
    // Without IP: removes the router persistence files of the device's stack index.
    void checkIPLtConfig(bool useIp);
    void checkTransceiverType(bool fromFar);
    // True when the transceiver took the type.
    bool setTransceiverType(const std::string& type, bool force);
    // The interface flags of the device's "iface" link, else of its channel's; true without.
    bool isSmipInterface() const;
    bool isIzotInterface() const;
    void tryGoOnline() override;

    // ---- routers -----------------------------------------------------------------------------
    // The other half named by the meta link "router"; null when none, when the link names
    // this device or no LON device.
    virtual DriverDevice* getRouterFar() const;
    // table (32 bytes, zeroed by the caller) from the datapoint's array of subnet or group
    // numbers; all set without a datapoint.
    static void initRoutingTable(uint8_t* table, const driver::Dp* dp);
    // The eight forwarding tables of a router commissioning request.
    void initRoutingTables(RouterCommissionMessage& request, DriverDevice* nearHalf, DriverDevice* farHalf);
    // The stack router's tables as received values of the "routerTableConfig" datapoints;
    // the object ids of the datapoints answered.
    virtual std::set<int64_t> checkRouterTables();
    virtual void resetRouterTables();
    void setRouterTables();
    void updateRouterTableSubnets();
    void setRouterType();
    virtual void checkRouterType();
    virtual void checkExternalRouterType();
    void syncLabelToRouterFar(DriverDevice& other);
    // The table datapoint of that name of the "routerTableConfig" block; null when none.
    driver::Dp* getRouterTableDp(const std::string& name) const;

    // ---- channel, interface and related objects --------------------------------------------
    void setDefaultChannel() override;
    void onChannelChanged() override;
    void setNoChannelTag(bool set);
    void CreateNewChannelForChannelId();
    virtual void validateSubnetChannelId(int32_t channelIdOrSubnet);
    // The channel id the device reports; -1 when unknown. Waits for the device's answer: the
    // device's own steps read it as part of checkChannelId instead.
    int32_t readChannelId();
    virtual void checkChannelId();
    virtual void readLocation();
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& objectId,
                               const base::JsonSchema& object) override;
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& objectId) override;
    void onRelatedIfaceUpdate(const schema::Iface& iface);
    void onRelatedNifaceUpdate(const schema::Niface& niface);
    void onRelatedHostUpdate(const schema::Host& host);
    // The interface name the device resolves to, and its use-IP and IzoT flags; fromIfaceLink
    // tells whether the device's own "iface" link gave the name.
    virtual std::string getInterface(bool& useIp, bool& izot, bool& fromIfaceLink) const;
    std::string getInterface(bool& useIp, bool& izot) const;
    std::string getInterfaceName() const;

    // ---- management ----------------------------------------------------------------------------
    // The device network-management requests for this device go to (a router's far half goes
    // through its near half, farSide set); null when that half is missing. Not owned.
    DriverDevice* getManagementTarget(bool& farSide);
    // The same, with the transaction timing of the requests to it: 512 ms and 5 retries unless
    // the target has its own.
    DriverDevice* getManagementTarget(bool& farSide, int32_t& timerMs, int32_t& retries);
    // The command exists in state request, pending or error.
    bool isCommandActive(const std::string& name) const;

    // Where this device's network-management requests go, with the device's own timing; the
    // repeat through the other half of a router only with withRepeat.
    ManagementRoute getManagementRoute(bool withRepeat);
    // The command exists in that state.
    bool hasCommandState(const std::string& name, schema::fragment::Cmd::ProcessingState state) const;
    // The driver finds every device on the path from its local network interface online.
    bool isReachable() const;
    // The device carries the deep tag "sys/noChannel".
    bool hasNoChannelTag() const { return hasSysTag("noChannel"); }
    // The channel meta's "offlineDelay" truncated; 0 when absent or not positive.
    int32_t getChannelOfflineDelay() const;

    // ---- service commands ----------------------------------------------------------------
    // Carries the command out and answers it exactly once: at once, or for a LON exchange
    // when the service task has posted its outcome (completeServiceExchange). A handler that
    // throws still answers, in state error.
    void onServiceCommand(driver::Command& command) override;
    // The outcome of a service exchange, on the driver thread: the command's state and result
    // as the handler sets them, and the device's online and node-state statuses. The caller
    // answers the command.
    void completeServiceExchange(driver::Command& command, const ServiceExchange& exchange);
    // Domain entry index as the device reports it: from its application on the local stack,
    // else (not for a local device) over the network by the management route. Blocks while
    // the request waits.
    bool queryDomainEntry(int32_t index, LtDomainConfiguration& entry);
    // What a domain query brought, for the device that owns the step.
    using DomainThen =
        std::function<std::unique_ptr<LonExchange>(DriverDevice& owner, bool read, const LtDomainConfiguration& entry)>;
    // queryDomainEntry of target as a part of this device's step: the local stack's entry (or
    // none) at once, the network's when its exchange is back.
    std::unique_ptr<LonExchange> queryDomainOf(DriverDevice& target, int32_t index, DomainThen then);

    // ---- management commands ---------------------------------------------------------------
    // A cancel of "commission" or "applicationState" becomes the request of the opposite.
    void beforeCommandUpdate(driver::Command& command, const driver::Command* previous) override;
    // An active "waitForServicePin" runs the command pass at once.
    void onCommand(driver::Command& command) override;
    // The pass over the device's management commands, in their fixed order.
    void onCommandTimer(driver::CmdTableWrapper& commands) override;
    void cmdQueryStatus(driver::CmdTableWrapper& commands);
    // The handlers that wait for the device's answers are parts of the pass's step: each
    // returns the exchange it waits for (null: it is done), then the pass goes on with then.
    std::unique_ptr<LonExchange> cmdQueryDomain(Then then);
    std::unique_ptr<LonExchange> cmdFetchProgramId(Then then);
    void cmdWaitForServicePin(driver::CmdTableWrapper& commands);
    void cmdDelete(driver::CmdTableWrapper& commands);
    void cmdApplicationDownload(driver::CmdTableWrapper& commands);
    std::unique_ptr<LonExchange> cmdFetchBindings(Then then);
    std::unique_ptr<LonExchange> cmdCommission(Then then);
    std::unique_ptr<LonExchange> cmdReset(Then then);
    void cmdSetApplicationState(driver::CmdTableWrapper& commands);
    void cmdUpdateCPs(driver::CmdTableWrapper& commands);
    void cmdReadCPs(driver::CmdTableWrapper& commands);
    void cmdReadDPs(driver::CmdTableWrapper& commands);
    void cmdSetConfigServer(driver::CmdTableWrapper& commands);
    // "commission" and "applicationState" to request with the wanted "desired".
    virtual void requestActivation(bool activate);
    // A decommissioning request for the commissioning task; no command changes.
    virtual void sendDecommission();
    // Hands the device's binding tables to the commissioning task; nothing without it.
    virtual void sendDeviceBindingMessage();
    // "commission" or "applicationState" to request again when the node state contradicts them.
    virtual void checkCommandsForReRequest();
    virtual void reRequestCommands();
    // "commission" done and not asking for decommissioning; a device without the command
    // counts as commissioned.
    virtual bool isCommissioned() const;
    virtual bool isCommandRequested(const std::string& name) const;
    // Status "commandFailed" while a management command is in state error.
    void updateCommandFailedStatus();
    // The status timer once, with the channel's minimum offline time (60 s without); nothing
    // while it runs.
    void startStatusPollTimer();
    // "setConfigServer" to request for the address (IPv4, host order) and port; nothing for 0.
    void requestSetConfigServer(uint64_t address, int32_t port);
    // Writes 1 to the device's configuration-source variable and reports it to its datapoint,
    // as a step of the device; nothing while the variable's index is unknown.
    void setConfigSourceExternal();
    // setConfigSourceExternal as a part of this device's step.
    std::unique_ptr<LonExchange> configSourceStep(Then then);
    using ProgramIdThen = std::function<std::unique_ptr<LonExchange>(DriverDevice& owner, bool ok, const base::ProgId& id)>;
    // The program id over LON, or from the device's application on the local stack, as a part
    // of this device's step; the online flag follows a network read.
    std::unique_ptr<LonExchange> readProgramIdStep(ProgramIdThen then);
    // Resets the device over LON and checks that it answers again, as a step of the device;
    // the online flag follows.
    void requestReset();
    // A binding query's result (kind 26) came in: another query may go out.
    void noteBindingQueryAnswered(bool success);
    // Creates the configuration-server companion of a configuration-server object (and runs
    // its onCreate), or destroys the companion of a device that is none.
    virtual void checkConfigServerObject();
    // The companion's handling of an update of this device.
    virtual void updateConfigServerObject();
    // The companion's status hand-over when the configuration-server status timer fires.
    virtual void propagateConfigServerStatus();
    // Sends the whole status map (the companion's status hand-over).
    void propagateWholeStatusNow() { propagateWholeStatus(); }
    // Builds the configuration from the device's type file or interface file (creation).
    virtual void onCreateInterfaceFile();
    // Writes the configured values of a started host node's datapoints into the node.
    virtual void initDps();
    // Finds the file-transfer variables and builds the CP-file records, once per device.
    virtual void initFileTransferDps();
    // The timer of a CP-file record fired (onCpFileTimer).
    virtual void handleCpFileTimer(FileTransferState& record);
    // Domain entry 0 as the device reports it; false when the query fails. marker is the
    // domain record's byte that 255 marks as "no subnet/node".
    virtual bool queryDomain(DomainId& domain, int32_t& subnet, int32_t& node, bool& inUse, int32_t& marker);
    // The index of the configuration-source variable (SNVT_config_src or SCPTnwrkCnfg), -1
    // when none; the file-transfer variables are resolved for it.
    virtual int32_t findConfigSourceNvIndex();
    // The application on the local stack that serves the device: whether there is one, its
    // node state and its unique id; false when there is none or the read fails.
    virtual bool hasInternalApp() const { return getInternalApp() != nullptr; }
    virtual void setInternalOffline(bool offline);
    virtual bool retrieveInternalStatus(int32_t& state);
    virtual bool readInternalUniqueId(NeuronId& id);
    // Resets the persistent data of that application; false without one.
    virtual bool resetInternalPersistence();
    // The "found" value of the "/~/type/fb/LON/scanner" block of the device's network
    // interface (scanner code); null when there is none.
    virtual const json::Value* getScannerFoundDevices() const { return nullptr; }

    // ---- templates, interface files and CP files ------------------------------------------
    void onRequestTemplate() override;
    void onRequestTypeForProgId() override;
    void onNoTemplateFound() override;
    void onAppliedRequestedTemplate() override;
    // The configuration from the type file of the type path, else from the program ID's
    // interface file; true when built (routers and remote interfaces count as built).
    bool createFromTypeFile();
    // The configuration from the program ID's interface file (a device that has just learnt
    // its program ID); true when built.
    virtual bool createFromXif();
    // Adds the block "VirtualFb" (index -2) unless one of that index exists; true when added.
    bool createVirtualFb();
    // The first block, in key order, with that index; key gets its key. Null when none.
    driver::Fb* getFbByIndex(int32_t index, std::string& key) const;
    // A configuration property kept in a CP file (its address holds the file index and offset).
    static bool isFileCp(const driver::Dp& dp);
    void onCpFileTimer(FileTransferState& record) { handleCpFileTimer(record); }
    // The delay of a file record after a request: the transfer engine's setting, else 4000 ms.
    int32_t getCpFileTimerMs() const;
    // The transfer of a CP file ended: the file CPs inside the regions get their answer.
    void EndFileTransferLMFile(int32_t fileIndex, int32_t result, bool write, const FileRegionList& regions,
                               const base::Buffer& data);
    // The file below resDir that a "/~/" type path names; empty when it names none inside it.
    static std::string typeFileFor(const std::string& typePath, const std::string& resDir);
    // Takes the built document over as the configuration (the device's own properties carried
    // over) and rebuilds the blocks from it.
    void applyBuiltDocument(schema::Device* document);

    // Positions of the file-transfer variables in getFileXferIndexes.
    enum FileXferIndex : int32_t {
        FX_FileRequest = 0,
        FX_FileStatus = 1,
        FX_FilePosition = 2,
        FX_DirectoryAddress = 3,
        FX_ObjectRequest = 4,
        FX_ObjectStatus = 5,
        FX_ConfigSource = 6
    };

private:
    // ---- the parts of the device's steps ----------------------------------------------------
    // Each does at once what needs no answer and returns the exchange for what does (null when
    // nothing does); its outcome is applied when it is back, then the step goes on with then.
    // A target other than this device is looked up again by its object id then.
    std::unique_ptr<LonExchange> checkChannelIdOf(DriverDevice& target, Then then);
    std::unique_ptr<LonExchange> readLocationStep(Then then);
    std::unique_ptr<LonExchange> checkExternalRouterTypeStep(Then then);
    // The rest of checkDomain with the domain entry the device reported.
    void applyDomainCheck(const DomainId& reported, int32_t subnet, int32_t node, bool inUse, int32_t marker);
    std::unique_ptr<LonExchange> tryGoOnlineStep();
    using ResultThen = std::function<std::unique_ptr<LonExchange>(DriverDevice& owner, bool ok)>;
    // setInternalDomain without the network: true when it is done (result set), false when
    // the update goes to the device over the network (installDomainStep).
    bool installDomainHere(bool install, bool& result);
    std::unique_ptr<LonExchange> installDomainStep(bool install, ResultThen then);
    std::unique_ptr<LonExchange> versionStep();
    std::unique_ptr<LonExchange> resetNodeStep(ResultThen then);
    // The command pass from a stage on: 0 its start, 1 after "queryDomain", 2 after
    // "fetchProgramId", 3 after the one command of the chain.
    std::unique_ptr<LonExchange> commandPass(int32_t stage);
    // prepareOtherRouterHalf as a part of this device's step.
    std::unique_ptr<LonExchange> prepareOtherRouterHalfStep(DriverDevice& other, bool commission,
                                                            const std::string& desired, Then then);

    // ---- service command handlers: true when the command is ready to be answered now, false
    // when a service exchange took it over (it is answered when the exchange is back) ----
    bool onServicePin(driver::Command& command);
    bool onSetTransceiverType(driver::Command& command);
    bool getStatistic(driver::Command& command, bool clear);
    bool onQueryStatus(driver::Command& command);
    bool onClearStatus(driver::Command& command);
    bool onStartDevice(driver::Command& command);
    bool onQueryDomain(driver::Command& command);
    bool onWink(driver::Command& command);
    bool onGetNvTable(driver::Command& command);
    bool onGetAddressTable(driver::Command& command);
    bool onGetBindings(driver::Command& command);
    // Hands the exchange (its route and command copy filled here) to the service task, or
    // runs it here when there is none. False when it was handed over.
    bool runServiceExchange(driver::Command& command, std::unique_ptr<ServiceExchange> exchange);
    // The managed form of the status query: the domain, subnet and node the device reports.
    void takeOverDomain(const LtDomainConfiguration& entry);
    // The common precondition of the command handlers.
    bool isCommandReady(const std::string& name) const;
    // The binding query's steps of cmdFetchBindings (F18: one outstanding query per device).
    void sendBindingQuery(driver::CmdTableWrapper& commands);
    // The router commissioning request of cmdCommission and sendDecommission.
    void sendRouterCommission(DriverDevice& nearHalf, DriverDevice& farHalf, bool commission, int32_t routerMode);
    // The plain device's commissioning request; true when it went to the task.
    bool sendDeviceCommission(bool commission);
    // The path of an application image named by a command: below the resource folder or the
    // driver option "applicationImageDir"; empty when the name may not be used.
    std::string resolveApplicationImage(const std::string& name) const;
    // Every LON datapoint of every block, with its key.
    void forEachDriverDp(const std::function<void(const std::string&, DriverDp&)>& visit);

    // What opening a device's own channel gave (interface text and flags, IP address in host
    // order and port, the channel: borrowed or own, not owned here).
    struct StartChannel {
        std::string text;
        bool useIp = false;
        bool izot = false;
        uint32_t address = 0;
        int32_t port = 0;
        LtLogicalChannel* channel = nullptr;
    };
    // The channel step of startInternal, startNI and startRNI (kind names the function in
    // the log); false when the channel did not start (the restart is armed then).
    bool openDeviceChannel(const char* kind, StartChannel& out);
    void logStartParameters(const char* nativeTitle, const char* ipTitle, const StartChannel& c) const;
    // farKind "IzoT" or "IP852".
    void logRouterParameters(const char* farKind, bool nearIp, const DriverDevice& far, const std::string& nearText,
                             const std::string& farText, uint32_t address, int32_t port) const;
    // "portConflict" set and the maintenance status refreshed (LON driver only).
    void markPortConflict();
    // A host node whose registration failed goes, with the channel it borrowed.
    void dropHostNode(int32_t registrationResult);
    // The router application, unique id, online status and channel of this half go.
    void releaseRouterHalf();
    void releaseBorrowedChannel();
    // No "ipAuthKey", or one of 32 hex digits; otherwise one error line per key value.
    bool usableIpKey(const char* function);
    // The IP channel of the host node, else of an IP half's router application; null when none.
    LtIpLogicalChannel* getIpChannel() const;
    // The IP channel of the device's own IP-852 node that checks its configuration server (a
    // network interface's host node, a RouterLtIp half's router application); null when none.
    LtIpLogicalChannel* getCheckChannel() const;
    // The rule of the related-document handlers: target restarts when this device's interface
    // text changed, stops when it is empty (prefix heads the log lines).
    void restartOnNewInterface(DriverDevice* target, const char* prefix);
    // The router type of an external router is read at the first location-timer tick: the
    // creation step does not block on a network read.
    bool _externalRouterTypePending = false;

    std::shared_ptr<LtRouterApp> _routerApp;
    std::shared_ptr<LtDeviceStack> _hostNode;
    std::shared_ptr<void> _lspaBuffer;
    std::shared_ptr<void> _lspaObject;
    std::shared_ptr<LtLogicalChannel> _ownChannel;
    // The driver's LON interface channel borrowed for the host node or the router half.
    LtLtLogicalChannel* _borrowedChannel = nullptr;
    bool _badKeyReported = false;
    std::size_t _badKeyHash = 0;
    base::Timer _cfgSrvPollTimer;
    int32_t _cfgSrvCheckCount = 0;
    base::Timer _startDelayTimer;
    base::Timer _cfgSrvStatusTimer;
    base::Timer _statusTimer;
    base::Timer _locationTimer;
    base::Timer _tableSizeTimer;
    base::Timer _routerCheckTimer;
    base::Timer _ifCompleteTimer;
    bool _restartPending = false;
    std::string _startedIfaceName;
    std::string _ifacePort;
    int32_t _retryCount = 3;
    int32_t _transactionTimer = 512;
    bool _bindingsChanged = false;
    bool _onNet = true;
    // Sole owner; shared_ptr only so that the deleter travels with the object.
    std::shared_ptr<lon_ltip_config_server::CfgSrvDriverDevice> _cfgSrvDevice;
    base::Timer _bindingMsgTimer;
    base::Timer _fetchBindingsTimer;
    base::Timer _measurementTimer;
    // A binding query is out: no further one until its result or the fetch-bindings timer.
    bool _bindingQueryOutstanding = false;
    // "queryStatus" was set to request by the device's own status check, not by the platform.
    bool _ownStatusCheck = false;
    // Passes in which the configuration server's name did not resolve.
    int32_t _unresolvedConfigServerPasses = 0;
    // The configuration-source variable's index, looked up once (-1: none).
    bool _configSourceLookedUp = false;
    int32_t _configSourceIndex = -1;
    int32_t _pendingBindingMessages = 0;
    IdPool _dpHandlePool{0, 2147483646, -1, 0};
    bool _fileXferResolved = false;
    int32_t _fileXferIndexes[7] = {-1, -1, -1, -1, -1, -1, -1};
    std::deque<FileTransferState> _cpFiles;
    std::bitset<256> _forwardedSubnets;
};

}  // namespace tesk::lon_driver
