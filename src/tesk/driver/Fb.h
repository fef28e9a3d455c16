#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tesk/base/Uri.h"
#include "tesk/base/Unique.h"
#include "tesk/driver/Lifecycle.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace tesk::json {
class Value;
}

namespace tesk::driver {

class Channel;
class Command;
class Device;
class Dp;
class Driver;
class RestRequest;

// The run-time object of one function block of a device. Its configuration, a DeviceFb
// fragment inside the device's document, is not owned; the block keeps one Dp for every
// datapoint fragment and reconciles them whenever the configuration is created, updated or
// committed. It owns its datapoints. Datapoint changes reach its hooks (onDpCfgUpdate at
// once, onDpDatUpdate one queue message later), which the function-block apps override.
// The device creates blocks through the driver's createFb and owns them. Driver thread only.
class Fb : public base::Unique, public Lifecycle {
public:
    // Datapoint name -> datapoint, byte-wise ascending names.
    using DpMap = std::map<std::string, Dp*>;

    Fb();
    Fb(const Fb&) = delete;
    Fb& operator=(const Fb&) = delete;
    // Deletes every datapoint and the old configuration.
    ~Fb() override;

    // ---- overridable behaviour, in slot order ----------------------------------------------

    // The device is not owned.
    virtual void setDevice(Device* device);
    // REST requests below the block; errors leave as a thrown error text.
    virtual void processRestGet(RestRequest& request);
    virtual void processRestPutFragment(RestRequest& request);
    virtual void processRestPutDp(RestRequest& request);
    virtual void processRestDeleteFragment(RestRequest& request);
    virtual void processRestDeleteDp(RestRequest& request);
    virtual void processRestPutCmd(RestRequest& request);
    virtual void processRest_DpColl(RestRequest& request);
    // A datapoint's value changed (delivered through the driver queue).
    virtual void onDpDatUpdate(const std::string& dpId, Dp& dp);
    // A datapoint was created or its configuration updated (delivered at once).
    virtual void onDpCfgUpdate(const std::string& dpId, Dp& dp);
    virtual void inheritProperties(const schema::fragment::DeviceFb& old);
    // Copies the meta properties into a template fragment.
    virtual void inheritPropertiesToTemplate(schema::fragment::DeviceFb& templ) const;
    // A request to one of the block's REST datapoints; true when handled.
    [[nodiscard]] virtual bool onRestDp(const std::string& name, RestRequest& request);

protected:
    virtual void processRestPutMeta(RestRequest& request);
    virtual void processRest_MetaFragment(RestRequest& request);

public:
    // ---- life cycle ------------------------------------------------------------------------

    void keysUpdated() override;
    // Creates the datapoints, registers the keys, onCreate, sends the meta (mode 1).
    void afterCreate() override;
    void beforeUpdate() override;
    // Reconciles the datapoints, onUpdate; the meta goes out when asked for or changed.
    void afterUpdate() override;
    void beforeDelete() override;
    // Points the datapoints at the configuration again, without hooks.
    void commit() override;

    // ---- datapoints ------------------------------------------------------------------------

    // A new datapoint under name with a copy of templ (an empty fragment without one), also
    // stored in the configuration; null without device or block id, for an empty or taken
    // name, or when the driver makes no datapoint.
    Dp* addDp(const std::string& name, const schema::fragment::DeviceDp* templ);
    // Removes the datapoint and its fragment; false when there is none.
    bool deleteDp(const std::string& name);
    // Deletes every datapoint whose name is not in names; the fragments stay.
    void cleanupDps(const std::set<std::string>& names);
    // By the URI's datapoint id, or by name; null when there is none.
    Dp* getDp(const base::Uri& uri) const;
    Dp* getDpByName(const std::string& name) const;
    const DpMap& getDps() const { return _dps; }
    // The name under which dp is held; the empty text when it is not one of these datapoints.
    const std::string& getDpId(const Dp& dp) const;
    // dp's fragment in the device's origin copy of this block; null when there is none.
    const schema::fragment::DeviceDp* getDpOrigin(const Dp& dp) const;
    // The value in the named datapoint's value fragment; null when there is none.
    const json::Value* getDpValueObj(const std::string& name) const;
    // Stores value (taken over, may be null) as the named datapoint's value, or at path inside
    // it, and sends it outward; with onlyIfChanged nothing happens for an equal value.
    void setDpValueObj(const std::string& name, json::Value* value, const std::string* path, bool onlyIfChanged);

    // ---- configuration and navigation ------------------------------------------------------

    const schema::fragment::DeviceFb* getCfg() const { return _cfg; }
    // The fragment is not owned: it lives in the device's configuration.
    void setCfg(schema::fragment::DeviceFb* cfg) { _cfg = cfg; }
    // Marks the device's configuration changed first.
    schema::fragment::DeviceFb* getCfgChangeable();
    const schema::fragment::DeviceFb* getCfgOld() const { return _cfgOld.get(); }
    Device* getDevice() const { return _device; }
    // The device's driver and channel; null without device.
    Driver* getDriver() const;
    Channel* getChannel() const;
    // The meta type; the empty text without configuration.
    const std::string& getType() const;
    // Device's readable name, "/", meta label.
    std::string getReadableName() const;
    // The device's URI + "fb" + the block's id; an empty absolute URI without device.
    base::Uri getUri() const;

    // Called by the device's same-named operations with the block's origin fragment.
    void applyDatChangesToOrigin(const Dp& dp, schema::fragment::DeviceFb& origin);
    void applyDpAddressChangesToOrigin(const Dp& dp, schema::fragment::DeviceFb& origin);
    void applyDpChangesToOrigin(const Dp& dp, schema::fragment::DeviceFb& origin);
    void applyDpForwardChangesToOrigin(const Dp& dp, schema::fragment::DeviceFb& origin,
                                       const std::string& forwardKey, const std::string& targetKey);
    // Existing datapoints pass their properties to the template's datapoints of the same key.
    void inheritDpsToTemplate(schema::fragment::DeviceFb& templ) const;

    void afterServiceCommand(Command& command);
    // Takes the command "addObject"; false for any other.
    [[nodiscard]] bool handleAddObjectCommand(Command& command);
    // Interface mode 1: the block's configuration, or its meta, outward.
    void sendAsRestResponse();
    void sendMetaAsRestResponse();

protected:
    friend class Device;

    // Creates the datapoint for cfg (kept by the configuration) through the driver's factory
    // and runs its afterCreate; null when none is made.
    Dp* addNewDp(const std::string& name, schema::fragment::DeviceDp* cfg);
    void deleteDp(DpMap::iterator position);
    void updateDp(bool committing, Dp& dp, schema::fragment::DeviceDp* cfg);
    // Throws "The object has no config" without configuration.
    void updateDps(bool committing);
    bool goOnline();
    bool tryGoOnline();
    void removePendingMessages();
    void populateCfgOld();
    void deleteCfgOld();
    bool getGetRequested() const { return _getRequested; }
    void setGetRequested(bool requested) { _getRequested = requested; }
    // A derived block that keeps the configuration from before an update hands it here.
    void setCfgOld(schema::fragment::DeviceFb* old) { _cfgOld.reset(old); }

private:
    void registerKeys();
    // The object whose key tables hold this block's datapoints of that owner kind; null when none.
    const base::Unique* keyOwner(int kind) const;
    void sendOutward(const base::Uri& uri, json::Value* body);

    schema::fragment::DeviceFb* _cfg = nullptr;
    Device* _device = nullptr;
    DpMap _dps;
    std::unique_ptr<schema::fragment::DeviceFb> _cfgOld;
    bool _getRequested = false;
};

// After a request stored a value of valueType (empty: none named) in dp: raw hex of a
// datapoint of another type is decoded into the configured type through the bus interface
// when formatting is on; otherwise, or when that fails, previous (null: a null value) is
// kept instead. previous is not owned.
void handleDpDatUpdateWithValueType(Dp& dp, const json::Value* previous, const std::string& valueType);

}  // namespace tesk::driver
