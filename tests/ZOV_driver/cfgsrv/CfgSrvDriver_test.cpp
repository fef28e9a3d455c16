/*
 * Drives the configuration-server driver without a served channel, and the companion objects that
 * tie its routers to the driver's devices. The fixture registers devices in the driver's map and
 * gives them companions; update messages, service commands and host updates then go in directly.
 * Results are read from the companion, from the device's configuration document or from the
 * captured log. The companion and the document are two copies of related state, so many checks
 * concern when one follows the other. The companion's status words, for example, may reach the
 * document later through a timer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "LonDeviceTest.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/EventMessage.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "support/LogCapture.h"
#include "tesk/base/Uri.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::driver {

// Registers devices in the driver's own map, as the PUT handlers do.
class RegistryTestAccess {
public:
    // The result is dropped on purpose. From here on the driver's map holds the device, so a test
    // must not delete it.
    static void add(Driver& driver, Device* device) { (void)driver.addInternalDevice(device); }
};

}  // namespace tesk::driver

namespace {

using tesk::base::Logger;
using tesk::lon_ltip_config_server::CfgSrvDriver;
using tesk::lon_ltip_config_server::CfgSrvDriverDevice;
using tesk::lon_ltip_config_server::Status;
using tesk::lon_ltip_config_server::UpdateMsg;
using tesk::testing::FakeLonDriver;
using tesk::testing::TestDevice;

// A driver whose devices live in its map (it owns them) and a configuration-server driver.
struct Fixture {
    // A device with the meta id, label and Neuron ID; with a companion unless bare.
    TestDevice& add(int id, const std::string& label, const std::string& uniqueId, bool bare = false,
                    const std::string& address = R"({"domain":{"0":{"subnet":1,"nodeId":2}}})") {
        // The device is not freed here, because the driver's map takes it over. The configuration
        // and the URI are set before registration, and the companion comes after loadFromCfg so
        // that it is attached to a loaded device.
        auto* device = new TestDevice();
        device->setDriver(&driver);
        device->setCfg(tesk::testing::deviceCfg(R"({"meta":{"id":)" + std::to_string(id) + R"(,"label":")" + label +
                                                R"(","uniqueId":")" + uniqueId + R"(","address":)" + address + "}}"),
                       true);
        device->setUri(tesk::base::Uri("/~/" + std::to_string(id)));
        tesk::driver::RegistryTestAccess::add(driver, device);
        device->loadFromCfg();
        // A bare device is in the driver's map but has no companion, so the server's lookups must
        // pass over it.
        if (!bare) device->setConfigServerObject(std::make_shared<CfgSrvDriverDevice>(device));
        driver.devices.push_back(device);
        return *device;
    }
    static UpdateMsg msg(int32_t kind, int32_t deviceId) {
        // Only kind and device id are filled in. A test sets the further fields that its kind
        // needs, such as the address or the Neuron ID.
        UpdateMsg m;
        m.kind = kind;
        m.deviceId = deviceId;
        return m;
    }

    FakeLonDriver driver;
    // The server keeps working with the driver passed here, so it is declared after it and
    // destroyed before it.
    CfgSrvDriver server{driver, 0};
};

std::string cfg(const TestDevice& d, const std::string& key) {
    // The marker tells a missing key from one that is present with some value.
    return d.hasCfgValue(key) ? d.getCfgString(key) : std::string("<none>");
}

TEST(CfgSrvDriverTest, CompanionsAreFoundByIdAddressAndNeuronIdButBareDevicesAreNot) {
    Fixture f;
    f.add(5, "bare", "000000000005", true);
    TestDevice& a = f.add(6, "a", "000000000006");
    TestDevice& b = f.add(7, "b", "000000000007");
    // The address lookup needs both port and address, so the companion is given 1628 and 10.0.0.1.
    // The same address with port 1629 finds nothing.
    a.getConfigServerObject()->setPort(1628);
    a.getConfigServerObject()->updateIpV4Address(0x0A000001);

    EXPECT_EQ(f.server.findDeviceById(5), nullptr);
    EXPECT_EQ(f.server.findDeviceById(7), b.getConfigServerObject());
    EXPECT_EQ(f.server.findDeviceByAddress(0x0A000001, 1628), a.getConfigServerObject());
    EXPECT_EQ(f.server.findDeviceByAddress(0x0A000001, 1629), nullptr);

    // The message carries the Neuron ID of b but the address and port of a, so the result shows
    // which of the two wins. Its device id 0 belongs to no device in the fixture.
    UpdateMsg byId = Fixture::msg(UpdateMsg::eNewRouter, 0);
    const uint8_t nid[6] = {0, 0, 0, 0, 0, 7};
    std::copy(nid, nid + 6, byId.uniqueId);
    byId.ipAddress = 0x0A000001;
    byId.port = 1628;
    EXPECT_EQ(f.server.findDeviceForMessage(byId), b.getConfigServerObject()) << "the Neuron ID comes first";
    byId.uniqueId[5] = 5;  // the bare device: falls back to the address
    EXPECT_EQ(f.server.findDeviceForMessage(byId), a.getConfigServerObject());
}

// The router's device takes the other one's disabled flag; the other device goes only when it
// belongs to the served channel (here there is none), and the log names both.
TEST(CfgSrvDriverTest, ARouterTakingAnotherDevicesNeuronIdTakesItsDisabledFlagButLeavesOtherChannelsAlone) {
    Fixture f;
    TestDevice& router = f.add(10, "router", "000000000010");
    TestDevice& other = f.add(11, "other", "0000000000AB");
    // The flag sits only on the other device at first, so finding it on the router later proves
    // that it was taken over.
    other.setCfgValue("disabled", std::string("true"));

    UpdateMsg m = Fixture::msg(UpdateMsg::eUpdateRouterNid, 10);
    // These bytes spell 0000000000AB, the Neuron ID already held by the other device, which makes
    // the two doubles once the router has it.
    const uint8_t nid[6] = {0, 0, 0, 0, 0, 0xAB};
    std::copy(nid, nid + 6, m.uniqueId);
    const std::string log = tesk::testing::logOf(Logger::INFO, [&] { f.server.process(m); });

    EXPECT_EQ(router.getCfg()->getMeta().getUniqueId(), "0000000000AB");
    EXPECT_EQ(cfg(router, "disabled"), "true");
    EXPECT_TRUE(router.getConfigServerObject()->isDisabled());
    // Both devices are still registered: taking over the ID and the flag does not by itself remove
    // the other device.
    EXPECT_EQ(f.driver.getDevices().size(), 2u);
    EXPECT_NE(log.find("'router' reports Neuron ID 0000000000AB of 'other', which is kept"), std::string::npos) << log;
}

TEST(CfgSrvDriverTest, AZeroNeuronIdMatchesNoOtherDevice) {
    Fixture f;
    TestDevice& a = f.add(12, "a", "");
    f.add(13, "b", "");
    EXPECT_EQ(f.server.findDeviceWithSameUniqueId(*a.getConfigServerObject()), nullptr);
    EXPECT_FALSE(f.server.deleteDevicesWithSameUniqueId(*a.getConfigServerObject()));
    EXPECT_EQ(f.driver.getDevices().size(), 2u);
}

// The Neuron ID a companion last read must not outlive a change of its document: the device
// that takes another one's ID is its double, the one that gives it up no longer is.
TEST(CfgSrvDriverTest, ADoubleFollowsNeuronIdChangesOfEitherDevice) {
    Fixture f;
    TestDevice& a = f.add(14, "a", "000000000014");
    TestDevice& b = f.add(15, "b", "000000000015");
    CfgSrvDriverDevice& ca = *a.getConfigServerObject();
    CfgSrvDriverDevice& cb = *b.getConfigServerObject();
    // These lookups find nothing, but they make the companions read their Neuron IDs once. A value
    // remembered here and not refreshed would spoil the checks that follow.
    ASSERT_EQ(f.server.findDeviceWithSameUniqueId(ca), nullptr);
    ASSERT_EQ(f.server.findDeviceWithSameUniqueId(cb), nullptr);

    // The document is changed directly, without telling the companion. The lookup must work from
    // both sides, as either device may be the one asking.
    b.getCfgChangeable()->getMeta().setUniqueId("000000000014");
    EXPECT_EQ(f.server.findDeviceWithSameUniqueId(ca), &cb);
    EXPECT_EQ(f.server.findDeviceWithSameUniqueId(cb), &ca);

    // Now a moves on to a new ID, so b stays alone with 000000000014 and neither has a double any
    // more.
    a.getCfgChangeable()->getMeta().setUniqueId("000000000016");
    EXPECT_EQ(f.server.findDeviceWithSameUniqueId(ca), nullptr);
    EXPECT_EQ(f.server.findDeviceWithSameUniqueId(cb), nullptr);

    // With b following to the same ID there is a double again. The call spares the device it is
    // given and removes the other, so b and its companion must not be used after it.
    b.getCfgChangeable()->getMeta().setUniqueId("000000000016");
    EXPECT_TRUE(f.server.deleteDevicesWithSameUniqueId(ca));
    EXPECT_EQ(f.driver.getDevices().size(), 1u);
}

TEST(CfgSrvDriverTest, NameAndAddressUpdatesReachTheDocument) {
    struct Case {
        const char* name;
        const char* hostNameBefore;  // nullptr: absent
        const char* hostNameAfter;
    } cases[] = {
        {"no host name gets the dotted address", nullptr, "10.0.0.9"},
        {"a dotted host name is replaced", "10.0.0.1", "10.0.0.9"},
        {"a real host name is kept", "router.example", "router.example"},
    };
    // Each case starts with a fresh fixture, so neither names nor addresses carry over from the
    // one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        TestDevice& d = f.add(20, "old", "000000000020");
        // A null entry leaves the key absent, which the driver must treat like a host name that is
        // only a dotted address.
        if (c.hostNameBefore != nullptr) d.setCfgValue("hostName", std::string(c.hostNameBefore));
        // The word is set beforehand to show that an address update removes it.
        d.getConfigServerObject()->getStatusChangeable().set("unresolved");

        UpdateMsg name = Fixture::msg(UpdateMsg::eUpdateRouterName, 20);
        name.name = "new";
        f.server.process(name);
        UpdateMsg ip = Fixture::msg(UpdateMsg::eUpdateRouterIP, 20);
        ip.ipAddress = 0x0A000009;
        ip.port = 1629;
        f.server.process(ip);

        EXPECT_EQ(d.getLabel(), "new");
        EXPECT_EQ(cfg(d, "ipAddress"), "10.0.0.9");
        EXPECT_EQ(d.getCfgInt("ipPort"), 1629);
        EXPECT_EQ(cfg(d, "hostName"), c.hostNameAfter);
        EXPECT_FALSE(d.getConfigServerObject()->hasStatus("unresolved"));
        // The companion has to follow as well as the document, or later messages from the new
        // address would not find the device.
        EXPECT_EQ(f.server.findDeviceByAddress(0x0A000009, 1629), d.getConfigServerObject());
    }
}

TEST(CfgSrvDriverTest, UpdatesForUnknownOrInterfaceDevicesChangeNothing) {
    Fixture f;
    TestDevice& ni = f.add(30, "ni", "000000000030", false, R"({"domain":{"0":{"subnet":1,"nodeId":2}}})");
    // Setting an interface turns the device into the driver's own network interface, for which the
    // Neuron ID and address updates below must be ignored. The check that follows makes sure this
    // precondition holds.
    ni.getCfgChangeable()->getMeta().setInterface("lon0");
    ASSERT_TRUE(ni.hasNiLink());

    UpdateMsg nid = Fixture::msg(UpdateMsg::eUpdateRouterNid, 30);
    nid.uniqueId[5] = 0x99;
    f.server.process(nid);
    UpdateMsg ip = Fixture::msg(UpdateMsg::eUpdateRouterIP, 30);
    ip.ipAddress = 0x0A000009;
    f.server.process(ip);
    // No device has the id 99, so this name must not land on the one device that exists.
    UpdateMsg unknown = Fixture::msg(UpdateMsg::eUpdateRouterName, 99);
    unknown.name = "x";
    f.server.process(unknown);
    // Here the device exists but the kind 42 is not one the server handles.
    UpdateMsg odd = Fixture::msg(42, 30);
    f.server.process(odd);

    EXPECT_EQ(ni.getCfg()->getMeta().getUniqueId(), "000000000030");
    EXPECT_EQ(cfg(ni, "ipAddress"), "<none>");
    EXPECT_EQ(ni.getLabel(), "ni");
}

// The kinds that need the served channel change nothing without it.
TEST(CfgSrvDriverTest, WithoutAChannelTheChannelsKindsChangeNothing) {
    Fixture f;
    TestDevice& d = f.add(35, "r", "000000000035");
    d.getConfigServerObject()->setPort(1628);
    d.getConfigServerObject()->updateIpV4Address(0x7F000002);
    // Address and status are recorded as text before the loop and compared after every message, so
    // the first kind that changes something is named in the failure.
    const std::string before = tesk::testing::addressJson(d);
    const std::string status = tesk::testing::statusOf(d);
    for (int32_t kind : {UpdateMsg::eNewRouter, UpdateMsg::eTimeSyncDevice, UpdateMsg::eUpdateDeviceStatus,
                         UpdateMsg::eDeleteRouter, UpdateMsg::eUpdateRouterCS, UpdateMsg::eCheckRouterConfig,
                         UpdateMsg::eUpdateChannel}) {
        // Device id, address, port and Neuron ID all fit the registered device. A message that
        // changes nothing therefore does so for lack of a channel, not because its device was not
        // found.
        UpdateMsg m = Fixture::msg(kind, 35);
        m.ipAddress = 0x7F000002;
        m.port = 1628;
        m.cfgServerAddress = 0x0A000001;
        m.cfgServerPort = 1629;
        m.uniqueId[5] = 0x35;
        f.server.process(m);
        EXPECT_EQ(tesk::testing::addressJson(d), before) << UpdateMsg::kindName(kind);
        EXPECT_EQ(f.driver.getDevices().size(), 1u) << UpdateMsg::kindName(kind);
        EXPECT_EQ(tesk::testing::statusOf(d), status) << UpdateMsg::kindName(kind);
    }
}

TEST(CfgSrvDriverTest, ScannerIdsComeFromInstalledAndAutoinstall) {
    // Both lists go into one set and negative ids are kept as they are. The unknown member x adds
    // nothing, so 4 is missing from the result.
    std::set<int64_t> ids;
    CfgSrvDriver::getScannerDeviceIds(tesk::testing::jsonOf(R"({"installed":[1,-2],"autoinstall":[3],"x":[4]})"),
                                      ids);
    EXPECT_EQ(ids, (std::set<int64_t>{-2, 1, 3}));
}

TEST(CfgSrvDriverTest, DevicesLeftOutOfTheExistingListLoseTheirCompanion) {
    Fixture f;
    TestDevice& member = f.add(40, "member", "000000000040");
    TestDevice& gone = f.add(41, "gone", "000000000041");

    // Device 41 is already missing from this list, but one list alone is not enough to tell that
    // it is gone. It might be in autoinstall, so nothing is taken away yet.
    f.server.onNiDpUpdate("existing", tesk::testing::jsonOf(R"({"installed":[40]})"));
    EXPECT_NE(gone.getConfigServerObject(), nullptr) << "without autoinstall nothing changes";

    // With both lists present, even an empty one, device 41 is in neither. It loses its companion
    // and is marked disabled, while member 40 keeps its companion and gets no disabled entry.
    f.server.onNiDpUpdate("existing", tesk::testing::jsonOf(R"({"installed":[40],"autoinstall":[]})"));
    EXPECT_NE(member.getConfigServerObject(), nullptr);
    EXPECT_EQ(cfg(member, "disabled"), "<none>");
    EXPECT_EQ(gone.getConfigServerObject(), nullptr);
    EXPECT_EQ(cfg(gone, "disabled"), "true");
}

TEST(CfgSrvDriverTest, ServiceCommandsEndDoneAndSwitchTheLogs) {
    Fixture f;
    // The helper gives the command a new Cmd, as its processing state is where the handler leaves
    // the outcome. The state is read before the command goes out of scope.
    auto run = [&](const std::string& name) {
        tesk::driver::Command command;
        command.setName(name);
        command.setCmd(new tesk::schema::fragment::Cmd());
        f.server.onServiceCommand(command);
        return static_cast<int>(command.getCmd()->getProcessingState());
    };
    const int done = tesk::schema::fragment::Cmd::PS_Done;
    EXPECT_EQ(run("enableLog"), done);
    // The switches are read through the class, not through this server, so they outlive the
    // fixture. That is why the test turns them off again before it ends.
    EXPECT_TRUE(tesk::lon_ltip_config_server::CChannelListener::logEnabled());
    EXPECT_EQ(run("enablePacketLog"), done);
    EXPECT_TRUE(tesk::lon_ltip_config_server::CChannelListener::packetLogEnabled());
    EXPECT_EQ(run("enableApiLog"), done);
    EXPECT_TRUE(CfgSrvDriver::apiLogEnabled());
    for (const char* off : {"disableLog", "disablePacketLog", "disableApiLog"}) EXPECT_EQ(run(off), done);
    EXPECT_FALSE(tesk::lon_ltip_config_server::CChannelListener::logEnabled());
    EXPECT_FALSE(tesk::lon_ltip_config_server::CChannelListener::packetLogEnabled());
    EXPECT_FALSE(CfgSrvDriver::apiLogEnabled());
    // An unknown name is also answered with done, so this state does not prove that a command had
    // any effect.
    EXPECT_EQ(run("no such command"), done);
}

// The served channel's commands cannot act without it: they end in error and say why.
TEST(CfgSrvDriverTest, ChannelCommandsWithoutAChannelEndInError) {
    Fixture f;
    // Unlike unknown names, these commands are known but need the channel, and they must report an
    // error instead of done.
    for (const char* name : {"updateDevices", "showObjects", "timeSync", "saveConfig", "loadConfig", "scanNetwork",
                             "cancelScanNetwork", "createTestRouter"}) {
        tesk::driver::Command command;
        command.setName(name);
        command.setCmd(new tesk::schema::fragment::Cmd());
        f.server.onServiceCommand(command);
        EXPECT_EQ(command.getCmd()->getProcessingState(), tesk::schema::fragment::Cmd::PS_Error) << name;
        // The result is asserted because the next line dereferences it; a missing result ends the
        // test here instead of crashing it.
        ASSERT_NE(command.getCmd()->getResult(), nullptr) << name;
        EXPECT_EQ(command.getCmd()->getResult()->stringify(0), R"({"error":"No configuration-server channel"})") << name;
    }
}

TEST(CfgSrvDriverTest, ShowWithoutAChannelListsOnlyTheOrphans) {
    Fixture f;
    // The device is put straight into the list of the orphans channel, which the server has even
    // when it serves no channel. Its address 0xC0A80002 is printed as 192.168.0.2.
    auto* dev = new tesk::lon_ltip_config_server::CLtipDev();
    dev->m_strName = "lost";
    dev->m_dwIpAddress = 0xC0A80002;
    dev->m_wPort = 1629;
    f.server.getOrphansChannel().m_devices.append(dev);

    std::string log = tesk::testing::logOf(Logger::INFO, [&] {
        // This command gets no Cmd, so the handler must cope with a command that has nowhere to
        // put a state.
        tesk::driver::Command command;
        command.setName("show");
        f.server.onServiceCommand(command);
    });
    // The lines in this order, each once.
    const std::string dashes(80, '-');
    // Each search starts behind the previous match, which enforces the order. It also means that
    // the closing dashes must be a second line, since the opening one has already been passed.
    size_t at = 0;
    for (const std::string& line : {dashes, std::string("Channels"), std::string("    Orphans (Black hole channel)"),
                                    std::string("        Device: 'lost'"), std::string("            IP: '192.168.0.2'"),
                                    std::string("            Port: 1629"), dashes}) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found + line.size();
    }
    EXPECT_EQ(log.find("    Channel: "), std::string::npos);
}

TEST(CfgSrvDriverTest, TheHostAddressIsTakenOnlyFromTheDriversHostLink) {
    Fixture f;
    tesk::schema::Host host;
    host.getMeta().setAddress("192.168.1.20");
    // The object type and the host are the same in both calls, and only the path differs. The
    // first path is not the driver's host link, so the address stays 0.
    f.server.onRelatedObjectUpdate("meta/link/other", "host", host);
    EXPECT_EQ(f.server.getHostAddress(), 0u);
    f.server.onRelatedObjectUpdate("meta/host", "host", host);
    EXPECT_EQ(f.server.getHostAddress(), 0x1401A8C0u) << "network byte order";
}

TEST(CfgSrvDriverDeviceTest, StatusWordsFollowDisableAndReachTheDocumentOnlyWhenChanged) {
    Fixture f;
    TestDevice& d = f.add(50, "r", "000000000050");
    CfgSrvDriverDevice& c = *d.getConfigServerObject();
    // A new companion starts with the single word unregistered, which reaches the document only
    // with the first propagateStatus call.
    EXPECT_EQ(c.getStatus().size(), 1u);
    EXPECT_TRUE(c.hasStatus("unregistered"));
    c.propagateStatus();
    EXPECT_EQ(tesk::testing::statusOf(d), "unregistered");

    Status normal;
    normal.set("normal");
    c.setStatus(normal);
    // setStatus changes the companion at once but only starts the timer for the document. The test
    // calls propagateStatus itself instead of waiting for the expiry.
    EXPECT_TRUE(d.getCfgSrvStatusTimer().getRunning()) << "the document follows on the status timer";
    EXPECT_EQ(tesk::testing::statusOf(d), "unregistered");
    c.propagateStatus();
    EXPECT_EQ(tesk::testing::statusOf(d), "normal");

    // Disabling does not wait for the timer: the document shows the new word right after the call.
    c.setDisable(true);
    EXPECT_EQ(tesk::testing::statusOf(d), "disable");
    (void)d.getCfgSrvStatusTimer().stop();
    // The timer was stopped just before, so finding it running afterwards shows that this call
    // started it, although the words themselves were refused.
    c.setStatus(normal);
    EXPECT_TRUE(c.hasStatus("disable")) << "a disabled device keeps its words";
    EXPECT_FALSE(c.hasStatus("normal"));
    EXPECT_TRUE(d.getCfgSrvStatusTimer().getRunning()) << "but the status timer starts all the same";
    // Enabling lifts the flag but leaves the old word in place until a later setStatus replaces
    // it.
    c.setDisable(false);
    EXPECT_TRUE(c.hasStatus("disable")) << "enabling waits for the engine's words";

    // The change flag is cleared first, so that if it is set afterwards this can only come from
    // propagateStatus. The words are the same as in the document, so no write is expected.
    d.setCfgChanged(false);
    c.propagateStatus();
    EXPECT_FALSE(d.getCfgChanged()) << "unchanged words leave the document alone";

    // Maintenance also writes the disabled setting into the document, so the device stays out of
    // service through its configuration and not only through a status word.
    c.setMaintenance();
    EXPECT_EQ(tesk::testing::statusOf(d), "cfgSrvMaintenance,maintenance") << "the device follows into maintenance";
    EXPECT_EQ(cfg(d, "disabled"), "true");
    // Clearing empties the words in the document as well, without a separate propagateStatus call.
    c.clearStatus();
    EXPECT_EQ(tesk::testing::statusOf(d), "");
}

// Without a served channel the router's own commands are only answered.
TEST(CfgSrvDriverDeviceTest, CommandsWithoutAChannelAreOnlyAnswered) {
    Fixture f;
    TestDevice& d = f.add(55, "r", "000000000055");
    EXPECT_EQ(d.getConfigServerObject()->getCfgSrvDriverChannel(), nullptr);
    for (const char* name : {"timeSync", "updateDevice", "other"}) {
        tesk::driver::Command command;
        command.setName(name);
        command.setCmd(new tesk::schema::fragment::Cmd());
        // The flag is cleared on each pass, so a change caused by one command cannot be blamed on
        // the next.
        d.setCfgChanged(false);
        d.getConfigServerObject()->onServiceCommand(command);
        EXPECT_EQ(command.getCmd()->getProcessingState(), tesk::schema::fragment::Cmd::PS_Done) << name;
        EXPECT_FALSE(d.getCfgChanged()) << name;
    }
}

TEST(CfgSrvDriverDeviceTest, TheNeuronIdIsReadOnlyFromTwelveHexDigits) {
    Fixture f;
    // Twelve digits fill the six bytes of the ID. The second text has only ten digits, and the
    // third has the right length but starts with letters that are not hex. Neither may leave a
    // partly read ID, so the last byte has to be 0.
    struct Case {
        const char* text;
        uint8_t last;
    } cases[] = {{"0102030405A6", 0xA6}, {"0102030405", 0}, {"zz02030405A6", 0}};
    int id = 60;
    for (const Case& c : cases) {
        // The counter gives the devices the ids 60, 61 and 62, as all three live in the same
        // fixture.
        TestDevice& d = f.add(id++, "r", c.text);
        uint8_t out[6];
        d.getConfigServerObject()->getUniqueId(out);
        EXPECT_EQ(out[5], c.last) << c.text;
    }
}

TEST(CfgSrvDriverDeviceTest, UpdateTakesTheRouterSettingsFromTheConfiguration) {
    Fixture f;
    TestDevice& d = f.add(70, "r", "000000000070");
    CfgSrvDriverDevice& c = *d.getConfigServerObject();
    d.setCfgValue("ipPort", 1629);
    d.setCfgValue("hostName", std::string("router.example"));
    d.setCfgValue("configServerIP", std::string("10.1.2.3"));
    d.setCfgValue("configServerPort", 1628);
    d.setCfgValue("disabled", std::string("true"));
    // The settings above changed only the document. The companion takes them over here, all in one
    // call, and keeps its own copies.
    EXPECT_FALSE(c.update());
    EXPECT_EQ(c.getPort(), 1629);
    EXPECT_EQ(c.getHostName(), "router.example");
    EXPECT_TRUE(c.isDisabled());
    EXPECT_TRUE(c.hasStatus("unresolved")) << "an unresolved name survives the disable";
    EXPECT_EQ(c.getHomeCfgServerAddress(), 0x0A010203u);
    EXPECT_EQ(c.getHomeCfgServerPort(), 1628);
    EXPECT_FALSE(c.getOverwrite());

    d.setCfgValue("disabled", std::string("false"));
    d.setCfgValue("configServerIP", std::string("255.255.255.255"));
    d.setCfgValue("configServerPort", 0);
    (void)c.update();
    EXPECT_FALSE(c.isDisabled());
    // The overwrite mark was not set after the first update. It appears now because the device
    // changed from disabled to enabled.
    EXPECT_TRUE(c.getOverwrite()) << "re-enabled: the server takes the router over";
    EXPECT_EQ(c.getHomeCfgServerAddress(), 0x0A010203u) << "no usable address keeps the home server";
    EXPECT_EQ(c.getHomeCfgServerPort(), 1628);
}

TEST(CfgSrvDriverDeviceTest, CreatingOnAnInitialisedDriverEnablesADeviceWithoutSettingAndKeepsItsHost) {
    Fixture f;
    TestDevice& d = f.add(80, "r", "000000000080");
    // The driver has to count as initialised before onCreate runs, since this is the situation in
    // which a device without a disabled setting gets one with the value false.
    tesk::testing::markInitialized(f.driver);
    d.getConfigServerObject()->onCreate();
    EXPECT_EQ(cfg(d, "disabled"), "false");
    EXPECT_FALSE(d.getConfigServerObject()->isDisabled());

    tesk::schema::Host host;
    host.getMeta().setAddress("10.9.8.7");
    // The companion keeps the host address as text, whereas the server driver turns it into a
    // number.
    d.getConfigServerObject()->onRelatedObjectUpdate("meta/host", "host", host);
    EXPECT_EQ(d.getConfigServerObject()->getHostText(), "10.9.8.7");

    // Deleting must leave no status words behind in the companion.
    d.getConfigServerObject()->onDelete();
    EXPECT_EQ(d.getConfigServerObject()->getStatus().size(), 0u);
}

TEST(CfgSrvDriverDeviceTest, ComparedConfigurationsLoseTheirVolatilePartsAndStatusMovesOver) {
    Fixture f;
    TestDevice& d = f.add(90, "r", "000000000090");
    // The second configuration belongs to the test, not to the driver, and is freed when the test
    // ends. It stands for a document of the same router whose id, handle and status differ.
    std::unique_ptr<tesk::schema::Device> other(tesk::testing::deviceCfg(
        R"({"meta":{"id":91,"label":"r","handle":7,"interface":"lon0","location":"x","serialNumber":"s",)"
        R"("hardwareId":"h","status":{"normal":true}}})"));
    // Handle and status are copied into the device's document. This has to come before the
    // stripping below, which empties the status of the same source object.
    d.getConfigServerObject()->takeStatusFrom(*other);
    EXPECT_EQ(d.getCfg()->getMeta().getHandle(), 7);
    EXPECT_EQ(tesk::testing::statusOf(d), "normal");

    // The object is changed in place, so a caller that still needs the full configuration has to
    // pass a copy. After the call, interface, location, serial number and hardware id are null,
    // not just empty.
    d.getConfigServerObject()->stripCfgForCompare(*other);
    EXPECT_TRUE(other->getMeta().getStatus().empty());
    EXPECT_EQ(other->getMeta().getInterface(), nullptr);
    EXPECT_EQ(other->getMeta().getLocation(), nullptr);
    EXPECT_EQ(other->getMeta().getSerialNumber(), nullptr);
    EXPECT_EQ(other->getMeta().getHardwareId(), nullptr);
    EXPECT_EQ(*other->getMeta().getLabel(), "r") << "the rest stays";
}

}  // namespace
