#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include "ZOV_driver/LonLowLevelTask.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/Dp.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"

namespace tesk::testing {

json::Value json(const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::Converter().convertToJson(text, v)) << text;
    return v;
}

std::vector<std::unique_ptr<base::StaticMessage>> drain(base::MessageQueue& queue) {
    std::vector<std::unique_ptr<base::StaticMessage>> out;
    while (base::StaticMessage* record = queue.receive(0, base::MessageQueue::low)) out.emplace_back(record);
    return out;
}

CoreFixture::CoreFixture() : driver(new lon_driver::LonDriver()) {
    driver->getLowLevelTask()->stop();
    driver::BusCallbacks::g_driverMessageQueue.store(driver->getMessageQueue());
}

CoreFixture::~CoreFixture() {
    driver::BusCallbacks::g_driverMessageQueue.store(nullptr);
    dps.clear();
    dpCfgs.clear();
    fbs.clear();
}

lon_driver::DriverDevice& CoreFixture::addDevice(const std::string& metaJson) {
    auto* cfg = new schema::Device();
    base::JsonParsingStack stack;
    EXPECT_TRUE(cfg->fromJson(json(R"({"meta":)" + metaJson + "}"), stack)) << stack.getErrorString();
    auto* device = new lon_driver::DriverDevice();
    device->setCfg(cfg, true);
    device->setDriver(driver.get());
    const std::string id = driver->addDevice(device);
    EXPECT_FALSE(id.empty());
    device->loadFromCfg();
    return *device;
}

lon_driver::DriverDp& CoreFixture::addDp(lon_driver::DriverDevice& device, int32_t handle, bool cp,
                                         const std::string& address) {
    fbs.emplace_back(new driver::Fb());
    fbs.back()->setDevice(&device);
    auto* cfg = new schema::fragment::DeviceDp(cp);
    cfg->getCfg().setHandle(handle);
    cfg->getCfg().setValueType(driver::Dp::typeRawHex);
    if (!address.empty()) cfg->getCfg().getAddress() = json(address);
    dps.emplace_back(new lon_driver::DriverDp());
    dps.back()->setFb(fbs.back().get());
    dps.back()->setCfg(cfg);
    dpCfgs.emplace_back(cfg);
    return *dps.back();
}

}  // namespace tesk::testing
