#pragma once
#include <cstdint>
#include <vector>

namespace tesk::lon_driver {

class DriverDevice;

// What the binding tables of a device need of a LON datapoint. The LON datapoint class
// implements it beside tesk::driver::Dp; datapoints that do not are left out of the tables.
// Driver thread only.
class BindingDp {
public:
    virtual ~BindingDp();

    // The network-variable index; -1 when none.
    [[nodiscard]] virtual int32_t getNvIndex() const = 0;
    // 1 in, 2 out, 3 in and out.
    [[nodiscard]] virtual int32_t getDirection() const = 0;
    [[nodiscard]] virtual int32_t getSelector() const = 0;
    // Also marks the device's bindings changed.
    virtual void setSelector(int32_t selector) = 0;
    // A configuration property held in a configuration-property file.
    [[nodiscard]] virtual bool isFileProperty() const = 0;
    // Index into the device's address table; -1 when none.
    [[nodiscard]] virtual int32_t getAddressIndex() const = 0;
    virtual void setAddressIndex(int32_t index) = 0;
    // 0 acknowledged, 1 unacknowledged repeated, 2 unacknowledged.
    [[nodiscard]] virtual int32_t getServiceType() const = 0;
    virtual void setBindingChanged(bool changed) = 0;
    // Recomputes the datapoint's address entries, aliases and selector from its targets.
    virtual void updateBinding() = 0;
    // Appends the target datapoints its forward entries reach, only those of the device with
    // that id (-1: all devices). The targets stay owned by their blocks.
    virtual void getBindingTargets(std::vector<BindingDp*>& out, int32_t deviceId) const = 0;
    // An output whose targets include one with its own selector.
    [[nodiscard]] virtual bool hasTargetWithSameSelector() const = 0;
    // The device the datapoint belongs to; null when none.
    [[nodiscard]] virtual DriverDevice* getBindingDevice() const = 0;

    // Input datapoints have direction 1; every other direction sends.
    [[nodiscard]] bool isBindingOutput() const { return getDirection() != 1; }
};

}  // namespace tesk::lon_driver
