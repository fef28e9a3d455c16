// The LON device's test support is shared: its fakes are built into this program too.
#include "../device/LonDeviceTest_testutil.cpp"

#include "BindingTest.h"
#include "tesk/driver/Fb.h"

namespace tesk::driver {

// Registers devices in the driver's map without the registry's creation steps.
class RegistryTestAccess {
public:
    static void put(Driver& driver, const std::string& id, Device* device) { driver._devices[id] = device; }
    static void clear(Driver& driver) { driver._devices.clear(); }
};

}  // namespace tesk::driver

namespace tesk::testing {

// A deviceId of -1 takes every target. With another id, a target whose device is null or not a
// DriverDevice is skipped. Matches are appended, so what out already holds stays.
void FakeBindingDp::getBindingTargets(std::vector<lon_driver::BindingDp*>& out, int32_t deviceId) const {
    for (FakeBindingDp* target : targets) {
        lon_driver::DriverDevice* device = target->getBindingDevice();
        if (deviceId == -1 || (device != nullptr && device->getId() == deviceId)) out.push_back(target);
    }
}

lon_driver::DriverDevice* FakeBindingDp::getBindingDevice() const {
    return dynamic_cast<lon_driver::DriverDevice*>(getDevice());
}

BindingFixture::BindingFixture(bool initialised) {
    if (initialised) markInitialized(driver);
}

// The registry is emptied first because its raw pointers refer to devices that owned frees. As
// owned is declared after driver, the devices are destroyed before the driver. The timer is
// stopped and the blocks are deleted while each device still exists.
BindingFixture::~BindingFixture() {
    driver::RegistryTestAccess::clear(driver);
    for (auto& device : owned) {
        device->getBindingMsgTimer().stop();
        device->deleteFbs();
    }
}

TestDevice& BindingFixture::add(const std::string& cfgJson) {
    owned.emplace_back(new TestDevice());
    TestDevice& device = *owned.back();
    device.setDriver(&driver);
    // The new device is already in owned, so ids start at 101.
    const std::string id = std::to_string(100 + owned.size());
    device.setUri(base::Uri("/~/" + id));
    std::string json = cfgJson;
    const std::string head = R"({"meta":{)";
    // The id goes in right behind the opening text with a trailing comma, so meta must have at
    // least one more member. JSON that starts differently gets no id.
    if (json.compare(0, head.size(), head) == 0) json.insert(head.size(), R"("id":)" + id + ",");
    device.setCfg(deviceCfg(json), true);
    device.loadFromCfg();
    device.checkProgIdFromCfg();
    driver.devices.push_back(&device);
    driver::RegistryTestAccess::put(driver, id, &device);
    EXPECT_NE(nullptr, device.addFb("0", nullptr));
    return device;
}

FakeBindingDp& BindingFixture::dp(TestDevice& device, int32_t nv, int32_t direction) {
    driver::Fb* fb = device.getFbs().begin()->second;
    auto* dp = dynamic_cast<FakeBindingDp*>(fb->addDp("nv" + std::to_string(fb->getDps().size()), nullptr));
    EXPECT_NE(nullptr, dp);
    dp->nv = nv;
    dp->direction = direction;
    // NV 0 gets selector 16383 and NV 1 gets 16382, so datapoints with different indexes start
    // with different selectors.
    dp->selector = 16383 - nv;
    return *dp;
}

std::string deviceWithAddress(const std::string& label, int subnet, int node, const std::string& extraMeta) {
    // A non-empty extraMeta must end with its own comma, because the address member follows
    // directly.
    return R"({"meta":{"label":")" + label + R"(",)" + extraMeta + R"("address":{"domain":{"0":{"subnet":)" +
           std::to_string(subnet) + R"(,"nodeId":)" + std::to_string(node) + "}}}}}";
}

}  // namespace tesk::testing
