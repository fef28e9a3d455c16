// What each record becomes, case by case, through the scripted manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LnsFake.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "support/LogCapture.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"

namespace tesk::testing {
namespace {

using lon_driver::DeviceParameter;
using lon_driver::RouterParameter;
using lon_driver::UpdateSubsystemParameter;

// When the text is refused the failure is recorded and the caller goes on with whatever the
// converter left in the value.
json::Value parse(const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::Converter().convertToJson(text, v)) << text;
    return v;
}

// All other fields keep the record's defaults; a test sets just those it is about.
DeviceParameter device(const std::string& name, int32_t handle) {
    DeviceParameter d;
    d._name = name;
    d._handle = handle;
    return d;
}

// The label follows from the handle, so handle 4 gives "R4", and tests look the document up by
// that. The default mode -1 leaves the router mode out of the document.
RouterParameter router(int32_t handle, int32_t mode = -1) {
    RouterParameter r;
    r._name = "R" + std::to_string(handle);
    r._handle = handle;
    r._routerMode = mode;
    return r;
}

// The default transceiver 4 is a known one and gives a TP_FT-10 channel, so tests on other matters
// get an ordinary channel type.
FakeLnsChannel channel(const std::string& name, int32_t handle, int32_t transceiverId = 4) {
    FakeLnsChannel c;
    c.record._name = name;
    c.record._handle = handle;
    c.record._transceiverId = transceiverId;
    return c;
}

// Every network made here has handle 9, even two in the same database, so tests that use two must
// tell them apart by name. The empty default domain stands for a database that gives none.
FakeLnsNetwork network(const std::string& name, std::vector<FakeLnsChannel> channels, const std::string& domain = "") {
    FakeLnsNetwork n;
    n.name = name;
    n.handle = 9;
    n.domainId = domain;
    n.channels = std::move(channels);
    return n;
}

// The path is the full tag path from "sys" down, not just the subsystem's name. The flag decides
// whether the handle is read as a router's or a device's; both kinds may use the same number.
UpdateSubsystemParameter member(int32_t handle, const std::string& path, bool isRouter = false) {
    UpdateSubsystemParameter m;
    m._handle = handle;
    m._path = path;
    m._subsystemIndex = 1;
    m._isRouter = isRouter;
    return m;
}

// ---- domains ---------------------------------------------------------------------------------

TEST(LnsRecords, OnlyDomainsOfOneThreeOrSixBytesAreTaken) {
    // Two hexadecimal digits make one byte. The refused texts have four bytes, an odd number of
    // digits, no hexadecimal digits, and seven bytes. Lower case is accepted.
    const struct {
        const char* text;
        int32_t length;  // -1: refused
    } cases[] = {
        {"A1B2C3", 3}, {"0F", 1}, {"0123456789AB", 6}, {"a1b2c3", 3},
        {"A1B2C3D4", -1}, {"A1B2C", -1}, {"xyz", -1}, {"0123456789ABCD", -1},
    };
    for (const auto& c : cases) {
        LnsTestDriver driver;
        FakeLnsChannel bus = channel("bus", 1);
        bus.devices = {device("first", 1)};
        // The first import uses a good domain, so that the second one shows whether a new text
        // replaces it or leaves it alone.
        driver.fake.networks = {network("N", {bus}, "0F")};
        driver.importNetwork("N");
        driver.fake.networks[0].domainId = c.text;
        // A device that is found again stays as it was, so only one made during the second import
        // can show which domain that import works with.
        driver.fake.networks[0].channels[0].devices.push_back(device("second", 2));
        const std::string log = logOf(base::Logger::ERROR, [&] { driver.importNetwork("N"); });

        const json::Value domain = networkLabelled(driver, "N")["meta"]["address"]["domain"]["0"];
        const json::Value deviceDomain = deviceLabelled(driver, "second")["meta"]["address"]["domain"]["0"];
        // A refused text leaves the network's earlier domain in place, but that earlier domain is
        // not passed on: the new device gets an empty domain id and not 0F.
        if (c.length < 0) {
            EXPECT_EQ(domain, parse(R"({"domainId":"0F","domainLength":1})")) << c.text;
            EXPECT_EQ(deviceDomain["domainId"].asString(), "") << c.text;
            EXPECT_NE(log.find(std::string("Domain id '") + c.text + "'"), std::string::npos) << log;
            continue;
        }
        // The network keeps the spelling of the database, such as a1b2c3, while the device gets
        // the form that DomainId writes. Comparing both with the same text would therefore be
        // wrong for lower case.
        EXPECT_EQ(domain["domainId"].asString(), c.text) << "written as the database gives it";
        EXPECT_EQ(domain["domainLength"].asInt32(), c.length) << c.text;
        EXPECT_EQ(deviceDomain["domainId"].asString(), lon_driver::DomainId(c.text).toString()) << c.text;
        EXPECT_EQ(deviceDomain["domainLength"].asInt32(), c.length) << c.text;
        EXPECT_EQ(log, "") << c.text;
    }
}

// ---- channels --------------------------------------------------------------------------------

TEST(LnsRecords, AChannelIsTypedByItsTransceiver) {
    // An unknown number and the missing one, -1, end in the same Unknown type, and such a channel
    // has no limit of members at all.
    const struct {
        int32_t transceiverId;
        const char* type;
        const char* hardwareType;
        int32_t maxMembers;  // -1: none
    } cases[] = {
        {4, "/~/type/channel/LON/TP_FT-10", "FTT", 64},
        {154, "/~/type/channel/LON/IP-852", "Ethernet", 255},
        {-1, "/~/type/channel/LON/Unknown", "Unknown", -1},
        {99, "/~/type/channel/LON/Unknown", "Unknown", -1},
    };
    for (const auto& c : cases) {
        LnsTestDriver driver;
        driver.fake.networks = {network("N", {channel("bus", 3, c.transceiverId)})};
        driver.importNetwork("N");
        // The import announces the network first and the channel second, and the next line picks
        // the channel by that position.
        ASSERT_EQ(driver.router.lines.size(), 2u);
        const std::string& line = driver.router.lines[1];
        // The body starts at the first brace, which cuts off the method and the URI.
        const json::Value meta = parse(line.substr(line.find('{')))["meta"];
        EXPECT_EQ(meta["type"].asString(), c.type) << c.transceiverId;
        EXPECT_EQ(meta["hardwareType"].asString(), c.hardwareType) << c.transceiverId;
        EXPECT_EQ(meta["handle"].asInt32(), 3) << c.transceiverId;
        EXPECT_EQ(meta["label"].asString(), "bus");
        EXPECT_EQ(meta.hasProperty("maxMembers") ? meta["maxMembers"].asInt32() : -1, c.maxMembers) << c.transceiverId;
        // Importing the channel also takes its number 3 out of the pool of channel ids, so it is
        // not given to another channel.
        EXPECT_TRUE(driver.getChannelIdPool().isUsed(3));
    }
}

TEST(LnsRecords, AChannelIsFoundAgainByItsHandleOnly) {
    LnsTestDriver driver;
    // A handle of 0 counts as none and is stored as -1, as checked below.
    driver.fake.networks = {network("N", {channel("kept", 3), channel("unhandled", 0)})};
    driver.importNetwork("N");
    const json::Value first = channelLabelled(driver, "kept");
    EXPECT_EQ(channelLabelled(driver, "unhandled")["meta"]["handle"].asInt32(), -1);

    // The handle is kept and only the name changes. If the lookup went by name, a second document
    // called "renamed" would appear.
    driver.fake.networks[0].channels[0].record._name = "renamed";
    const std::string log = logOf(base::Logger::WARN, [&] { driver.importNetwork("N"); });
    EXPECT_EQ(channelLabelled(driver, "kept"), first) << "a found channel stays unchanged";
    EXPECT_TRUE(channelLabelled(driver, "renamed").isNull());
    // Without a handle the record cannot be matched to its document, so each import makes another
    // one and logs a warning.
    EXPECT_EQ(countLabelled(channelsOf(driver), "unhandled"), 2) << "no handle to find it by";
    EXPECT_NE(log.find("Channel 'unhandled' has no LNS handle"), std::string::npos) << log;

    // A channel that took another channel id is no longer found by its LNS handle.
    for (const auto& entry : driver.getChannels()) {
        auto* channel = dynamic_cast<lon_driver::DriverChannel*>(entry.second);
        if (channel != nullptr && channel->getChannelId() == 3) channel->setHandle(8);
    }
    // Handle 3 now leads to no channel, so the record makes a new document, this time under its
    // changed name.
    driver.importNetwork("N");
    EXPECT_EQ(countLabelled(channelsOf(driver), "renamed"), 1);
}

// ---- devices ---------------------------------------------------------------------------------

TEST(LnsRecords, ADeviceCarriesItsRecordAndOnlyTheTwoImportTypes) {
    // An empty type is an ordinary device and passes silently. Only LNSNetworkInterface selects a
    // type of its own; a text that would name another existing device type falls back to the plain
    // one with a warning.
    const struct {
        const char* importType;
        const char* type;
        bool warns;
    } cases[] = {
        {"", "/~/type/dev/LON", false},
        {"LNSNetworkInterface", "/~/type/dev/LON/LNSNetworkInterface", false},
        {"NI/local.json", "/~/type/dev/LON", true},
        {"Router", "/~/type/dev/LON", true},
    };
    for (const auto& c : cases) {
        LnsTestDriver driver;
        FakeLnsChannel bus = channel("bus", 1);
        DeviceParameter d = device("dev", 5);
        d._type = c.importType;
        // The values differ from field to field, so two fields swapped on the way into the
        // document would show. The neuron id is given in lower case and comes out in upper case.
        d._subnet = 12;
        d._nodeId = 34;
        d._programId = "9FFFFF0500000000";
        d._template = "t";
        d._eid = "e";
        d._location = "loc";
        d._description = "desc";
        d._neuronId = "00d071000005";
        bus.devices = {d};
        driver.fake.networks = {network("N", {bus}, "A1B2C3")};
        const std::string log = logOf(base::Logger::WARN, [&] { driver.importNetwork("N"); });
        const json::Value meta = deviceLabelled(driver, "dev")["meta"];
        EXPECT_EQ(meta["type"].asString(), c.type) << c.importType;
        EXPECT_EQ(log.find("unknown import type") != std::string::npos, c.warns) << log;
        EXPECT_EQ(meta["handle"].asInt32(), 5);
        EXPECT_EQ(meta["uniqueId"].asString(), "00D071000005");
        EXPECT_EQ(meta["programId"].asString(), "9FFFFF0500000000");
        EXPECT_EQ(meta["template"].asString(), "t");
        EXPECT_EQ(meta["eid"].asString(), "e");
        EXPECT_EQ(meta["location"].asString(), "loc");
        EXPECT_EQ(meta["description"].asString(), "desc");
        // Subnet and node come from the device's record, the domain from the network it belongs
        // to; they meet in entry 0.
        EXPECT_EQ(meta["address"]["domain"]["0"],
                  parse(R"({"domainId":"A1B2C3","domainLength":3,"subnet":12,"nodeId":34})"));
        const json::Value channelDoc = channelLabelled(driver, "bus");
        EXPECT_EQ(meta["address"]["channelId"].asInt32(), channelDoc["meta"]["id"].asInt32());
        EXPECT_EQ(meta["link"]["channel"].asString(), linkOf(channelDoc));
        EXPECT_FALSE(meta["address"].hasProperty("initialAuthenticationKey")) << "an empty key stays absent";
    }
}

TEST(LnsRecords, ANeuronIdCountsOnlyWithSixBytes) {
    // Twelve hexadecimal digits are six bytes. Ten digits, fourteen digits, other text and an
    // empty one all give twelve zeros, and the device is still imported.
    const struct {
        const char* text;
        const char* uniqueId;
    } cases[] = {
        {"00D071000005", "00D071000005"}, {"00d0710000ab", "00D0710000AB"}, {"00D0710000", "000000000000"},
        {"00D07100000501", "000000000000"}, {"xyz", "000000000000"}, {"", "000000000000"},
    };
    for (const auto& c : cases) {
        LnsTestDriver driver;
        FakeLnsChannel bus = channel("bus", 1);
        bus.devices = {device("dev", 5)};
        bus.devices[0]._neuronId = c.text;
        driver.fake.networks = {network("N", {bus})};
        driver.importNetwork("N");
        EXPECT_EQ(deviceLabelled(driver, "dev")["meta"]["uniqueId"].asString(), c.uniqueId) << c.text;
    }
}

TEST(LnsRecords, DevicesAreFoundOnlyAmongTheImportedNetworksDevices) {
    LnsTestDriver driver;
    // The driver's own network interface holds handle 1 already.
    auto* cfg = new schema::Device();
    // This device is added directly and belongs to no imported network. It shares handle 1 with
    // A1, so a lookup over all the driver's devices by handle alone would take it for A1.
    cfg->getMeta().setType("/~/type/dev/LON/NI/local.json");
    cfg->getMeta().setLabel("LON NI");
    cfg->getMeta().setHandle(1);
    auto* own = new lon_driver::DriverDevice();
    own->setCfg(cfg, false);
    ASSERT_FALSE(driver.addDevice(own).empty());

    // The two networks overlap on purpose: both channels have handle 1, and A2 and B2 both have
    // handle 2. The neuron ids differ, so a mix-up can be seen.
    FakeLnsChannel a = channel("A bus", 1);
    a.devices = {device("A1", 1), device("A2", 2)};
    a.devices[0]._neuronId = "00D071000001";
    a.devices[1]._neuronId = "00D071000002";
    FakeLnsChannel b = channel("B bus", 1);
    b.devices = {device("B2", 2)};
    b.devices[0]._neuronId = "00D071000102";
    driver.fake.networks = {network("A", {a}), network("B", {b})};
    // The second round comes after the other network's import and must find each document again
    // within its own network.
    for (const char* name : {"A", "B", "A", "B"}) driver.importNetwork(name);

    EXPECT_EQ(channelsOf(driver).size(), 2u);
    EXPECT_EQ(devicesOf(driver).size(), 4u) << "the own NI, A1, A2 and B2, each once";
    EXPECT_EQ(deviceLabelled(driver, "LON NI")["meta"]["type"].asString(), "/~/type/dev/LON/NI/local.json");
    EXPECT_EQ(deviceLabelled(driver, "A1")["meta"]["link"]["channel"].asString(),
              linkOf(channelLabelled(driver, "A bus")));
    EXPECT_EQ(deviceLabelled(driver, "B2")["meta"]["link"]["channel"].asString(),
              linkOf(channelLabelled(driver, "B bus")));
    EXPECT_EQ(deviceLabelled(driver, "B2")["meta"]["uniqueId"].asString(), "00D071000102");
}

TEST(LnsRecords, AFoundDeviceStaysUnchanged) {
    LnsTestDriver driver;
    FakeLnsChannel bus = channel("bus", 1);
    // A negative handle counts as none, just like 0 does for a channel.
    bus.devices = {device("dev", 5), device("unhandled", -3)};
    driver.fake.networks = {network("N", {bus})};
    driver.importNetwork("N");
    const json::Value first = deviceLabelled(driver, "dev");
    // The changed location must not reach the document; an import adds what is missing and does
    // not refresh what exists.
    driver.fake.networks[0].channels[0].devices[0]._location = "moved";
    const std::string log = logOf(base::Logger::WARN, [&] { driver.importNetwork("N"); });
    EXPECT_EQ(deviceLabelled(driver, "dev"), first);
    // One document from each of the two imports, since there is no handle to match them by.
    EXPECT_EQ(countLabelled(devicesOf(driver), "unhandled"), 2);
    EXPECT_NE(log.find("Device 'unhandled' has no LNS handle"), std::string::npos) << log;
}

// ---- routers ---------------------------------------------------------------------------------

// The router sides, the one on the channel labelled first first.
std::vector<json::Value> routerSides(const LnsTestDriver& driver, const std::string& firstChannel) {
    std::vector<json::Value> sides;
    for (const json::Value& d : devicesOf(driver))
        if (d["meta"]["type"].asString() == "/~/type/dev/LON/Router") sides.push_back(d);
    const std::string first = linkOf(channelLabelled(driver, firstChannel));
    // Sorting applies only to exactly two sides. With any other number they come back in the
    // driver's order, so callers check the size before they use the positions.
    if (sides.size() == 2 && sides[1]["meta"]["link"]["channel"].asString() == first) std::swap(sides[0], sides[1]);
    return sides;
}

TEST(LnsRecords, TheTwoSidesOfARouterTakeConsecutiveHandlesAndLinkEachOther) {
    LnsTestDriver driver;
    FakeLnsChannel ten = channel("ten", 10);
    FakeLnsChannel eleven = channel("eleven", 11);
    // A router is one handle reported on two channels; that is how the two records become a pair.
    ten.routers = {router(3, 1)};
    eleven.routers = {router(3, 1)};
    driver.fake.networks = {network("N", {ten, eleven})};
    driver.importNetwork("N");
    driver.commit();

    const std::vector<json::Value> sides = routerSides(driver, "ten");
    ASSERT_EQ(sides.size(), 2u);
    const json::Value& a = sides[0];
    const json::Value& b = sides[1];
    // The base is 65536 + 2 * 3 = 65542. The side reported first takes it, and the second takes
    // 65543.
    EXPECT_EQ(a["meta"]["handle"].asInt32(), 65542);
    EXPECT_EQ(b["meta"]["handle"].asInt32(), 65543);
    EXPECT_EQ(a["meta"]["link"]["router"].asString(), linkOf(b));
    EXPECT_EQ(b["meta"]["link"]["router"].asString(), linkOf(a));
    EXPECT_EQ(a["meta"]["address"]["routerMode"].asString(), "Learning");
    EXPECT_EQ(a["meta"]["address"]["channelId"].asInt32(), channelLabelled(driver, "ten")["meta"]["id"].asInt32());

    // This counts every line sent and not only creations, so the repeated import may not even send
    // a change to an existing document.
    const std::size_t lines = driver.router.lines.size();
    driver.importNetwork("N");
    EXPECT_EQ(driver.router.lines.size(), lines) << "both sides are found again";
}

TEST(LnsRecords, APlainDeviceWithARouterSidesHandleIsNeitherThatSideNorItsPartner) {
    LnsTestDriver driver;
    FakeLnsChannel ten = channel("ten", 10);
    FakeLnsChannel eleven = channel("eleven", 11);
    // 65542 is 65536 + 2 * 3, the very number the first side of router 3 takes. The handle alone
    // therefore cannot tell the two, and the lookup has to heed the device type too.
    ten.devices = {device("plain", 65542)};
    ten.routers = {router(3)};
    ten.routers[0]._neuronId = "00D0710000A1";
    eleven.routers = {router(3)};
    eleven.routers[0]._neuronId = "00D0710000A2";
    driver.fake.networks = {network("N", {ten, eleven})};
    driver.importNetwork("N");
    driver.commit();

    const json::Value plain = deviceLabelled(driver, "plain");
    EXPECT_EQ(plain["meta"]["type"].asString(), "/~/type/dev/LON");
    EXPECT_EQ(plain["meta"]["handle"].asInt32(), 65542);
    // Had the plain device been taken for the first side, the second side would have linked to it
    // and this property would be there.
    EXPECT_FALSE(plain["meta"]["link"].hasProperty("router"));
    const std::vector<json::Value> sides = routerSides(driver, "ten");
    ASSERT_EQ(sides.size(), 2u);
    EXPECT_EQ(sides[0]["meta"]["link"]["router"].asString(), linkOf(sides[1]));
    EXPECT_EQ(sides[1]["meta"]["link"]["router"].asString(), linkOf(sides[0]));
    // The second side still gets the odd number: the plain device neither uses up a side's number
    // nor shifts it.
    EXPECT_EQ(sides[1]["meta"]["handle"].asInt32(), 65543);

    const std::size_t lines = driver.router.lines.size();
    driver.importNetwork("N");
    // With two documents on handle 65542, the repeated import must pick the right one for each
    // record, or it would make or change something here.
    EXPECT_EQ(driver.router.lines.size(), lines);
    EXPECT_EQ(devicesOf(driver).size(), 3u);
}

TEST(LnsRecords, RouterModesFromZeroToThreeAreStored) {
    // The number selects the name by position, starting at 0. The value -1 means the database gave
    // none, and the property is then absent instead of empty.
    const struct {
        int32_t mode;
        const char* text;  // "": absent
    } cases[] = {{0, "Configured"}, {1, "Learning"}, {2, "Bridge"}, {3, "Repeater"}, {-1, ""}};
    for (const auto& c : cases) {
        LnsTestDriver driver;
        FakeLnsChannel bus = channel("bus", 1);
        // The router is reported on one channel only, so it has a single side and the label R4 is
        // unique.
        bus.routers = {router(4, c.mode)};
        driver.fake.networks = {network("N", {bus})};
        driver.importNetwork("N");
        const json::Value address = deviceLabelled(driver, "R4")["meta"]["address"];
        EXPECT_EQ(address.hasProperty("routerMode") ? address["routerMode"].asString() : "", c.text) << c.mode;
    }
}

TEST(LnsRecords, ARouterWithoutHandleGetsNoSideHandleAndNoPartner) {
    // Worked through the side formula, handle 0 would give 65536 + 2 * 0 = 65536, which the limit
    // below rules out. Two records with the same missing handle must not be taken for one router
    // either, so no partner link may appear.
    for (int32_t handle : {0, -2}) {
        LnsTestDriver driver;
        FakeLnsChannel one = channel("one", 1);
        FakeLnsChannel two = channel("two", 2);
        one.routers = {router(handle)};
        two.routers = {router(handle)};
        driver.fake.networks = {network("N", {one, two})};
        driver.importNetwork("N");
        for (const json::Value& d : devicesOf(driver)) {
            EXPECT_LT(d["meta"]["handle"].asInt32(), 65536) << handle;
            EXPECT_FALSE(d["meta"]["link"].hasProperty("router")) << handle;
        }
        // Both records still become documents; only the numbering and the pairing are left out.
        EXPECT_EQ(devicesOf(driver).size(), 2u);
    }
}

// ---- subsystems ------------------------------------------------------------------------------

TEST(LnsRecords, SubsystemMembersAreTaggedByTheirKindOfHandle) {
    // Device 3 and router 3 exist side by side in each case, so the flag of the member alone
    // decides who is tagged. Several memberships are merged into one tag object. A path with an
    // empty step is refused with an error, and the member after it still counts. Handle 8 belongs
    // to nobody and tags nothing.
    const struct {
        const char* name;
        std::vector<UpdateSubsystemParameter> members;
        const char* deviceTag;
        const char* sideTag;  // both sides
    } cases[] = {
        {"router 3", {member(3, "sys/opt/subsystem/S", true)}, "{}", R"({"sys":{"opt":{"subsystem":{"S":true}}}})"},
        {"device 3", {member(3, "sys/opt/subsystem/S")}, R"({"sys":{"opt":{"subsystem":{"S":true}}}})", "{}"},
        {"two memberships",
         {member(3, "sys/opt/subsystem/S"), member(3, "sys/opt/subsystem/T/U")},
         R"({"sys":{"opt":{"subsystem":{"S":true,"T":{"U":true}}}}})", "{}"},
        {"bad path goes on",
         {member(3, "sys/opt/subsystem/x//y"), member(3, "sys/opt/subsystem/S")},
         R"({"sys":{"opt":{"subsystem":{"S":true}}}})", "{}"},
        {"unknown member", {member(8, "sys/opt/subsystem/S"), member(8, "sys/opt/subsystem/S", true)}, "{}", "{}"},
    };
    for (const auto& c : cases) {
        LnsTestDriver driver;
        FakeLnsChannel one = channel("one", 1);
        FakeLnsChannel two = channel("two", 2);
        // The device with handle 65542 has the number of router 3's first side. It must stay
        // without tags in every case, also when the router is the member.
        one.devices = {device("dev", 3), device("side-like", 65542)};
        one.routers = {router(3)};
        two.routers = {router(3)};
        FakeLnsNetwork n = network("N", {one, two});
        n.members = c.members;
        driver.fake.networks = {n};
        const std::string log = logOf(base::Logger::ERROR, [&] { driver.importNetwork("N"); });
        EXPECT_EQ(deviceLabelled(driver, "dev")["meta"]["tag"], parse(c.deviceTag)) << c.name;
        EXPECT_EQ(deviceLabelled(driver, "side-like")["meta"]["tag"], parse("{}")) << c.name;
        const std::vector<json::Value> sides = routerSides(driver, "one");
        // The count is needed first, because a loop over no sides would pass without checking
        // anything.
        ASSERT_EQ(sides.size(), 2u);
        for (const json::Value& side : sides) EXPECT_EQ(side["meta"]["tag"], parse(c.sideTag)) << c.name;
        // The refused path is named in the log in its own case and in no other.
        EXPECT_EQ(log.find("x//y") != std::string::npos, std::string(c.name) == "bad path goes on") << log;
    }
}

TEST(LnsRecords, MembersTaggedInAnEarlierImportAreFoundByHandleInTheirNetworkOnly) {
    LnsTestDriver driver;
    FakeLnsChannel a = channel("a", 1);
    // Both networks use handle 3 for their device, so the handle alone would fit either.
    a.devices = {device("A3", 3)};
    FakeLnsChannel b = channel("b", 1);
    b.devices = {device("B3", 3)};
    driver.fake.networks = {network("A", {a}), network("B", {b})};
    driver.importNetwork("A");
    driver.importNetwork("B");
    // The device's own record fails this time; its membership still counts.
    driver.fake.networks[0].channels[0].devices.clear();
    // The member arrives without a device record in the same import, so the device has to be found
    // among those an earlier import made for this network.
    driver.fake.networks[0].members = {member(3, "sys/opt/subsystem/Late")};
    driver.importNetwork("A");
    EXPECT_EQ(deviceLabelled(driver, "A3")["meta"]["tag"], parse(R"({"sys":{"opt":{"subsystem":{"Late":true}}}})"));
    // B was imported after the first import of A, yet its device of the same handle stays
    // untouched: neither the latest import nor the last device made decides, only the network
    // named.
    EXPECT_EQ(deviceLabelled(driver, "B3")["meta"]["tag"], parse("{}"));
}

TEST(LnsRecords, CallbacksTakeNoNullAndLetNothingThrough) {
    LnsTestDriver driver;
    lon_driver::NetworkParameter net;
    // Each callback is static and gets its driver as a pointer. A null driver or a null record
    // returns 0 before anything is touched; the good record passed with a null driver leaves no
    // network behind.
    EXPECT_EQ(lon_driver::LonDriver::networkUpdateCallback(nullptr, &net), 0);
    EXPECT_EQ(lon_driver::LonDriver::networkUpdateCallback(&driver, nullptr), 0);
    EXPECT_EQ(lon_driver::LonDriver::channelUpdateCallback(&driver, nullptr), 0);
    EXPECT_EQ(lon_driver::LonDriver::deviceUpdateCallback(&driver, nullptr), 0);
    EXPECT_EQ(lon_driver::LonDriver::routerUpdateCallback(&driver, nullptr), 0);
    EXPECT_EQ(lon_driver::LonDriver::updateSubsystemCallback(&driver, nullptr), 0);
    EXPECT_TRUE(driver.getNetworks().empty());
}

// ---- database text as it may come -----------------------------------------------------------

TEST(LnsRecords, RandomDatabaseTextGivesDocumentsOrLogLinesAndNothingThrows) {
    // Databases one after the other into the same driver, each imported twice.
    for (uint32_t first = 1; first <= 40; first += 10) {
        // Four drivers take ten seeds each: 1 to 10, 11 to 20, 21 to 30 and 31 to 40. Within a
        // driver the documents pile up, so later databases meet handles and names left by earlier
        // ones.
        LnsTestDriver driver;
        for (uint32_t seed = first; seed < first + 10; ++seed) {
            driver.fake.networks = randomDatabase(seed);
            // The empty name comes first and lists the networks, then each is imported by its own
            // name, whatever text that is.
            std::vector<std::string> names = {""};
            for (const FakeLnsNetwork& n : driver.fake.networks) names.push_back(n.name);
            (void)logOf(base::Logger::ERROR, [&] {
                // The second round runs against the documents of the first, so finding again is
                // exercised as well as making. The seed is printed with a failure so that the same
                // database can be built again.
                for (int round = 0; round < 2; ++round)
                    for (const std::string& name : names) EXPECT_NO_THROW(driver.importNetwork(name)) << seed;
                driver.commit();
            });
        }
        for (const json::Value& d : devicesOf(driver)) {
            // The fields below are read from this object, so the test stops here if it is missing.
            ASSERT_TRUE(d["meta"].isObject());
            const std::string uniqueId = d["meta"]["uniqueId"].asString();
            // Whatever the database held, a unique id is either absent or six bytes written as
            // twelve digits.
            EXPECT_TRUE(uniqueId.empty() || uniqueId.size() == 12u) << uniqueId;
        }
        // Even arbitrary database text must not lead the import to open an interface.
        EXPECT_TRUE(driver.getLtChannels().empty());
    }
}

}  // namespace
}  // namespace tesk::testing
