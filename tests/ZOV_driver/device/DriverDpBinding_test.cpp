// Forwards of outputs become LON bindings on a standalone driver: the address entries, selectors
// and aliases the devices' tables get, and the binding data written back into the forwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../core/CoreTestSupport.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/fragment/Forward.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {
namespace {


using testing::LonBindingFixture;
using testing::kTempP;
// SNVT_switch is two bytes long, as is the type in kTempP, so a binding between the two is refused
// for the type and not for the length.
const std::string kSwitch = "/~/type/value/LON/0000000000000000-0/SNVT_switch";

using Lines = std::vector<std::string>;

// Where the targets are decides the address entry; the targets take the output's selector and
// every forward target tells how it is carried.
TEST(DriverDpBinding, TheTargetsPlacesGiveTheAddressEntry) {
    {
        SCOPED_TRACE("one target on another device: subnet/node");
        LonBindingFixture f;
        // The arguments are subnet and node. Node 7 and subnet 5 of b come back in the record
        // expected for a, as 07 in the second byte and 05 in the fifth.
        DriverDevice& a = f.device(4, 3);
        DriverDevice& b = f.device(5, 7);
        DriverDp& out = f.nv(a, "nvoTemp", 0, "out");
        DriverDp& in = f.nv(b, "nviTemp", 0, "in");
        // A target given as plain true carries no wishes of its own, so address type, service and
        // selector are all left to the driver.
        LonBindingFixture::forward(out, {{&in, "true"}});
        f.driver->reCalculateAllBindings();
        EXPECT_EQ(Lines{"0107430A050000000000"}, LonBindingFixture::addresses(a));
        EXPECT_EQ(100, out.getSelector()) << "the lowest selector of the pool";
        // Both ends need the same selector, because a LON device finds the input for an incoming
        // update by it. The input therefore gives up its unbound selector for the output's 100.
        EXPECT_EQ(100, in.getSelector());
        EXPECT_EQ(0, out.getAddressIndex());
        const std::string connection = LonBindingFixture::targetOf(out, in);
        // The search has to return 0, so the text must begin with this prefix. What follows in the
        // type path is left open.
        EXPECT_EQ(0u, connection.find(R"({"propagate":"driver","connection":{"type":"/~/type/connection/)")) << connection;
        EXPECT_NE(std::string::npos, connection.find(R"(","addressType":"subnet_node","addressIndex":0,)"
                                                     R"("serviceType":"acknowledged"}})"))
            << connection << ": no selector, it is the output's";
        EXPECT_TRUE(f.driver->getSelectorPool().isUsed(100));
        // This run starts from the tables and forwards the first one wrote. If it did not
        // recognise the binding as done, it would draw the next selector from the bottom of the
        // pool, 101, which is why that one is checked.
        f.driver->reCalculateAllBindings();
        EXPECT_EQ(Lines{"0107430A050000000000"}, LonBindingFixture::addresses(a)) << "a second run changes nothing";
        EXPECT_EQ(100, in.getSelector());
        EXPECT_FALSE(f.driver->getSelectorPool().isUsed(101));
    }
    // The rows differ only in the subnet of the third device. With 5 both receiving devices share
    // a subnet and the record's fifth byte is 05; with 6 they have none in common and it is 00.
    const struct {
        const char* name;
        int subnetC;
        const char* record;
    } broadcasts[] = {
        {"targets on two devices of one subnet: broadcast to it", 5, "0300430A050000000000"},
        {"targets in two subnets: broadcast to the domain", 6, "0300430A000000000000"},
    };
    for (const auto& c : broadcasts) {
        SCOPED_TRACE(c.name);
        LonBindingFixture f;
        DriverDevice& a = f.device(4, 3);
        DriverDevice& b = f.device(5, 7);
        DriverDevice& cDev = f.device(c.subnetC, 8);
        DriverDp& out = f.nv(a, "nvoTemp", 0, "out");
        DriverDp& in1 = f.nv(b, "nviA", 0, "in");
        // Three targets on two devices. The selector of in2 is not checked here: in1 on the same
        // device already has 100, and the alias test below covers what a second input gets.
        DriverDp& in2 = f.nv(b, "nviB", 1, "in");
        DriverDp& in3 = f.nv(cDev, "nviC", 0, "in");
        LonBindingFixture::forward(out, {{&in1, "true"}, {&in2, "true"}, {&in3, "true"}});
        f.driver->reCalculateAllBindings();
        EXPECT_EQ(Lines{c.record}, LonBindingFixture::addresses(a));
        EXPECT_EQ(100, in1.getSelector());
        EXPECT_EQ(100, in3.getSelector());
        EXPECT_NE(std::string::npos, LonBindingFixture::targetOf(out, in3).find(R"("addressType":"broadcast")"));
        // The service follows the address type when the forward names none: repeated for a
        // broadcast, acknowledged for the single device above.
        EXPECT_NE(std::string::npos, LonBindingFixture::targetOf(out, in3).find(R"("serviceType":"repeated")"));
    }
    {
        SCOPED_TRACE("only targets on its own device: turnaround, its bound selector kept");
        LonBindingFixture f;
        DriverDevice& a = f.device(4, 3);
        // 300 is a stored selector in the range for bound ones, 100 to 12287. The output keeps it
        // although 100 is free, and the input has to follow.
        DriverDp& out = f.nv(a, "nvoTemp", 0, "out", R"(,"address":300)");
        DriverDp& in = f.nv(a, "nviTemp", 1, "in");
        LonBindingFixture::forward(out, {{&in, "true"}});
        f.driver->reCalculateAllBindings();
        EXPECT_EQ(Lines{"0001430A000000000000"}, LonBindingFixture::addresses(a));
        EXPECT_EQ(300, out.getSelector());
        EXPECT_EQ(300, in.getSelector());
    }
    {
        SCOPED_TRACE("a group the connection names: size targets + 1, members in forward order");
        LonBindingFixture f;
        DriverDevice& a = f.device(4, 3);
        DriverDevice& b = f.device(5, 7);
        DriverDevice& c = f.device(6, 8);
        DriverDp& out = f.nv(a, "nvoTemp", 0, "out");
        DriverDp& inB = f.nv(b, "nviB", 0, "in");
        DriverDp& inC = f.nv(c, "nviC", 0, "in");
        const std::string group = R"({"connection":{"addressType":"group","group":9}})";
        // inC is listed before inB although device b was made first. Only the order in the forward
        // can therefore give c member 1 and b member 2.
        LonBindingFixture::forward(out, {{&inC, group}, {&inB, group}});
        f.driver->reCalculateAllBindings();
        // Group record: size 3, member, retries 3, receive timer 3072 ms (code 9), group 9.
        EXPECT_EQ(Lines{"8300439A090000000000"}, LonBindingFixture::addresses(a));
        // The second byte is the device's own member number: 00 for the sender, 01 for c, 02 for
        // b. The size in the first byte is 3 in each record, two targets plus the output.
        EXPECT_EQ(Lines{"8301439A090000000000"}, LonBindingFixture::addresses(c));
        EXPECT_EQ(Lines{"8302439A090000000000"}, LonBindingFixture::addresses(b));
        const std::string connection = LonBindingFixture::targetOf(out, inB);
        EXPECT_NE(std::string::npos, connection.find(R"("addressType":"group")")) << connection;
        // The connection stored at a target describes the sending side, so its member is 0 even
        // for inB, whose own device is member 2.
        EXPECT_NE(std::string::npos, connection.find(R"("groupId":9,"groupSize":3,"groupMember":0)")) << connection;
        EXPECT_TRUE(f.driver->getGroupIdPool().isUsed(9));
    }
}

// Connection members of the wrong kind count as absent.
TEST(DriverDpBinding, ConnectionMembersOfTheWrongKindAreIgnored) {
    LonBindingFixture f;
    DriverDevice& a = f.device(4, 3);
    DriverDevice& b = f.device(5, 7);
    DriverDevice& c = f.device(6, 8);
    DriverDp& out = f.nv(a, "nvoTemp", 0, "out");
    DriverDp& inB = f.nv(b, "nviB", 0, "in");
    DriverDp& inC = f.nv(c, "nviC", 0, "in");
    // The address type is valid text, so a group is still made. Only the group given as text and
    // the service given as a number are dropped, and the driver's own choices replace them.
    const std::string wrong = R"({"connection":{"addressType":"group","group":"9","serviceType":7}})";
    LonBindingFixture::forward(out, {{&inB, wrong}, {&inC, wrong}});
    f.driver->reCalculateAllBindings();
    const std::string connection = LonBindingFixture::targetOf(out, inB);
    EXPECT_NE(std::string::npos, connection.find(R"("groupId":1)")) << connection << ": the pool's, not \"9\"";
    EXPECT_NE(std::string::npos, connection.find(R"("serviceType":"repeated")")) << connection;
    // Id 9 must stay free; had the text been parsed as a number, it would be reserved here.
    EXPECT_FALSE(f.driver->getGroupIdPool().isUsed(9));
}

// Targets that may not be bound, and bindings the tables cannot take, leave the forward to the
// platform: the output keeps its unbound selector and no entry of the binding stays behind.
TEST(DriverDpBinding, WhatCannotBeBoundStaysAPlatformForward) {
    // targetForward is what the target holds before the run and expectTarget what must be left of
    // it afterwards. The discovered row keeps its driver forward word for word, yet like the
    // others it adds no address entry to the output's device.
    const struct {
        const char* name;
        int addressSlots;
        bool outputPolled;
        std::string targetType;
        const char* targetForward;
        const char* expectTarget;
        bool poolFull;
    } cases[] = {
        {"a target of another standard type", 15, false, kSwitch, "true", "true", false},
        {"... unless the device reported it", 15, false, kSwitch,
         R"({"propagate":"driver","connection":{"type":"x","discovered":true}})",
         R"({"propagate":"driver","connection":{"type":"x","discovered":true}})", false},
        {"a polled output with an input that is not", 15, true, kTempP, "true", "true", false},
        {"a full address table", 0, false, kTempP, "true", "true", false},
        {"no selector left in the pool", 15, false, kTempP, "true", "true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LonBindingFixture f;
        // With 0 slots there is no room for even one address entry, so the selector drawn for the
        // binding has to be given up again.
        DriverDevice& a = f.device(4, 3, c.addressSlots);
        DriverDevice& b = f.device(5, 7);
        // An unbound selector is 16383 minus the NV index. The output at index 2 gives 16381 and
        // the input at index 0 gives 16383, so the checks below can tell the two apart.
        DriverDp& out = f.nv(a, "nvoTemp", 2, "out", c.outputPolled ? R"(,"isPolled":true)" : "");
        DriverDp& in = f.nv(b, "nviTemp", 0, "in", "", c.targetType);
        // Both ends of the range are included. One selector left free between 100 and 12287 would
        // be enough for the binding to succeed.
        if (c.poolFull)
            for (int32_t s = 100; s <= 12287; ++s) f.driver->getSelectorPool().add(s);
        LonBindingFixture::forward(out, {{&in, c.targetForward}});
        f.driver->reCalculateAllBindings();
        EXPECT_EQ(16381, out.getSelector()) << "the unbound selector of NV 2";
        EXPECT_EQ(16383, in.getSelector());
        // An address index of -1 means that the output refers to no entry of the address table.
        EXPECT_EQ(-1, out.getAddressIndex());
        EXPECT_EQ(Lines{}, LonBindingFixture::addresses(a));
        EXPECT_EQ(c.expectTarget, LonBindingFixture::targetOf(out, in));
    }
}

TEST(DriverDpBinding, AliasesForTargetsWithSelectorsOfTheirOwn) {
    {
        SCOPED_TRACE("a target bound elsewhere takes the output's selector as an alias");
        LonBindingFixture f;
        DriverDevice& a = f.device(4, 3);
        DriverDevice& b = f.device(5, 7);
        DriverDevice& c = f.device(6, 8);
        DriverDp& out = f.nv(a, "nvoTemp", 0, "out", R"(,"address":100)");
        DriverDp& inB = f.nv(b, "nviB", 0, "in", R"(,"address":100)");
        // inB already matches the output, but inC holds 300 from another binding. Overwriting it
        // would cut that binding, so device c gets an alias entry with 100 beside it.
        DriverDp& inC = f.nv(c, "nviC", 0, "in", R"(,"address":300)");
        LonBindingFixture::forward(out, {{&inB, "true"}, {&inC, "true"}});
        f.driver->reCalculateAllBindings();
        EXPECT_EQ(100, out.getSelector());
        EXPECT_EQ(300, inC.getSelector()) << "its own binding keeps working";
        EXPECT_EQ(std::vector<int32_t>{100}, LonBindingFixture::aliasSelectors(c));
        EXPECT_NE(std::string::npos, LonBindingFixture::targetOf(out, inC).find(R"("destinationAliasIndex":0)"))
            << LonBindingFixture::targetOf(out, inC);
    }
    {
        SCOPED_TRACE("a second input on the target's device gets an alias selector from the top");
        LonBindingFixture f;
        DriverDevice& a = f.device(4, 3);
        DriverDevice& b = f.device(5, 7);
        DriverDp& out = f.nv(a, "nvoTemp", 0, "out", R"(,"address":100)");
        DriverDp& in1 = f.nv(b, "nvi1", 0, "in", R"(,"address":100)");
        // in1 already answers to 100 on device b, and two inputs of one device cannot share a
        // selector. in2 needs one of its own, and the output needs an alias to send on it.
        DriverDp& in2 = f.nv(b, "nvi2", 1, "in");
        LonBindingFixture::forward(out, {{&in1, "true"}, {&in2, "true"}});
        f.driver->reCalculateAllBindings();
        // Alias selectors are taken from the top of the pool and ordinary ones from the bottom, so
        // the first alias selector is 12287 while a new binding would start at 100.
        EXPECT_EQ(12287, in2.getSelector());
        EXPECT_EQ(std::vector<int32_t>{12287}, LonBindingFixture::aliasSelectors(a)) << "the output sends on it too";
        EXPECT_TRUE(f.driver->getSelectorPool().isUsed(12287));
        // The alias lies in the sender's table here, hence a source alias index. In the case
        // before it lay in the receiver's and the connection named a destination alias index.
        EXPECT_NE(std::string::npos, LonBindingFixture::targetOf(out, in2).find(R"("selector":12287,"sourceAliasIndex":0)"))
            << LonBindingFixture::targetOf(out, in2);
    }
    {
        SCOPED_TRACE("a third input on that device takes the next alias selector down");
        LonBindingFixture f;
        DriverDevice& a = f.device(4, 3);
        DriverDevice& b = f.device(5, 7);
        DriverDp& out = f.nv(a, "nvoTemp", 0, "out", R"(,"address":100)");
        DriverDp& in1 = f.nv(b, "nvi1", 0, "in", R"(,"address":100)");
        DriverDp& in2 = f.nv(b, "nvi2", 1, "in");
        DriverDp& in3 = f.nv(b, "nvi3", 2, "in");
        LonBindingFixture::forward(out, {{&in1, "true"}, {&in2, "true"}, {&in3, "true"}});
        f.driver->reCalculateAllBindings();
        EXPECT_EQ(12287, in2.getSelector());
        EXPECT_EQ(12286, in3.getSelector()) << "12287 is taken on that device already";
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments. The order matters too: the place in this list is the source alias index, so
        // 12286 has index 1.
        EXPECT_EQ((std::vector<int32_t>{12287, 12286}), LonBindingFixture::aliasSelectors(a));
        EXPECT_TRUE(f.driver->getSelectorPool().isUsed(12286));
        const std::string third = LonBindingFixture::targetOf(out, in3);
        EXPECT_NE(std::string::npos, third.find(R"("selector":12286,"sourceAliasIndex":1)")) << third;
    }
    {
        SCOPED_TRACE("a full alias table leaves that target to the platform");
        LonBindingFixture f;
        // The last two arguments are the sizes of the address table and the alias table: 15
        // address slots, but no alias slot.
        DriverDevice& a = f.device(4, 3, 15, 0);
        DriverDevice& b = f.device(5, 7);
        DriverDp& out = f.nv(a, "nvoTemp", 0, "out", R"(,"address":100)");
        DriverDp& in1 = f.nv(b, "nvi1", 0, "in", R"(,"address":100)");
        DriverDp& in2 = f.nv(b, "nvi2", 1, "in");
        LonBindingFixture::forward(out, {{&in1, "true"}, {&in2, "true"}});
        f.driver->reCalculateAllBindings();
        EXPECT_EQ("true", LonBindingFixture::targetOf(out, in2));
        // Failure is per target. in1 needs no alias and is still bound, while in2 keeps its plain
        // forward.
        EXPECT_NE("true", LonBindingFixture::targetOf(out, in1));
    }
}

// After a restart the stored documents hold selectors and group ids that bindings use: new
// bindings take others.
TEST(DriverDpBinding, StoredSelectorsAndGroupIdsAreNotHandedOutAgain) {
    LonBindingFixture f;
    DriverDevice& a = f.device(4, 3);
    DriverDevice& b = f.device(5, 7);
    DriverDevice& c = f.device(6, 8);
    DriverDevice& d = f.device(7, 9);
    DriverDp& stored = f.nv(a, "nvoOld", 0, "out", R"(,"address":100)");
    DriverDp& storedIn = f.nv(b, "nviOld", 0, "in", R"(,"address":100)");
    // A stored group binding names its group id only in its connection.
    DriverDp& storedGroup = f.nv(c, "nvoGroup", 0, "out", R"(,"address":101,"forward":{"/dat/value":{"/~/x":)"
                                                          R"({"propagate":"driver","connection":{"groupId":1}}}})");
    (void)storedGroup;
    // Both ends already hold 100, so the run must treat this as an existing binding and leave the
    // selector alone.
    LonBindingFixture::forward(stored, {{&storedIn, "true"}});
    DriverDp& fresh = f.nv(d, "nvoNew", 0, "out");
    DriverDp& freshIn = f.nv(a, "nviNew", 1, "in");
    DriverDp& freshIn2 = f.nv(b, "nviNew", 1, "in");
    // The group is asked for without an id, so the driver takes the lowest free one. Id 1 appears
    // only in the stored connection of the group output, so getting 2 proves that forwards are
    // searched as well as tables.
    const std::string group = R"({"connection":{"addressType":"group"}})";
    LonBindingFixture::forward(fresh, {{&freshIn, group}, {&freshIn2, group}});
    f.driver->reCalculateAllBindings();
    EXPECT_EQ(100, storedIn.getSelector());
    // 100 is held by the first stored binding and 101 by the stored group output, which leaves 102
    // as the lowest free selector.
    EXPECT_EQ(102, fresh.getSelector()) << "100 and 101 are held by stored bindings";
    EXPECT_NE(std::string::npos, LonBindingFixture::targetOf(fresh, freshIn).find(R"("groupId":2)"))
        << LonBindingFixture::targetOf(fresh, freshIn);
}

TEST(DriverDpBinding, AGroupIdGoesBackWithItsLastEntryAndAFullPoolBroadcasts) {
    LonBindingFixture f;
    DriverDevice& a = f.device(4, 3);
    DriverDevice& b = f.device(5, 7);
    DriverDevice& c = f.device(6, 8);
    DriverDp& out = f.nv(a, "nvoTemp", 0, "out");
    DriverDp& inB = f.nv(b, "nviB", 0, "in");
    DriverDp& inC = f.nv(c, "nviC", 0, "in");
    const std::string group = R"({"connection":{"addressType":"group"}})";
    LonBindingFixture::forward(out, {{&inB, group}, {&inC, group}});
    f.driver->reCalculateAllBindings();
    ASSERT_NE(std::string::npos, LonBindingFixture::targetOf(out, inB).find(R"("groupId":1)"));
    EXPECT_TRUE(f.driver->getGroupIdPool().isUsed(1));

    // Resetting the output clears the entries on the receiving devices too, not just on its own.
    // Group id and selector can go back to their pools only once no entry uses them.
    out.resetBinding(&out.getCfg()->getCfg().getForward());
    EXPECT_EQ(Lines{}, LonBindingFixture::addresses(a));
    EXPECT_EQ(Lines{}, LonBindingFixture::addresses(b));
    EXPECT_FALSE(f.driver->getGroupIdPool().isUsed(1)) << "no group entry of id 1 is left";
    EXPECT_FALSE(f.driver->getSelectorPool().isUsed(100));
    // The reset left the forwards in place, so a new run can bind the same targets again, and it
    // finds id 1 free.
    f.driver->reCalculateAllBindings();
    EXPECT_NE(std::string::npos, LonBindingFixture::targetOf(out, inB).find(R"("groupId":1)")) << "the same id again";

    // The reset has to come before the pool is filled. Done afterwards, it would give id 1 back
    // and the run would find a free group id.
    out.resetBinding(&out.getCfg()->getCfg().getForward());
    LonBindingFixture::forward(out, {{&inB, group}, {&inC, group}});
    // Ids 1 to 255 are all marked as used, so the request for a group cannot be met.
    for (int32_t g = 1; g <= 255; ++g) f.driver->getGroupIdPool().add(g);
    f.driver->reCalculateAllBindings();
    // The targets are in subnets 5 and 6, so the fallback is a broadcast to the domain with 00 in
    // the subnet byte.
    EXPECT_EQ(Lines{"0300430A000000000000"}, LonBindingFixture::addresses(a)) << "broadcast instead";
    EXPECT_NE(std::string::npos, LonBindingFixture::targetOf(out, inB).find(R"("addressType":"broadcast")"));
}

}  // namespace
}  // namespace tesk::lon_driver
