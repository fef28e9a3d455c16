// The driver's binding report from the tables read from its devices, the release of selectors
// when bindings go, the walks over routers between channels and the router modes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/commission/DeviceCommissionTask.h"
#include "ZOV_driver/commission/DeviceQueryStatusMessage.h"
#include "ZOV_driver/commission/DeviceSendBindingMessage.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace tesk::lon_driver {
namespace {

using testing::LonBindingFixture;
using Lines = std::vector<std::string>;

// Builds an entry as if it had been read from a device. The selector ties an output to its inputs,
// and the address index names the entry of the sender's address table that leads to the target
// device.
LtNetworkVariableConfiguration nvEntry(int index, bool output, int selector, int addressIndex) {
    LtNetworkVariableConfiguration e(index, LtNetworkVariableConfiguration::NV_TYPE, 1);
    e.setOutput(output);
    e.setSelector(selector);
    e.setAddressTableIndex(addressIndex);
    return e;
}

// Type 1 marks an entry that addresses one device by subnet and node; the tests overwrite the type
// to make entries that do not resolve.
LtAddressConfiguration subnetNode(int index, int subnet, int node) {
    LtAddressConfiguration a(index);
    a.setAddressType(1);
    a.setSubnet(subnet);
    a.setNode(node);
    return a;
}

// Two devices whose tables as read from them hold one binding: A's NV 0 (an output, selector
// 100, address entry 0 for B) to B's NV 0 (an input of selector 100).
struct ReportFixture : LonBindingFixture {
    ReportFixture()
        : a(device(4, 3)), b(device(5, 7)), out(nv(a, "nvoTemp", 0, "out")), in(nv(b, "nviTemp", 0, "in")) {
        a.getQueriedNvConfig() = NvConfigTable();
        // The counts set how far a table reaches: with 2, indexes 0 and 1 lie inside and index 2
        // is past the end, even if an entry is stored there.
        a.getQueriedNvConfig().nvCount = 2;
        a.getQueriedAddressConfig().count = 2;
        b.getQueriedNvConfig().nvCount = 2;
        (void)a.getQueriedNvConfig().set(0, nvEntry(0, true, 100, 0));
        // 5/7 is the subnet and node of b. Together with address index 0 in the output's entry,
        // this leads from a to b, where selector 100 then picks the input.
        a.getQueriedAddressConfig().set(0, subnetNode(0, 5, 7));
        (void)b.getQueriedNvConfig().set(0, nvEntry(0, false, 100, DriverDeviceBinding::noIndex));
    }
    // Asks the driver for a fresh report on each call and turns every binding into "source ->
    // target @selector", so a test can compare whole reports as text. The call also updates the
    // connections kept at the outputs, which the tests read with targetOf.
    std::vector<std::string> report() {
        BindingList bindings;
        driver->getAllBindings(bindings);
        std::vector<std::string> out;
        for (const auto& entry : bindings)
            out.push_back(entry.second.source + " -> " + entry.second.target + " @" +
                          std::to_string(entry.second.values[BindingInfo::Selector]));
        return out;
    }
    // Members are initialised in the order of declaration. The devices must stay ahead of the
    // datapoints, since nv() needs a and b to be bound already.
    DriverDevice& a;
    DriverDevice& b;
    DriverDp& out;
    DriverDp& in;
};

// Follows one binding through its life. The first report finds it in the tables and enters a
// connection marked as discovered at the output. The second must neither double nor lose it, and a
// changed table then takes both the report line and the connection away.
TEST(LonDriverBindings, TheReportMirrorsTheTablesReadFromTheDevices) {
    ReportFixture f;
    const Lines one{f.out.getReadableName() + " -> " + f.in.getReadableName() + " @100"};
    EXPECT_EQ(one, f.report());
    const std::string connection = LonBindingFixture::targetOf(f.out, f.in);
    EXPECT_NE(std::string::npos, connection.find(R"("discovered":true)")) << connection;
    EXPECT_NE(std::string::npos, connection.find(R"("propagate":"driver")")) << connection;
    // The connection entered by the first report must not come back as a second binding beside the
    // one in the tables.
    EXPECT_EQ(one, f.report()) << "asked again, the same";

    // The binding went from the device: the connection goes on the next report.
    (void)f.b.getQueriedNvConfig().set(0, nvEntry(0, false, 200, DriverDeviceBinding::noIndex));
    // The output of a still sends with selector 100 to 5/7, but the input there now listens to
    // 200, so the two entries no longer meet.
    EXPECT_EQ(Lines{}, f.report());
    EXPECT_EQ("-", LonBindingFixture::targetOf(f.out, f.in));
}

// Entries that point nowhere give no binding and are never read past a table's end.
TEST(LonDriverBindings, EntriesThatResolveToNothingGiveNoBinding) {
    // Each row differs in a single value from the entry that works: address index 0, selector 100,
    // type 1, subnet 5, node 7. A new fixture per row keeps the tables of one case out of the
    // next.
    const struct {
        const char* name;
        int addressIndex;
        int selector;
        int addressType;
        int subnet;
        int node;
    } cases[] = {
        {"address index 65535", DriverDeviceBinding::noIndex, 100, 1, 5, 7},
        {"address index past the table", 2, 100, 1, 5, 7},
        {"negative address index", -1, 100, 1, 5, 7},
        {"selector above 12287", 0, 12288, 1, 5, 7},
        {"address type 0", 0, 100, 0, 5, 7},
        {"address type 256", 0, 100, 256, 5, 7},
        {"subnet/node entry with node 0", 0, 100, 1, 5, 0},
        {"subnet/node entry with subnet 0", 0, 100, 1, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportFixture f;
        (void)f.a.getQueriedNvConfig().set(0, nvEntry(0, true, c.selector, c.addressIndex));
        LtAddressConfiguration entry = subnetNode(0, c.subnet, c.node);
        entry.setAddressType(c.addressType);
        f.a.getQueriedAddressConfig().set(0, entry);
        // This entry would lead to b. The row with address index 2 therefore stays without a
        // binding only if the lookup stops at the count of 2 and does not merely ask whether an
        // entry is stored.
        f.a.getQueriedAddressConfig().set(2, subnetNode(2, 5, 7));  // an entry beyond the count
        EXPECT_EQ(Lines{}, f.report());
    }
    // An NV index without datapoint on either side.
    ReportFixture f;
    (void)f.a.getQueriedNvConfig().set(1, nvEntry(1, true, 100, 0));
    (void)f.b.getQueriedNvConfig().set(1, nvEntry(1, false, 100, DriverDeviceBinding::noIndex));
    // The entries at index 1 fit each other and lie inside the count, but neither device has a
    // datapoint for that index. Only the binding of index 0 is reported.
    EXPECT_EQ(1u, f.report().size());
}

// A selector goes back to the pool only when no table uses it any more.
TEST(LonDriverBindings, RemovingTargetsDatapointsAndDevicesReleasesSelectorsOnlyWhenUnused) {
    // One output feeds two inputs on different devices, and all three share selector 100. Taking
    // the targets away one after the other shows when the selector is still held and when it is
    // free.
    LonBindingFixture f;
    DriverDevice& a = f.device(4, 3);
    DriverDevice& b = f.device(5, 7);
    DriverDevice& c = f.device(5, 8);
    DriverDp& out = f.nv(a, "nvoTemp", 0, "out");
    DriverDp& inB = f.nv(b, "nviTemp", 0, "in");
    DriverDp& inC = f.nv(c, "nviTemp", 0, "in");
    LonBindingFixture::forward(out, {{&inB, "true"}, {&inC, "true"}});
    f.driver->reCalculateAllBindings();
    ASSERT_EQ(100, inC.getSelector());

    // One target less: the other still carries selector 100.
    const DriverDp::ForwardMap before = out.getCfg()->getCfg().getForward();
    LonBindingFixture::forward(out, {{&inB, "true"}});
    // The dropped target is released first, then updateBinding works on the targets that remain.
    // updateBinding alone is given no old map and so could not learn of inC from its arguments.
    out.resetOldBindings(&before, &out.getCfg()->getCfg().getForward());
    out.updateBinding();
    EXPECT_EQ(100, out.getSelector());
    EXPECT_EQ(100, inB.getSelector());
    // 16383 is the selector an unbound datapoint carries. It lies above 12287, the highest
    // selector the report accepts for a binding.
    EXPECT_EQ(16383, inC.getSelector()) << "the removed target is unbound";
    EXPECT_TRUE(f.driver->getSelectorPool().isUsed(100));
    // Compares the number of address entries: one is left on a, for b, after the entry for c has
    // gone.
    EXPECT_EQ(Lines{"0107430A050700000000"}.size(), LonBindingFixture::addresses(a).size());

    // The last target's datapoint goes: the output is unbound and the selector free.
    ASSERT_TRUE(inB.getFb()->deleteDp("nviTemp"));
    // The deletion happens on b, yet the output on a must lose its selector without a
    // recalculation being asked for. With no user left, 100 returns to the pool and the address
    // entry goes as well.
    EXPECT_EQ(16383, out.getSelector());
    EXPECT_FALSE(f.driver->getSelectorPool().isUsed(100));
    EXPECT_EQ(Lines{}, LonBindingFixture::addresses(a));

    // A device that goes takes its targets' bindings with it.
    DriverDp& inC2 = f.nv(c, "nviOther", 1, "in");
    LonBindingFixture::forward(out, {{&inC, "true"}, {&inC2, "true"}});
    f.driver->reCalculateAllBindings();
    // The same number is given out again, which shows that it had really been released above.
    ASSERT_EQ(100, out.getSelector());
    // inC and inC2 belong to c and must not be used from here on; the checks look only at the
    // output and the pool.
    f.driver->deleteDevice(&c);
    EXPECT_EQ(16383, out.getSelector());
    EXPECT_FALSE(f.driver->getSelectorPool().isUsed(100));
}

// ---- routers ----------------------------------------------------------------------------

using testing::RouterFixture;

// Writes a comma after every number, including the last. A search for ",5," therefore cannot hit
// 15 or 57, but it needs another number in front, so the start of the list is compared by position
// instead.
std::string subnetsOf(const DriverDevice& d) {
    std::string out;
    for (size_t i = 0; i < 256; ++i)
        if (const_cast<DriverDevice&>(d).getForwardedSubnets().test(i)) out += std::to_string(i) + ",";
    return out;
}

// The far channel holds the far half (subnet 5) and devices in subnets 7 and 5, which gives "5,7,"
// with 5 named once. The near half receives every other number from 0 to 255, so the two sets
// never overlap.
TEST(LonDriverRouters, SubnetsBehindAFarHalfAndTheirComplement) {
    RouterFixture f;
    DriverChannel& niChannel = f.channel();
    DriverChannel& far = f.channel();
    DriverDevice& ni = f.on(niChannel, 1, 126);
    f.driver->setLocalNI(&ni);
    auto halves = f.router(niChannel, far, 4);  // far half in subnet 5
    (void)f.on(far, 7, 1);
    (void)f.on(far, 5, 2);
    f.driver->collectRouterSubnets(*halves.second, true);
    EXPECT_EQ("5,7,", subnetsOf(*halves.second));
    const std::string complement = subnetsOf(*halves.first);
    EXPECT_EQ(std::string::npos, complement.find(",5,"));
    EXPECT_EQ(std::string::npos, complement.find(",7,"));
    // Position 0 fixes the start of the complement: 0 to 4 are there, 5 is left out, 6 follows, 7
    // is left out and 8 comes next.
    EXPECT_EQ(0u, complement.find("0,1,2,3,4,6,8,"));
    EXPECT_NE(std::string::npos, complement.find(",255,"));
    f.driver->setLocalNI(nullptr);
}

// The router check collects what lies behind each far half and writes it into the near half's
// subnet table (the datapoint "forwardSubnetsDomain0" of its block "routerTableConfig").
TEST(LonDriverRouters, TheRouterCheckWritesTheCollectedSubnetsIntoTheTables) {
    RouterFixture f;
    DriverChannel& niChannel = f.channel();
    DriverChannel& far = f.channel();
    DriverDevice& ni = f.on(niChannel, 1, 126);
    f.driver->setLocalNI(&ni);
    auto halves = f.router(niChannel, far, 4);
    for (DriverDevice* half : {halves.first, halves.second})
        half->getCfgChangeable()->getMeta().setProgramId("8000010101010401");
    schema::fragment::DeviceFb tables;
    tables.getMeta().setType(DriverDp::type_routerTableConfig);
    // The block has to exist before the datapoint is added, because addDp places the datapoint in
    // it by name.
    ASSERT_NE(nullptr, halves.first->addFb("routerTableConfig", &tables));
    DriverDp* subnets = f.addDp(*halves.first, "forwardSubnetsDomain0",
                                R"({"cfg":{"type":"/~/type/dpCfg","valueType":"array","handle":0,"length":32}})",
                                "routerTableConfig");
    ASSERT_NE(nullptr, subnets);
    (void)f.on(far, 7, 1);
    f.driver->checkRouterTables();
    // 5 is the subnet of the far half and 7 that of the device behind it. Subnets 1 and 4 belong
    // to the near channel and must not appear in the near half's table.
    EXPECT_EQ(testing::json("[5,7]"), subnets->getCurrentValue()) << "the far channel: its half and device";
    f.driver->setLocalNI(nullptr);
}

// Two routers between the same two channels form a loop: every walk ends after both.
TEST(LonDriverRouters, ALoopOfRoutersEndsEveryWalk) {
    // The first router has its halves in subnets 10 on x and 11 on y; the second is laid the other
    // way round, with 20 on y and 21 on x. A walk that did not remember where it had been would
    // circle between x and y.
    RouterFixture f;
    DriverChannel& x = f.channel();
    DriverChannel& y = f.channel();
    DriverDevice& ni = f.on(x, 1, 126);
    DriverDevice& target = f.on(y, 9, 1);
    f.driver->setLocalNI(&ni);
    auto r1 = f.router(x, y, 10);
    (void)f.router(y, x, 20);
    f.driver->collectRouterSubnets(*r1.second, true);
    // From the half on y the walk meets 9, 11 and 20, crosses the second router to x and finds 1,
    // 10 and 21 there. The set then lists them in ascending order.
    EXPECT_EQ("1,9,10,11,20,21,", subnetsOf(*r1.second)) << "y, and through r2 x again, once each";
    // Sides are judged from the network interface on x, so the half on x is near and the one on y
    // is far, although the loop reaches both channels from either side.
    f.driver->validateRouterSide(ni, true);
    EXPECT_EQ(DriverDeviceProperties::RS_Near, r1.first->getRouterSide());
    EXPECT_EQ(DriverDeviceProperties::RS_Far, r1.second->getRouterSide());
    std::vector<int64_t> path;
    EXPECT_TRUE(f.driver->getDevicePath(ni.getChannel(), target, path, true));
    // The path is only required to exist. Two routers join the channels, so the test does not fix
    // its steps.
    EXPECT_FALSE(path.empty());
    EXPECT_TRUE(f.driver->isDeviceReachable(target)) << "every router half is online";
    // One offline half on the tested path is enough for a false answer. The halves of the second
    // router stay online, and the result shows that no detour through them is counted.
    r1.first->setOnline(false);
    EXPECT_FALSE(f.driver->isDeviceReachable(target)) << "its near half is offline";
    f.driver->setLocalNI(nullptr);
}

// The two answers have different reasons. Without a local network interface there is no starting
// point and the answer is false; with one, a channel that no router joins yields no path and the
// answer is true.
TEST(LonDriverRouters, ADeviceWithoutPathCountsAsReachable) {
    RouterFixture f;
    DriverChannel& x = f.channel();
    DriverChannel& island = f.channel();
    DriverDevice& ni = f.on(x, 1, 126);
    DriverDevice& lost = f.on(island, 9, 1);
    // Has to be asked before setLocalNI, since the interface alone changes the answer for the same
    // device.
    EXPECT_FALSE(f.driver->isDeviceReachable(lost)) << "no local network interface at all";
    f.driver->setLocalNI(&ni);
    EXPECT_TRUE(f.driver->isDeviceReachable(lost));
    f.driver->setLocalNI(nullptr);
}

TEST(LonDriverRouters, ModesRespectLearningUnlessForced) {
    // Only the learning mode is protected, and only while the change is not forced. A configured
    // router takes the new mode in either case, so one row without force is enough for it.
    const struct {
        const char* name;
        int32_t before;
        bool forced;
        int32_t after;
    } cases[] = {
        {"learning, not forced: kept", DriverDeviceProperties::RM_Learning, false, DriverDeviceProperties::RM_Learning},
        {"learning, forced", DriverDeviceProperties::RM_Learning, true, DriverDeviceProperties::RM_Repeater},
        {"configured, not forced", DriverDeviceProperties::RM_Configured, false, DriverDeviceProperties::RM_Repeater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterFixture f;
        DriverChannel& x = f.channel();
        DriverChannel& y = f.channel();
        auto r = f.router(x, y, 10);
        r.first->setRouterMode(c.before);
        f.driver->setAllRouterModes(DriverDeviceProperties::RM_Repeater, c.forced);
        EXPECT_EQ(c.after, r.first->getRouterMode());
    }
}

// The routers forward everything while some device still waits for its bindings to be read.
TEST(LonDriverRouters, PendingBindingFetchesSetTheRouterModes) {
    RouterFixture f;
    DriverChannel& x = f.channel();
    DriverChannel& y = f.channel();
    auto r = f.router(x, y, 10);
    DriverDevice& busy = f.on(y, 9, 1);
    DriverDevice& done = f.on(y, 9, 2);
    // The router halves receive the request as well, so four commands are open when the first
    // check runs and it must not report idle.
    for (DriverDevice* d : {r.first, r.second, &busy, &done}) {
        driver::CmdTableWrapper cmds(&d->getCommandTable());
        cmds["fetchBindings"].setRequest();
    }
    // Starts from a mode other than the expected one; otherwise the final comparison with
    // RM_Configured could pass without the check having set anything.
    r.first->setRouterMode(DriverDeviceProperties::RM_Repeater);
    f.driver->checkFetchBindingsPending();
    EXPECT_FALSE(f.driver->isFetchBindingsIdle());
    // Sets one of the four requests to done; the other three are left as they were. The next check
    // then reports idle, moves the router to RM_Configured and leaves the timer for the router
    // tables running.
    driver::CmdTableWrapper(&done.getCommandTable())["fetchBindings"].setDone();
    f.driver->checkFetchBindingsPending();
    EXPECT_TRUE(f.driver->isFetchBindingsIdle());
    EXPECT_EQ(DriverDeviceProperties::RM_Configured, r.first->getRouterMode());
    EXPECT_TRUE(f.driver->getRouterTablesTimer().getRunning());
}

// ---- the binding message ----------------------------------------------------------------

TEST(LonDriverBindings, ACommissionedDeviceSendsItsTables) {
    // A device counts as commissioned if it has no such command, or if the command is done and
    // does not ask for "decommission". Pending and error count as not commissioned, even where
    // "commission" is desired.
    const struct {
        const char* name;
        const char* state;  // of "commission"; null: no such command
        const char* desired;
        bool commissioned;
    } cases[] = {
        {"no commission command", nullptr, nullptr, true},
        {"done without desired", "done", nullptr, true},
        {"done, commission", "done", "commission", true},
        {"done, decommission", "done", "decommission", false},
        {"pending", "pending", "commission", false},
        {"error", "error", "commission", false},
    };
    LonBindingFixture f;
    // With the task stopped, nothing else takes messages from its queue. Draining it afterwards
    // removes what the set-up had queued, so the count further down covers only what is sent
    // later.
    f.driver->getCommissionTask()->stop();
    (void)testing::drain(*f.driver->getCommissionTask()->getMessageQueue());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverDevice& d = f.device(4, 3);
        // A new device of a standalone driver asks for its commissioning: start without.
        driver::CmdTableWrapper(&d.getCommandTable()).deleteCommand("commission");
        if (c.state != nullptr) {
            driver::CmdTableWrapper cmds(&d.getCommandTable());
            driver::CmdWrapper& cmd = cmds["commission"];
            cmd.setCommandState(schema::fragment::Cmd::toProcessingState(c.state));
            // A row without a desired value leaves the argument out altogether, which is a
            // different case from an argument with an empty text.
            if (c.desired != nullptr)
                cmd.getCmd()->getCmdChangeable()->getArg()["desired"] = json::Value(std::string(c.desired));
        }
        EXPECT_EQ(c.commissioned, d.isCommissioned());
    }
    DriverDevice& d = f.device(4, 3);
    // The address 100 in the datapoint's configuration has to arrive as selector 100 in entry 0 of
    // the tables that are sent.
    DriverDp& out = f.nv(d, "nvoTemp", 0, "out", R"(,"address":100)");
    (void)out;
    // Marks the tables as due before the send, so the cleared mark at the end must come from the
    // send itself.
    d.setBindingNeedsUpdate(true, true);
    ASSERT_TRUE(d.getBindingNeedsUpdate());
    d.sendDeviceBindingMessage();
    auto records = testing::drain(*f.driver->getCommissionTask()->getMessageQueue());
    auto sent = testing::messagesOf<DeviceSendBindingMessage>(records);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(d.getNeuronId(), sent[0]->neuronId);
    EXPECT_EQ(4, sent[0]->subnet);
    ASSERT_NE(nullptr, sent[0]->tables.nvConfigTable.get(0));
    EXPECT_EQ(100, sent[0]->tables.nvConfigTable.get(0)->getSelector());
    // Both change as soon as the message is queued: one message counts as pending and the tables
    // are no longer due. No answer is involved, as the task is stopped.
    EXPECT_EQ(1, d.getPendingBindingMessages());
    EXPECT_FALSE(d.getBindingNeedsUpdate());
}

// A commissioning task far behind (thousands of devices sending their tables at once) would make
// the driver thread wait in the send: the tables stay due and go once it has caught up.
TEST(LonDriverBindings, TablesWaitForABackloggedCommissioningTaskWithoutBlocking) {
    LonBindingFixture f;
    // A running task would empty the queue while the test fills it, and the backlog would not stay
    // at its limit.
    f.driver->getCommissionTask()->stop();
    base::MessageQueue& queue = *f.driver->getCommissionTask()->getMessageQueue();
    (void)testing::drain(queue);
    DriverDevice& d = f.device(4, 3);
    driver::CmdTableWrapper(&d.getCommandTable()).deleteCommand("commission");
    (void)f.nv(d, "nvoTemp", 0, "out", R"(,"address":100)");
    // Fills the queue to exactly the limit, so the test also fixes that reaching
    // commissionBacklog, and not only passing it, holds the device back.
    for (uint32_t i = 0; i < LonDriver::commissionBacklog; ++i)
        ASSERT_TRUE(queue.send(new DeviceSendBindingMessage(), 0, base::MessageQueue::normal));
    d.setBindingNeedsUpdate(true, true);
    d.sendDeviceBindingMessage();
    EXPECT_EQ(LonDriver::commissionBacklog, queue.getSize()) << "nothing more while the task is behind";
    // Holding back must lose nothing: the tables stay due, the timer brings the next try, and no
    // message is counted as pending, because none was queued.
    EXPECT_TRUE(d.getBindingNeedsUpdate());
    EXPECT_TRUE(d.getBindingMsgTimer().getRunning()) << "tried again later";
    EXPECT_EQ(0, d.getPendingBindingMessages());
    (void)testing::drain(queue);
    // Called directly instead of waiting for the timer. The filler messages are of the same type
    // as the expected one, so they had to be drained first for the count of one to mean this
    // device.
    d.sendDeviceBindingMessage();
    const auto records = testing::drain(queue);
    EXPECT_EQ(1u, testing::messagesOf<DeviceSendBindingMessage>(records).size());
    EXPECT_FALSE(d.getBindingNeedsUpdate());
}

// The same for the status query of a command pass: it stays requested until the task caught up.
TEST(LonDriverBindings, AStatusQueryWaitsForABackloggedCommissioningTaskWithoutBlocking) {
    RouterFixture f;
    f.driver->getCommissionTask()->stop();
    base::MessageQueue& queue = *f.driver->getCommissionTask()->getMessageQueue();
    (void)testing::drain(queue);
    DriverChannel& channel = f.channel();
    // The interface is online and on the same channel as the device, so no router lies between
    // them and the full queue is what holds the query back.
    DriverDevice& ni = f.on(channel, 1, 126);
    ni.setOnline(true);
    f.driver->setLocalNI(&ni);
    DriverDevice& d = f.on(channel, 4, 3);
    for (uint32_t i = 0; i < LonDriver::commissionBacklog; ++i)
        ASSERT_TRUE(queue.send(new DeviceSendBindingMessage(), 0, base::MessageQueue::normal));
    driver::CmdTableWrapper commands(&d.getCommandTable());
    commands["queryStatus"].setRequest();
    // Runs this one command without a whole command pass. With the queue at its limit the call
    // returns and leaves the state at request, which is what lets a later call try again.
    d.cmdQueryStatus(commands);
    EXPECT_EQ(LonDriver::commissionBacklog, queue.getSize());
    EXPECT_TRUE(commands["queryStatus"].isRequest());
    (void)testing::drain(queue);
    d.cmdQueryStatus(commands);
    const auto records = testing::drain(queue);
    // The filler messages were of another type and are gone as well, so this one query comes from
    // the second call.
    EXPECT_EQ(1u, testing::messagesOf<DeviceQueryStatusMessage>(records).size());
    // The state moves to pending once the query is queued. It cannot get further here, since the
    // stopped task gives no answer.
    EXPECT_TRUE(commands["queryStatus"].isPending());
}

}  // namespace
}  // namespace tesk::lon_driver
