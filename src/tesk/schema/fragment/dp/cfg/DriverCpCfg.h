/*
 * Adds a property's own flags and a related text to the shared driver configuration. Code that
 * holds only a DriverDpCfgBase reaches persistent through the virtual accessors overridden here,
 * while the other members need the concrete type. The six optional flags follow one pattern:
 * setValued stores the bool and switches its presence bit in the same call, so the two cannot
 * drift apart as long as the bools are changed through these methods.
 */
#pragma once
#include <string>

#include "tesk/schema/Owned.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"

namespace tesk::schema::fragment::dp::cfg {

// The configuration of a configuration property (type text "/~/type/cpCfg"): the driver's
// part plus the property's flags. It has no propagation members (the neutral ones of its
// base); persistent is always present, true by default.
class DriverCpCfg : public TSchema<DriverCpCfg, DriverDpCfgBase> {
public:
    DriverCpCfg();
    DriverCpCfg(const DriverCpCfg&) = default;
    ~DriverCpCfg() override;
    DriverCpCfg& operator=(const DriverCpCfg& other) {
        assign(other);
        return *this;
    }

    // Always present; clearing gives true.
    bool hasPersistent() const override { return true; }
    bool getPersistent() const override { return _persistent; }
    void setPersistent(bool persistent) override { _persistent = persistent; }
    // Restores the initial value, so after clearing, the property counts as persistent again.
    void clearPersistent() override { _persistent = true; }

    // Optional flags; clearing gives false and absent.
    bool hasConstant() const { return flag(F_ConstantPresent); }
    // Gives the value without looking at presence, so false can mean absent or set to false;
    // hasConstant() tells them apart.
    bool getConstant() const { return _constant; }
    // Switches the presence bit on even when the argument is false, and the flag is then written
    // out as false.
    void setConstant(bool on) { setValued(_constant, on, F_ConstantPresent); }
    // Resets the value together with the bit, because the getter would otherwise go on returning
    // the old value of an absent flag.
    void clearConstant() { setValued(_constant, false, F_ConstantPresent, false); }

    bool hasDeviceSpecific() const { return flag(F_DeviceSpecificPresent); }
    bool getDeviceSpecific() const { return _deviceSpecific; }
    void setDeviceSpecific(bool on) { setValued(_deviceSpecific, on, F_DeviceSpecificPresent); }
    void clearDeviceSpecific() { setValued(_deviceSpecific, false, F_DeviceSpecificPresent, false); }

    bool hasManufacturerOnly() const { return flag(F_ManufacturerOnlyPresent); }
    bool getManufacturerOnly() const { return _manufacturerOnly; }
    void setManufacturerOnly(bool on) { setValued(_manufacturerOnly, on, F_ManufacturerOnlyPresent); }
    void clearManufacturerOnly() { setValued(_manufacturerOnly, false, F_ManufacturerOnlyPresent, false); }

    bool hasDisableFb() const { return flag(F_DisableFbPresent); }
    bool getDisableFb() const { return _disableFb; }
    void setDisableFb(bool on) { setValued(_disableFb, on, F_DisableFbPresent); }
    void clearDisableFb() { setValued(_disableFb, false, F_DisableFbPresent, false); }

    bool hasOfflineDevice() const { return flag(F_OfflineDevicePresent); }
    bool getOfflineDevice() const { return _offlineDevice; }
    void setOfflineDevice(bool on) { setValued(_offlineDevice, on, F_OfflineDevicePresent); }
    void clearOfflineDevice() { setValued(_offlineDevice, false, F_OfflineDevicePresent, false); }

    bool hasRequireReset() const { return flag(F_RequireResetPresent); }
    bool getRequireReset() const { return _requireReset; }
    void setRequireReset(bool on) { setValued(_requireReset, on, F_RequireResetPresent); }
    void clearRequireReset() { setValued(_requireReset, false, F_RequireResetPresent, false); }

    // Optional text: get gives the text or null (this configuration keeps it).
    bool hasRelatesTo() const { return _relatesTo.has(); }
    // Check for null before use; the object must not be deleted by the caller.
    const std::string* getRelatesTo() const { return _relatesTo.get(); }
    void setRelatesTo(const std::string& text) { _relatesTo.set(text); }
    void clearRelatesTo() { _relatesTo.clear(); }

private:
    // Schema names the direct TSchema base, which needs this to reach the private functions below.
    friend Schema;
    void assignMembers(const DriverCpCfg& other);
    bool equalsMembers(const DriverCpCfg& other) const;
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    // The one bool that starts true; keep it equal to what clearPersistent() stores.
    bool _persistent = true;
    // This and the five flags below start at the value their clear methods store. A new flag also
    // needs a presence bit and an entry in assignMembers, equalsMembers, writeMembers and the
    // table in readMembers.
    bool _constant = false;
    bool _deviceSpecific = false;
    bool _manufacturerOnly = false;
    bool _disableFb = false;
    bool _offlineDevice = false;
    bool _requireReset = false;
    // Carries its own presence, so no bit of the flag word is used for it.
    Owned<std::string> _relatesTo;
};

}  // namespace tesk::schema::fragment::dp::cfg
