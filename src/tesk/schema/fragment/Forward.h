#pragma once
#include "tesk/json/Value.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/forward/Target.h"

namespace tesk::schema::fragment {

// The forwards of one changed path of a datapoint: target datapoint URI text -> target (a
// forward::target::Simple or Complex), in insertion order. The forward owns its targets.
class Forward : public TSchema<Forward> {
public:
    using Targets = base::TJsonMap<forward::Target>;

    Forward() = default;
    // Every target is cloned.
    Forward(const Forward&) = default;
    ~Forward() override;
    Forward& operator=(const Forward& other) {
        assign(other);
        return *this;
    }

    Targets& operator()() { return _targets; }
    const Targets& operator()() const { return _targets; }

private:
    friend Schema;
    void assignMembers(const Forward& other) { _targets.copyFrom(other._targets); }
    bool equalsMembers(const Forward& other) const { return _targets.equals(other._targets); }
    void writeMembers(json::Value& target) const { _targets.toJson(target); }
    // Replaces every target: a member holding true becomes a Simple, an object a Complex;
    // members of any other kind are dropped. Never fails on its own.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    Targets _targets;
};

}  // namespace tesk::schema::fragment
