/*
 * Checks the network variable and address tables of a LON device, from single entries to whole
 * tables computed from datapoints. Plain tables are filled by hand and read back through get,
 * copies and their JSON text. For computed tables the fixture supplies devices and fake
 * datapoints, address and alias records are added, and buildBindingTables then turns them into the
 * configuration that is inspected. The last test loads the table sizes by program ID from the
 * resource directory, which has to be set in the driver before loading.
 */
#include <gtest/gtest.h>

#include "BindingTest.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"

namespace {

using tesk::lon_driver::DriverDeviceBinding;
using tesk::lon_driver::NvConfigTable;
using tesk::testing::BindingFixture;
using tesk::testing::deviceWithAddress;
using tesk::testing::FakeBindingDp;
using tesk::testing::TestDevice;

std::string jsonText(const NvConfigTable& table) {
    tesk::json::Value out;
    table.toJson(out);
    return out.stringify(0);
}

TEST(NvConfigTableTest, EntriesOnlyFitInsideTheCountsAndCopiesAreDeep) {
    NvConfigTable table;
    table.nvCount = 2;
    table.aliasCount = 1;
    LtNetworkVariableConfiguration entry(0, LtNetworkVariableConfigurationBase::NV_TYPE, 1);
    EXPECT_TRUE(table.set(0, entry));
    // With two NVs and one alias the valid indexes are 0 to 2, so the alias slot is addressed
    // behind the NVs.
    EXPECT_TRUE(table.set(2, entry));
    EXPECT_FALSE(table.set(3, entry));  // nvCount + aliasCount
    EXPECT_FALSE(table.set(-1, entry));
    EXPECT_EQ(nullptr, table.get(1));

    // The copy is taken before the selector changes. If both tables shared their entries, the new
    // selector 0x55 would show up in the copy as well.
    NvConfigTable copy(table);
    entry.setSelector(0x55);
    ASSERT_TRUE(table.set(0, entry));
    EXPECT_NE(0x55, copy.get(0)->getSelector());
    copy = table;
    EXPECT_EQ(0x55, copy.get(0)->getSelector());
    // Size counts the filled entries 0 and 2, not the three possible slots.
    EXPECT_EQ(2u, copy.size());
    EXPECT_EQ(1, copy.aliasCount);

    NvConfigTable huge;
    // The two counts add up to 4294967294, which does not fit in 32 signed bits. A wrapped sum
    // would be -2 and would refuse this index.
    huge.nvCount = 2147483647;
    huge.aliasCount = 2147483647;
    EXPECT_TRUE(huge.set(2147483600, entry));  // the bound does not wrap
}

TEST(NvConfigTableTest, JsonFormShowsEveryEntryInIndexOrder) {
    NvConfigTable table;
    EXPECT_EQ(R"({"NvCount":0,"AliasCount":0})", jsonText(table));

    table.nvCount = 2;
    table.aliasCount = 2;
    LtNetworkVariableConfiguration nv(1, LtNetworkVariableConfigurationBase::NV_TYPE, 1);
    nv.setSelector(0x100);
    nv.setAddressTableIndex(3);
    nv.setOutput(true);
    nv.setServiceType(1);
    nv.setPriority(true);
    // This alias belongs to NV 1 and sits in slot 3, the last of the two NV and two alias slots.
    // Its service type 3 is written as an empty text.
    LtNetworkVariableConfiguration alias(3, LtNetworkVariableConfigurationBase::ALIAS_TYPE, 0);
    alias.init(1, 1, LtNetworkVariableConfigurationBase::ALIAS_TYPE);
    alias.setIndex(3);
    alias.setServiceType(3);
    LtNetworkVariableConfiguration empty(2, LtNetworkVariableConfigurationBase::ALIAS_TYPE, 0);
    // The entries go in as 3, 1, 2, so the ordered text below cannot come from the order of
    // insertion. Slot 0 stays unset and is left out of the text.
    ASSERT_TRUE(table.set(3, alias));
    ASSERT_TRUE(table.set(1, nv));
    ASSERT_TRUE(table.set(2, empty));
    // Entries without a selector of their own show 16383 minus their index: 16381 for slot 2 and
    // 16380 for slot 3. Only alias entries carry the alias and primaryIndex members.
    EXPECT_EQ(R"({"NvCount":2,"AliasCount":2,)"
              R"("1":{"serviceType":"unacknowledged repeated","index":1,"selector":256,"addressTableIndex":3,)"
              R"("authenticated":0,"output":1,"priority":1,"turnaround":0},)"
              R"("2":{"serviceType":"acknowledged","index":2,"selector":16381,"addressTableIndex":"unused",)"
              R"("authenticated":0,"output":0,"priority":0,"turnaround":0,"alias":1,"primaryIndex":"unused"},)"
              R"("3":{"serviceType":"","index":3,"selector":16380,"addressTableIndex":"unused",)"
              R"("authenticated":0,"output":0,"priority":0,"turnaround":0,"alias":1,"primaryIndex":1}})",
              jsonText(table));
}

TEST(NvConfigTableTest, ComputedTablesFollowTheDatapointsAndRecords) {
    BindingFixture f;
    TestDevice& d = f.add(deviceWithAddress("D", 1, 1));
    TestDevice& target = f.add(deviceWithAddress("T", 2, 7));
    // The arguments are four addresses, three aliases and two NVs, as the sizes checked below
    // show.
    d.setTableSizes(4, 3, 2);
    FakeBindingDp& out = f.dp(d, 0, 2);
    FakeBindingDp& in = f.dp(d, 1, 1);
    f.dp(d, -1);  // no NV: not in the table
    // The first address record gets index 0, which the datapoint keeps as its address index. The
    // group record added further down gets index 1.
    out.address = d.AddAddressTableEntry(&target, 0, 0);
    out.selector = 0x10;
    out.service = 2;
    out.sameSelectorTarget = true;
    in.sameSelectorTarget = true;  // an input never turns around
    EXPECT_EQ(1, d.AddAddressTableEntry(11, 5, 2, 0, 0));
    // The alias record takes selector 0x20, address index 1, service type 1 and turnaround for the
    // output datapoint. Its own index 0 counts aliases only; in the NV table it lands at slot 2,
    // behind the two NVs.
    EXPECT_EQ(0, d.AddAliasTableEntry(&out, 0x20, 1, 1, true));
    d.buildBindingTables();

    const NvConfigTable& nv = d.getNvConfig();
    ASSERT_EQ(5u, nv.size());  // two NVs, one alias, two empty alias slots
    const LtNetworkVariableConfiguration* e = nv.get(0);
    EXPECT_FALSE(e->isAlias());
    EXPECT_EQ(0, e->getAddressTableIndex());
    EXPECT_TRUE(e->getOutput());
    EXPECT_EQ(0x10, e->getSelector());
    EXPECT_EQ(2, e->getServiceType());
    EXPECT_TRUE(e->getTurnaround());
    e = nv.get(1);
    // The input has no address, which the datapoint holds as -1 and the table as 65535.
    EXPECT_EQ(65535, e->getAddressTableIndex());
    EXPECT_FALSE(e->getOutput());
    EXPECT_FALSE(e->getTurnaround());
    e = nv.get(2);
    EXPECT_TRUE(e->isAlias());
    EXPECT_EQ(2, e->getIndex());
    EXPECT_EQ(0, e->getPrimary());
    EXPECT_EQ(1, e->getAddressTableIndex());
    EXPECT_EQ(0x20, e->getSelector());
    EXPECT_EQ(1, e->getServiceType());
    EXPECT_TRUE(e->getTurnaround());
    // The alias record was given no direction, so this value follows from the primary datapoint,
    // which is an output.
    EXPECT_TRUE(e->getOutput());
    EXPECT_TRUE(nv.get(4)->isAlias());
    EXPECT_FALSE(nv.get(4)->inUse());

    const tesk::lon_driver::AddressConfigTable& a = d.getAddressConfig();
    ASSERT_EQ(4u, a.entries.size());  // two records, two empty slots up to the address count
    const LtAddressConfiguration* s = a.get(0);
    EXPECT_EQ(1, s->getAddressType());
    EXPECT_EQ(2, s->getSubnet());
    EXPECT_EQ(7, s->getNode());
    EXPECT_EQ(3, s->getRetry());
    EXPECT_EQ(64, s->getRptTimer());
    EXPECT_EQ(512, s->getTxTimer());
    const LtAddressConfiguration* g = a.get(1);
    // For a group entry the type reads 0x80 on its own, while size 5 and member 2 come from
    // separate getters.
    EXPECT_EQ(0x80, g->getAddressType());
    EXPECT_EQ(11, g->getGroup());
    EXPECT_EQ(5, g->getSize());
    EXPECT_EQ(2, g->getMember());
    EXPECT_EQ(3072, g->getRcvTimer());
    // An unused slot equals a freshly constructed entry with the same index.
    EXPECT_EQ(LtAddressConfiguration(3), *a.get(3));
}

TEST(TableSizesTest, SizesComeFromTheInterfaceFileOnce) {
    struct Case {
        const char* name;
        const char* programId;
        int addresses;
        int aliases;
        int nvs;
        bool expanded;
    };
    const Case cases[] = {
        {"addressCountFromField44", "9F:FF:FF:05:00:0A:04:71", 30, 12, 40, true},
        {"addressCountFromField34", "9F:FF:FF:05:00:0A:04:72", 20, 3, 1, false},
        {"addressCountFromField2", "9F:FF:FF:05:00:0A:04:73", 15, 0, 1, false},
        {"noFile", "9F:FF:FF:05:00:0A:04:7F", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        BindingFixture f;
        tesk::driver::Driver::DriverConfig config;
        config.resDir = std::string(TESK_TEST_DIR) + "/res/";
        // The resource directory must be known before loadTableSizes looks for the interface file.
        f.driver.setDriverConfig(config);
        TestDevice& d = f.add(std::string(R"({"meta":{"label":"D","programId":")") + c.programId + R"("}})");
        d.loadTableSizes();
        // A program ID without a file still counts as loaded, with sizes of zero, so a finished
        // load does not prove that a file was found.
        EXPECT_TRUE(d.areTableSizesLoaded()) << c.name;
        EXPECT_EQ(c.addresses, d.getAddressCount()) << c.name;
        EXPECT_EQ(c.aliases, d.getAliasCount()) << c.name;
        EXPECT_EQ(c.nvs, d.getNvCount()) << c.name;
        EXPECT_EQ(c.expanded, d.hasExpandedNetworkManagement()) << c.name;
        // The tables for values queried from the device take their counts from the same load.
        EXPECT_EQ(c.nvs, d.getQueriedNvConfig().nvCount) << c.name;
        EXPECT_EQ(c.addresses, d.getQueriedAddressConfig().count) << c.name;
    }

    BindingFixture f;
    TestDevice& lns = f.add(R"({"meta":{"label":"D","programId":"9F:FF:FF:05:00:0A:04:71"}})");
    // Called with true, the method leaves the sizes unloaded although this device has a program
    // ID. The second device is called without the argument and stays unloaded because it has no
    // program ID.
    lns.loadTableSizes(true);
    EXPECT_FALSE(lns.areTableSizesLoaded());
    TestDevice& noProgramId = f.add(R"({"meta":{"label":"D"}})");
    noProgramId.loadTableSizes();
    EXPECT_FALSE(noProgramId.areTableSizesLoaded());
}

}  // namespace
