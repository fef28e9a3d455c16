#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/fragment/DpAddress.h"
#include "tesk/schema/fragment/dp/Cfg.h"

namespace tesk::schema::fragment::dp {

// The driver's part of a datapoint configuration, shared by datapoints (cfg::DriverDpCfg)
// and configuration properties (cfg::DriverCpCfg): bus address, direction, handle, polling.
// The driver reaches the members that only one kind has through the virtual accessors; the
// float groups are neutral here. Abstract: only the two kinds are ever made.
class DriverDpCfgBase : public TSchema<DriverDpCfgBase, Cfg> {
public:
    enum E_Direction : int32_t { DIRECTION_In = 1, DIRECTION_Out = 2, DIRECTION_InOut = 3 };
    enum E_Event : int32_t { EVENT_PowerUp = 1, EVENT_ChangesOnly = 2, EVENT_Always = 3 };
    enum DynamicType : int32_t {
        DYNAMIC_Static = 1,
        DYNAMIC_Dynamic = 2,
        DYNAMIC_Changeable = 3,
        DYNAMIC_Virtual = 4
    };

    static const std::string str_dpType;  // "/~/type/dpCfg"
    static const std::string str_cpType;  // "/~/type/cpCfg"

    // Type text str_cpType when isCp, str_dpType otherwise; every other member its default.
    explicit DriverDpCfgBase(bool isCp);
    DriverDpCfgBase(const DriverDpCfgBase&) = default;
    ~DriverDpCfgBase() override;
    DriverDpCfgBase& operator=(const DriverDpCfgBase& other) {
        assign(other);
        return *this;
    }

    [[nodiscard]] base::JsonSchema* clone() const override = 0;

    // "in" 1, "out" 2, every other text 3 ("in-out").
    static E_Direction toDirection(const std::string& text);
    // "PowerUp" 1, "ChangesOnly" 2, every other text 3 ("Always").
    static E_Event toEvent(const std::string& text);
    // "static" 1 .. "virtual" 4, every other text 1.
    static DynamicType toDynamicType(const std::string& text);
    // Each the empty text for a value outside its table.
    using Cfg::toString;
    static const std::string& toString(E_Direction direction);
    static const std::string& toString(E_Event event);
    static const std::string& toString(DynamicType dynamicType);

    // The type text is exactly str_cpType (whatever the class of this object).
    bool isCp() const { return getType() == str_cpType; }

    bool hasDirection() const { return true; }
    E_Direction getDirection() const { return _direction; }
    void setDirection(E_Direction direction) { _direction = direction; }
    void clearDirection() { _direction = DIRECTION_In; }

    bool hasHandle() const { return true; }
    int32_t getHandle() const { return _handle; }
    void setHandle(int32_t handle) { _handle = handle; }
    void clearHandle() { _handle = -1; }

    // Any value is stored; only a read checks the range 0..65535.
    bool hasLength() const { return true; }
    int32_t getLength() const { return _length; }
    void setLength(int32_t length) { _length = length; }
    void clearLength() { _length = 0; }

    DpAddress& getAddress() { return _address; }
    const DpAddress& getAddress() const { return _address; }

    bool hasFactor() const { return flag(F_FactorPresent); }
    double getFactor() const { return _factor; }
    void setFactor(double factor) { setValued(_factor, factor, F_FactorPresent); }
    void clearFactor() { setValued(_factor, 0.0, F_FactorPresent, false); }

    bool hasOffset() const { return flag(F_OffsetPresent); }
    double getOffset() const { return _offset; }
    void setOffset(double offset) { setValued(_offset, offset, F_OffsetPresent); }
    void clearOffset() { setValued(_offset, 0.0, F_OffsetPresent, false); }

    bool hasPollRate() const { return flag(F_PollRatePresent); }
    float getPollRate() const { return _pollRate; }
    void setPollRate(float pollRate) { setValued(_pollRate, pollRate, F_PollRatePresent); }
    void clearPollRate() { setValued(_pollRate, 0.0f, F_PollRatePresent, false); }

    bool hasEvent() const { return flag(F_EventPresent); }
    E_Event getEvent() const { return _event; }
    void setEvent(E_Event event) { setValued(_event, event, F_EventPresent); }
    void clearEvent() { setValued(_event, static_cast<E_Event>(0), F_EventPresent, false); }

    bool hasReadOnly() const { return flag(F_ReadOnlyPresent); }
    bool getReadOnly() const { return flag(F_ReadOnlyValue); }
    void setReadOnly(bool readOnly) { setFlagged(F_ReadOnlyValue, F_ReadOnlyPresent, readOnly); }
    void clearReadOnly() { clearFlagged(F_ReadOnlyValue, F_ReadOnlyPresent); }

    bool hasUseAuthentication() const { return flag(F_UseAuthenticationPresent); }
    bool getUseAuthentication() const { return flag(F_UseAuthenticationValue); }
    void setUseAuthentication(bool on) { setFlagged(F_UseAuthenticationValue, F_UseAuthenticationPresent, on); }
    void clearUseAuthentication() { clearFlagged(F_UseAuthenticationValue, F_UseAuthenticationPresent); }

    bool hasDynamicType() const { return true; }
    DynamicType getDynamicType() const { return _dynamicType; }
    void setDynamicType(DynamicType dynamicType) { _dynamicType = dynamicType; }
    void clearDynamicType() { _dynamicType = DYNAMIC_Static; }

    bool hasIsPolled() const { return flag(F_IsPolledPresent); }
    bool getIsPolled() const { return flag(F_IsPolledValue); }
    void setIsPolled(bool isPolled) { setFlagged(F_IsPolledValue, F_IsPolledPresent, isPolled); }
    void clearIsPolled() { clearFlagged(F_IsPolledValue, F_IsPolledPresent); }

    // Members of one kind only. Heartbeat, throttle and maxRcvTime are in seconds. Neutral
    // here: has false, get 0.0, set and clear do nothing.
    virtual bool hasPropagationHeartbeat() const { return false; }
    virtual float getPropagationHeartbeat() const { return 0.0f; }
    virtual void setPropagationHeartbeat(float) {}
    virtual void clearPropagationHeartbeat() {}
    virtual bool hasPropagationThrottle() const { return false; }
    virtual float getPropagationThrottle() const { return 0.0f; }
    virtual void setPropagationThrottle(float) {}
    virtual void clearPropagationThrottle() {}
    virtual bool hasMaxRcvTime() const { return false; }
    virtual float getMaxRcvTime() const { return 0.0f; }
    virtual void setMaxRcvTime(float) {}
    virtual void clearMaxRcvTime() {}
    virtual bool hasPropagationThreshold() const { return false; }
    virtual float getPropagationThreshold() const { return 0.0f; }
    virtual void setPropagationThreshold(float) {}
    virtual void clearPropagationThreshold() {}
    virtual bool hasPersistent() const = 0;
    virtual bool getPersistent() const = 0;
    virtual void setPersistent(bool persistent) = 0;
    virtual void clearPersistent() = 0;

protected:
    // An optional scalar whose presence flag is a bit of the word.
    template <class T>
    void setValued(T& member, T value, FlagBit present, bool on = true) {
        member = value;
        setFlag(present, on);
    }
    // A float written as its shortest decimal text reads back ("0.1", not the float's
    // exact binary value).
    static void writeFloat(json::Value& target, const std::string& key, float value) {
        target[key].setValue(value);
    }

private:
    friend Schema;
    void assignMembers(const DriverDpCfgBase& other);
    bool equalsMembers(const DriverDpCfgBase& other) const;
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    E_Direction _direction = DIRECTION_In;
    int32_t _handle = -1;
    int32_t _length = 0;
    DpAddress _address;
    double _factor = 0.0;
    double _offset = 0.0;
    float _pollRate = -1.0f;
    E_Event _event = EVENT_Always;
    DynamicType _dynamicType = DYNAMIC_Static;
};

}  // namespace tesk::schema::fragment::dp
