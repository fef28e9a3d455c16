/*
 * Implements the propagation floats and the persistent flag of a datapoint. Setters store a value
 * and switch on its presence bit, clear methods store zero or false and switch it off, and reading
 * calls one or the other for each member. Writing emits only what is present. As a read clears
 * what it cannot use, such a time ends as 0.0 and not as the -1.0 of a new object.
 */
#include "tesk/schema/fragment/dp/cfg/DriverDpCfg.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment::dp::cfg {

using K = SchemaKeys;

// The false makes the base take str_dpType as the type text, so isCp() is false.
DriverDpCfg::DriverDpCfg() : Schema(false) {}

DriverDpCfg::~DriverDpCfg() = default;

void DriverDpCfg::setPropagationHeartbeat(float seconds) {
    // No range check: zero and negative seconds are stored as given and count as present.
    setValued(_propagationHeartbeat, seconds, F_PropagationHeartbeatPresent);
}
void DriverDpCfg::clearPropagationHeartbeat() {
    // The false switches the presence bit off; without it setValued would mark the 0.0 as a real
    // value.
    setValued(_propagationHeartbeat, 0.0f, F_PropagationHeartbeatPresent, false);
}
void DriverDpCfg::setPropagationThrottle(float seconds) {
    setValued(_propagationThrottle, seconds, F_PropagationThrottlePresent);
}
void DriverDpCfg::clearPropagationThrottle() {
    setValued(_propagationThrottle, 0.0f, F_PropagationThrottlePresent, false);
}
void DriverDpCfg::setMaxRcvTime(float seconds) { setValued(_maxRcvTime, seconds, F_MaxRcvTimePresent); }
void DriverDpCfg::clearMaxRcvTime() { setValued(_maxRcvTime, 0.0f, F_MaxRcvTimePresent, false); }
void DriverDpCfg::setPropagationThreshold(float threshold) {
    setValued(_propagationThreshold, threshold, F_PropagationThresholdPresent);
}
void DriverDpCfg::clearPropagationThreshold() {
    // Here 0.0 is also the initial value, unlike the three times above.
    setValued(_propagationThreshold, 0.0f, F_PropagationThresholdPresent, false);
}
// An explicit false is present and gets written, which differs from a cleared persistent.
void DriverDpCfg::setPersistent(bool persistent) { setValued(_persistent, persistent, F_DpPersistentPresent); }
void DriverDpCfg::clearPersistent() { setValued(_persistent, false, F_DpPersistentPresent, false); }

void DriverDpCfg::assignMembers(const DriverDpCfg& other) {
    _propagationHeartbeat = other._propagationHeartbeat;
    _propagationThrottle = other._propagationThrottle;
    _maxRcvTime = other._maxRcvTime;
    _propagationThreshold = other._propagationThreshold;
    _persistent = other._persistent;
}

bool DriverDpCfg::equalsMembers(const DriverDpCfg& other) const {
    // Floats are compared exactly, with no tolerance. Values count even when absent: a heartbeat
    // never set (-1.0) differs from a cleared one (0.0).
    return _propagationHeartbeat == other._propagationHeartbeat &&
           _propagationThrottle == other._propagationThrottle && _maxRcvTime == other._maxRcvTime &&
           _propagationThreshold == other._propagationThreshold && _persistent == other._persistent;
}

void DriverDpCfg::writeMembers(json::Value& target) const {
    // Going through writeFloat keeps 0.1f as 0.1 in the text; widened to double it would show as
    // about 0.100000001.
    if (hasPropagationHeartbeat()) writeFloat(target, K::str_propagationHeartbeat, getPropagationHeartbeat());
    if (hasPropagationThrottle()) writeFloat(target, K::str_propagationThrottle, getPropagationThrottle());
    if (hasMaxRcvTime()) writeFloat(target, K::str_maxRcvTime, getMaxRcvTime());
    if (hasPropagationThreshold()) writeFloat(target, K::str_propagationThreshold, getPropagationThreshold());
    if (hasPersistent()) target[K::str_persistent] = getPersistent();
}

bool DriverDpCfg::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    using Set = void (DriverDpCfg::*)(float);
    using Clear = void (DriverDpCfg::*)();
    // The key is a reference, so each entry must name a string that outlives the table.
    struct FloatMember {
        const std::string& key;
        Set set;
        Clear clear;
    };
    const FloatMember floats[] = {
        {K::str_propagationHeartbeat, &DriverDpCfg::setPropagationHeartbeat, &DriverDpCfg::clearPropagationHeartbeat},
        {K::str_propagationThrottle, &DriverDpCfg::setPropagationThrottle, &DriverDpCfg::clearPropagationThrottle},
        {K::str_maxRcvTime, &DriverDpCfg::setMaxRcvTime, &DriverDpCfg::clearMaxRcvTime},
        {K::str_propagationThreshold, &DriverDpCfg::setPropagationThreshold,
         &DriverDpCfg::clearPropagationThreshold},
    };
    for (const FloatMember& f : floats) {
        const json::Value& member = r.member(f.key);
        // Whole numbers are accepted too: 5 is stored as 5.0, whereas the text "5" clears the
        // member.
        if (member.isInteger() || member.isNumber())
            (this->*f.set)(member.asFloat());
        else
            (this->*f.clear)();
    }
    // An unusable value leaves persistent absent and false here, while a configuration property
    // falls back to true.
    const json::Value& persistent = r.member(K::str_persistent);
    if (persistent.isBoolean())
        setPersistent(persistent.asBool());
    else
        clearPersistent();
    return true;
}

}  // namespace tesk::schema::fragment::dp::cfg
