#pragma once
#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "ZOV_driver/cfgsrv/CLtipChannel.h"

namespace tesk::base {
class JsonSchema;
class Message;
}  // namespace tesk::base
namespace tesk::driver {
class Command;
class Driver;
}  // namespace tesk::driver
namespace tesk::json {
class Value;
}
namespace tesk::schema {
class Host;
}

namespace tesk::lon_ltip_config_server {

class CfgSrvDriverChannel;
class CfgSrvDriverDevice;
class EventMessage;
class UpdateMsg;

// The driver task's side of the configuration server: it turns the engine's update messages
// into changes of the framework devices that mirror routers and answers the configuration
// server's service commands. One per LON driver, which owns it; driver thread only. It owns
// the orphans channel model; it does not own the driver.
class CfgSrvDriver {
public:
    // Construction waits settleMs (a second in the driver) before it returns; tests pass 0.
    explicit CfgSrvDriver(driver::Driver& driver, int32_t settleMs = 1000);
    virtual ~CfgSrvDriver();
    CfgSrvDriver(const CfgSrvDriver&) = delete;
    CfgSrvDriver& operator=(const CfgSrvDriver&) = delete;

    void onDriverInitialized();
    // An UpdateMsg or an EventMessage; any other message is ignored. The caller keeps it.
    void process(base::Message& message);
    void processUpdateMessage(const UpdateMsg& message);
    void newIpDevice(const EventMessage& message);
    // Every command is answered; one that needs the served channel, without it, and a
    // failed "loadConfig" end in error with the reason, every other one done.
    void onServiceCommand(driver::Command& command);
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& object);
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    // A datapoint of the scanner changed; value is its new value.
    void onNiDpUpdate(const std::string& name, const json::Value& value);
    // The served channel takes the host address; a change restarts it.
    void updateChannelConfiguration();
    // The served channel: the local NI's configuration-server scanner's channel; null when a
    // step is missing.
    CfgSrvDriverChannel* getCfgSrvDriverChannel() const;
    // The host's first link names the network interface the served channel takes.
    void updateInterfaceFromHost(const schema::Host& host);
    // The same for the host the driver document links.
    void updateHostFromDriver();
    // The devices that are members of the channel left it unless their id is in ids.
    void updateExistingDevices(const std::set<int64_t>& ids);

    // The ids of the scanner value's arrays "installed" and "autoinstall" go into ids.
    static void getScannerDeviceIds(const json::Value& scannerValue, std::set<int64_t>& ids);
    // Whether one of those arrays holds the id (getScannerDeviceIds without building the set).
    static bool scannerListsDevice(const json::Value& scannerValue, int64_t id);

    // Companion look-ups over the driver's devices in map order; null when none matches.
    CfgSrvDriverDevice* findDeviceById(int32_t deviceId) const;
    CfgSrvDriverDevice* findDeviceByAddress(uint32_t address, uint16_t port) const;
    CfgSrvDriverDevice* findDeviceForMessage(const UpdateMsg& message) const;
    // Another device's companion with the same, non-zero Neuron ID.
    CfgSrvDriverDevice* findDeviceWithSameUniqueId(const CfgSrvDriverDevice& companion) const;
    // Deletes every other device whose companion has the same, non-zero Neuron ID; true when
    // one went.
    bool deleteDevicesWithSameUniqueId(const CfgSrvDriverDevice& companion);

    uint32_t getHostAddress() const { return _hostAddress; }
    CLtipChannel& getOrphansChannel() { return _orphans; }

    // Process-wide switch read by the companions: entry into their hooks is logged.
    static bool apiLogEnabled() { return s_apiLog.load(); }
    static void setApiLog(bool on) { s_apiLog = on; }

private:
    void createNewRouter(const UpdateMsg& message);
    void updateRouterName(const UpdateMsg& message);
    void updateUniqueId(const UpdateMsg& message);
    void updateIpAddress(const UpdateMsg& message);
    void timeSyncDevice(const UpdateMsg& message);
    void updateDeviceStatus(const UpdateMsg& message);
    void updateCSAddress(const UpdateMsg& message);
    void updateSntpHostFromService(const std::string& hostLink, bool first);
    void writeStateReport();
    // The channel commands; false with a text when they cannot act.
    bool channelCommand(driver::Command& command, std::string& error);

    CLtipChannel _orphans;
    uint32_t _hostAddress = 0;  // network order
    driver::Driver& _driver;

    static std::atomic<bool> s_apiLog;
};

}  // namespace tesk::lon_ltip_config_server
