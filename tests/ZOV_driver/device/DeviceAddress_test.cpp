/*
 * Checks how a LON device answers address, handle, naming, router and timing questions from its
 * JSON configuration, and what its setters write back there. Most tests put a device into a
 * fixture from a JSON text, call setters or getters, and compare either the values or the
 * stringified address object. The tables of cases build a new fixture per row where cached state
 * could leak from one row to the next. Some tests go beyond the configuration to state the device
 * keeps itself: file-transfer records, the count of binding messages, and timing taken from a
 * channel or the driver.
 */
#include <gtest/gtest.h>

#include "LonDeviceTest.h"
#include "tesk/driver/Fb.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/driver/RelatedObjectTable.h"

namespace {

using tesk::lon_driver::DomainId;
using tesk::lon_driver::DriverDevice;
using tesk::lon_driver::NeuronId;
using tesk::testing::addressJson;
using tesk::testing::DeviceFixture;
using tesk::testing::TestDevice;

// The address starts out missing, which reads as "null". One write of subnet 5 has to build the
// domain map, entry "0" and the default members beside it, so that the node reads as integer 0 at
// once.
TEST(DeviceAddressTest, FirstSubnetWriteCreatesTheAddressObjectAndEntryZero) {
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{"id":5,"type":"/~/type/dev/LON","label":"Pump"}})");
    EXPECT_EQ("null", addressJson(d));
    d.setSubnet(5);
    EXPECT_EQ(R"({"domain":{"0":{"domainId":"","domainLength":0,"subnet":5,"nodeId":0}}})", addressJson(d));
    EXPECT_EQ(5, d.getSubnet());
    EXPECT_EQ(0, d.getNodeId());
    d.setNodeId(7);
    EXPECT_TRUE(d.hasSubnetNode());
    EXPECT_TRUE(d.hasAddress());
}

// A device made without the fixture has no configuration at all, so setters must return quietly
// and getters must cope with nothing to read. The absent value differs by getter: an empty text,
// -1, 0 for the subnet, and true for enabled.
TEST(DeviceAddressTest, DeviceWithoutConfigurationGivesAbsentValuesAndIgnoresWrites) {
    TestDevice d;
    d.setSubnet(5);
    d.setCfgValue("ipPort", 1629);
    d.setHandle(3);
    d.setRouterMode(1);
    EXPECT_EQ("", d.getLogName());
    EXPECT_EQ("", d.getCfgString("ipPort"));
    EXPECT_EQ(-1, d.getIpPort());
    EXPECT_EQ(-1, d.getHandle());
    EXPECT_FALSE(d.hasHandle());
    EXPECT_TRUE(d.isEnabled());
    // 5 is what a missing router mode reads as, so this also shows that the write of 1 above left
    // no trace.
    EXPECT_EQ(5, d.getRouterMode());
    EXPECT_EQ(-1, d.getRouterSide());
    EXPECT_EQ(0, d.getSubnet());
    EXPECT_TRUE(d.getDomain(0).isEmpty());
}

TEST(DeviceAddressTest, CacheTakesOnlyIntegersAndSixByteNeuronIds) {
    // Members are judged one at a time: a subnet stored as the text "3" reads as 0 while the
    // integer node 9 beside it is still taken. "00D071FF00" has ten hex digits, five bytes, so it
    // is dropped and the ID reads as zeros. An address that is a number must not stop the Neuron
    // ID from being read.
    const struct {
        const char* name;
        const char* cfg;
        int32_t subnet;
        int32_t node;
        const char* neuronId;
    } cases[] = {
        {"integers", R"({"meta":{"uniqueId":"00D071FF0001","address":{"domain":{"0":{"subnet":3,"nodeId":9}}}}})", 3, 9,
         "00D071FF0001"},
        {"textSubnetIgnored", R"({"meta":{"address":{"domain":{"0":{"subnet":"3","nodeId":9}}}}})", 0, 9, "000000000000"},
        {"shortNeuronId", R"({"meta":{"uniqueId":"00D071FF00","address":{"domain":{"0":{"subnet":3}}}}})", 3, 0,
         "000000000000"},
        {"otherEntryOnly", R"({"meta":{"address":{"domain":{"1":{"subnet":3,"nodeId":9}}}}})", 0, 0, "000000000000"},
        {"addressNotAnObject", R"({"meta":{"uniqueId":"00D071FF0002","address":17}})", 0, 0, "00D071FF0002"},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        TestDevice& d = f.add(c.cfg);
        EXPECT_EQ(c.subnet, d.getSubnet()) << c.name;
        EXPECT_EQ(c.node, d.getNodeId()) << c.name;
        EXPECT_EQ(c.neuronId, d.getNeuronId().toString()) << c.name;
    }
}

TEST(DeviceAddressTest, AnAddressOfAnotherKindIsReplacedOnTheFirstWrite) {
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{"address":17}})");
    // Asking for a key inside an address that is the number 17 answers false instead of failing.
    EXPECT_FALSE(d.hasCfgValue("channelId"));
    // The number cannot hold members, so the write swaps it for a full default object and then
    // adds channelId to it. Entry "0" appears although no domain value was written.
    d.setChannelId(4);
    EXPECT_EQ(R"({"domain":{"0":{"domainId":"","domainLength":0,"subnet":0,"nodeId":0}},"channelId":4})",
              addressJson(d));
}

TEST(DeviceAddressTest, DomainRoundTripAndMissingEntries) {
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{"address":{"domain":{"0":{"domainId":7}}}}})");
    EXPECT_TRUE(d.getDomain(0).isEmpty());  // not a text
    // The text holds four bytes, but a domain keeps at most three here: "A1B2C3D4" is stored as
    // "A1B2C3" with length 3.
    d.setDomain(DomainId("A1B2C3D4"), 0);
    EXPECT_EQ("A1B2C3", d.getDomain(0).toString());
    // The entry had neither subnet nor nodeId, and writing the domain does not add them; the
    // number 7 under domainId is simply replaced.
    EXPECT_EQ(R"({"domainId":"A1B2C3","domainLength":3})", d.getDomainEntry(0)->stringify(0));
    d.setDomain(DomainId("01"), 1);  // no entry "1": nothing written
    EXPECT_EQ(nullptr, d.getDomainEntry(1));
    EXPECT_TRUE(d.getDomain(1).isEmpty());
}

TEST(DeviceAddressTest, IntegerKeysReadTextsAndOtherKinds) {
    DeviceFixture f;
    TestDevice& d =
        f.add(R"({"meta":{"address":{"ipPort":"1629","rniPort":1628,"lsPort":true,"rxTransactions":"x"}}})");
    // Integer getters convert what they find: the text "1629" gives 1629, true gives 1, and the
    // text "x" gives 0. A missing key gives -1, so 0 and -1 tell an unreadable value from an
    // absent one.
    EXPECT_EQ(1629, d.getIpPort());
    EXPECT_EQ(1628, d.getRniPort());
    EXPECT_EQ(1, d.getLsPort());
    EXPECT_EQ(0, d.getRxTransactions());
    EXPECT_EQ(-1, d.getChannelId());
    // The conversion works the other way too: the stored integer 1628 reads as a text.
    EXPECT_EQ("1628", d.getCfgString("rniPort"));
    d.setIpAuthKey("secret");
    EXPECT_TRUE(d.hasIpAuthKey());
    // Removing takes the key away, so the getter falls back to the empty text instead of the old
    // value.
    d.removeIpAuthKey();
    EXPECT_FALSE(d.hasIpAuthKey());
    EXPECT_EQ("", d.getIpAuthKey());
}

TEST(DeviceAddressTest, ProtocolAnalyserSwitch) {
    // getLsEnable reports the stored switch, isLsEnabled the effect. With no switch stored, a port
    // is enough to enable; once a switch is stored it decides alone. "TRUE" is not the exact text
    // "true", so it counts as off and the port 1629 beside it does not help.
    const struct {
        const char* name;
        const char* address;
        bool enable;
        bool enabled;
    } cases[] = {
        {"absentWithPort", R"({"lsPort":1629})", false, true},
        {"absentWithoutPort", R"({})", false, false},
        {"upperCaseText", R"({"lsEnable":"TRUE","lsPort":1629})", false, false},
        {"text", R"({"lsEnable":"true"})", true, true},
        {"boolean", R"({"lsEnable":true})", true, true},
        {"falseText", R"({"lsEnable":"false","lsPort":1629})", false, false},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        TestDevice& d = f.add(std::string(R"({"meta":{"address":)") + c.address + "}}");
        EXPECT_EQ(c.enable, d.getLsEnable()) << c.name;
        EXPECT_EQ(c.enabled, d.isLsEnabled()) << c.name;
    }
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{}})");
    // There is no address object yet, so this write must create one before it can store the
    // switch.
    d.setLsEnable(true);
    EXPECT_EQ("true", d.getCfgString("lsEnable"));
}

TEST(DeviceAddressTest, RouterModeAndSideTexts) {
    // The texts are matched with their exact capitals: "Learning" gives 1, "learning" gives the
    // fallback 5. Stored numbers are not taken as modes either, so 3 also gives 5 and a side of 0
    // gives -1.
    const struct {
        const char* stored;
        int32_t mode;
        int32_t side;
    } cases[] = {
        {R"("routerMode":"Learning","routerSide":"Far")", 1, 1},
        {R"("routerMode":"learning","routerSide":"far")", 5, -1},
        {R"("routerMode":3,"routerSide":0)", 5, -1},
        {R"("other":1)", 5, -1},
    };
    for (const auto& c : cases) {
        DeviceFixture f;
        TestDevice& d = f.add(std::string(R"({"meta":{"address":{)") + c.stored + "}}}");
        EXPECT_EQ(c.mode, d.getRouterMode()) << c.stored;
        EXPECT_EQ(c.side, d.getRouterSide()) << c.stored;
    }
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{"address":{"routerMode":"Bridge","routerSide":"Near"}}})");
    // 5 stands for no known mode and has no text, so the write is dropped and "Bridge" stays.
    d.setRouterMode(5);
    EXPECT_EQ("Bridge", d.getCfgString("routerMode"));
    d.setRouterMode(0);
    EXPECT_EQ("Configured", d.getCfgString("routerMode"));
    // Side -1 behaves differently from mode 5: it writes an empty text, so the key still exists
    // afterwards.
    d.setRouterSide(-1);
    EXPECT_EQ("", d.getCfgString("routerSide"));
    EXPECT_TRUE(d.hasCfgValue("routerSide"));
}

TEST(DeviceAddressTest, HandlesAndMetaMembers) {
    // A handle counts from 1 upwards; both 0 and -1 mean the device has none.
    const struct {
        int32_t handle;
        bool has;
    } cases[] = {{0, false}, {-1, false}, {1, true}, {2147483646, true}};
    for (const auto& c : cases) {
        DeviceFixture f;
        TestDevice& d = f.add(R"({"meta":{"handle":)" + std::to_string(c.handle) + "}}");
        EXPECT_EQ(c.has, d.hasHandle()) << c.handle;
    }
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{"enabled":false,"handle":4,"replacementId":"00d071ff0009"}})");
    EXPECT_FALSE(d.isEnabled());
    EXPECT_TRUE(d.isDisabled());
    EXPECT_TRUE(d.hasReplacementId());
    // The stored text is in lower case and comes back in capitals, so compare IDs in their
    // toString form and not as raw configuration text.
    EXPECT_EQ("00D071FF0009", d.getReplacementId().toString());
    // Clearing leaves a handle of 0 rather than the -1 of a missing one, and hasHandle treats both
    // alike.
    d.clearHandle();
    EXPECT_EQ(0, d.getHandle());
    d.clearReplacementId();
    EXPECT_FALSE(d.hasReplacementId());
    EXPECT_FALSE(d.getReplacementId().isValid());
    // The write must reach both the configuration's uniqueId and the value the getter returns, or
    // the two would disagree.
    d.setNeuronId(NeuronId(std::string("00D071FF0042")));
    EXPECT_EQ("00D071FF0042", d.getCfg()->getMeta().getUniqueId());
    EXPECT_EQ("00D071FF0042", d.getNeuronId().toString());
}

TEST(DeviceAddressTest, NamesAndKinds) {
    // The log name needs a label member, though it may be empty: without one the whole name is
    // empty, even with a type present. The type name is what follows "/~/type/dev/LON/", further
    // slashes included, so the bare LON type gives an empty one.
    const struct {
        const char* cfg;
        const char* logName;
        const char* typeName;
    } names[] = {
        {R"({"meta":{"label":"Pump","type":"/~/type/dev/LON/RNI"}})", "Pump type: /~/type/dev/LON/RNI", "RNI"},
        {R"({"meta":{"label":"","type":"/~/type/dev/LON/RouterLtIp"}})", " type: /~/type/dev/LON/RouterLtIp",
         "RouterLtIp"},
        {R"({"meta":{"type":"/~/type/dev/LON"}})", "", ""},
        {R"({"meta":{"type":"/~/type/dev/LON/NI/local.json"}})", "", "NI/local.json"},
    };
    for (const auto& c : names) {
        DeviceFixture f;
        TestDevice& d = f.add(c.cfg);
        EXPECT_EQ(c.logName, d.getLogName()) << c.cfg;
        EXPECT_EQ(c.typeName, d.getTypeName()) << c.cfg;
    }

    DeviceFixture f;
    TestDevice& router = f.add(
        R"({"meta":{"type":"/~/type/dev/LON/RouterLt","programId":"80:00:01:01:01:00:04:01","address":{"routerSide":"Far"}}})");
    EXPECT_TRUE(router.isRouterLt());
    EXPECT_TRUE(router.isRouterDeviceType());
    EXPECT_TRUE(router.isRouter());
    EXPECT_TRUE(router.isRouterFarSide());
    EXPECT_FALSE(router.hasNiLink());
    // The type has to match as a whole: "RouterLtIpX" starts with a known router type and still is
    // none.
    TestDevice& plain = f.add(R"({"meta":{"type":"/~/type/dev/LON/RouterLtIpX","programId":"80:00:01:01:02:00:04:01"}})");
    EXPECT_FALSE(plain.isRouterDeviceType());
    EXPECT_FALSE(plain.isRouter());
    // A link to a niface alone gives the device a network-interface link, and so does a non-empty
    // interface name further down. Neither makes it the local network interface.
    TestDevice& ni = f.add(R"({"meta":{"type":"/~/type/dev/configServer","link":{"niface":"/~/niface/1"}}})");
    EXPECT_TRUE(ni.hasNiLink());
    EXPECT_TRUE(ni.isConfigServerObject());
    EXPECT_FALSE(ni.isLocalNi());  // not a network-interface device
    TestDevice& iface = f.add(R"({"meta":{"interface":"lon0"}})");
    EXPECT_TRUE(iface.hasNiLink());
    TestDevice& emptyIface = f.add(R"({"meta":{"interface":""}})");
    EXPECT_FALSE(emptyIface.hasNiLink());
}

TEST(DeviceAddressTest, IpAddressOfTheLinkedInterfaceNetworkInterfaceOrHost) {
    DeviceFixture f;
    tesk::driver::RelatedObjectTable* table = f.driver.getRelatedObjectTable();
    ASSERT_NE(nullptr, table);
    auto read = [](tesk::base::JsonSchema& doc, const std::string& json) {
        tesk::base::JsonParsingStack stack;
        EXPECT_TRUE(doc.fromJson(tesk::testing::jsonOf(json), stack)) << json;
    };
    tesk::schema::Iface lo;
    read(lo, R"({"meta":{"class":"net","hardwarePath":"lo"}})");
    tesk::schema::Iface offline;
    read(offline, R"({"meta":{"class":"net","hardwarePath":"lo","status":{"offline":true}}})");
    tesk::schema::Niface niface;
    read(niface, R"({"meta":{},"inet":{"address":"192.168.7.3"}})");
    tesk::schema::Host host;
    read(host, R"({"meta":{"address":"10.9.8.7"}})");
    table->updateCache("/~/iface/1", &lo);
    table->updateCache("/~/iface/2", &offline);
    table->updateCache("/~/niface/1", &niface);
    table->updateCache("/~/host/1", &host);

    const struct {
        const char* links;
        const char* address;
    } cases[] = {
        // The interface's own address comes first.
        {R"({"iface":"/~/iface/1","niface":"/~/niface/1"})", "127.0.0.1"},
        {R"({"iface":"/~/iface/2","niface":"/~/niface/1"})", "192.168.7.3"},
        {R"({"iface":"/~/iface/9","host":"/~/host/1"})", "10.9.8.7"},
        {R"({"channel":"/~/channel/1"})", ""},
    };
    for (const auto& c : cases) {
        TestDevice& d = f.add(std::string(R"({"meta":{"link":)") + c.links + "}}");
        EXPECT_EQ(c.address, d.getIpAddress()) << c.links;
    }
}

TEST(DeviceAddressTest, TransferOfAConfigurationPropertyFile) {
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{}})");
    tesk::lon_driver::FileTransferState record;
    record.fileIndex = 2;
    record.fileSize = 300;
    d.getCpFiles().push_back(record);
    EXPECT_FALSE(d.transferCpFile(2, 0, -1, 0));  // file-transfer variables not resolved
    d.setFileXferResolved(true);
    // Files are found by their fileIndex, not by their position in the list: the only record has
    // index 2, so 3 and -1 find nothing.
    EXPECT_FALSE(d.transferCpFile(3, 0, -1, 0));
    EXPECT_FALSE(d.transferCpFile(-1, 0, -1, 0));
    // A length of -1 asks for the rest of the file: from offset 0 in a file of 300 that queues the
    // region {0, 300}.
    ASSERT_TRUE(d.transferCpFile(2, 0, -1, 0));
    // Look at the record the device holds; the local one was only copied into the list and does
    // not change.
    tesk::lon_driver::FileTransferState* stored = d.getCpFileInfo(2);
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ((tesk::lon_driver::FileRegionList{{0, 300}}), stored->regionsToRead);
    EXPECT_TRUE(stored->timer.getRunning());
    EXPECT_EQ(4000, stored->timer.getMillis());
    // Direction 1 queues a write. The regions {10, 5} and {15, 5} touch, so they are joined into
    // {10, 10} instead of being sent as two.
    EXPECT_TRUE(d.transferCpFile(2, 1, 10, 5));
    EXPECT_TRUE(d.transferCpFile(2, 1, 15, 5));
    EXPECT_TRUE(d.transferCpFile(2, 7, 15, 5));  // no such direction: nothing queued
    EXPECT_EQ((tesk::lon_driver::FileRegionList{{10, 10}}), stored->regionsToWrite);
    stored->timer.stop();
}

TEST(DeviceAddressTest, PendingBindingMessagesCountDownToZeroAndStay) {
    TestDevice d;
    d.incrementPendingBindingMessages();
    d.incrementPendingBindingMessages();
    EXPECT_FALSE(d.decrementPendingBindingMessages());
    EXPECT_TRUE(d.decrementPendingBindingMessages());
    // The second decrement already reached 0. A further one still reports that nothing is pending
    // and must not take the count to -1.
    EXPECT_TRUE(d.decrementPendingBindingMessages());
    EXPECT_EQ(0, d.getPendingBindingMessages());
}

TEST(DeviceAddressTest, TransactionTimingFromTheLonChannelOrTheDriver) {
    DeviceFixture f;
    TestDevice& d = f.add(R"({"meta":{}})");
    int32_t timer = 0;
    int32_t retries = 0;
    d.updateTransactionTiming();  // no channel: defaults stay
    d.getTransactionTiming(timer, retries);
    EXPECT_EQ(512, timer);
    EXPECT_EQ(3, retries);
    tesk::testing::FakeLonChannel channel;
    d.setChannel(&channel);
    d.updateTransactionTiming();
    // The device keeps its own copy of the timing, refreshed by updateTransactionTiming, so the
    // channel's 1024 and 2 show up only after that call.
    d.getTransactionTiming(timer, retries);
    EXPECT_EQ(1024, timer);
    EXPECT_EQ(2, retries);
    // The channel is destroyed before the fixture, since it was declared later, so the device must
    // let go of it first.
    d.setChannel(nullptr);
    TestDevice& untied = f.add(R"({"meta":{"tag":{"sys":{"noChannel":{}}}}})");
    // The noChannel tag makes the device take 700 and 5 from the driver, with no update call
    // before.
    untied.getTransactionTiming(timer, retries);
    EXPECT_EQ(700, timer);
    EXPECT_EQ(5, retries);
}

}  // namespace
