/*
 * Tests how times become timer codes and how a device keeps its address, alias and proxy route
 * tables. The tables are linked by index: datapoints and aliases refer to address records, and
 * address records refer to proxy routes. An add returns the index of a new or reused record, and a
 * removal has to shift the references behind it. The address table tests each build their own
 * BindingFixture, so no table state passes between them, but within a test the calls depend on the
 * order they are made in.
 */
#include <gtest/gtest.h>

#include "BindingTest.h"
#include "ZOV_driver/lon/TimerCode.h"

namespace {

using tesk::lon_driver::DriverDeviceBinding;
using tesk::lon_driver::msToReceiveTimerCode;
using tesk::lon_driver::msToTimerCode;
using tesk::testing::BindingFixture;
using tesk::testing::deviceWithAddress;
using tesk::testing::FakeBindingDp;
using tesk::testing::TestDevice;

// One time in milliseconds with the code expected from each of the two scales.
struct CodeCase {
    const char* name;
    int ms;
    int transmit;
    int receive;
};

// Both scales round up: 16 ms still fits transmit code 0, 17 ms needs code 1, and 2049 ms moves
// the receive code from 8 to 9. Times beyond the transmit scale stay at its last code, so 3584 ms
// and 16385 ms both give 15.
TEST(TimerCodeTest, SmallestCodeWhoseTimeIsAtLeastTheValue) {
    const CodeCase cases[] = {
        {"zero", 0, 0, 0},          {"exactly16", 16, 0, 0},        {"justAbove16", 17, 1, 0},
        {"exactly512", 512, 10, 4}, {"above2048", 2049, 15, 9},     {"exactly2048", 2048, 14, 8},
        {"3000", 3000, 15, 9},      {"groupOf512x7", 3584, 15, 10}, {"above16384", 16385, 15, 15},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(c.transmit, msToTimerCode(c.ms)) << c.name;
        EXPECT_EQ(c.receive, msToReceiveTimerCode(c.ms)) << c.name;
    }
}

// Writes two digits for each byte, high half first, so that a whole record can be compared as one
// string.
std::string hex(const DriverDeviceBinding::AddressRecord& r) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : r) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(AddressTableTest, MatchingRecordsAreReusedAndNewOnesCarryTheOwnersTiming) {
    BindingFixture f;
    TestDevice& owner = f.add(deviceWithAddress("Owner", 1, 1));
    TestDevice& target = f.add(deviceWithAddress("Target", 2, 7));
    TestDevice& noAddress = f.add(R"({"meta":{"label":"None"}})");

    // The owner's first record gets index 0. The same call below finds that record again, which is
    // why the update flag is cleared in between.
    EXPECT_EQ(0, owner.AddAddressTableEntry(&target, 0, 0));
    EXPECT_TRUE(owner.getBindingNeedsUpdate());
    owner.setBindingNeedsUpdate(false, false);
    EXPECT_EQ(0, owner.AddAddressTableEntry(&target, 0, 0));
    EXPECT_FALSE(owner.getBindingNeedsUpdate());  // a reused record changes nothing
    EXPECT_EQ(1, owner.AddAddressTableEntry(&target, 1, 0));  // other proxies: another record
    // A target without an address, like a null target, gives -1 and adds no record.
    EXPECT_EQ(-1, owner.AddAddressTableEntry(&noAddress, 0, 0));
    EXPECT_EQ(-1, owner.AddAddressTableEntry(nullptr, 0, 0));

    // Without arguments the call adds a turnaround record, and a second call finds the same one.
    EXPECT_EQ(2, owner.AddAddressTableEntry());
    EXPECT_EQ(2, owner.AddAddressTableEntry());
    EXPECT_EQ(3, owner.AddAddressTableEntry(9, 4, 1, 0, 0));
    EXPECT_EQ(3, owner.AddAddressTableEntry(9, 6, 2, 0, 0));  // size and member do not count
    EXPECT_EQ(4, owner.addBroadcastAddressTableEntry(2, 0, 0));
    EXPECT_EQ(5, owner.addBroadcastAddressTableEntry(3, 0, 0));
    EXPECT_EQ(6u, owner.getAddressTable().size());
    // The high water mark is the highest index used, not a count: six records give 5.
    EXPECT_EQ(5, owner.getAddressHighWater());

    // 512 ms and 3 retries: repeat code 4, transmit code 10; a group's receive time is
    // (3 + 2) * 512 = 2560 ms, code 9
    const auto& t = owner.getAddressTable();
    // Byte 1 is the target's node 7 and byte 4 its subnet 2. Byte 2 joins the repeat code 4 and
    // the 3 retries to 43, and byte 3 ends in the transmit code A.
    EXPECT_EQ("0107430A020000000000", hex(t[0]));
    // Differs from the first record only in byte 8, the first proxy.
    EXPECT_EQ("0107430A020000000100", hex(t[1]));
    EXPECT_EQ("0001430A000000000000", hex(t[2]));
    // The first byte holds the group size 4 and the second the member 1, both from the first call,
    // as the reuse with 6 and 2 left them alone. Byte 3 puts the receive code 9 before the
    // transmit code A, and byte 4 is the group.
    EXPECT_EQ("8401439A090000000000", hex(t[3]));
    EXPECT_EQ("0300430A020000000000", hex(t[4]));
    EXPECT_EQ(0, owner.getAddressTableEntry(&target));
    EXPECT_EQ(-1, owner.getAddressTableEntry(&noAddress));
}

// Five records for subnets 2..6; datapoints and aliases refer to them.
struct FiveRecords {
    explicit FiveRecords(BindingFixture& f) : owner(f.add(deviceWithAddress("Owner", 1, 1))) {
        // Record i gets subnet 2 + i, so a record can still be told by its subnet after it has
        // moved.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(i, owner.addBroadcastAddressTableEntry(2 + i, 0, 0));
    }
    TestDevice& owner;
};

// Record 2 is used by a datapoint and by an alias, which have to let go in different ways. Force
// overrides the datapoint, but the alias must be deleted first.
TEST(AddressTableTest, RemovingARecordMovesTheReferencesBehindIt) {
    BindingFixture f;
    FiveRecords five(f);
    TestDevice& owner = five.owner;
    FakeBindingDp& on2 = f.dp(owner, 0);
    FakeBindingDp& on3 = f.dp(owner, 1);
    FakeBindingDp& on4 = f.dp(owner, 2);
    FakeBindingDp& on1 = f.dp(owner, 3);
    on1.address = 1;
    on2.address = 2;
    on3.address = 3;
    on4.address = 4;
    // The aliases with selectors 100, 101 and 102 refer to the address records 2, 3 and 4.
    EXPECT_EQ(0, owner.AddAliasTableEntry(&on1, 100, 2, 0, false));
    EXPECT_EQ(1, owner.AddAliasTableEntry(&on1, 101, 3, 0, false));
    EXPECT_EQ(2, owner.AddAliasTableEntry(&on1, 102, 4, 0, false));

    EXPECT_FALSE(owner.DeleteAddressTableEntry(2, false));  // a datapoint uses it
    EXPECT_FALSE(owner.DeleteAddressTableEntry(2, true));   // an alias uses it, also with force
    // the alias goes; its address record stays, a datapoint still uses it
    EXPECT_TRUE(owner.DeleteAliasTableEntry(100, 3));
    ASSERT_EQ(2u, owner.getAliasTable().size());
    EXPECT_EQ(5u, owner.getAddressTable().size());
    EXPECT_FALSE(owner.DeleteAliasTableEntry(100, 3));
    EXPECT_TRUE(owner.DeleteAddressTableEntry(2, true));
    EXPECT_EQ(4u, owner.getAddressTable().size());
    // The mark stays at 4 although the last index is now 3.
    EXPECT_EQ(4, owner.getAddressHighWater());
    // References below the removed index stay, the one equal to it becomes -1, and those above it
    // drop by one: 3 becomes 2 and 4 becomes 3.
    EXPECT_EQ(1, on1.address);
    EXPECT_FALSE(on1.changed);
    EXPECT_EQ(-1, on2.address);
    EXPECT_EQ(2, on3.address);
    EXPECT_EQ(3, on4.address);
    EXPECT_TRUE(on2.changed && on3.changed && on4.changed);
    EXPECT_EQ(2, DriverDeviceBinding::aliasAddressIndex(owner.getAliasTable()[0]));
    EXPECT_EQ(3, DriverDeviceBinding::aliasAddressIndex(owner.getAliasTable()[1]));
    EXPECT_EQ(5, owner.getAddressTable()[2][4]);  // the record of subnet 5 moved down

    struct Bad {
        const char* name;
        int index;
    };
    // Four records are left, so 4 is the first index past the end.
    for (const Bad& bad : {Bad{"negative", -1}, Bad{"unused", 65535}, Bad{"pastTheEnd", 4}})
        EXPECT_FALSE(owner.DeleteAddressTableEntry(bad.index, true)) << bad.name;
}

TEST(AddressTableTest, AnAliasWhoseRecordIsRemovedGoesWithIt) {
    BindingFixture f;
    FiveRecords five(f);
    TestDevice& owner = five.owner;
    FakeBindingDp& dp = f.dp(owner, 4);
    EXPECT_EQ(0, owner.AddAliasTableEntry(&dp, 200, 1, 0, false));
    EXPECT_EQ(1, owner.AddAliasTableEntry(&dp, 201, 3, 0, false));
    // Adjusts the references only and leaves the address table at five records. The alias on
    // record 1 is dropped, and the one on record 3 now refers to 2.
    owner.AdjustAddressTableReference(1);  // as after record 1 went
    ASSERT_EQ(1u, owner.getAliasTable().size());
    EXPECT_EQ(201, DriverDeviceBinding::aliasSelector(owner.getAliasTable()[0]));
    EXPECT_EQ(2, DriverDeviceBinding::aliasAddressIndex(owner.getAliasTable()[0]));
    EXPECT_EQ(1, owner.getAliasHighWater());

    // removing the datapoint's aliases removes the address records nobody uses any more
    EXPECT_TRUE(owner.DeleteAliasTableEntry(&dp));
    EXPECT_TRUE(owner.getAliasTable().empty());
    // Only record 2 goes, which the deleted alias had used. The other four stay although nothing
    // refers to them.
    EXPECT_EQ(4u, owner.getAddressTable().size());
}

TEST(AddressTableTest, AliasesAreReusedOverwrittenOrAppended) {
    BindingFixture f;
    TestDevice& owner = f.add(deviceWithAddress("Owner", 1, 1));
    FakeBindingDp& out = f.dp(owner, 5, 2);
    FakeBindingDp& in = f.dp(owner, 5, 1);
    // A null datapoint returns 0 as well, so the result alone does not show that an alias was
    // added.
    EXPECT_EQ(0, owner.AddAliasTableEntry(nullptr, 1, 1, 0, false));
    EXPECT_TRUE(owner.getAliasTable().empty());

    EXPECT_EQ(0, owner.AddAliasTableEntry(&out, 0x1234, 3, 1, false));
    owner.setBindingNeedsUpdate(false, false);
    EXPECT_EQ(0, owner.AddAliasTableEntry(&out, 0x1234, 3, 1, false));
    EXPECT_FALSE(owner.getBindingNeedsUpdate());
    EXPECT_EQ(0, owner.AddAliasTableEntry(&out, 0x1234, 3, 2, true));  // service and turnaround overwrite
    EXPECT_TRUE(owner.getBindingNeedsUpdate());
    EXPECT_EQ(1, owner.AddAliasTableEntry(&in, 0x1234, 3, 2, true));   // another direction
    EXPECT_EQ(2, owner.AddAliasTableEntry(&out, 0x1234, -1, 0, false));  // no address
    const auto& a = owner.getAliasTable();
    ASSERT_EQ(3u, a.size());
    // The first byte holds the direction bit 40 and the upper selector part 12. The input alias
    // below has the same selector without that bit.
    EXPECT_EQ(0x52, a[0][0]);
    EXPECT_EQ(0x34, a[0][1]);
    EXPECT_EQ(0x80, a[0][2]);
    EXPECT_EQ(0x40, a[0][3]);
    EXPECT_EQ(0x12, a[1][0]);
    // An address index of -1 is stored as 65535.
    EXPECT_EQ(65535, DriverDeviceBinding::aliasAddressIndex(a[2]));
    EXPECT_EQ(5, DriverDeviceBinding::aliasHostNvIndex(a[0]));
    EXPECT_TRUE(owner.FindAliasTableEntry(0x1234));
    EXPECT_FALSE(owner.FindAliasTableEntry(0x1235));
}

TEST(AddressTableTest, ProxyRoutesGoWithTheLastRecordThatUsesThem) {
    BindingFixture f;
    TestDevice& owner = f.add(deviceWithAddress("Owner", 1, 1));
    TestDevice& target = f.add(deviceWithAddress("Target", 2, 7));
    // Address records count proxies from 1, with 0 for none, so proxy 3 means route 2. The byte CC
    // marks that route so that it can be recognised after it moves.
    owner.getProxyRouteTable().resize(3);
    owner.getProxyRouteTable()[2][0] = 0xCC;
    EXPECT_EQ(0, owner.AddAddressTableEntry(&target, 1, 2));
    EXPECT_EQ(1, owner.addBroadcastAddressTableEntry(4, 3, 0));
    EXPECT_FALSE(owner.DeleteProxyRouteTableEntry(0, false));  // still used

    // proxies 1 and 2: route 0 goes, the former route 1 moves down and goes too
    EXPECT_TRUE(owner.DeleteAddressTableEntry(0, false));
    ASSERT_EQ(1u, owner.getProxyRouteTable().size());
    EXPECT_EQ(0xCC, owner.getProxyRouteTable()[0][0]);
    EXPECT_EQ(1, owner.getAddressTable()[0][8]);  // the broadcast record's proxy 3 is now 1

    // With force the route goes although a record uses it, and the record's proxy falls back to 0.
    EXPECT_TRUE(owner.DeleteProxyRouteTableEntry(0, true));
    EXPECT_EQ(0, owner.getAddressTable()[0][8]);
    // The table is empty by now, so index 0 is out of range even with force.
    EXPECT_FALSE(owner.DeleteProxyRouteTableEntry(0, true));
    EXPECT_FALSE(owner.DeleteProxyRouteTableEntry(-1, true));
}

TEST(AddressTableTest, GroupRecordsAreRemovedByGroupId) {
    BindingFixture f;
    TestDevice& owner = f.add(deviceWithAddress("Owner", 1, 1));
    FakeBindingDp& dp = f.dp(owner, 0);
    EXPECT_EQ(0, owner.AddAddressTableEntry(7, 3, 1, 0, 0));
    EXPECT_EQ(1, owner.AddAddressTableEntry(8, 3, 1, 0, 0));
    dp.address = 1;
    EXPECT_FALSE(owner.DeleteGroupAddressTableEntry(9));
    EXPECT_TRUE(owner.DeleteGroupAddressTableEntry(7));
    // The record of group 7 was index 0, so the datapoint's reference to group 8 moves from 1 to
    // 0.
    EXPECT_EQ(0, dp.address);
    ASSERT_EQ(1u, owner.getAddressTable().size());
    EXPECT_EQ(8, owner.getAddressTable()[0][4]);
}

}  // namespace
