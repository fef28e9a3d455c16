// The channel of a subnet: the subnet of a channel's first local NI or router far half, kept
// in step as devices come, change and go.
#include <gtest/gtest.h>

#include <string>

#include "StackFixture.h"
#include "tesk/schema/Device.h"

namespace tesk::lon_driver {
namespace {

using testing::channelLink;
using testing::domainAddress;
using testing::StackFixture;

std::string farHalf(const DriverChannel& channel, int subnet, const std::string& side = "Far") {
    return R"({"type":"/~/type/dev/LON","label":"R","programId":"80:00:01:01:01:00:04:01","link":{)" +
           channelLink(channel) + "}," + domainAddress(subnet, 1, R"("routerSide":")" + side + "\"") + "}";
}

TEST(RouterSubnet, TheFirstFarHalfOfAChannelGivesItsSubnetAndChangesAreFollowed) {
    StackFixture s;
    DriverChannel& a = s.addChannel("FT-10", R"("handle":1)");
    DriverChannel& b = s.addChannel("FT-10", R"("handle":2)");
    EXPECT_EQ(nullptr, s.f.driver->findChannelFromRouterSubnet(0)) << "no subnet 0";
    DriverDevice& first = s.addDevice(farHalf(a, 20));
    DriverDevice& second = s.addDevice(farHalf(a, 21));
    DriverDevice& near = s.addDevice(farHalf(b, 30, "Near"));
    EXPECT_EQ(&a, s.f.driver->findChannelFromRouterSubnet(20));
    EXPECT_EQ(nullptr, s.f.driver->findChannelFromRouterSubnet(21)) << "the channel's first far half decides";
    EXPECT_EQ(nullptr, s.f.driver->findChannelFromRouterSubnet(30)) << "a near half gives no subnet";

    near.setRouterSide(DriverDeviceProperties::RS_Far);
    EXPECT_EQ(&b, s.f.driver->findChannelFromRouterSubnet(30)) << "a half that turned far counts at once";
    first.setSubnet(22);
    EXPECT_EQ(&a, s.f.driver->findChannelFromRouterSubnet(22)) << "a new subnet counts at once";
    first.setRouterSide(DriverDeviceProperties::RS_Near);
    EXPECT_EQ(&a, s.f.driver->findChannelFromRouterSubnet(21)) << "the next far half takes over";

    // Gone and replaced before the next search: the count of devices is what it was, and
    // nothing points at the device that went.
    s.f.driver->deleteDevice(&second);
    DriverDevice& third = s.addDevice(farHalf(b, 31));
    EXPECT_EQ(nullptr, s.f.driver->findChannelFromRouterSubnet(21));
    EXPECT_EQ(&b, s.f.driver->findChannelFromRouterSubnet(30)) << "b's first far half is still the earlier one";
    (void)third;
}

}  // namespace
}  // namespace tesk::lon_driver
