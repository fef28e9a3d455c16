// The LON driver's documents in the process's key database, found by their handles.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CoreTestSupport.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/KeyDB.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/fragment/DeviceDp.h"

namespace tesk::lon_driver {
namespace {

using testing::CoreFixture;

// Builds an object of the given schema with nothing but meta.handle set, as in
// {"meta":{"handle":3}}. The tests use it as the sample to search for, and once as a network's
// configuration. A parse error fails the test but still returns the object.
template <class S>
std::unique_ptr<S> cfgWithHandle(int handle) {
    auto cfg = std::make_unique<S>();
    base::JsonParsingStack stack;
    EXPECT_TRUE(cfg->fromJson(testing::json(R"({"meta":{"handle":)" + std::to_string(handle) + "}}"), stack))
        << stack.getErrorString();
    return cfg;
}

TEST(LonKeys, NetworksChannelsDevicesAndDatapointsAreFoundByHandle) {
    CoreFixture f;
    driver::AbstractKeyDB* db = f.driver->getKeyDB();
    ASSERT_NE(dynamic_cast<driver::KeyDB*>(db), nullptr);

    auto* network = new DriverNetwork();
    // release() gives up the pointer, so the unique_ptr no longer deletes the configuration that
    // the network now holds.
    network->setCfg(cfgWithHandle<schema::Network>(3).release(), true);
    ASSERT_FALSE(f.driver->addNetwork(network).empty());
    std::string id;
    auto* channel = f.driver->getChannel(f.driver->createDriverChannel(id, "FT-10", 4, "", "", ""));
    DriverDevice& device = f.addDevice(R"({"type":"/~/type/dev/LON"})", {3, 9});
    ASSERT_GT(device.getHandle(), 0) << "the driver gave it a handle";

    // find takes the owner and a sample with the wanted handle, and must return the registered
    // object itself. Networks, channels and devices are looked up under the driver.
    EXPECT_EQ(db->find(*f.driver, 0, *cfgWithHandle<schema::Network>(3)), network);
    EXPECT_EQ(db->find(*f.driver, 0, *cfgWithHandle<schema::Channel>(4)), channel);
    EXPECT_EQ(db->find(*f.driver, 0, *cfgWithHandle<schema::Device>(device.getHandle())), &device);
    // A datapoint is looked up under its device, and its handle is in cfg and not in meta, so
    // cfgWithHandle does not fit here.
    schema::fragment::DeviceDp nine(false);
    nine.getCfg().setHandle(9);
    EXPECT_EQ(db->find(device, 0, nine), f.dpOf(device, 9));
}

TEST(LonKeys, ADeviceCreatedWithATakenHandleTakesANewOneAndLeavesTheHolderItsOwn) {
    CoreFixture f;
    driver::AbstractKeyDB* db = f.driver->getKeyDB();
    DriverDevice& holder = f.addDevice(R"({"type":"/~/type/dev/LON","handle":5})");
    DriverDevice& newcomer = f.addDevice(R"({"type":"/~/type/dev/LON","handle":5})");
    EXPECT_EQ(holder.getHandle(), 5) << "the holder's handle (its stack index) stays";
    EXPECT_NE(newcomer.getHandle(), 5);
    EXPECT_GT(newcomer.getHandle(), 0);
    // Both handles are looked up, since a wrong entry could leave the newcomer under 5 although
    // its own handle has changed.
    EXPECT_EQ(db->find(*f.driver, 0, *cfgWithHandle<schema::Device>(5)), &holder);
    EXPECT_EQ(db->find(*f.driver, 0, *cfgWithHandle<schema::Device>(newcomer.getHandle())), &newcomer);
}

TEST(LonKeys, TwoDriversInOneProcessShareTheDatabaseButNotTheirTables) {
    // Held by pointer so that it can be destroyed while the second driver is still in use.
    auto first = std::make_unique<CoreFixture>();
    CoreFixture second;
    ASSERT_EQ(first->driver->getKeyDB(), second.driver->getKeyDB());
    std::string id;
    auto* a = first->driver->getChannel(first->driver->createDriverChannel(id, "FT-10", 4, "", "", ""));
    auto* b = second.driver->getChannel(second.driver->createDriverChannel(id, "FT-10", 4, "", "", ""));
    // One sample serves both drivers: handle 4 exists in each, so only the owner passed to find
    // decides whether a or b comes back.
    const auto four = cfgWithHandle<schema::Channel>(4);
    driver::AbstractKeyDB* db = second.driver->getKeyDB();
    EXPECT_EQ(db->find(*first->driver, 0, *four), a);
    EXPECT_EQ(db->find(*second.driver, 0, *four), b);
    first.reset();
    EXPECT_EQ(db->find(*second.driver, 0, *four), b) << "a driver that goes takes only its own tables";
}

}  // namespace
}  // namespace tesk::lon_driver
