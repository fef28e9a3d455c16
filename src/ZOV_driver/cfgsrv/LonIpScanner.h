#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "tesk/driver/app/ScannerApp.h"

namespace tesk::json {
class Value;
}

namespace tesk::lon_ltip_config_server {

class CfgSrvDriverChannel;

// The configuration-server scanner block ("/~/type/fb/LON/configServerScanner") of the
// driver's local network interface: the framework's scanner app whose datapoints hold the
// served channel's settings and its saved configuration. It creates and owns the served
// channel (CfgSrvDriverChannel) once it is created on a LON driver, and it decides which
// router devices belong to the channel. Driver thread only.
class LonIpScanner : public driver::app::ScannerApp {
public:
    static const std::string type;  // "/~/type/fb/LON/configServerScanner"
    // The datapoints.
    static const std::string dp_enable;             // "enable"
    static const std::string dp_updateDevices;      // "updateDevices"
    static const std::string dp_startAddress;       // "startAddress"
    static const std::string dp_endAddress;         // "endAddress"
    static const std::string dp_startPort;          // "startPort"
    static const std::string dp_endPort;            // "endPort"
    static const std::string dp_cfgSrvPort;         // "cfgSrvPort"
    static const std::string dp_aggregationTime;    // "aggregationTime"
    static const std::string dp_reorderTimeout;     // "reorderTimeout"
    static const std::string dp_channelTimeout;     // "channelTimeout"
    static const std::string dp_authentication;     // "authentication"
    static const std::string dp_authenticationKey;  // "authenticationKey"
    static const std::string dp_mode;               // "mode"
    static const std::string dp_configurationDump;  // "configurationDump"
    // The scan ports without a setting of their own.
    static constexpr uint32_t kDefaultStartPort = 1620;
    static constexpr uint32_t kDefaultEndPort = 1639;

    LonIpScanner();
    // Tells the served channel that it goes, then deletes it.
    ~LonIpScanner() override;
    LonIpScanner(const LonIpScanner&) = delete;
    LonIpScanner& operator=(const LonIpScanner&) = delete;

    // ---- scanner app -----------------------------------------------------------------------
    // The ids of "installed" and "autoinstall" of "existing"; none while the block's device
    // has no channel.
    void getDeviceIds(std::set<int>& ids) override;
    // Refused only for a device whose "configServerIP" names another configuration server.
    AllowCreation createAllowed(const std::string& identifier, const schema::Device& device) override;
    // "enable".
    bool scannerEnabled() override;
    // The channel follows "enable" and "updateDevices"; every datapoint then reaches the
    // configuration-server driver, which applies the settings.
    void onDpDatUpdate(const std::string& dpId, driver::Dp& dp) override;
    // Creates the served channel on a LON driver and enables it when "enable" is set.
    void afterCreate() override;

    // ---- datapoints: a missing one, or one of another kind, reads as 0, false or "" --------
    bool getEnable() const;
    bool getUpdateDevices() const;
    int32_t getCfgSrvPort() const;
    int32_t getAggregationTime() const;
    int32_t getReorderTimeout() const;
    int32_t getChannelTimeout() const;
    bool getAuthentication() const;
    std::string getAuthenticationKey() const;
    std::string getMode() const;
    std::string getConfigurationDump() const;
    // "existing" when it is an object; null otherwise.
    const json::Value* getExisting() const;

    // Writers: the value goes out to the platform (only when it changed).
    void setCfgSrvPort(int32_t port) { setDpInt(dp_cfgSrvPort, port); }
    void setAggregationTime(int32_t ms) { setDpInt(dp_aggregationTime, ms); }
    void setReorderTimeout(int32_t ms) { setDpInt(dp_reorderTimeout, ms); }
    void setChannelTimeout(int32_t ms) { setDpInt(dp_channelTimeout, ms); }
    void setConfigurationDump(const std::string& hex) { setDpString(dp_configurationDump, hex); }
    void setDpInt(const std::string& name, int32_t value);
    void setDpString(const std::string& name, const std::string& value);
    void setDpBool(const std::string& name, bool value);

    // ---- the scan range --------------------------------------------------------------------
    // The subnet's first and last host (host order) become the start and end address when
    // those are empty or force is set; address or netmask 0 empties both. Unset ports become
    // 1620 and 1639.
    void setDefaults(uint32_t address, uint32_t netmask, bool force);
    // The range from the datapoints; a datapoint that holds none gets the scanner's value.
    // True when "endPort" exists.
    bool setScanProperties();
    void setAddressRange(uint32_t address, uint32_t netmask, bool force);
    const std::string& getStartAddress() const { return _startAddress; }
    const std::string& getEndAddress() const { return _endAddress; }
    uint32_t getStartPort() const { return _startPort; }
    uint32_t getEndPort() const { return _endPort; }

    // The served channel; null until the block is created on a LON driver.
    CfgSrvDriverChannel* getChannel() const { return _channel.get(); }

private:
    const json::Value* value(const std::string& name) const;

    std::string _startAddress;
    std::string _endAddress;
    uint32_t _startPort = 0;
    uint32_t _endPort = 0;
    std::unique_ptr<CfgSrvDriverChannel> _channel;
};

}  // namespace tesk::lon_ltip_config_server
