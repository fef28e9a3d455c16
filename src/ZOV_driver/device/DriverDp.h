#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZOV_driver/binding/BindingDp.h"
#include "ZOV_driver/binding/BindingInfo.h"
#include "tesk/driver/Dp.h"
#include "tesk/schema/fragment/dp/Cfg.h"
#include "varkind/TypeId.h"

namespace tesk::base {
class Buffer;
}
namespace tesk::json {
class Value;
}
namespace tesk::schema::fragment {
class Forward;
}
namespace tesk::schema::fragment::forward {
class Target;
}

namespace tesk::lon_driver {

class DriverDevice;
class LonDriverServices;

// The LON driver's datapoint: a framework datapoint behind a network variable (or a
// configuration property) of a LON device. It converts its value between JSON and the NV's raw
// bytes, keeps the NV index (the configuration's handle) and the NV selector (the configuration's
// integer address), makes host NVs for dynamic datapoints of the driver's own node, reads and
// writes CPs held in a CP file, follows the type an SCPTnvType property names, and realises
// the forwards of an output as LON bindings (selectors, address and alias entries) while the
// driver manages the network standalone. Driver thread only.
class DriverDp : public driver::Dp, public BindingDp {
public:
    // Bound selectors are 0..maxBoundSelector; an unbound NV of index i has 16383 - i.
    static constexpr int32_t unboundSelectorBase = 16383;
    static constexpr int32_t maxBoundSelector = 12287;
    // What getTargetSelector answers when no target has a bound selector.
    static constexpr int32_t noTargetSelector = 16384;
    static const std::string type_routerTableConfig;  // "/~/type/fb/LON/routerTableConfig"
    static const std::string valueTypeLon;            // "/~/type/value/LON/"
    static const std::string valueType_SCPTnvType;    // "/~/type/value/LON/0000000000000000-0/SCPTnvType"
    static const std::string forwardKey;              // "/dat/value"
    using ForwardMap = schema::fragment::dp::Cfg::ForwardMap;

    DriverDp() = default;
    ~DriverDp() override;

    // The selector has not been confirmed by the host stack: a write of an unmanaged driver asks
    // the device for it first. Cleared by the driver when a selector-changed message arrives.
    bool selectorUnknown = true;

    // ---- framework slots -------------------------------------------------------------------
    void afterUpdateDat(bool writeToBus) override;
    [[nodiscard]] bool isOffnet() const override;
    [[nodiscard]] bool isMaintenance() const override;
    void inheritProperties(const schema::fragment::DeviceDp& previous) override;
    [[nodiscard]] bool isBusDp() const override;
    void onCreate() override;
    void onUpdate() override;
    void onDelete() override;

    // ---- navigation ----------------------------------------------------------------------
    // The owning device when it is a LON device; null otherwise.
    [[nodiscard]] DriverDevice* getDriverDevice() const;
    // The LON side of the datapoint's driver; null when it is not the LON driver.
    [[nodiscard]] LonDriverServices* getLonDriver() const;
    // The datapoint's name in its block; empty without block.
    [[nodiscard]] const std::string& getDpId() const;

    // ---- value conversion ----------------------------------------------------------------
    // Raw bytes as a new JSON value (the caller owns it): the set bits of a router table, else a
    // JSON buffer that the framework converts by the datapoint's type. Never null.
    [[nodiscard]] json::Value* convertFromRaw(const base::Buffer& raw) const;
    // The value as the NV's raw bytes. False, with the buffer empty, when the value does not
    // convert: a refused value is never sent in part.
    [[nodiscard]] bool convertToRaw(const json::Value& value, base::Buffer& raw) const;
    // Converts value in place from one value type to the other through the bus interface.
    [[nodiscard]] bool convertValue(json::Value& value, const std::string& fromType, const std::string& toType);

    // ---- type handling -------------------------------------------------------------------
    // Follows the type an SCPTnvType property names on its related datapoint; true when a type
    // was found and applied.
    virtual bool changeTypeFromNvTypeCp(bool force);
    // The related datapoint of an SCPTnvType property with an object value; null otherwise.
    [[nodiscard]] driver::Dp* getRelatedDp() const;
    void setNewType(const varkind::TypeId& typeId, bool force);
    // Name, length and standard type index of a host NV as the host node reports them.
    virtual void updateFromHostNv(const std::string& nvName, int32_t nvLength, int32_t standardTypeIndex);
    // Dynamic type 1 when isStatic, else 2.
    void setDynamicType(bool isStatic);

    // ---- host NVs (the device's internal application, when it is the driver's host node) ----
    void createDynamicNv();
    void removeDynamicNv(int32_t nvIndex);
    void deleteDynamicNv();
    void setNvLength();

    // ---- NV index and selector -----------------------------------------------------------
    void assignNvIndex();
    void assignDefaultSelector();
    // The integer address; -1 when the address is not an integer.
    [[nodiscard]] int32_t getSelector() const override;
    [[nodiscard]] bool hasBoundSelector() const;
    // Stores the selector as the address (never over a CP file's object address) and marks
    // the device's bindings changed.
    void setSelector(int32_t selector) override;
    void updateSelector(int32_t selector);
    // Back to the unbound selector; the own address entry goes unless still used.
    void resetSelector();

    // ---- configuration-property files ----------------------------------------------------
    [[nodiscard]] int32_t getFileIndex() const;
    [[nodiscard]] int32_t getFileOffset() const;
    virtual bool readCpFile();
    virtual bool writeCpFile();
    [[nodiscard]] bool isConstant() const;
    [[nodiscard]] bool isDisableFb() const;
    [[nodiscard]] bool isOfflineDevice() const;
    [[nodiscard]] bool isRequireReset() const;
    [[nodiscard]] std::string getRelatesTo() const;

    // ---- predicates ----------------------------------------------------------------------
    [[nodiscard]] bool isPolled() const;
    [[nodiscard]] bool isStatic() const;
    [[nodiscard]] bool isDynamic() const;
    // Whether other may be bound as a target of this datapoint.
    [[nodiscard]] bool isBindingAllowed(const DriverDp* other) const;
    // 1 in, 2 out, 3 in and out; 3 without configuration.
    [[nodiscard]] int32_t getDirection() const override;
    // A configuration property whose address is an object (a region of a CP file).
    [[nodiscard]] bool isFileProperty() const override;

    // ---- bindings ------------------------------------------------------------------------
    void updateBinding() override;
    // Its forwards hold an entry for the value. Only such a datapoint has binding targets, and
    // updateBinding leaves every other one as it is: both must change together.
    [[nodiscard]] bool forwardsValue() const;
    // Removes the tables built from that forward map (null: the selector only).
    void resetBinding(const ForwardMap* forwards);
    void resetOldBindings(const ForwardMap* previous,
                          const ForwardMap* current);
    // Removes this datapoint from every source bound to it.
    void deleteBindingForDestination();
    int32_t addAddressEntry(bool& group, bool& broadcast, int32_t& subnet, int32_t& groupId);
    int32_t addPollingAddressEntry(DriverDp& polledTarget);
    int32_t setBroadcastAddressEntry(int32_t& subnet);
    int32_t setGroupAddressEntries(int32_t groupId);
    bool findGroupForward(const ForwardMap* forwards, int32_t& groupId) const;
    // The member key of the connection of target's forward target; null when absent.
    [[nodiscard]] const json::Value* getConnectionProperty(const DriverDp& target, const std::string& key) const;
    // Bindable targets per device, in the order the targets name them.
    [[nodiscard]] std::vector<std::pair<DriverDevice*, int32_t>> getTargetsPerDevice() const;
    [[nodiscard]] static int32_t countTargets(const std::vector<std::pair<DriverDevice*, int32_t>>& perDevice);
    // Bindable targets, only those of the device with that document id (-1: all).
    [[nodiscard]] std::vector<DriverDp*> getBindingTargets(int32_t deviceId) const;
    void getBindingTargets(std::vector<BindingDp*>& out, int32_t deviceId) const override;
    // Targets whose forward target is a complex one that the driver realises.
    [[nodiscard]] std::set<DriverDp*> getDriverBindingTargets() const;
    [[nodiscard]] int32_t getTargetSelector() const;
    [[nodiscard]] bool hasPolledInputTarget() const;
    [[nodiscard]] bool hasTurnaroundTargetWithSelector(int32_t selector) const;
    [[nodiscard]] bool hasTargetWithSameSelector() const override;
    // The forward target of target becomes a complex one carrying the binding's data.
    void setForward(const DriverDp& target, const BindingInfo& record, bool discovered);
    // The forward target of target becomes a simple one: the platform forwards itself.
    void resetForward(const DriverDp& target);

    // ---- binding state -------------------------------------------------------------------
    [[nodiscard]] int32_t getNvIndex() const override { return getHandle(); }
    [[nodiscard]] int32_t getAddressIndex() const override { return _addressIndex; }
    void setAddressIndex(int32_t index) override { _addressIndex = index; }
    [[nodiscard]] int32_t getServiceType() const override { return _serviceType; }
    void setServiceType(int32_t type) { _serviceType = type; }
    [[nodiscard]] bool isBindingChanged() const { return _bindingChanged; }
    void setBindingChanged(bool changed) override { _bindingChanged = changed; }
    [[nodiscard]] DriverDevice* getBindingDevice() const override { return getDriverDevice(); }

private:
    // The datapoint may change what its device's bindings depend on: the driver reads it again.
    void noteDeviceChanging() const;
    // One target of the "/dat/value" forward: its URI text, device and datapoint (null where
    // they are not LON ones) and its forward target.
    struct TargetRef {
        std::string uri;
        DriverDevice* device = nullptr;
        DriverDp* dp = nullptr;
        const schema::fragment::forward::Target* target = nullptr;
    };
    [[nodiscard]] std::vector<TargetRef> targetsOf(const ForwardMap* forwards) const;
    [[nodiscard]] const ForwardMap* ownForwards() const;
    // A target that may be bound: a LON datapoint allowed by isBindingAllowed on a device with
    // subnet and node.
    [[nodiscard]] bool isBindable(const TargetRef& target) const;
    [[nodiscard]] const json::Value* connectionMember(const TargetRef& target, const char* key) const;
    // The selectors and group ids the stored configuration holds are taken in the pools.
    void markStoredIds();
    // After a group's entries went: the id goes back when no device holds one any more.
    void releaseGroupIdIfUnused(int32_t groupId) const;
    [[nodiscard]] bool isManagementStandalone() const;

    int32_t _addressIndex = -1;
    int32_t _serviceType = -1;
    bool _bindingChanged = false;
};

}  // namespace tesk::lon_driver
