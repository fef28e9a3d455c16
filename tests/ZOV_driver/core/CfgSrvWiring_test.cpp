/*
 * Passes one rename message through the driver's message processing and reads the new label back
 * from the device, which shows that the driver, its configuration-server driver and the device's
 * document are connected.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CoreTestSupport.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"

namespace tesk::lon_driver {
namespace {

using lon_ltip_config_server::CfgSrvDriverDevice;
using lon_ltip_config_server::UpdateMsg;

// The driver hands the engine's messages to its configuration-server driver, which reaches
// the device through its companion.
TEST(CfgSrvWiring, UpdateMessagesOnTheDriverQueueReachTheRoutersDocument) {
    testing::CoreFixture f;
    ASSERT_NE(f.driver->getCfgSrvDriver(), nullptr);
    DriverDevice& device = f.addDevice(R"({"type":"/~/type/dev/LON/x","uniqueId":"010203040506","label":"old"})");
    device.setConfigServerObject(std::make_shared<CfgSrvDriverDevice>(&device));

    UpdateMsg message;
    message.kind = UpdateMsg::eUpdateRouterName;
    // The id is the message's sole reference to the device, so it is read after the device was
    // added.
    message.deviceId = device.getId();
    message.name = "renamed";
    LonDriverTestAccess::process(*f.driver, message);
    EXPECT_EQ(device.getLabel(), "renamed");
}

}  // namespace
}  // namespace tesk::lon_driver
