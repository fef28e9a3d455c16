#pragma once
#include <memory>
#include <string>
#include <vector>

#include "../device/LonDeviceTest.h"
#include "ZOV_driver/binding/BindingDp.h"
#include "tesk/driver/Dp.h"

namespace tesk::testing {

// A LON datapoint whose binding answers the test sets; updateBinding calls are counted.
class FakeBindingDp : public driver::Dp, public lon_driver::BindingDp {
public:
    int32_t getNvIndex() const override { return nv; }
    int32_t getDirection() const override { return direction; }
    int32_t getSelector() const override { return selector; }
    void setSelector(int32_t value) override { selector = value; }
    bool isFileProperty() const override { return fileProperty; }
    int32_t getAddressIndex() const override { return address; }
    void setAddressIndex(int32_t index) override { address = index; }
    int32_t getServiceType() const override { return service; }
    void setBindingChanged(bool value) override { changed = value; }
    void updateBinding() override { ++updates; }
    void getBindingTargets(std::vector<lon_driver::BindingDp*>& out, int32_t deviceId) const override;
    bool hasTargetWithSameSelector() const override { return sameSelectorTarget; }
    lon_driver::DriverDevice* getBindingDevice() const override;

    int32_t nv = -1;
    int32_t direction = 2;
    int32_t selector = 0;
    bool fileProperty = false;
    int32_t address = -1;
    int32_t service = 0;
    bool changed = false;
    int updates = 0;
    bool sameSelectorTarget = false;
    std::vector<FakeBindingDp*> targets;
};

// The fake LON driver that makes FakeBindingDp datapoints.
class BindingDriver : public FakeLonDriver {
public:
    driver::Dp* createDp(driver::Fb&, const std::string&, const schema::fragment::DeviceDp*) override {
        return new FakeBindingDp();
    }
};

// Devices registered with a standalone, initialised driver, each with one function block.
struct BindingFixture {
    explicit BindingFixture(bool initialised = true);
    ~BindingFixture();
    // A device of the configuration, known to the driver's registry.
    TestDevice& add(const std::string& cfgJson);
    // A new datapoint of device's block with that NV index and direction.
    FakeBindingDp& dp(TestDevice& device, int32_t nv, int32_t direction = 2);

    BindingDriver driver;
    std::vector<std::unique_ptr<TestDevice>> owned;
};

// A device with subnet/node and a label, as JSON.
std::string deviceWithAddress(const std::string& label, int subnet, int node, const std::string& extraMeta = "");

}  // namespace tesk::testing
