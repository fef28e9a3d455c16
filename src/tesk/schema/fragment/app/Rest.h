#pragma once
#include "tesk/json/Value.h"
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/schema/fragment/dp/cfg/Rest.h"

namespace tesk::schema::fragment::app {

// A REST datapoint of a function-block app: its value document and its method set.
class Rest : public TSchema<Rest> {
public:
    Rest() = default;
    Rest(const Rest&) = default;
    ~Rest() override;
    Rest& operator=(const Rest& other) {
        assign(other);
        return *this;
    }

    dp::Dat& getDat() { return _dat; }
    const dp::Dat& getDat() const { return _dat; }
    dp::cfg::Rest& getCfg() { return _cfg; }
    const dp::cfg::Rest& getCfg() const { return _cfg; }

private:
    friend Schema;
    void assignMembers(const Rest& other) {
        _dat.assign(other._dat);
        _cfg.assign(other._cfg);
    }
    bool equalsMembers(const Rest& other) const { return _dat.equals(other._dat) && _cfg.equals(other._cfg); }
    void writeMembers(json::Value& target) const;
    // A missing or null "dat" or "cfg" resets that member to its default; fails only when the
    // value document fails.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    dp::Dat _dat;
    dp::cfg::Rest _cfg;
};

}  // namespace tesk::schema::fragment::app
