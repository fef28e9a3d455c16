// Dynamic datapoints of a device the driver runs on its own host node become NVs of that node.
#include <gtest/gtest.h>

#include <string>

#include "StackFixture.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "platform/LonStack/LtNetworkVariable.h"
#include "platform/LonStack/LtSimNetwork.h"

namespace tesk::lon_driver {
namespace {

using testing::StackFixture;
using testing::channelLink;
using testing::domainAddress;

TEST(DriverDpHostNv, DynamicDatapointsBecomeNvsOfTheHostNode) {
    StackFixture s;
    driver::Driver::DriverConfig config;
    config.resDir = std::string(TESK_TEST_DIR) + "/res/";
    s.f.driver->setDriverConfig(config);
    // The interface is cached under /~/40 before the channel is added, because the channel's link
    // refers to it by that URL.
    s.cacheIface(40, LtSimNetwork::DEFAULT_INTERFACE);
    DriverChannel& channel = s.addChannel("FT-10", R"("link":{"iface":"/~/40"})");
    DriverDevice& device = s.addDevice(R"({"type":"/~/type/dev/LON/Maker/dynamic.xif","label":"Pump","interface":"LON1",)"
                                       R"("link":{)" + channelLink(channel) + "}," + domainAddress(3, 4) + "}");
    device.start();
    // The node is fetched after start(), and the cast gives null if the device does not run as a
    // HostDevice, which ends the test before the node is used.
    auto* node = dynamic_cast<HostDevice*>(device.getInternalApp());
    ASSERT_NE(node, nullptr);
    const struct {
        const char* name;
        const char* dp;
        int handle;
        const char* dynamicType;
        const char* nvName;  // null: no NV made
    } cases[] = {
        {"a dynamic datapoint: its name", "nvoDyn", 7, "dynamic", "nvoDyn"},
        {"a long name is cut to 29 characters", "nvoAVeryLongNameOfThirtyFiveChars", 8, "dynamic",
         "nvoAVeryLongNameOfThirtyFiveC"},
        {"a static datapoint makes none", "nvoStatic", 9, "static", nullptr},
    };
    // All rows share one device and node, so each needs a handle of its own (7, 8, 9); getNv()
    // finds the variable by that handle.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverDp* dp = s.f.addDp(device, c.dp,
                                 std::string(R"({"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/rawHex",)"
                                             R"("length":2,"direction":"out","dynamicType":")") +
                                     c.dynamicType + R"(","handle":)" + std::to_string(c.handle) + "}}");
        ASSERT_NE(dp, nullptr);
        LtNetworkVariable* nv = node->getNv(c.handle);
        if (c.nvName == nullptr) {
            EXPECT_EQ(nullptr, nv);
            // A static datapoint has no variable, so the checks below would dereference null.
            continue;
        }
        ASSERT_NE(nullptr, nv);
        // The long name has 33 characters and loses its last four, ending in FiveC; the short one
        // stays whole.
        EXPECT_EQ(c.nvName, nv->getSd()) << "the host node keeps the name as the NV's text";
        EXPECT_TRUE(nv->isOutput());
        // Direction and length come from the datapoint's configuration, "out" and 2.
        EXPECT_EQ(2, nv->getLength());
    }
    EXPECT_TRUE(device.stop());
}

}  // namespace
}  // namespace tesk::lon_driver
