#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/device/DriverDeviceAddress.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::lon_driver {

class DriverDevice;

// Typed access to the LON configuration of a device: the keys of its LON address object
// (ports, keys, router mode and side, ...) and the LON meaning of some meta members. Getters
// give the value of an absent key (text "", integer -1) when the device has no configuration
// or no LON address object; setters then do nothing. Driver thread only; the device owns
// this part.
class DriverDeviceProperties : public DriverDeviceAddress {
public:
    // Router modes as stored in "routerMode"; 5 means not set.
    enum RouterMode : int32_t {
        RM_Configured = 0,
        RM_Learning = 1,
        RM_Bridge = 2,
        RM_Repeater = 3,
        RM_NotSet = 5
    };
    // Router sides as stored in "routerSide".
    enum RouterSide : int32_t { RS_None = -1, RS_Near = 0, RS_Far = 1 };

    static const std::string key_channelId;                 // "channelId"
    static const std::string key_firmwareVersion;           // "firmwareVersion"
    static const std::string key_routerMode;                // "routerMode"
    static const std::string key_routerSide;                // "routerSide"
    static const std::string key_ipPort;                    // "ipPort"
    static const std::string key_ipAuthKey;                 // "ipAuthKey"
    static const std::string key_initialAuthenticationKey;  // "initialAuthenticationKey"
    static const std::string key_rniPort;                   // "rniPort"
    static const std::string key_rniAuthKey;                // "rniAuthKey"
    static const std::string key_lsEnable;                  // "lsEnable"
    static const std::string key_lsPort;                    // "lsPort"
    static const std::string key_rxTransactions;            // "rxTransactions"
    static const std::string key_useExtendedCommandSet;     // "UseExtendedCommandSet"

    explicit DriverDeviceProperties(DriverDevice* owner);
    ~DriverDeviceProperties();

    // ---- generic access to the LON address object --------------------------------------
    [[nodiscard]] std::string getCfgString(const std::string& key) const;
    // Integers as they are, texts through StringUtils::toInt32, other values by their
    // integer reading; -1 when absent.
    [[nodiscard]] int32_t getCfgInt(const std::string& key) const;
    [[nodiscard]] bool hasCfgValue(const std::string& key) const;
    // ensureDomainArray, then the key is replaced by the value.
    void setCfgValue(const std::string& key, const std::string& value);
    void setCfgValue(const std::string& key, int32_t value);
    void removeCfgValue(const std::string& key);

    // ---- typed keys --------------------------------------------------------------------
    int32_t getChannelId() const { return getCfgInt(key_channelId); }
    void setChannelId(int32_t id) { setCfgValue(key_channelId, id); }
    void setFirmwareVersion(int32_t version) { setCfgValue(key_firmwareVersion, version); }
    int32_t getIpPort() const { return getCfgInt(key_ipPort); }
    void setIpPort(int32_t port) { setCfgValue(key_ipPort, port); }
    std::string getIpAuthKey() const { return getCfgString(key_ipAuthKey); }
    bool hasIpAuthKey() const { return hasCfgValue(key_ipAuthKey); }
    void setIpAuthKey(const std::string& key) { setCfgValue(key_ipAuthKey, key); }
    void removeIpAuthKey() { removeCfgValue(key_ipAuthKey); }
    void setInitialAuthenticationKey(const std::string& key) { setCfgValue(key_initialAuthenticationKey, key); }
    int32_t getRniPort() const { return getCfgInt(key_rniPort); }
    void setRniPort(int32_t port) { setCfgValue(key_rniPort, port); }
    std::string getRniAuthKey() const { return getCfgString(key_rniAuthKey); }
    bool hasRniAuthKey() const { return hasCfgValue(key_rniAuthKey); }
    void setRniAuthKey(const std::string& key) { setCfgValue(key_rniAuthKey, key); }
    int32_t getLsPort() const { return getCfgInt(key_lsPort); }
    void setLsPort(int32_t port) { setCfgValue(key_lsPort, port); }
    // False when absent; a text is true only when it is "true"; other values as booleans.
    bool getLsEnable() const;
    bool hasLsEnable() const { return hasCfgValue(key_lsEnable); }
    // True when "lsEnable" is absent and "lsPort" is not -1; otherwise getLsEnable.
    bool isLsEnabled() const;
    // Writes the text "true" or "false".
    void setLsEnable(bool enable) { setCfgValue(key_lsEnable, std::string(enable ? "true" : "false")); }
    int32_t getRxTransactions() const { return getCfgInt(key_rxTransactions); }
    // 0..3 from the stored text; 5 for any other text or none.
    int32_t getRouterMode() const;
    // 5 leaves the stored mode unchanged.
    void setRouterMode(int32_t mode);
    // 0 "Near", 1 "Far"; -1 for any other text or none.
    int32_t getRouterSide() const;
    // -1 writes "".
    void setRouterSide(int32_t side);

    // ---- meta ---------------------------------------------------------------------------
    // Meta "enabled"; true without configuration or member.
    bool isEnabled() const;
    // Meta "handle"; -1 without configuration.
    int32_t getHandle() const;
    // A configuration and a handle that is neither 0 nor -1.
    bool hasHandle() const;
    void setHandle(int32_t handle);
    // Writes handle 0.
    void clearHandle() { setHandle(0); }
    // Meta "uniqueId" := the 12 hex digits, then the cache and the on-net flag.
    void setNeuronId(const NeuronId& id);
    // From meta "replacementId"; zero when absent, empty or not six bytes of hex.
    NeuronId getReplacementId() const;
    bool hasReplacementId() const;
    void clearReplacementId();
    // The IPv4 address of the device's own interface (iface, then niface, then host link);
    // "" when none.
    std::string getIpAddress() const;

private:
    DriverDevice* _device;
};

}  // namespace tesk::lon_driver
