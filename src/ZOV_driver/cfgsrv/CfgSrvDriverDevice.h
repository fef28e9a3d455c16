#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/cfgsrv/Status.h"

namespace tesk::base {
class JsonSchema;
}
namespace tesk::driver {
class Command;
}
namespace tesk::lon_driver {
class DriverDevice;
}
namespace tesk::schema {
class Host;
class Object;
}  // namespace tesk::schema

namespace tesk::lon_ltip_config_server {

// The configuration server's view of one LON device that it serves (an IP-852 router): its
// address as the server sees it, the disabled flag, the status words the engine reports and
// the router's home configuration server. The owning DriverDevice creates and owns it;
// driver thread only.
class CfgSrvDriver;
class CfgSrvDriverChannel;

class CfgSrvDriverDevice {
public:
    // The type of the scanner whose existing list holds the served routers.
    static const char* const kScannerType;
    // The words propagateStatus mirrors into the document, in that order.
    static const char* const kStatusWords[12];

    // Starts "unregistered", enabled, without address. owner may be null (no document).
    explicit CfgSrvDriverDevice(lon_driver::DriverDevice* owner);
    virtual ~CfgSrvDriverDevice();
    CfgSrvDriverDevice(const CfgSrvDriverDevice&) = delete;
    CfgSrvDriverDevice& operator=(const CfgSrvDriverDevice&) = delete;

    // The owning device's hooks. onCreate gives a device of an initialised driver "disabled"
    // "false" when it has none and enters it in the scanner's existing list; for a member of
    // the served channel, create and update then queue its enable or disable job, restart the
    // channel and bring its engine entry in line. onDelete hands a disabled router back to
    // this server's configuration, queues its delete job, leaves the existing list and
    // clears every word.
    virtual void onCreate();
    virtual void onUpdate();
    virtual void onDelete();
    // A host object becomes the host text (updateHost).
    virtual void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                       const base::JsonSchema& object);
    virtual void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    // Every command ends done and is answered.
    virtual void onServiceCommand(driver::Command& command);

    // Takes port, NAT text, host name (a dotted one, or a dotted "ipAddress" without host name,
    // is the router's address at once), disabled flag and home configuration server from the
    // owner's configuration; a device with the Neuron ID of another takes the other's disabled
    // flag and the other goes. True when the engine entry's name differs from the label.
    bool update();
    // Clears what must not count when device configurations are compared: status map,
    // interface, hardware id, sub-type and type, location, serial number and tag.
    virtual void stripCfgForCompare(schema::Object& object);
    // The owner's document takes a device document's handle and status map.
    virtual void takeStatusFrom(const schema::Object& object);
    // Keeps the host's address text; nothing for null.
    void updateHost(const schema::Host* host);

    // On: every word is replaced by "disable". Off: the words stay until the engine reports.
    void setDisable(bool disabled);
    // The router belongs to another configuration server: disabled (its engine entry too),
    // "cfgSrvMaintenance" only, and "disabled" "true" in the configuration.
    void setMaintenance();
    // The router does not fit the channel's mode: disabled (its entry too), "incompatible"
    // and the word.
    void setIncompatible(const std::string& word);
    // Undoes setIncompatible when the document shows "incompatible" and the word; true then.
    bool clearIncompatible(const std::string& word);
    // An enabled device takes the words; the status timer then hands them to the document
    // (at once without an owner).
    void setStatus(const Status& status);
    void clearStatus();
    // Writes every word that differs from the document's status map; nothing when none does.
    void propagateStatus();
    // A new, non-zero address (host order) goes into "ipAddress" and, unless "hostName" is a
    // real name, into "hostName"; "unresolved" goes.
    void updateIpV4Address(uint32_t address);

    bool isDisabled() const { return _disabled; }
    bool hasStatus(const std::string& word) const { return _status.has(word); }
    const Status& getStatus() const { return _status; }
    const std::string& getHostText() const { return _hostText; }
    const std::string& getHostName() const { return _hostName; }
    const std::string& getNatText() const { return _natText; }
    Status& getStatusChangeable() { return _status; }
    // The meta "uniqueId" when it is 12 hex digits; six zero bytes otherwise.
    void getUniqueId(uint8_t out[6]) const;
    // Framework device id, -1 without a document.
    int32_t getDeviceId() const;
    // The device label, "" when none.
    std::string getName() const;
    uint32_t getIpAddress() const { return _ipAddress; }
    bool isAddressValid() const { return _addressValid; }
    uint16_t getPort() const { return _port; }
    uint32_t getNatAddress() const { return _natAddress; }
    // The served channel of the owner's channel (through its configuration-server scanner);
    // null when a step is missing.
    CfgSrvDriverChannel* getCfgSrvDriverChannel() const;
    void setPort(uint16_t port) { _port = port; }
    bool getOverwrite() const { return _overwrite; }
    void setOverwrite(bool overwrite) { _overwrite = overwrite; }
    uint32_t getHomeCfgServerAddress() const { return _homeCfgServerAddress; }
    int32_t getHomeCfgServerPort() const { return _homeCfgServerPort; }
    lon_driver::DriverDevice* getOwner() const { return _owner; }

private:
    // The owner of another companion with this Neuron ID; null when none.
    lon_driver::DriverDevice* ownerOfSame(const CfgSrvDriver& server) const;
    // The address is known: taken, "unresolved" goes; an enabled member restarts the channel
    // when it changed.
    void takeAddress(uint32_t address);
    // Job 1 or 3, the black hole, the restart and the engine entry of a member (create and
    // update share them).
    void syncWithChannel(CfgSrvDriverChannel& channel, bool restart);

    std::string _hostText;
    std::string _natText;
    std::string _hostName;
    uint32_t _natAddress = 0;  // host order; nothing sets it from the configuration
    uint16_t _port = 0;
    bool _doubleCheck = false;  // nothing sets it (as yet)
    bool _addressValid = false;
    uint32_t _ipAddress = 0;  // host order
    bool _disabled = false;
    Status _status;
    uint32_t _homeCfgServerAddress = 0;  // host order
    int32_t _homeCfgServerPort = 0;
    bool _overwrite = false;
    // getUniqueId's last text and its bytes.
    mutable std::string _uniqueIdText;
    mutable uint8_t _uniqueId[6] = {};
    mutable bool _uniqueIdParsed = false;
    lon_driver::DriverDevice* _owner;
};

}  // namespace tesk::lon_ltip_config_server
