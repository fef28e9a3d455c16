/*
 * Exercises a LON device through status changes, creation, validation, configuration merging,
 * timers and deletion, with a fake driver standing behind it. Each test adds TestDevice objects to
 * a DeviceFixture from JSON, calls a lifecycle method directly and reads the outcome from the
 * device configuration, the command table, the fake driver's records or the device's calls list.
 * Commands serve as both input and output: setCommand puts one into a state before the call and
 * stateOf reads it afterwards. Devices in one fixture share its driver, so the order of onCreate
 * calls decides who keeps a contested id or handle. A channel attached to a device is a local
 * variable and is detached before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "LonDeviceTest.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/schema/fragment/Cmd.h"

namespace {

using tesk::driver::CmdTableWrapper;
using tesk::lon_driver::DomainId;
using tesk::lon_driver::DriverDevice;
using tesk::lon_driver::NeuronId;
using tesk::testing::DeviceFixture;
using tesk::testing::FakeLonChannel;
using tesk::testing::statusOf;
using tesk::testing::TestDevice;

// It has no interface, program id or Neuron ID, so tests using it get a device that the driver
// does not run itself and that is not set up as a router.
const char* const plainDevice = R"({"meta":{"id":5,"label":"Pump","type":"/~/type/dev/LON"}})";

// The processing state of a command, or -1 when the table has none.
int stateOf(TestDevice& d, const std::string& name) {
    // The tests below use 0 for requested, 1 for pending, 2 for cancelled, 3 for done and 4 for
    // failed. The result -1 lies outside these, so a command that was never asked for can be told
    // from one in state 0.
    const tesk::driver::Command* command = d.getCommandTable().getCommand(name);
    return command != nullptr && command->getCmd() != nullptr ? command->getCmd()->getProcessingState() : -1;
}

// Works on a device whose table does not hold the command yet, which is how most tests use it. The
// state is a plain int so that case tables can carry it next to -1 for no command.
void setCommand(TestDevice& d, const std::string& name, int state) {
    CmdTableWrapper commands(&d.getCommandTable());
    (void)commands[name].setCommandState(static_cast<tesk::schema::fragment::Cmd::ProcessingState>(state));
}

// Compares the whole recorded text, arguments included: "startDelayed 1000" is found only under
// exactly that string, not under "startDelayed".
bool called(const TestDevice& d, const std::string& call) {
    return std::find(d.calls.begin(), d.calls.end(), call) != d.calls.end();
}

// One device runs through all rows in order, so each row also proves that the status of the row
// before was removed. State 6 after 4 must give "hardOffline" alone, and 13 after 14 must leave
// nothing.
TEST(DeviceStatusTest, NodeStatesWriteTheFiveStateStatuses) {
    const struct {
        int32_t state;
        const char* statuses;
    } cases[] = {
        {12, "softOffline"}, {0, ""},          {2, "unconfigured"},  {10, "unconfigured"},    {3, "applicationless"},
        {4, "configured"},   {6, "hardOffline"}, {14, "hardOffline"}, {13, ""},              {200, ""},
    };
    DeviceFixture f;
    // With standalone management on, state 4 would come out as "unconfigured" here, because this
    // device has no commission command.
    f.driver.standalone = false;
    TestDevice& d = f.add(plainDevice);
    for (const auto& c : cases) {
        d.setNodeState(c.state, false, false, false);
        EXPECT_EQ(c.statuses, statusOf(d)) << c.state;
    }
}

// All rows report the same node state 4, and only the commission command and the standalone flag
// vary. Under standalone management only state 3 yields "configured"; without it a pending
// commission (1) does not matter.
TEST(DeviceStatusTest, ConfiguredCountsOnlyWithACommissionThatIsNeitherPendingNorFailed) {
    const struct {
        const char* name;
        bool standalone;
        int commission;  // processing state, -1 none
        const char* statuses;
    } cases[] = {
        {"pending", true, 1, "unconfigured"}, {"failed", true, 4, "unconfigured"}, {"none", true, -1, "unconfigured"},
        {"done", true, 3, "configured"},      {"notStandalone", false, 1, "configured"},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        f.driver.standalone = c.standalone;
        TestDevice& d = f.add(plainDevice);
        // A value of -1 leaves the table without the command, which is a case of its own: no
        // commission counts as not configured.
        if (c.commission >= 0) setCommand(d, "commission", c.commission);
        d.setNodeState(4, false, false, true);
        EXPECT_EQ(c.statuses, statusOf(d)) << c.name;
    }
    DeviceFixture f;
    // This device has no commission either, like the "none" row, but it carries a router program
    // id and is reported with the first flag set. That is enough for it to be configured and
    // online.
    TestDevice& router = f.add(R"({"meta":{"programId":"80:00:01:01:01:00:04:01"}})");
    router.setNodeState(4, true, false, true);
    EXPECT_EQ("configured", statusOf(router));
    EXPECT_TRUE(router.getOnline());
}

TEST(DeviceStatusTest, ADisabledDeviceIsMarkedDisabledAndStaysOnline) {
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{"enabled":false}})");
    // The same call is made on both devices of this test. Here meta.enabled is false, so the
    // offline report is turned into the disabled status and the online flag is not lowered.
    d.setOnlineStatus(false);
    EXPECT_EQ("disabled", statusOf(d));
    EXPECT_TRUE(d.getOnline());

    // Only the stored status says disabled, while meta.enabled does not. The status is therefore
    // treated as stale and replaced by "offline".
    TestDevice& enabled = f.add(R"({"meta":{"status":{"disabled":true}}})");
    enabled.setOnlineStatus(false);
    EXPECT_EQ("offline", statusOf(enabled)) << "the framework device records going offline";
    EXPECT_FALSE(enabled.getOnline());
    EXPECT_EQ(0, stateOf(enabled, "queryStatus"));  // checkStatus asked for a status query
}

TEST(DeviceStatusTest, CheckStatusAsksForAQueryOnlyWhenNoneIsUnderWay) {
    DeviceFixture f;
    TestDevice& pending = f.add(plainDevice);
    // State 1 must survive the check. A new request would have put the command back to 0, so an
    // unchanged 1 shows that the running query was left alone.
    setCommand(pending, "queryStatus", 1);
    pending.checkStatus();
    EXPECT_EQ(1, stateOf(pending, "queryStatus"));

    TestDevice& timed = f.add(plainDevice);
    // A running status timer also counts as a query on its way. The command is then not even
    // created, hence -1 rather than 0.
    timed.startStatusTimer(5000);
    timed.checkStatus();
    EXPECT_EQ(-1, stateOf(timed, "queryStatus"));
    // The timer was really started above, so it is stopped before the device is left behind.
    timed.getStatusTimer().stop();

    TestDevice& done = f.add(plainDevice);
    // A finished query does not block the next one: the command goes from 3 back to 0.
    setCommand(done, "queryStatus", 3);
    done.checkStatus();
    EXPECT_EQ(0, stateOf(done, "queryStatus"));

    // A device the driver runs itself reads its own stack; without it the device is offline.
    TestDevice& local = f.add(R"({"meta":{"interface":"lon0","status":{"configured":true}}})");
    local.checkStatus();
    EXPECT_EQ(-1, stateOf(local, "queryStatus"));
    EXPECT_FALSE(local.getOnline());
    EXPECT_EQ("offline", statusOf(local));
}

// The address may be a Neuron ID or a complete pair of subnet and node; a subnet alone is not
// enough. A disabled device is off the net even with an address, and commands are looked at only
// under standalone management.
TEST(DeviceStatusTest, OnNetNeedsAnAddressAndNoCommissioningUnderWay) {
    const struct {
        const char* name;
        bool standalone;
        const char* cfg;
        // With nullptr the command table stays untouched and the state in the row has no effect.
        const char* command;
        int state;
        bool onNet;
    } cases[] = {
        {"neuronId", true, R"({"meta":{"uniqueId":"00D071FF0001"}})", nullptr, 0, true},
        {"subnetNode", true, R"({"meta":{"address":{"domain":{"0":{"subnet":2,"nodeId":3}}}}})", nullptr, 0, true},
        {"noAddress", true, R"({"meta":{"address":{"domain":{"0":{"subnet":2}}}}})", nullptr, 0, false},
        {"disabled", true, R"({"meta":{"enabled":false,"uniqueId":"00D071FF0001"}})", nullptr, 0, false},
        {"commissionRequested", true, R"({"meta":{"uniqueId":"00D071FF0001"}})", "commission", 0, false},
        {"resetPending", true, R"({"meta":{"uniqueId":"00D071FF0001"}})", "reset", 1, false},
        {"applicationStateDone", true, R"({"meta":{"uniqueId":"00D071FF0001"}})", "applicationState", 3, true},
        {"notStandalone", false, R"({"meta":{"uniqueId":"00D071FF0001"}})", "commission", 0, true},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        f.driver.standalone = c.standalone;
        TestDevice& d = f.add(c.cfg);
        // States 0 and 1 of commission or reset hold the device off the net, while a finished
        // applicationState (3) does not. The last row repeats a requested commission without
        // standalone management, where it is ignored.
        if (c.command != nullptr) setCommand(d, c.command, c.state);
        d.updateOnNetState();
        EXPECT_EQ(c.onNet, d.isOnNet()) << c.name;
    }
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{"uniqueId":"00D071FF0001"}})");
    // The command must exist before its argument is set, since the next statement dereferences the
    // lookup result directly. State 3 alone does not settle the matter: a finished command whose
    // desired argument is "decommission" keeps the device off the net despite its valid Neuron ID.
    setCommand(d, "commission", 3);
    d.getCommandTable().getCommand("commission")->getCmdChangeable()->getArg()["desired"] =
        tesk::json::Value(std::string("decommission"));
    d.updateOnNetState();
    EXPECT_FALSE(d.isOnNet());
}

TEST(DeviceCreateTest, ANeuronIdTakenByAnotherDeviceIsDroppedAndTheNewDeviceDeleted) {
    DeviceFixture f;
    TestDevice& first = f.add(R"({"meta":{"id":5,"uniqueId":"00D071FF0001"}})");
    // The first device has to be created before the second, because the one already holding the id
    // keeps it and the newcomer gives way.
    first.onCreate();
    EXPECT_TRUE(f.driver.sysLogs.empty());
    // The same id is written in lower case on purpose: the duplicate check ignores case, and the
    // log entry shows the upper-case form.
    TestDevice& second = f.add(R"({"meta":{"id":6,"uniqueId":"00d071ff0001"}})");
    second.onCreate();
    EXPECT_EQ("", second.getCfg()->getMeta().getUniqueId());
    EXPECT_FALSE(second.getNeuronId().isValid());
    ASSERT_EQ(1u, f.driver.sysLogs.size());
    EXPECT_EQ("3/LON/Cannot create Device with UniqueId: 00D071FF0001 UniqueId already present in device with Id: 5",
              f.driver.sysLogs[0]);
    // The deletion is only requested from the driver by RID. The object still exists at this
    // point, which is why its emptied configuration can be inspected above.
    EXPECT_EQ((std::vector<tesk::base::Unique::RID>{second.getRID()}), f.driver.deleteRequests);
    EXPECT_EQ("00D071FF0001", first.getNeuronId().toString());
    // On an update the Neuron ID is zeroed instead.
    f.driver.sysLogs.clear();
    // On this path no log entry is written, and the configuration ends with twelve zeros instead
    // of an empty string.
    TestDevice& third = f.add(R"({"meta":{"id":7,"uniqueId":"00D071FF0001"}})");
    third.onUpdate();
    EXPECT_EQ("000000000000", third.getCfg()->getMeta().getUniqueId());
    EXPECT_TRUE(f.driver.sysLogs.empty());
}

TEST(DeviceCreateTest, HandlesThatAreUsedOrInvalidAreReplaced) {
    DeviceFixture f;
    TestDevice& first = f.add(R"({"meta":{"handle":3}})");
    TestDevice& second = f.add(R"({"meta":{"handle":3}})");
    TestDevice& none = f.add(R"({"meta":{}})");
    // Order matters again: the first device claims handle 3, the second finds it used, and the
    // third has none to start with. For the replacements only their difference is checked, not the
    // number the pool picks.
    first.onCreate();
    second.onCreate();
    none.onCreate();
    EXPECT_EQ(3, first.getHandle());
    EXPECT_TRUE(second.hasHandle());
    EXPECT_NE(3, second.getHandle());
    EXPECT_TRUE(none.hasHandle());
    EXPECT_NE(second.getHandle(), none.getHandle());
    EXPECT_TRUE(f.driver.handles.isUsed(second.getHandle()));

    DeviceFixture full;
    full.driver.handles = tesk::lon_driver::IdPool(1, 1, -1, 1);
    // The pool has nothing left to hand out once 1 is marked as used. The late device must then
    // give up its duplicate handle and end at -1 instead of sharing 1.
    full.driver.handles.add(1);
    TestDevice& late = full.add(R"({"meta":{"handle":1}})");
    late.onCreate();
    EXPECT_EQ(-1, late.getHandle());
}

// Without a stored mode, a router under standalone management becomes Configured while a fetch is
// pending, and the driver's own router becomes Repeater when none is. A stored mode such as Bridge
// wins over both.
TEST(DeviceCreateTest, RouterModeOfANewRouter) {
    const struct {
        const char* name;
        const char* cfg;
        bool standalone;
        bool fetchPending;
        const char* mode;
        // With nullptr nothing is checked about router calls in that row; it does not assert that
        // none was made.
        const char* call;
    } cases[] = {
        {"ownRouterRepeater", R"({"meta":{"type":"/~/type/dev/LON/RouterLt","link":{"niface":"/~/niface/1"}}})", true,
         false, "Repeater", "resetRouterTables"},
        {"ownRouterConfigured", R"({"meta":{"type":"/~/type/dev/LON/RouterLt","link":{"niface":"/~/niface/1"}}})", true,
         true, "Configured", nullptr},
        {"ownRouterKeepsItsMode",
         R"({"meta":{"type":"/~/type/dev/LON/RouterLt","link":{"niface":"/~/niface/1"},"address":{"routerMode":"Bridge"}}})",
         true, false, "Bridge", nullptr},
        {"externalConfigured", R"({"meta":{"programId":"80:00:01:01:01:00:04:01"}})", true, true, "Configured",
         "resetRouterTables"},
        // The external router's type is a network read: it waits for the first location tick.
        {"externalChecked", R"({"meta":{"programId":"80:00:01:01:01:00:04:01"}})", false, true, "",
         "checkExternalRouterType"},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        f.driver.standalone = c.standalone;
        f.driver.fetchPending = c.fetchPending;
        TestDevice& d = f.add(c.cfg);
        d.onCreate();
        EXPECT_EQ(c.mode, d.getCfgString("routerMode")) << c.name;
        EXPECT_TRUE(called(d, "startDelayed 1000")) << c.name;
        // Converting to std::string compares the text, where comparing the two char pointers would
        // only compare addresses.
        const bool atLocationTick = c.call != nullptr && std::string(c.call) == "checkExternalRouterType";
        if (c.call != nullptr) {
            // Table resets must already have happened inside onCreate, whereas the router type
            // check must not have happened yet.
            EXPECT_EQ(!atLocationTick, called(d, c.call)) << c.name;
        }
        if (atLocationTick) {
            EXPECT_TRUE(d.getLocationTimer().getRunning()) << c.name;
            // The timer handler is called by hand, so the test does not wait for real time to
            // pass.
            d.onTimer(d.getLocationTimer());
            EXPECT_TRUE(called(d, c.call)) << c.name;
            // Clearing the record lets the second tick show whether the network read is repeated.
            // Otherwise the entry from the first tick would still be found.
            d.calls.clear();
            d.onTimer(d.getLocationTimer());
            EXPECT_FALSE(called(d, c.call)) << c.name << ": read once";
        }
        d.getLocationTimer().stop();
    }
}

TEST(DeviceCreateTest, AfterInitialisationADisabledDeviceIsEnabledUnlessItIsAnRni) {
    DeviceFixture f;
    // The driver must count as initialised before onCreate runs, as this is what makes creation
    // enable a device whose configuration says otherwise.
    tesk::testing::markInitialized(f.driver);
    TestDevice& plain = f.add(R"({"meta":{"enabled":false}})");
    TestDevice& rni = f.add(R"({"meta":{"enabled":false,"type":"/~/type/dev/LON/RNI"}})");
    plain.onCreate();
    rni.onCreate();
    EXPECT_TRUE(plain.isEnabled());
    EXPECT_FALSE(rni.isEnabled());
    // A standalone, non-router, non-local device waits longer before its first queries.
    EXPECT_EQ(5000, plain.getStatusTimer().getMillis());
    EXPECT_EQ(5000, plain.getLocationTimer().getMillis());
    EXPECT_TRUE(plain.getTableSizeTimer().getRunning());
    // One recalculation per creation, so the RNI that stays disabled counts as well.
    EXPECT_EQ(2, f.driver.bindingRecalcs);

    DeviceFixture g;
    // Without standalone management the longer wait does not apply: 2000 instead of 5000 for the
    // status timer and 1000 instead of 5000 for the location timer.
    g.driver.standalone = false;
    tesk::testing::markInitialized(g.driver);
    TestDevice& d = g.add(R"({"meta":{}})");
    d.onCreate();
    EXPECT_EQ(2000, d.getStatusTimer().getMillis());
    EXPECT_EQ(1000, d.getLocationTimer().getMillis());
}

TEST(DeviceCreateTest, ANewDeviceFoundByTheScannerFetchesItsBindings) {
    DeviceFixture f;
    tesk::testing::markInitialized(f.driver);
    // The scan result is matched by the uniqueId inside each entry and not by its key: the known
    // device is found under "b". An id missing from both entries leaves fetchBindings unrequested.
    tesk::json::Value found =
        tesk::testing::jsonOf(R"({"a":{"meta":{"uniqueId":"00D071FF0009"}},"b":{"meta":{"uniqueId":"00D071FF0001"}}})");
    TestDevice& known = f.add(R"({"meta":{"uniqueId":"00D071FF0001"}})");
    known.scannerFound = &found;
    known.onCreate();
    EXPECT_EQ(0, stateOf(known, "fetchBindings"));
    TestDevice& unknown = f.add(R"({"meta":{"uniqueId":"00D071FF0002"}})");
    unknown.scannerFound = &found;
    unknown.onCreate();
    EXPECT_EQ(-1, stateOf(unknown, "fetchBindings"));
}

TEST(DeviceValidateTest, WithoutStandaloneManagementTheLocalInterfaceGetsSubnet223Node125) {
    DeviceFixture f;
    f.driver.standalone = false;
    TestDevice& ni = f.add(R"({"meta":{"interface":"lon0"}})");
    // The device is entered as the driver's local interface before validation, since the fixed
    // pair 223/125 is meant for that role.
    f.driver.localNi = &ni;
    ni.validateSubnetNode();
    EXPECT_EQ(223, ni.getSubnet());
    EXPECT_EQ(125, ni.getNodeId());

    // Under standalone management the driver chooses, starting from the channel's subnet.
    DeviceFixture g;
    FakeLonChannel channel;
    channel.subnetId = 190;
    // This is the only pair the fake driver has to offer, and its subnet equals the channel's 190.
    // The device starts without an address and so ends up with exactly this pair.
    g.driver.freeSubnetNodes = {{190, 120}};
    TestDevice& d = g.add(R"({"meta":{}})");
    d.setChannel(&channel);
    d.validateSubnetNode();
    EXPECT_EQ(190, d.getSubnet());
    EXPECT_EQ(120, d.getNodeId());
    // A second device with the same pair loses it and finds nothing free.
    TestDevice& twin = g.add(R"({"meta":{"address":{"domain":{"0":{"subnet":190,"nodeId":120}}}}})");
    twin.validateSubnetNode();
    // The pair 0/0 stands for no address. Losing the address is preferred to two devices answering
    // to 190/120.
    EXPECT_EQ(0, twin.getSubnet());
    EXPECT_EQ(0, twin.getNodeId());
    // The channel is declared after the fixture and is therefore destroyed first, so the device
    // must not keep a pointer to it.
    d.setChannel(nullptr);
}

// A replacement id is taken over if it is free, or swapped if its holder has the same program id.
// It is refused if the holder's program id differs, and an all-zero id decommissions the device
// without commissioning it again.
TEST(DeviceValidateTest, ReplacementIds) {
    const struct {
        const char* name;
        bool standalone;
        const char* uniqueId;
        const char* replacement;
        const char* otherProgramId;  // a device holding the replacement id, nullptr none
        const char* neuronId;        // afterwards
        const char* otherNeuronId;   // afterwards
        // Whether sendDecommission was called, which happens only in the standalone rows where the
        // Neuron ID really changes.
        bool decommissioned;
        int commission;
    } cases[] = {
        {"sameAsCurrent", true, "00D071FF0001", "00D071FF0001", nullptr, "00D071FF0001", "", false, 3},
        {"otherProgramId", true, "00D071FF0001", "00D071FF0002", "80:00:00:00:00:00:00:09", "00D071FF0001",
         "00D071FF0002", false, 3},
        {"swapWithOther", true, "00D071FF0001", "00D071FF0002", "80:00:00:00:00:00:00:01", "00D071FF0002",
         "00D071FF0001", true, 0},
        {"freeIdStandalone", true, "00D071FF0001", "00D071FF0003", nullptr, "00D071FF0003", "", true, 0},
        {"freeIdNotStandalone", false, "00D071FF0001", "00D071FF0003", nullptr, "00D071FF0003", "", false, 3},
        {"zeroDecommissions", true, "00D071FF0001", "000000000000", nullptr, "000000000000", "", true, 3},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        f.driver.standalone = c.standalone;
        // The program id ends in 01. A holder ending in 09 is thus a different kind of device and
        // both ids stay put, while a holder ending in 01 allows the swap.
        TestDevice& d = f.add(std::string(R"({"meta":{"programId":"80:00:00:00:00:00:00:01","uniqueId":")") +
                              c.uniqueId + R"(","replacementId":")" + c.replacement + R"("}})");
        // Starting from done (3) makes the outcome readable: 0 afterwards means that a new
        // commissioning was requested, 3 that the command was left alone.
        setCommand(d, "commission", 3);
        TestDevice* other = nullptr;
        if (c.otherProgramId != nullptr) {
            other = &f.add(std::string(R"({"meta":{"programId":")") + c.otherProgramId + R"(","uniqueId":")" +
                           c.replacement + R"("}})");
        }
        d.validateReplacementId();
        // The replacement id is used up in every row, including the refused one, so a later
        // validation does not try it again.
        EXPECT_FALSE(d.hasReplacementId()) << c.name;
        EXPECT_EQ(c.neuronId, d.getNeuronId().toString()) << c.name;
        if (other != nullptr) {
            EXPECT_EQ(c.otherNeuronId, other->getNeuronId().toString()) << c.name;
        }
        EXPECT_EQ(c.decommissioned, called(d, "sendDecommission")) << c.name;
        EXPECT_EQ(c.commission, stateOf(d, "commission")) << c.name;
    }
}

TEST(DeviceValidateTest, IpPortsOfNetworkInterfaceDevices) {
    const struct {
        const char* name;
        const char* cfg;
        bool ip;
        bool izot;
        // False covers both a port conflict and a device that needs no port, so the port and the
        // conflict status are checked separately.
        bool result;
        int32_t port;
        bool conflict;
    } cases[] = {
        {"freePortGiven", R"({"meta":{"interface":"eth0"}})", true, false, true, 1500, false},
        {"ownPortFree", R"({"meta":{"interface":"eth0","address":{"ipPort":1601}}})", true, false, true, 1601, false},
        {"ownPortTaken", R"({"meta":{"interface":"eth0","address":{"ipPort":1600}}})", true, false, false, 1600, true},
        {"izotNeedsNoPort", R"({"meta":{"interface":"eth0","status":{"portConflict":true}}})", true, true, false, -1,
         false},
        {"notIp", R"({"meta":{"interface":"lon0"}})", false, false, false, -1, false},
        {"noInterfaceLink", R"({"meta":{}})", true, false, false, -1, false},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        // Port 1600 is the one in conflict. A device configured with it keeps the number but is
        // marked, one with 1601 passes, and one without a port receives 1500.
        f.driver.portsTaken = {1600};
        FakeLonChannel channel;
        channel.ip = c.ip;
        channel.isIzot = c.izot;
        TestDevice& d = f.add(c.cfg);
        d.setChannel(&channel);
        EXPECT_EQ(c.result, d.validatePort()) << c.name;
        EXPECT_EQ(c.port, d.getIpPort()) << c.name;
        // The izot row starts with a stored portConflict and expects no status at all, so
        // validation also has to clear a conflict that no longer applies.
        EXPECT_EQ(c.conflict ? "portConflict,maintenance" : "", statusOf(d)) << c.name;
        d.setChannel(nullptr);
    }
}

TEST(DeviceValidateTest, NeuronIdsOfDevicesTheDriverRunsItself) {
    DeviceFixture f;
    // The hardware id is filed under handle 4, which is the handle of the first device; that is
    // how the two find each other.
    f.driver.hardwareIds[4] = NeuronId(std::string("00D071FF1234"));
    TestDevice& hardware = f.add(R"({"meta":{"interface":"lon0","handle":4,"type":"/~/type/dev/LON/RNI"}})");
    hardware.validateNeuronID();
    EXPECT_EQ("00D071FF1234", hardware.getNeuronId().toString());
    TestDevice& own = f.add(R"({"meta":{"interface":"lon1","handle":5,"uniqueId":"00D071FF5555"}})");
    own.validateNeuronID();
    EXPECT_EQ("00D071FF5555", own.getNeuronId().toString());
    // With neither a hardware id nor a configured one, the device gets an id from the driver's
    // side. The device before it keeps its own.
    TestDevice& fresh = f.add(R"({"meta":{"interface":"lon2","handle":6}})");
    fresh.validateNeuronID();
    EXPECT_EQ("00D071FF0000", fresh.getNeuronId().toString());
    // Each entry starts with the Neuron ID and the handle, and the entries stand in the order of
    // the validation calls. The RNI type shows up only in the first.
    EXPECT_EQ((std::vector<std::string>{"00D071FF1234/4//RNI", "00D071FF5555/5//", "00D071FF0000/6//"}),
              f.driver.neuronIdTable);
    TestDevice& remote = f.add(R"({"meta":{"handle":7}})");
    remote.validateNeuronID();
    EXPECT_FALSE(remote.getNeuronId().isValid());
}

TEST(DeviceValidateTest, RniDefaults) {
    DeviceFixture f;
    // Only lsPort is given. It must survive as 1700 while the missing settings are filled in
    // around it.
    TestDevice& rni = f.add(R"({"meta":{"interface":"eth0","type":"/~/type/dev/LON/RNI","address":{"lsPort":1700}}})");
    rni.validateRniSettings();
    EXPECT_EQ(1628, rni.getRniPort());
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", rni.getRniAuthKey());
    EXPECT_EQ(1700, rni.getLsPort());
    EXPECT_EQ("false", rni.getCfgString("lsEnable"));
    // Without an interface the driver does not run this RNI itself, so its port is left unset
    // rather than defaulted.
    TestDevice& remote = f.add(R"({"meta":{"type":"/~/type/dev/LON/RNI"}})");
    remote.validateRniSettings();
    EXPECT_FALSE(remote.hasCfgValue("rniPort"));
}

// A device that answers overrides the stored entry, and one that does not answer leaves it as it
// was. Marker 255 keeps the reported domain but clears subnet and node, and a domain not in use
// clears all three.
TEST(DeviceDomainTest, TheDomainEntryFollowsWhatTheDeviceReports) {
    const struct {
        const char* name;
        bool answers;
        bool inUse;
        int32_t marker;
        int32_t subnet;
        int32_t node;
        const char* domain;
    } cases[] = {
        {"taken", true, true, 0, 12, 34, "A1B2C3"},
        {"markedUnset", true, true, 255, 0, 0, "A1B2C3"},
        {"notInUse", true, false, 0, 0, 0, ""},
        {"queryFails", false, true, 0, 5, 6, "0102"},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        f.driver.standalone = false;
        // The stored values 5, 6 and 0102 differ from the reported 12, 34 and A1B2C3, so each
        // expected value reveals which side it came from.
        TestDevice& d = f.add(
            R"({"meta":{"address":{"domain":{"0":{"domainId":"0102","domainLength":1,"subnet":5,"nodeId":6}}}}})");
        d.domainAnswers = c.answers;
        d.queriedDomain = DomainId("A1B2C3");
        d.queriedSubnet = 12;
        d.queriedNode = 34;
        d.queriedInUse = c.inUse;
        d.queriedMarker = c.marker;
        d.checkDomain();
        EXPECT_EQ(c.subnet, d.getSubnet()) << c.name;
        EXPECT_EQ(c.node, d.getNodeId()) << c.name;
        EXPECT_EQ(c.domain, d.getDomainEntry(0)->getPropertyAsString("domainId")) << c.name;
    }
}

TEST(DeviceConfigTest, ANewNeuronIdInAnUpdateBecomesTheReplacementAndOldPropertiesCarryOver) {
    DeviceFixture f;
    f.driver.standalone = false;
    TestDevice& d = f.add(
        R"({"meta":{"uniqueId":"00D071FF0002","handle":-1,"link":{"router":"/~/-3"},"status":{"disabled":true}}})");
    std::unique_ptr<tesk::schema::Device> previous(tesk::testing::deviceCfg(
        R"({"meta":{"uniqueId":"00D071FF0001","handle":9,"link":{"router":"/~/44"},"status":{"offline":true}}})"));
    // The old Neuron ID returns to uniqueId and the new one moves to replacementId, where
    // validateReplacementId can deal with it. Handle -1 and router link -3 give way to the
    // previous 9 and 44, and the old status replaces the new one.
    d.inheritProperties(*previous);
    const auto& meta = d.getCfg()->getMeta();
    EXPECT_EQ("00D071FF0001", meta.getUniqueId());
    ASSERT_NE(nullptr, meta.getReplacementId());
    EXPECT_EQ("00D071FF0002", *meta.getReplacementId());
    EXPECT_EQ("00D071FF0001", d.getNeuronId().toString());
    EXPECT_EQ(9, meta.getHandle());
    EXPECT_EQ("/~/44", meta.getLink().find("router")->second);
    EXPECT_EQ("offline", statusOf(d));

    // The id differs from the previous one only in case, so it is no replacement. The router link
    // is carried over even though this configuration has no link at all.
    TestDevice& same = f.add(R"({"meta":{"uniqueId":"00d071ff0001"}})");
    same.inheritProperties(*previous);
    EXPECT_FALSE(same.hasReplacementId());
    EXPECT_EQ("/~/44", same.getCfg()->getMeta().getLink().find("router")->second);
}

TEST(DeviceConfigTest, ComparisonIgnoresWhatTheDeviceItselfMaintains) {
    DeviceFixture f;
    TestDevice& remote = f.add(plainDevice);
    TestDevice& local = f.add(R"({"meta":{"interface":"lon0"}})");
    // The two configurations differ in label, description, location, tag, status, Neuron ID and
    // endian. The program id is the same in both, so nothing that counts for a remote device
    // differs.
    const char* a = R"({"meta":{"label":"A","uniqueId":"00D071FF0001","description":"x","status":{"offline":true},)"
                    R"("endian":"little","programId":"80:00:01:01:01:00:04:01"}})";
    const char* b = R"({"meta":{"label":"B","location":"cellar","tag":{"t":{}},"programId":"80:00:01:01:01:00:04:01"}})";
    std::unique_ptr<tesk::schema::Device> one(tesk::testing::deviceCfg(a));
    std::unique_ptr<tesk::schema::Device> two(tesk::testing::deviceCfg(b));
    remote.stripCfgForCompare(*one);
    remote.stripCfgForCompare(*two);
    EXPECT_TRUE(one->equals(*two));
    // Stripping changes the configuration in place, so the local device needs freshly parsed
    // copies; the first pair has already lost its labels.
    std::unique_ptr<tesk::schema::Device> three(tesk::testing::deviceCfg(a));
    std::unique_ptr<tesk::schema::Device> four(tesk::testing::deviceCfg(b));
    local.stripCfgForCompare(*three);
    local.stripCfgForCompare(*four);
    EXPECT_FALSE(three->equals(*four));  // the label counts for a device the driver runs
}

TEST(DeviceConfigTest, TemplatesGetTheMetaAndKeepTheirOwnExtendedCommandSetFlag) {
    DeviceFixture f;
    TestDevice& d = f.add(
        R"({"meta":{"id":5,"label":"Pump","uniqueId":"00D071FF0001","handle":3,"address":{"subnet":4,"UseExtendedCommandSet":false}}})");
    std::unique_ptr<tesk::schema::Device> templ(tesk::testing::deviceCfg(
        R"({"meta":{"description":"from file","eid":"e1","address":{"UseExtendedCommandSet":true,"other":1}}})"));
    // The template's meta is replaced and not merged: description and eid vanish because the
    // device has none, and "other" is dropped from the address. Only UseExtendedCommandSet keeps
    // the template's true over the device's false.
    d.inheritPropertiesToTemplate(*templ);
    const auto& meta = templ->getMeta();
    EXPECT_EQ(5, meta.getId());
    EXPECT_EQ("Pump", *meta.getLabel());
    EXPECT_EQ(nullptr, meta.getDescription());
    EXPECT_EQ(nullptr, meta.getEid());
    EXPECT_EQ(3, meta.getHandle());
    EXPECT_EQ("00D071FF0001", meta.getUniqueId());
    tesk::json::Value address;
    meta.getAddress()->toJson(address);
    EXPECT_EQ(R"({"subnet":4,"UseExtendedCommandSet":true})", address.stringify(0));
}

TEST(DeviceDeleteTest, DeletionReleasesWhatTheDeviceHeld) {
    DeviceFixture f;
    TestDevice& ni = f.add(R"({"meta":{"interface":"lon0","handle":4}})");
    // onCreate is not run in this test, so the handle is marked as used by hand. Otherwise the
    // later check that it was released would prove nothing.
    f.driver.handles.add(4);
    f.driver.localNi = &ni;
    ni.onDelete();
    EXPECT_EQ((std::vector<int32_t>{4}), f.driver.freedNeuronIds);
    EXPECT_FALSE(f.driver.handles.isUsed(4));
    EXPECT_EQ((std::vector<int32_t>{100}), f.driver.initialObjectTimers);
    // The driver's pointer must be cleared along with the device, or it would go on naming a
    // deleted interface.
    EXPECT_EQ(nullptr, f.driver.localNi);
    EXPECT_TRUE(called(ni, "stop"));
    EXPECT_FALSE(called(ni, "sendDecommission"));

    TestDevice& near = f.add(R"({"meta":{"programId":"80:00:01:01:01:00:04:01"}})");
    TestDevice& far = f.add(R"({"meta":{"programId":"80:00:01:01:01:00:04:01"}})");
    // Deleting one half of a router requests deletion of the other. The far half appears among the
    // delete requests but not among the stopped transfers, because its own onDelete has not run.
    near.far = &far;
    near.onDelete();
    EXPECT_TRUE(called(near, "sendDecommission"));
    EXPECT_EQ((std::vector<tesk::base::Unique::RID>{far.getRID()}), f.driver.deleteRequests);
    EXPECT_EQ((std::vector<std::string>{std::to_string(ni.getRID()) + "/5", std::to_string(near.getRID()) + "/5"}),
              f.driver.stoppedTransfers);
}

TEST(DeviceTimerTest, TimersDoTheirWork) {
    DeviceFixture f;
    FakeLonChannel channel;
    // Only a device the driver runs itself has something to start.
    TestDevice& d = f.add(R"({"meta":{"id":5,"label":"Pump","type":"/~/type/dev/LON","interface":"lon0"}})");
    d.setChannel(&channel);
    d.onTimer(d.getIfCompleteTimer());
    EXPECT_EQ("ifComplete", statusOf(d));

    d.startDelayed(50);
    EXPECT_TRUE(called(d, "stop")) << "a delayed start stops the device first";
    // The stop recorded by startDelayed is removed here, so the stop found after the tick must
    // come from the tick itself.
    d.calls.clear();
    d.onTimer(d.getStartDelayTimer());  // no interface: the device is stopped
    EXPECT_FALSE(d.isRestartPending());
    EXPECT_TRUE(called(d, "stop"));
    EXPECT_FALSE(called(d, "start"));
    // Having an interface is not enough. The tick above used up the pending restart, so
    // startDelayed has to be called again before a tick starts the device.
    channel.interfaceText = "lon0";
    d.onTimer(d.getStartDelayTimer());  // nothing pending: nothing happens
    EXPECT_FALSE(called(d, "start"));
    d.startDelayed(50);
    d.onTimer(d.getStartDelayTimer());
    EXPECT_TRUE(called(d, "start"));

    d.onTimer(d.getFetchBindingsTimer());
    EXPECT_EQ(0, stateOf(d, "fetchBindings"));
    d.setChannel(nullptr);
    d.getStartDelayTimer().stop();
}

TEST(DeviceCreateTest, CannotGoOnlineWithoutALocalInterfaceOrWhileOffnet) {
    DeviceFixture f;
    TestDevice& d = f.add(plainDevice);
    EXPECT_FALSE(d.canTryGoOnline());
    // Any device serves as the local interface here; what counts is that the driver has one.
    f.driver.localNi = &d;
    EXPECT_TRUE(d.canTryGoOnline());
    f.driver.mode = tesk::lon_driver::LonDriverServices::MM_OffNet;
    EXPECT_FALSE(d.canTryGoOnline());
    // Created outside the fixture, this device has no driver to ask, and the answer must then be
    // no.
    TestDevice orphan;
    EXPECT_FALSE(orphan.canTryGoOnline());
    EXPECT_TRUE(d.checkDeletionAllowed());
}

TEST(DeviceCommandTest, ManagementCommandsAreCancelledWhereTheyExist) {
    DeviceFixture f;
    TestDevice& d = f.add(plainDevice);
    // Both a pending (1) and a requested (0) command end as cancelled (2). A status query is not
    // among the commands cancelled, and commands missing from the table are not created just to be
    // cancelled.
    setCommand(d, "commission", 1);
    setCommand(d, "reset", 0);
    setCommand(d, "queryStatus", 0);
    d.cancelManagementCommands();
    EXPECT_EQ(2, stateOf(d, "commission"));
    EXPECT_EQ(2, stateOf(d, "reset"));
    EXPECT_EQ(0, stateOf(d, "queryStatus"));
    EXPECT_EQ(-1, stateOf(d, "queryDomain"));
}

}  // namespace
