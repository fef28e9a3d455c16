#pragma once
#include "tesk/json/Value.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"

namespace tesk::schema::fragment {

// A datapoint of a function block: its value document ("dat") and its configuration ("cfg"),
// which is a dp::cfg::DriverCpCfg for a configuration property and a dp::cfg::DriverDpCfg
// otherwise. There is always a configuration; the datapoint owns it.
class DeviceDp : public TSchema<DeviceDp> {
public:
    // A datapoint configuration.
    DeviceDp();
    // A configuration property's configuration when isCp, else a datapoint's.
    explicit DeviceDp(bool isCp);
    // The configuration class follows the source configuration's type text (isCp), and the
    // source's configuration is assigned into it.
    DeviceDp(const DeviceDp& other);
    ~DeviceDp() override;
    DeviceDp& operator=(const DeviceDp& other) {
        assign(other);
        return *this;
    }

    dp::Dat& getDat() { return _dat; }
    const dp::Dat& getDat() const { return _dat; }
    void setDat(const dp::Dat& dat) { _dat.assign(dat); }

    dp::DriverDpCfgBase& getCfg() { return *_cfg.get(); }
    const dp::DriverDpCfgBase& getCfg() const { return *_cfg.get(); }
    // Assigned into the present configuration; its class stays, so from the other class only
    // the shared members are copied.
    void setCfg(const dp::DriverDpCfgBase& cfg) { _cfg.get()->assign(cfg); }
    // Makes a configuration of the class isCp names, only when there is none.
    void ensureCfg(bool isCp);
    // Replaces the configuration by a default one of the class that cfg's "type" names
    // (exactly "/~/type/cpCfg": a configuration property; anything else: a datapoint), without
    // reading cfg. Always true.
    bool createCfg(const json::Value& cfg, base::JsonParsingStack& stack);

private:
    friend Schema;
    // The value document, then the configuration: kept when both are of the same kind (by
    // isCp), else replaced by one of the other's kind.
    void assignMembers(const DeviceDp& other);
    bool equalsMembers(const DeviceDp& other) const;
    void writeMembers(json::Value& target) const;
    // A null source changes nothing. Otherwise "dat" is read (null when missing) and "cfg"
    // into a new configuration of the class its type names: a read never merges into the
    // previous configuration.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    static dp::DriverDpCfgBase* newCfg(bool isCp);

    dp::Dat _dat;
    Owned<dp::DriverDpCfgBase> _cfg;
};

}  // namespace tesk::schema::fragment
