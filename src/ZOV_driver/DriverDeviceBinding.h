#pragma once
#include <cstdint>

namespace tesk::lon_driver {

class DriverDevice;

// The binding tables of a LON device (address table, NV configuration and alias tables).
// Only the entry points the device's life cycle calls live here so far; each is the hook the
// binding-table code fills and does nothing until then. Driver thread only; the device owns
// this part.
class DriverDeviceBinding {
public:
    explicit DriverDeviceBinding(DriverDevice* owner) : _bindingOwner(owner) {}
    DriverDeviceBinding(const DriverDeviceBinding&) = delete;
    DriverDeviceBinding& operator=(const DriverDeviceBinding&) = delete;
    ~DriverDeviceBinding() = default;

    // Table sizes from the device's interface file.
    void loadTableSizes() {}
    void reloadTableSizes() {}
    // Restores the binding state after creation.
    void restoreBindingState() {}
    // Re-binds the bindings that point to this device after its address changed.
    void RebindDestination() {}
    // Moves the bindings that addressed (subnet, node) to the device's new address.
    void changeBindingDestinations(int32_t /*oldSubnet*/, int32_t /*oldNode*/) {}
    // Drops the bindings of other devices that address this device.
    void resetBindingForDestinations() {}

protected:
    DriverDevice* getBindingOwner() const { return _bindingOwner; }

private:
    DriverDevice* _bindingOwner;
};

}  // namespace tesk::lon_driver
