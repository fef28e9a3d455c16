#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ZOV_driver/lon/CfgSrvLinkTimings.h"
#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/lon/IdPool.h"
#include "ZOV_driver/lon/NeuronId.h"

class LtLtLogicalChannel;

namespace tesk::base {
class MessageQueue;
class Uri;
}
namespace tesk::json {
class Value;
}
namespace tesk::driver {
class Channel;
class Network;
}
namespace tesk::schema {
class Host;
class Iface;
class Niface;
}
namespace tesk::varkind {
class TypeManager;
}

namespace tesk::lon_driver {

class CLWFileTransfer;
class DriverDevice;
class LonExchanges;

// What a LON device asks of the LON driver that owns it. The LON driver class implements
// this beside tesk::driver::Driver; a device whose driver does not implement it has no LON
// driver and skips every step that needs one. All calls run on the driver thread.
class LonDriverServices {
public:
    // Network management modes.
    enum ManagementMode : int32_t { MM_OnNet = 1, MM_OffNet = 2, MM_Maintenance = 3 };

    virtual ~LonDriverServices();

    // ---- state -------------------------------------------------------------------------
    [[nodiscard]] virtual bool isManagementStandalone() const = 0;
    // The management service has been set (standalone or managed) at least once.
    [[nodiscard]] virtual bool isManagementServiceSet() const = 0;
    [[nodiscard]] virtual ManagementMode getManagementMode() const = 0;
    // A "fetchBindings" request is pending on some device.
    [[nodiscard]] virtual bool isFetchBindingsPending() const = 0;
    // Rescans the devices for pending "fetchBindings", updates the flag and the router modes.
    virtual void checkFetchBindingsPending() = 0;
    // The domain of the LON network document.
    [[nodiscard]] virtual const DomainId& getNetworkDomain() const = 0;
    // The handle pool of the driver's own nodes (range 1..2147483646, invalid -1).
    virtual IdPool& getHandlePool() = 0;
    // The driver's own network interface device; null when none. The driver does not own it.
    [[nodiscard]] virtual DriverDevice* getLocalNI() const = 0;
    virtual void setLocalNI(DriverDevice* device) = 0;
    // Transaction timing of the driver, for devices without channel.
    virtual void getTransactionTiming(int32_t& timerMs, int32_t& retries) const = 0;

    // ---- timers ------------------------------------------------------------------------
    // One-shot router-check timer (its expiry runs the pending-bindings and router checks).
    virtual void startRouterCheckTimer(int32_t ms) = 0;
    // One-shot initial-objects timer.
    virtual void startInitialObjectsTimer(int32_t ms) = 0;

    // ---- Neuron IDs, subnet/node, ports ------------------------------------------------
    [[nodiscard]] virtual DriverDevice* getDeviceByNeuronId(const NeuronId& id) const = 0;
    [[nodiscard]] virtual bool isDoubleNeuronId(const DriverDevice& device) const = 0;
    [[nodiscard]] virtual DriverDevice* getDeviceWithSameNeuronId(const DriverDevice& device) const = 0;
    // The Neuron ID the host's hardware-id tool reports for the handle; all zero when none.
    [[nodiscard]] virtual NeuronId getNeuronIdIndex(int32_t handle, const std::string& typeName) = 0;
    virtual void addNeuronIdToTable(const NeuronId& id, int32_t handle, const std::string& ifacePort,
                                    const std::string& typeName) = 0;
    [[nodiscard]] virtual NeuronId getFreeNeuronId(int32_t handle, const std::string& ifacePort,
                                                   const std::string& typeName) = 0;
    virtual void freeNeuronId(int32_t handle) = 0;
    [[nodiscard]] virtual bool getFreeSubnetNode(int32_t& subnet, int32_t& node) = 0;
    [[nodiscard]] virtual bool isDoubleSubnetNode(const DriverDevice& device) const = 0;
    // The channel whose router far side or network interface has the subnet; null when none.
    [[nodiscard]] virtual driver::Channel* findChannelFromRouterSubnet(int32_t subnet) const = 0;
    // The device may have become, or stopped being, the local NI or a router's far half (what
    // gives a channel its router subnet); with removed it goes from the driver's record.
    virtual void noteRouterSubnetSource(DriverDevice& device, bool removed) = 0;
    // The device's Neuron ID, subnet, node, channel or router kind may have changed: the
    // driver's look-ups of devices read them again. Gone: the device is being destroyed.
    virtual void noteDeviceKeys(DriverDevice& device) = 0;
    // Its configuration or its datapoints are being changed (its router kind, its bindings may
    // change).
    virtual void noteDeviceChanging(const DriverDevice& device) = 0;
    virtual void noteDeviceGone(const DriverDevice& device) = 0;
    // The LON devices with a datapoint whose forwards hold an entry for the value, in registry
    // order: the only ones with binding targets.
    [[nodiscard]] virtual std::vector<DriverDevice*> getForwardingDevices() = 0;
    // A free UDP port for a network interface device; -1 when none.
    [[nodiscard]] virtual int32_t getFreePort() const = 0;
    // True when the port is free for the device: in 0..65535 and used by no other network
    // interface device on the device's channel.
    [[nodiscard]] virtual bool isPortFree(int32_t port, const DriverDevice& device) const = 0;

    // ---- channels ----------------------------------------------------------------------
    // The first channel document that is an IP channel (ip true) or not; null when none.
    [[nodiscard]] virtual driver::Channel* findIpChannel(bool ip) const = 0;
    // The network of the channel with that channel id, else the first network; null when
    // the driver has none.
    [[nodiscard]] virtual driver::Network* findNetworkDocument(int32_t channelId) const = 0;
    // The channel ids of all the driver's channels (range 1..2147483646, invalid -1).
    virtual IdPool& getChannelIdPool() = 0;
    // Adds a channel document of the sub type; its id text into out and as result (empty when
    // it could not be added).
    virtual std::string createDriverChannel(std::string& out, const std::string& subType, int32_t channelId,
                                            const std::string& ifaceLink, const std::string& nifaceLink,
                                            const std::string& networkLink) = 0;
    // The shared stack channel of a LON interface (one more reference); null when it cannot
    // be opened. The driver keeps it; give it back with closeLtChannel.
    virtual LtLtLogicalChannel* openLtChannel(const std::string& name, bool smip, bool izot) = 0;
    // True when this call closed the channel (its last user).
    virtual bool closeLtChannel(LtLtLogicalChannel* channel) = 0;

    // ---- related objects, bindings, routers --------------------------------------------
    // The interface document of that name or link; null when none. The driver keeps it.
    [[nodiscard]] virtual const schema::Iface* getIface(const std::string& nameOrLink) const = 0;
    // The interface, network-interface and host documents cached under a link; null when
    // none or of another class. The driver keeps them.
    [[nodiscard]] virtual const schema::Iface* getIface(const base::Uri& link) const = 0;
    [[nodiscard]] virtual const schema::Niface* getNiface(const base::Uri& link) const = 0;
    [[nodiscard]] virtual const schema::Host* getHost(const base::Uri& link) const = 0;
    virtual void reCalculateAllBindings() = 0;
    // Checks and sets "routerSide" of the router devices along the channels from device.
    virtual void validateRouterSide(DriverDevice& device, bool flag) = 0;
    // Every device on the path from the local network interface to device is online (also
    // when no path is found).
    [[nodiscard]] virtual bool isDeviceReachable(const DriverDevice& device) = 0;

    // ---- datapoints and their bindings -------------------------------------------------
    // The type manager through which datapoint values convert; the driver keeps it.
    virtual varkind::TypeManager& getTypeManager() = 0;
    // Selectors handed to bindings (100..12287) and group ids (1..255); invalid -1 each.
    virtual IdPool& getSelectorPool() = 0;
    virtual IdPool& getGroupIdPool() = 0;
    // Some LON device has an alias record with the selector.
    [[nodiscard]] virtual bool findSelectorInAliasTable(int32_t selector) const = 0;
    // Some output datapoint of a LON device has the selector.
    [[nodiscard]] virtual bool findSelectorInNvConfig(int32_t selector) const = 0;
    // The driver's first LON network keeps the names of its devices' variables as they are.
    [[nodiscard]] virtual bool keepsLegacyNames() const = 0;
    // How long a device waits after a change of its tables before it sends them (ms).
    [[nodiscard]] virtual int32_t getBindingMessageDelayMs() const = 0;

    // ---- tasks and messages --------------------------------------------------------------
    // The queue of the commissioning task; null when there is none.
    [[nodiscard]] virtual base::MessageQueue* getCommissionQueue() const = 0;
    // The commissioning task is so far behind that a send to its queue could make the sender
    // wait: the driver thread sends nothing there meanwhile.
    [[nodiscard]] virtual bool isCommissionBacklogged() const { return false; }
    // The steps of the devices' LON exchanges that wait for answers, run off the driver thread;
    // null when there is none: the device then runs them itself, waiting.
    [[nodiscard]] virtual LonExchanges* getExchanges() const { return nullptr; }
    // The device's bindings as its "getBindings" answers them (out made an object).
    virtual void getBindingsJson(DriverDevice& device, json::Value& out) = 0;
    // Asks the driver to delete the device of that object id later, on its own queue.
    virtual void postDeviceDelete(uint64_t objectId) = 0;
    // A line for the driver's system log, posted to its queue.
    virtual void postSysLog(const std::string& text, int32_t level, const std::string& source) = 0;
    // Stops the configuration-property file transfer with that result code when it is
    // working for the device of that object id.
    virtual void stopFileTransferFor(uint64_t objectId, int32_t resultCode) = 0;

    // ---- configuration-property files --------------------------------------------------
    // The driver's one CP-file transfer engine; null when there is none.
    [[nodiscard]] virtual CLWFileTransfer* getFileTransfer() const { return nullptr; }
    // Driver mode "lns": configurations come from the LNS database, never from files.
    [[nodiscard]] virtual bool isLnsMode() const { return false; }

    // ---- settings ----------------------------------------------------------------------
    // The default authentication key of a remote network interface: 32 hex digits.
    [[nodiscard]] virtual std::string getDefaultRniAuthKey() const = 0;
    // Delay of a device's restart after a channel that did not start (option "startRetryMs",
    // 5000 by default) and of the delayed starts after creation, update and interface
    // changes (option "startDelayMs", 1000 by default).
    [[nodiscard]] virtual int32_t getStartRetryMs() const = 0;
    [[nodiscard]] virtual int32_t getStartDelayMs() const = 0;
    // The periods of the configuration-server check of the driver's own IP-852 nodes and of
    // the SNTP retry (option "cfgSrvLinkTimeScale" applied); the defaults unless overridden.
    [[nodiscard]] virtual CfgSrvLinkTimings getCfgSrvLinkTimings() const { return CfgSrvLinkTimings(); }

    // ---- time servers ------------------------------------------------------------------
    // The primary and secondary server of the driver's SNTP app (IPv4, host order; 0: none);
    // false without the app (a driver without one unless overridden). retry: a server name is
    // not resolved yet, ask again later.
    [[nodiscard]] virtual bool getSntpServers(uint32_t& primary, uint32_t& secondary, bool& retry) {
        primary = secondary = 0;
        retry = false;
        return false;
    }

    // ---- devices found on the network ----------------------------------------------------
    // The document of a device found on the network is created: the handle -(200 + n) its
    // detected configuration carried gives n back to the device-handle pool, and a router half
    // whose other half is a document already names it, and is named by it, in "router".
    // Other handles are not the pool's and change nothing.
    virtual void releaseDeviceHandle(DriverDevice& /*device*/, int32_t /*handle*/) {}
};

}  // namespace tesk::lon_driver
