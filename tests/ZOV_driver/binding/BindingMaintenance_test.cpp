/*
 * Tests how a device notices that its binding tables are out of date and how bindings are repaired
 * when a target, its address or the table sizes change. Fake datapoints stand in for the real
 * ones: targets links an output to its inputs, address refers to a record of the source device,
 * and updates counts how often a datapoint was asked to bind anew. Most repairs start at the
 * target device and show their effect in the tables of the source. The last tests cover the choice
 * between updates by index and by selector, which rests on a capability query that the tests
 * replace with a lambda.
 */
#include <gtest/gtest.h>

#include <set>

#include "BindingTest.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"

namespace {

using tesk::base::Logger;
using tesk::lon_driver::DriverDeviceBinding;
using tesk::lon_driver::NeuronId;
using tesk::lon_driver::NvConfigTable;
using tesk::testing::BindingFixture;
using tesk::testing::deviceWithAddress;
using tesk::testing::FakeBindingDp;
using tesk::testing::statusOf;
using tesk::testing::TestDevice;

// One condition governs the flag, the message timer and the status alike. It takes an initialised
// driver, standalone management and a device that is neither a router nor an RNI.
TEST(BindingMaintenanceTest, TableChangesAreOnlyTrackedWhereBindingsAreManaged) {
    struct Case {
        const char* name;
        // Members added to the device's meta JSON. The trailing comma is needed because other
        // members follow.
        const char* extraMeta;
        bool standalone;
        bool initialised;
        bool tracked;
    };
    const Case cases[] = {
        {"plainDevice", "", true, true, true},
        {"notStandalone", "", false, true, false},
        {"driverNotInitialised", "", true, false, false},
        {"router", R"("programId":"80:00:01:01:01:00:04:01",)", true, true, false},
        {"routerType", R"("type":"/~/type/dev/LON/RouterLt",)", true, true, false},
        {"rni", R"("type":"/~/type/dev/LON/RNI",)", true, true, false},
    };
    for (const Case& c : cases) {
        BindingFixture f(c.initialised);
        f.driver.standalone = c.standalone;
        TestDevice& d = f.add(deviceWithAddress("D", 1, 1, c.extraMeta));
        d.setBindingNeedsUpdate(true, true);
        EXPECT_EQ(c.tracked, d.getBindingNeedsUpdate()) << c.name;
        EXPECT_EQ(c.tracked, d.getBindingMsgTimer().getRunning()) << c.name;
        EXPECT_EQ(c.tracked ? "BindingNotSynced" : "", statusOf(d)) << c.name;
        // Where the change was refused, there is nothing to clear.
        if (!c.tracked) continue;
        d.setBindingNeedsUpdate(false, true);  // clearing is never refused
        EXPECT_FALSE(d.getBindingNeedsUpdate()) << c.name;
        EXPECT_EQ("", statusOf(d)) << c.name;
    }
}

TEST(BindingMaintenanceTest, TheDebugLineNamesTheDeviceAndTheNewState) {
    BindingFixture f;
    TestDevice& d = f.add(deviceWithAddress("Pump", 1, 1));
    std::string log = tesk::testing::logOf(Logger::DEBUG, [&] { d.setBindingNeedsUpdate(true, false); });
    // Checked in two pieces, as the text between the file name and the closing bracket is left
    // open.
    EXPECT_NE(std::string::npos,
              log.find("[DriverDeviceBinding.cpp ")) << log;
    EXPECT_NE(std::string::npos,
              log.find("][DriverDeviceBinding::setBindingNeedsUpdate]Device: 'Pump', set binding needs update to: TRUE"))
        << log;
}

// The flag itself is not stored in the device's JSON, but the status is, and restoreBindingState
// sets the flag from it. A status that is present but false counts like a missing one.
TEST(BindingMaintenanceTest, AnUnsyncedStatusSurvivesARestart) {
    BindingFixture f;
    TestDevice& synced = f.add(deviceWithAddress("A", 1, 1));
    TestDevice& unsynced = f.add(R"({"meta":{"label":"B","status":{"BindingNotSynced":true}}})");
    TestDevice& cleared = f.add(R"({"meta":{"label":"C","status":{"BindingNotSynced":false}}})");
    synced.restoreBindingState();
    unsynced.restoreBindingState();
    cleared.restoreBindingState();
    EXPECT_FALSE(synced.getBindingNeedsUpdate());
    EXPECT_FALSE(cleared.getBindingNeedsUpdate());
    EXPECT_TRUE(unsynced.getBindingNeedsUpdate());
    // The timer has to run again too, not just the flag.
    EXPECT_TRUE(unsynced.getBindingMsgTimer().getRunning());
}

// Source device S binds its output to an input of target device T.
struct SourceAndTarget {
    explicit SourceAndTarget(BindingFixture& f)
        : s(f.add(deviceWithAddress("S", 1, 1))), t(f.add(deviceWithAddress("T", 2, 7))), out(f.dp(s, 3, 2)),
          in(f.dp(t, 0, 1)) {
        out.targets.push_back(&in);
        // S now has T's record at index 0 and a turnaround record at index 1. The alias with
        // selector 77 refers to index 0 as well, so T's record has two users.
        out.address = s.AddAddressTableEntry(&t, 0, 0);
        EXPECT_EQ(0, out.address);
        EXPECT_EQ(1, s.AddAddressTableEntry());  // a turnaround record of another binding
        EXPECT_EQ(0, s.AddAliasTableEntry(&out, 77, 0, 0, false));
    }
    // Members are initialised in the order of declaration, so s and t must stay before out and in,
    // which are made from them.
    TestDevice& s;
    TestDevice& t;
    FakeBindingDp& out;
    FakeBindingDp& in;
};

TEST(BindingMaintenanceTest, ATargetThatLosesItsAddressLeavesNoRecordBehind) {
    BindingFixture f;
    SourceAndTarget b(f);
    // The question is put to the target, and the answer is the output on the other device that is
    // bound to it.
    EXPECT_EQ(std::vector<tesk::lon_driver::BindingDp*>{&b.out}, b.t.getSourceDpsForDevice(b.t.getId()));
    EXPECT_EQ(std::vector<tesk::lon_driver::BindingDp*>{&b.out}, b.t.getDpsBoundToSelector(&b.in));
    EXPECT_TRUE(b.s.getSourceDpsForDevice(b.s.getId()).empty());

    b.t.clearSubnetNode();
    EXPECT_EQ(-1, b.out.address);
    EXPECT_TRUE(b.out.changed);
    EXPECT_TRUE(b.s.getAliasTable().empty());
    // T's record at index 0 went together with its alias, and the turnaround record moved down
    // from index 1.
    ASSERT_EQ(1u, b.s.getAddressTable().size());  // only the turnaround record is left
    EXPECT_EQ(1, b.s.getAddressTable()[0][1]);
    EXPECT_EQ(1, b.out.updates);
    // The high water mark keeps the old highest index 1 although one record is left.
    EXPECT_EQ(1, b.s.getAddressHighWater());
}

// T keeps its address 2/7 here, yet the source loses the same record and alias as when the address
// is cleared.
TEST(BindingMaintenanceTest, ResettingWithoutAnAddressChangeDropsTheRecordsToTheOwner) {
    BindingFixture f;
    SourceAndTarget b(f);
    b.t.resetBindingForDestinations();
    EXPECT_EQ(-1, b.out.address);
    EXPECT_EQ(1u, b.s.getAddressTable().size());
    EXPECT_EQ(1, b.out.updates);
}

// The call names the old subnet and node, by which the sources' records are found and rewritten
// with the target's present address. The record keeps its index, so the datapoint needs no new
// binding.
TEST(BindingMaintenanceTest, RecordsFollowATargetThatMoves) {
    BindingFixture f;
    SourceAndTarget b(f);
    b.t.setSubnet(3);
    b.t.changeBindingDestinations(2, 7);
    EXPECT_EQ(3, b.s.getAddressTable()[0][4]);
    EXPECT_EQ(7, b.s.getAddressTable()[0][1]);
    EXPECT_EQ(0, b.s.getAddressTableEntry(&b.t));
    EXPECT_EQ(0, b.out.updates);

    // from no address at all the sources bind anew
    b.t.changeBindingDestinations(0, 0);
    EXPECT_EQ(1, b.out.updates);

    // only under standalone management
    f.driver.standalone = false;
    b.t.setNodeId(9);
    b.t.changeBindingDestinations(3, 7);
    // Node 9 is not carried over: the source's record still has node 7.
    EXPECT_EQ(7, b.s.getAddressTable()[0][1]);
}

TEST(BindingMaintenanceTest, ChecksOfASelectorRebindEverySourceOfTheTarget) {
    BindingFixture f;
    SourceAndTarget b(f);
    // A second output on the same input, to show that the check does not stop at the first source.
    FakeBindingDp& other = f.dp(b.s, 4, 2);
    other.targets.push_back(&b.in);
    b.t.CheckAllDpSelectorForBindings(&b.in);
    EXPECT_EQ(1, b.out.updates);
    EXPECT_EQ(1, other.updates);
    // The null call and RebindDestination together add one update to each source.
    b.t.CheckAllDpSelectorForBindings(nullptr);
    b.t.RebindDestination();
    EXPECT_EQ(2, b.out.updates);
    EXPECT_EQ(2, other.updates);
}

// Bindings are worked out when a device is created, before its table sizes arrive from its
// interface file: the sizes rebind what they give room to, the device's own outputs and every
// source that targets the device. Before the driver's initialisation the driver does that itself.
TEST(BindingMaintenanceTest, TableSizesThatArriveRebindTheDevicesOutputsAndItsSources) {
    // rebinds is the count expected for D's outputs and for the source that targets D. The input
    // and the unrelated binding stay at 0 in every case.
    const struct {
        const char* name;
        bool initialised;
        const char* programId;  // 04:71 has an interface file, 04:7F none
        int rebinds;
    } cases[] = {
        {"sizes from the interface file", true, "9F:FF:FF:05:00:0A:04:71", 1},
        {"no interface file: no room either", true, "9F:FF:FF:05:00:0A:04:7F", 0},
        {"before the driver's initialisation", false, "9F:FF:FF:05:00:0A:04:71", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BindingFixture f(c.initialised);
        tesk::driver::Driver::DriverConfig config;
        // The interface files are looked up below this directory by program ID.
        config.resDir = std::string(TESK_TEST_DIR) + "/res/";
        f.driver.setDriverConfig(config);
        TestDevice& d = f.add(deviceWithAddress("D", 1, 1, std::string(R"("programId":")") + c.programId + "\","));
        TestDevice& other = f.add(deviceWithAddress("O", 2, 7));
        // The last argument is the direction: 1 for input, 2 for output, 3 for both.
        FakeBindingDp& output = f.dp(d, 0, 2);
        FakeBindingDp& inOut = f.dp(d, 1, 3);
        FakeBindingDp& input = f.dp(d, 2, 1);
        FakeBindingDp& sourceOfD = f.dp(other, 0, 2);
        sourceOfD.targets.push_back(&input);
        // Binds O to its own input, so new room in D does not concern it.
        FakeBindingDp& elsewhere = f.dp(other, 1, 2);
        elsewhere.targets.push_back(&f.dp(other, 2, 1));

        d.loadTableSizes();
        // Holds without an interface file too: loaded means that the lookup is done, not that
        // there is room.
        EXPECT_TRUE(d.areTableSizesLoaded());
        EXPECT_EQ(c.rebinds, output.updates);
        EXPECT_EQ(c.rebinds, inOut.updates);
        EXPECT_EQ(0, input.updates) << "an input has no binding of its own";
        EXPECT_EQ(c.rebinds, sourceOfD.updates);
        EXPECT_EQ(0, elsewhere.updates);
        if (c.rebinds == 0) continue;

        // The same sizes again give no new room.
        d.reloadTableSizes();
        EXPECT_EQ(1, output.updates);
        EXPECT_EQ(1, sourceOfD.updates);
    }
}

// The search starts from S but covers other devices: for direction 1 it finds T through the
// selector of its input. The result is a set of device ids, not of datapoints.
TEST(BindingMaintenanceTest, BindingTargetsAreFoundByDatapointsAndAliases) {
    BindingFixture f;
    SourceAndTarget b(f);
    b.in.selector = 77;
    std::set<int32_t> inputs;
    b.s.collectBindingTargets(77, 1, inputs);
    EXPECT_EQ(std::set<int32_t>{b.t.getId()}, inputs);
    std::set<int32_t> outputs;
    b.s.collectBindingTargets(77, 2, outputs);  // the source's alias is an output
    EXPECT_EQ(std::set<int32_t>{b.s.getId()}, outputs);
}

TEST(BindingMaintenanceTest, QueriedSelectorsReachTheDatapoints) {
    BindingFixture f;
    TestDevice& d = f.add(deviceWithAddress("D", 1, 1));
    FakeBindingDp& bound = f.dp(d, 0);
    FakeBindingDp& unbound = f.dp(d, 2);
    FakeBindingDp& fileCp = f.dp(d, 1);
    FakeBindingDp& noNv = f.dp(d, -1);
    fileCp.fileProperty = true;
    fileCp.selector = 5;
    noNv.selector = 6;
    unbound.selector = 9;
    NvConfigTable table;
    // Three NVs are announced, indexes 0 to 2, but only entry 0 is filled in below.
    table.nvCount = 3;
    LtNetworkVariableConfiguration entry(0, LtNetworkVariableConfigurationBase::NV_TYPE, 1);
    entry.setSelector(0x123);
    ASSERT_TRUE(table.set(0, entry));
    d.applyQueriedNvConfig(table);
    EXPECT_EQ(0x123, bound.selector);
    // An NV without an entry gets 16383 less its index, here 16381, in place of its former 9.
    EXPECT_EQ(16383 - 2, unbound.selector);
    // A property kept in a file and a datapoint with index -1 have no NV of their own to read from
    // the table, so their selectors stay.
    EXPECT_EQ(5, fileCp.selector);
    EXPECT_EQ(6, noNv.selector);
}

TEST(BindingMaintenanceTest, TheCapabilityQueryRunsOnceAndPrefersTheNeuronId) {
    BindingFixture f;
    TestDevice& byId = f.add(R"({"meta":{"label":"A","uniqueId":"00D071FF0001"}})");
    TestDevice& bySubnetNode = f.add(deviceWithAddress("B", 4, 9));
    TestDevice& unreachable = f.add(R"({"meta":{"label":"C"}})");
    std::vector<std::string> requests;
    // The lambda captures answer and capabilities by reference, so changing them between the calls
    // changes what the next request returns.
    DriverDeviceBinding::QueryResult answer = DriverDeviceBinding::QR_NoInterface;
    int32_t capabilities = 0x0040;
    DriverDeviceBinding::VersionQuery query = [&](const NeuronId* id, int32_t subnet, int32_t node, int32_t timerMs,
                                                  int32_t retries, int32_t& version, int32_t& caps) {
        requests.push_back((id != nullptr ? id->toString() : std::to_string(subnet) + "/" + std::to_string(node)) + " " +
                           std::to_string(timerMs) + "/" + std::to_string(retries));
        version = 2;
        caps = answer == DriverDeviceBinding::QR_Answered ? capabilities : 0;
        return answer;
    };

    EXPECT_FALSE(byId.initExpandedVersionCapabilities(query));  // no interface: asked again later
    answer = DriverDeviceBinding::QR_Answered;
    // This request is sent because the one without an interface was not kept. The repeat below
    // uses the stored answer and sends nothing.
    EXPECT_TRUE(byId.isSetNvByIndexSupported(query));
    EXPECT_TRUE(byId.isSetNvByIndexSupported(query));
    // Sets every bit of the low byte except 40, the one that stands for setting NVs by index.
    capabilities = 0x00BF;
    EXPECT_FALSE(bySubnetNode.isSetNvByIndexSupported(query));
    answer = DriverDeviceBinding::QR_Failed;
    EXPECT_FALSE(unreachable.isSetNvByIndexSupported(query));
    // Three requests for five calls: two by neuron ID, one by subnet and node, and none for the
    // device that has neither.
    EXPECT_EQ((std::vector<std::string>{"00D071FF0001 512/3", "00D071FF0001 512/3", "4/9 512/3"}), requests);
}

// Which way the device's NVs are written: by index where its capabilities say so, by index in
// the expanded form where its interface file says it takes the expanded commands, else by
// selector; a refused update by index turns both off.
TEST(BindingMaintenanceTest, NvUpdatesGoByIndexWhereTheDeviceTakesThemUntilItRefusesOne) {
    const struct {
        const char* name;
        int32_t capabilities;
        const char* programId;  // 04:71 has an interface file with expanded commands
        bool byIndex;
        bool extended;
    } cases[] = {
        {"set-NV-by-index capability", 0x0040, "9F:FF:FF:05:00:0A:04:72", true, false},
        {"expanded commands", 0x0000, "9F:FF:FF:05:00:0A:04:71", false, true},
        {"both", 0x0040, "9F:FF:FF:05:00:0A:04:71", true, true},
        {"neither", 0x00BF, "9F:FF:FF:05:00:0A:04:72", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BindingFixture f;
        tesk::driver::Driver::DriverConfig config;
        config.resDir = std::string(TESK_TEST_DIR) + "/res/";
        f.driver.setDriverConfig(config);
        TestDevice& d =
            f.add(std::string(R"({"meta":{"label":"D","uniqueId":"00D071FF0001","programId":")") + c.programId + R"("}})");
        d.loadTableSizes();
        DriverDeviceBinding::VersionQuery query = [&](const NeuronId*, int32_t, int32_t, int32_t, int32_t,
                                                      int32_t& version, int32_t& caps) {
            version = 2;
            caps = c.capabilities;
            return DriverDeviceBinding::QR_Answered;
        };
        // This call comes first because it takes the query, while updatesNvByIndex has no query to
        // ask with.
        EXPECT_EQ(c.byIndex, d.usesSetNvByIndex(query));
        EXPECT_EQ(c.extended, d.usesExtendedUpdate());
        EXPECT_EQ(c.byIndex || c.extended, d.updatesNvByIndex());
        // From here on the refusal outweighs the capability bit, which the query would still
        // report.
        d.disableNvUpdateByIndex();
        EXPECT_FALSE(d.usesSetNvByIndex(query));
        EXPECT_FALSE(d.usesExtendedUpdate());
        EXPECT_FALSE(d.updatesNvByIndex());
        EXPECT_EQ(c.extended, d.hasExpandedNetworkManagement()) << "commissioning keeps the expanded commands";
    }
}

// Unlike a missing interface, a failed request is final: the second call returns false without
// asking the device again.
TEST(BindingMaintenanceTest, AFailedCapabilityRequestStillCountsAsDone) {
    BindingFixture f;
    TestDevice& d = f.add(deviceWithAddress("D", 1, 1));
    int calls = 0;
    DriverDeviceBinding::VersionQuery query = [&](const NeuronId*, int32_t, int32_t, int32_t, int32_t, int32_t&,
                                                  int32_t&) {
        ++calls;
        return DriverDeviceBinding::QR_Failed;
    };
    EXPECT_FALSE(d.isSetNvByIndexSupported(query));
    EXPECT_FALSE(d.isSetNvByIndexSupported(query));
    EXPECT_EQ(1, calls);
}

}  // namespace
