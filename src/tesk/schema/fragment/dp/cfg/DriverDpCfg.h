/*
 * Gives a datapoint real storage for the members that are neutral or pure virtual in the shared
 * base. A driver holding a DriverDpCfgBase can therefore set and query them without knowing the
 * concrete kind. Each value has a presence bit in the inherited flag word, and the getters return
 * the stored value without consulting it.
 */
#pragma once
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"

namespace tesk::schema::fragment::dp::cfg {

// The configuration of a datapoint (type text "/~/type/dpCfg"): the driver's part plus how
// changes are propagated and whether the value is persistent.
class DriverDpCfg : public TSchema<DriverDpCfg, DriverDpCfgBase> {
public:
    DriverDpCfg();
    DriverDpCfg(const DriverDpCfg&) = default;
    ~DriverDpCfg() override;
    DriverDpCfg& operator=(const DriverDpCfg& other) {
        assign(other);
        return *this;
    }

    // Each optional; clearing stores 0.0 (a new object stores -1.0, the threshold 0.0).
    bool hasPropagationHeartbeat() const override { return flag(F_PropagationHeartbeatPresent); }
    // Call hasPropagationHeartbeat() first: an absent heartbeat reads as -1.0 on a new object and
    // as 0.0 after clearing.
    float getPropagationHeartbeat() const override { return _propagationHeartbeat; }
    void setPropagationHeartbeat(float seconds) override;
    void clearPropagationHeartbeat() override;
    bool hasPropagationThrottle() const override { return flag(F_PropagationThrottlePresent); }
    float getPropagationThrottle() const override { return _propagationThrottle; }
    void setPropagationThrottle(float seconds) override;
    void clearPropagationThrottle() override;
    bool hasMaxRcvTime() const override { return flag(F_MaxRcvTimePresent); }
    float getMaxRcvTime() const override { return _maxRcvTime; }
    void setMaxRcvTime(float seconds) override;
    void clearMaxRcvTime() override;
    bool hasPropagationThreshold() const override { return flag(F_PropagationThresholdPresent); }
    float getPropagationThreshold() const override { return _propagationThreshold; }
    void setPropagationThreshold(float threshold) override;
    void clearPropagationThreshold() override;
    // Optional; clearing gives false and absent.
    bool hasPersistent() const override { return flag(F_DpPersistentPresent); }
    // False stands for both absent and set to false; hasPersistent() separates the two.
    bool getPersistent() const override { return _persistent; }
    void setPersistent(bool persistent) override;
    void clearPersistent() override;

private:
    // Lets the direct TSchema base call the private functions below.
    friend Schema;
    void assignMembers(const DriverDpCfg& other);
    bool equalsMembers(const DriverDpCfg& other) const;
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    // The initialisers touch no presence bit, so -1.0 is only what the getter returns before the
    // first set or clear.
    float _propagationHeartbeat = -1.0f;
    float _propagationThrottle = -1.0f;
    float _maxRcvTime = -1.0f;
    float _propagationThreshold = 0.0f;
    // Starts false, where a configuration property starts true.
    bool _persistent = false;
};

}  // namespace tesk::schema::fragment::dp::cfg
