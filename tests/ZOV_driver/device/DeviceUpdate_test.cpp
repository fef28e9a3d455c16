/*
 * Replaces a device's configuration the way a committed update does and checks which changes
 * restart it, reactivate it or request commands. The update helper runs beforeUpdate, setCfg and
 * afterUpdate in that order, and the effects are counted in the calls list, the command table and
 * the fake driver. Further tests call single validation and lookup steps directly: dropping a
 * foreign subnet, finding the function block for a datapoint name and deriving the type path from
 * a program id.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "LonDeviceTest.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Fb.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace {

using tesk::testing::DeviceFixture;
using tesk::testing::FakeLonChannel;
using tesk::testing::TestDevice;

int stateOf(TestDevice& d, const std::string& name) {
    const tesk::driver::Command* command = d.getCommandTable().getCommand(name);
    return command != nullptr && command->getCmd() != nullptr ? command->getCmd()->getProcessingState() : -1;
}

// Counts instead of merely finding a call, so that a restart or activation done twice fails the
// test.
int countOf(const TestDevice& d, const std::string& call) {
    return static_cast<int>(std::count(d.calls.begin(), d.calls.end(), call));
}

// Runs one committed update of the device to the configuration in json, as the driver does.
void update(TestDevice& d, const std::string& json) {
    // This has to run while the old configuration is still in place, because afterUpdate can only
    // react to a difference from what was there before.
    d.beforeUpdate();
    d.setCfg(tesk::testing::deviceCfg(json), false);
    d.afterUpdate();
}

TEST(DeviceUpdateTest, OnlyChangesThatCountRestartTheDevice) {
    DeviceFixture f;
    f.driver.standalone = false;
    const char* base = R"({"meta":{"label":"A","programId":"80:00:00:00:00:00:00:01","uniqueId":"00D071FF0001"}})";
    TestDevice& d = f.add(base);
    d.onCreate();
    // Creation records a delayed start of its own, which would otherwise be counted as a restart
    // caused by the first update.
    d.calls.clear();
    update(d, R"({"meta":{"label":"B","programId":"80:00:00:00:00:00:00:01","uniqueId":"00D071FF0001"}})");
    EXPECT_EQ(0, countOf(d, "startDelayed 1000"));  // a label is the platform's business
    EXPECT_TRUE(d.getIfCompleteTimer().getRunning());
    // Only the enabled flag changes, and that restarts the device once. Its program id is still
    // valid, so none is fetched.
    update(d, R"({"meta":{"label":"B","programId":"80:00:00:00:00:00:00:01","uniqueId":"00D071FF0001","enabled":false}})");
    EXPECT_EQ(1, countOf(d, "startDelayed 1000"));
    EXPECT_EQ(-1, stateOf(d, "fetchProgramId"));
    update(d, R"({"meta":{"label":"B","uniqueId":"00D071FF0001"}})");
    EXPECT_EQ(0, stateOf(d, "fetchProgramId"));  // no valid program id any more
    // One check for onCreate plus one for each of the three updates makes 4.
    EXPECT_EQ(4, f.driver.fetchChecks);  // creation and each update
    d.getIfCompleteTimer().stop();
    d.getStartDelayTimer().stop();
}

TEST(DeviceUpdateTest, ReEnablingARouterAfterInitialisationReactivatesIt) {
    DeviceFixture f;
    const char* off = R"({"meta":{"programId":"80:00:01:01:01:00:04:01","enabled":false}})";
    TestDevice& router = f.add(off);
    TestDevice& far = f.add(off);
    router.far = &far;
    // Both halves are created before the driver counts as initialised. Creation after that point
    // would enable them at once, and the update below would no longer be a re-enabling.
    router.onCreate();
    far.onCreate();
    tesk::testing::markInitialized(f.driver);
    router.calls.clear();
    far.calls.clear();
    update(router, R"({"meta":{"programId":"80:00:01:01:01:00:04:01","enabled":true}})");
    EXPECT_EQ(1, countOf(router, "activate"));
    // Only the near half was updated; the far half is reached through the link set above.
    EXPECT_EQ(1, countOf(far, "activate"));
    EXPECT_EQ(1, countOf(router, "startDelayed 1000"));  // only an IP-852 router starts its far half
    EXPECT_EQ(0, countOf(far, "startDelayed 1000"));
    EXPECT_EQ(5, far.getRouterMode());
    router.getIfCompleteTimer().stop();
    router.getStartDelayTimer().stop();
}

TEST(DeviceUpdateTest, ASubnetOfAnotherChannelIsDropped) {
    const struct {
        const char* name;
        bool sameChannel;
        bool initialized;
        int32_t subnet;
        bool reRequested;
    } cases[] = {
        {"ownChannel", true, true, 5, false},
        {"otherOrNoChannel", false, true, 0, true},
        {"beforeInitialisation", false, false, 5, false},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        FakeLonChannel own;
        FakeLonChannel other;
        // This is the channel the driver names as owner of the subnet. With nullptr the device's
        // own channel is not the owner, so subnet 5 becomes 0 and commands are requested again,
        // but only once the driver is initialised.
        f.driver.subnetChannel = c.sameChannel ? static_cast<tesk::driver::Channel*>(&own) : nullptr;
        if (c.initialized) tesk::testing::markInitialized(f.driver);
        TestDevice& d = f.add(R"({"meta":{"address":{"domain":{"0":{"subnet":5,"nodeId":3}}}}})");
        d.setChannel(&own);
        d.validateSubnet();
        EXPECT_EQ(c.subnet, d.getSubnet()) << c.name;
        EXPECT_EQ(c.reRequested ? 1 : 0, countOf(d, "reRequestCommands")) << c.name;
        d.setChannel(nullptr);
    }
}

TEST(DeviceUpdateTest, DatapointNamesFindTheirFunctionBlockByTheIndexAfterTheLastUnderscore) {
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{}})");
    tesk::schema::fragment::DeviceFb virtualFb;
    // The block with handle -2 catches the names that lead to no other block.
    virtualFb.getMeta().setHandle(-2);
    tesk::schema::fragment::DeviceFb third;
    third.getMeta().setHandle(3);
    tesk::driver::Fb* v = d.addFb("virtual", &virtualFb);
    tesk::driver::Fb* t = d.addFb("third", &third);
    ASSERT_NE(nullptr, v);
    ASSERT_NE(nullptr, t);
    const struct {
        const char* name;
        tesk::driver::Fb* fb;
    } cases[] = {
        {"nviTemp_3", t}, {"nvo_x_3", t}, {"nviTemp_4", v}, {"nviTemp_", v}, {"nvi_3a", v}, {"plain", v},
        {"nvi_99999999999999999999", v},
    };
    // The text after the last underscore must be a whole number that matches a handle: "nvo_x_3"
    // gives 3, while "nvi_3a", an empty index, an unknown 4 and a number too large for an integer
    // all fall back to the virtual block.
    for (const auto& c : cases) EXPECT_EQ(c.fb, d.getFbForDpName(c.name)) << c.name;

    TestDevice& bare = f.add(R"({"meta":{}})");
    // Without a virtual block there is no fallback, so callers must expect nullptr.
    EXPECT_EQ(nullptr, bare.getFbForDpName("nviTemp_3"));
}

}  // namespace

namespace {

TEST(DeviceUpdateTest, TheTypePathFollowsTheInterfaceFileOfTheProgramId) {
    const struct {
        const char* name;
        const char* cfg;
        const char* type;
    } cases[] = {
        {"found", R"({"meta":{"type":"/~/type/dev/LON","programId":"9F:FF:FF:05:00:0A:04:01"}})",
         "/~/type/dev/LON/Maker/pump.xif"},
        {"noFile", R"({"meta":{"type":"/~/type/dev/LON","programId":"9F:FF:FF:05:00:0A:04:02"}})", "/~/type/dev/LON"},
        {"invalidProgramId", R"({"meta":{"type":"/~/type/dev/LON"}})", "/~/type/dev/LON"},
        {"templateKept", R"({"meta":{"type":"/~/type/dev/LON/NI/local.json","programId":"9F:FF:FF:05:00:0A:04:01"}})",
         "/~/type/dev/LON/NI/local.json"},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        tesk::driver::Driver::DriverConfig config;
        // The interface files are looked up below this directory, so it must be set before
        // updateTypeFromXif runs. The program id ending in 01 has a file there and extends the
        // type path; the one ending in 02 has none and leaves it alone.
        config.resDir = std::string(TESK_TEST_DIR) + "/res/";
        f.driver.setDriverConfig(config);
        TestDevice& d = f.add(c.cfg);
        d.updateTypeFromXif();
        // The last row uses the same program id as the first, yet a type that already names a JSON
        // template is not overwritten.
        EXPECT_EQ(c.type, d.getType()) << c.name;
    }
}

}  // namespace
