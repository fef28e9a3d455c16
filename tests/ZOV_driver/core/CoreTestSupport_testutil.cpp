#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include "ZOV_driver/core/DriverBusInterface.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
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
    (void)drain(*driver->getLowLevelTask()->getMessageQueue());  // the stop's wake-up record
    driver->setBusInterface(new lon_driver::DriverBusInterface());
    driver::BusCallbacks::g_driverMessageQueue.store(driver->getMessageQueue());
}

CoreFixture::~CoreFixture() { driver::BusCallbacks::g_driverMessageQueue.store(nullptr); }

lon_driver::DriverDevice& CoreFixture::addDevice(const std::string& metaJson, const std::vector<int>& nvIndexes) {
    auto* cfg = new schema::Device();
    base::JsonParsingStack stack;
    EXPECT_TRUE(cfg->fromJson(json(R"({"meta":)" + metaJson + "}"), stack)) << stack.getErrorString();
    auto* device = dynamic_cast<lon_driver::DriverDevice*>(driver->createDevice(cfg));
    device->setCfg(cfg, true);
    device->setDriver(driver.get());
    const std::string id = driver->addDevice(device);
    EXPECT_FALSE(id.empty());
    device->loadFromCfg();
    driver::Fb* fb = device->addFb("blk", nullptr);
    EXPECT_NE(fb, nullptr);
    for (int i : nvIndexes) {
        schema::fragment::DeviceDp templ(false);
        templ.getCfg().setHandle(i);
        templ.getCfg().setValueType(driver::Dp::typeRawHex);
        EXPECT_NE(fb->addDp("nv" + std::to_string(i), &templ), nullptr);
    }
    return *device;
}

lon_driver::DriverDp* CoreFixture::dpOf(lon_driver::DriverDevice& device, int32_t nvIndex) {
    std::string key;
    return dynamic_cast<lon_driver::DriverDp*>(device.getDpByNvIndex(nvIndex, key));
}

}  // namespace tesk::testing
