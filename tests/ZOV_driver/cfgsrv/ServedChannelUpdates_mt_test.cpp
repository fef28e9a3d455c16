// The engine's update messages and the companions on a driver with a served channel (its
// listener runs on 127.0.0.1; no router answers).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RouterPeers_testutil.h"
#include "ServedChannelWorld_testutil.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "support/LogCapture.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Fb.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/fragment/DeviceFb.h"

using namespace cfgsrv_test;
using tesk::lon_driver::DriverDevice;
using tesk::lon_ltip_config_server::CLtipDev;
using tesk::lon_ltip_config_server::CfgSrvDriverChannel;
using tesk::lon_ltip_config_server::JobHandler;
using tesk::lon_ltip_config_server::UpdateMsg;

namespace {

// Hands the engine's update messages straight to the driver and checks where they take effect: in
// the entry of the channel's live model, in the companion of the device, in the device's document
// or in the channel's jobs and timers. Members prepares the stage by adding routers and waiting
// until the model holds them. The model is guarded by a lock, so its entries are read and changed
// between lockModel and unlockModel, mostly through withEntry. Effects that come at once are
// checked right after the call; those that need the channel to run are awaited with pumpUntil,
// with kGenerous as the upper limit.
constexpr int kGenerous = 20000;

std::string cfgText(const DriverDevice& d, const char* key) { return d.hasCfgValue(key) ? d.getCfgString(key) : "<none>"; }

// The other fields keep the defaults of UpdateMsg. Tests rely on this for a router that reports no
// configuration server: they leave cfgServerAddress and cfgServerPort alone.
UpdateMsg msg(int32_t kind, int32_t deviceId) {
    UpdateMsg m;
    m.kind = kind;
    m.deviceId = deviceId;
    return m;
}

// Reads two characters for each of the six bytes, so hex must hold at least 12 hex digits:
// "80000000C601" gives 80 00 00 00 C6 01. A pair that does not start with a number makes std::stoi
// throw.
void setNid(UpdateMsg& m, const char* hex) {
    for (int i = 0; i < 6; ++i) m.uniqueId[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
}

// A world whose channel serves the router documents given, each listed in "existing" and
// entered in the live model.
struct Members {
    explicit Members(const WorldOptions& options = WorldOptions()) : world(options) {}

    // The document comes first, then the list that names it, then the wait for the entry, as the
    // model does not have it at once. The reference returned points to the driver's own device and
    // must not be used once that device has been deleted.
    DriverDevice& add(int id, const std::string& address, const std::string& nid, const std::string& extra = "") {
        world.putNewDevice(world.routerDocument(id, address, 1628, nid, extra));
        // The list is written as a whole, so it must repeat the earlier members: after 611 and 612
        // it reads "611,612". Writing the new id alone would take the others out of "existing".
        members += std::string(members.empty() ? "" : ",") + std::to_string(id);
        world.writeDp("existing", R"({"installed":[)" + members + R"(],"autoinstall":[]})");
        EXPECT_TRUE(world.pumpUntil([&] { return entry(id) != nullptr; }, kGenerous)) << id;
        return *dynamic_cast<DriverDevice*>(world.driver().getDevice(id));
    }
    // The entry; read its fields only inside withEntry.
    CLtipDev* entry(int id) {
        CfgSrvDriverChannel& c = *world.channel();
        c.lockModel();
        CLtipDev* e = c.getDeviceById(id);
        c.unlockModel();
        return e;
    }
    // Calls f with the lock held and returns its result by value. The result is stored in a
    // variable, so f must return something, which is why lambdas that only set fields end in
    // "return 0". An unknown id hands f a null pointer; f has to expect that or the caller must
    // know the entry exists.
    template <typename F>
    auto withEntry(int id, F f) {
        CfgSrvDriverChannel& c = *world.channel();
        c.lockModel();
        auto r = f(c.getDeviceById(id));
        c.unlockModel();
        return r;
    }
    // The cast lets a test pass a temporary such as msg(...) although the driver takes a non-const
    // reference. The messages passed in are not const objects themselves, so a change made by the
    // driver is allowed.
    void process(const UpdateMsg& m) { world.driver().getCfgSrvDriver()->process(const_cast<UpdateMsg&>(m)); }

    ServedChannelWorld world;
    std::string members;
};

}  // namespace

// The blocks run in order on one router and build on each other: one brings it into maintenance,
// the next ends that, a later one needs it again. The delete comes last, as no entry 601 is left
// after it.
TEST(ServedChannelUpdates, EachKindActsOnTheChannelsEntryOrTheCompanion) {
    Members m;
    DriverDevice& router = m.add(601, "127.0.0.21", "80000000C601");
    tesk::lon_ltip_config_server::CfgSrvDriverDevice& companion = *router.getConfigServerObject();
    const uint32_t server = m.world.channel()->getChannelAddress();
    const uint16_t port = m.world.channel()->getChannelPort();

    {
        SCOPED_TRACE("eNewRouter of an unknown router: a document in auto-member mode");
        // The id is 0 because no device exists yet. The Neuron ID is the one by which the new
        // document is looked up below.
        UpdateMsg n = msg(UpdateMsg::eNewRouter, 0);
        n.name = "newcomer";
        n.ipAddress = 0x7F00001E;
        n.port = 1628;
        setNid(n, "80000000C699");
        m.process(n);
        DriverDevice* created = nullptr;
        // The lookup stores its result in created while it polls, so the pointer is set once the
        // assertion has passed.
        ASSERT_TRUE(m.world.pumpUntil([&] { return (created = m.world.routerByNeuronId("80000000C699")) != nullptr; },
                                      kGenerous));
        EXPECT_EQ(created->getLabel(), "newcomer");
        EXPECT_EQ(cfgText(*created, "disabled"), "false");
        EXPECT_EQ(cfgText(*created, "ipAddress"), "127.0.0.30");
    }
    {
        SCOPED_TRACE("eTimeSyncDevice: verification done, job 5");
        m.process(msg(UpdateMsg::eTimeSyncDevice, 601));
        EXPECT_TRUE(m.withEntry(601, [](CLtipDev* e) { return e->m_verifyState == tesk::lon_ltip_config_server::eVrsDone; }));
        EXPECT_TRUE(m.world.channel()->isQueued(JobHandler::eTimeSyncDevice, 601));
    }
    {
        SCOPED_TRACE("eUpdateDeviceStatus: the entry's words reach the companion; its status timer takes them on");
        // Leaves "normal" as the entry's one status word, whatever the channel had set before, so
        // the companion's word can be traced to this entry.
        m.withEntry(601, [](CLtipDev* e) {
            e->m_status.clear();
            e->m_status.set("normal");
            return 0;
        });
        m.process(msg(UpdateMsg::eUpdateDeviceStatus, 601));
        EXPECT_TRUE(companion.hasStatus("normal"));
        EXPECT_TRUE(router.getCfgSrvStatusTimer().getRunning());
    }
    {
        SCOPED_TRACE("eCheckRouterConfig: a router that is not out is asked, check only");
        // Puts the entry in service with no error and nothing pending. m_bCheckOnly starts at 0,
        // so a 1 afterwards comes from the message.
        m.withEntry(601, [](CLtipDev* e) {
            e->m_bInService = 1;
            e->m_iLastError = 0;
            e->m_bTransPending = 0;
            e->m_bCheckOnly = 0;
            return 0;
        });
        m.process(msg(UpdateMsg::eCheckRouterConfig, 601));
        EXPECT_TRUE(m.withEntry(601, [](CLtipDev* e) { return e->m_bCheckOnly == 1; }));
        // The flag is reset along with the service state, as the first half left it at 1 and the
        // check below expects it to stay 0.
        m.withEntry(601, [](CLtipDev* e) {
            e->m_bInService = 0;
            e->m_bCheckOnly = 0;
            return 0;
        });
        m.process(msg(UpdateMsg::eCheckRouterConfig, 601));
        EXPECT_TRUE(m.withEntry(601, [](CLtipDev* e) { return e->m_bCheckOnly == 0; })) << "an out router is not";
    }
    {
        SCOPED_TRACE("eUpdateRouterCS naming another server: maintenance");
        UpdateMsg cs = msg(UpdateMsg::eUpdateRouterCS, 601);
        cs.cfgServerAddress = 0x0A090909;
        cs.cfgServerPort = 1629;
        m.process(cs);
        EXPECT_EQ(cfgText(router, "disabled"), "true");
        EXPECT_EQ(cfgText(router, "configServerIP"), "10.9.9.9");
        EXPECT_EQ(router.getCfgInt("configServerPort"), 1629);
        EXPECT_TRUE(ServedChannelWorld::hasStatus(router, "cfgSrvMaintenance"));
        EXPECT_TRUE(companion.isDisabled());
    }
    {
        SCOPED_TRACE("eUpdateRouterCS with none: the values go and maintenance ends");
        // The server fields keep their defaults, which count as no server. The values must then
        // disappear from the document, not be written as a zero address.
        UpdateMsg none = msg(UpdateMsg::eUpdateRouterCS, 601);
        m.process(none);
        EXPECT_EQ(cfgText(router, "configServerIP"), "<none>");
        EXPECT_EQ(cfgText(router, "configServerPort"), "<none>");
        EXPECT_EQ(cfgText(router, "configServerHostName"), "<none>");
        EXPECT_EQ(cfgText(router, "disabled"), "false");
        EXPECT_FALSE(companion.isDisabled());
        EXPECT_FALSE(ServedChannelWorld::hasStatus(router, "cfgSrvMaintenance"));
    }
    {
        SCOPED_TRACE("eUpdateRouterCS naming this server after maintenance: served again in auto-member mode");
        // The block before has just ended maintenance. Without setting it again, the two checks
        // that the router is not disabled would hold even if the message did nothing.
        companion.setMaintenance();
        UpdateMsg ours = msg(UpdateMsg::eUpdateRouterCS, 601);
        ours.cfgServerAddress = server;
        ours.cfgServerPort = port;
        m.process(ours);
        EXPECT_EQ(cfgText(router, "disabled"), "false");
        EXPECT_FALSE(companion.isDisabled());
        EXPECT_EQ(cfgText(router, "configServerIP"), "127.0.0.1");
    }
    {
        SCOPED_TRACE("eUpdateChannel: the channel starts again");
        (void)m.world.channel()->startChannelTimer().stop();
        // The timer was stopped just before, so if it runs afterwards this message started it.
        m.process(msg(UpdateMsg::eUpdateChannel, 0));
        EXPECT_TRUE(m.world.channel()->startChannelTimer().getRunning());
    }
    {
        SCOPED_TRACE("eDeleteRouter: the entry goes");
        m.process(msg(UpdateMsg::eDeleteRouter, 601));
        EXPECT_EQ(m.entry(601), nullptr);
    }
}

// The router that reports another device's Neuron ID takes that device's place when the other
// device is a member of the served channel: it is deleted, and the log names both.
TEST(ServedChannelUpdates, ANeuronIdTakenOverInTheChannelDeletesTheOtherMember) {
    Members m;
    DriverDevice& router = m.add(611, "127.0.0.22", "80000000C611");
    // This member is disabled and 611 is not, so the flag moving over to 611 can be seen at the
    // end.
    m.add(612, "127.0.0.23", "80000000C612", R"(,"disabled":"true")");
    UpdateMsg nid = msg(UpdateMsg::eUpdateRouterNid, 611);
    // The message speaks for 611 but carries the Neuron ID of 612, which makes the two collide.
    setNid(nid, "80000000C612");
    const std::string log = tesk::testing::logOf(tesk::base::Logger::INFO, [&] { m.process(nid); });
    // The other device is gone as soon as process returns; nothing is pumped in between. The
    // reference to 611 stays usable because that device is the one that survives.
    EXPECT_EQ(m.world.driver().getDevice(612), nullptr);
    EXPECT_EQ(router.getCfg()->getMeta().getUniqueId(), "80000000C612");
    EXPECT_EQ(cfgText(router, "disabled"), "true") << "it takes the other's disabled flag";
    EXPECT_NE(log.find("'r611' reports Neuron ID 80000000C612 of 'r612', which is deleted"), std::string::npos) << log;
}

// eNewRouter for a device that exists: whether it is served follows the scan, the
// auto-member mode and the configuration server it reports.
TEST(ServedChannelUpdates, ANewRouterThatExistsIsDisabledByWhatItReports) {
    const struct Row {
        const char* name;
        bool autoMember;
        int reported;  // 0 none, 1 this server, 2 another
        const char* disabled;
    } rows[] = {
        {"not scanning, no auto-member: disabled", false, 1, "true"},
        {"auto-member, reporting this server", true, 1, "false"},
        {"auto-member, reporting another server", true, 2, "true"},
        {"auto-member, reporting none", true, 0, "false"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorldOptions options;
        options.autoMember = row.autoMember;
        // A new world for each row, since the message changes the "disabled" flag and the rows
        // differ in a setting given at construction.
        Members m(options);
        DriverDevice& router = m.add(621, "127.0.0.24", "80000000C621");
        UpdateMsg n = msg(UpdateMsg::eNewRouter, 0);
        n.name = "r621";
        // 0x7F000018 is 127.0.0.24. Address, port and Neuron ID repeat those of the router just
        // added, so the message finds an existing device although its id is 0.
        n.ipAddress = 0x7F000018;
        n.port = 1628;
        setNid(n, "80000000C621");
        // With 0 neither branch runs, and the message keeps the defaults that mean no server was
        // reported.
        if (row.reported == 1) {
            n.cfgServerAddress = m.world.channel()->getChannelAddress();
            n.cfgServerPort = m.world.channel()->getChannelPort();
        } else if (row.reported == 2) {
            n.cfgServerAddress = 0x0A000001;
            n.cfgServerPort = 1629;
        }
        m.process(n);
        // The flag is kept twice, in the document and in the companion, and the two must agree
        // after the message.
        EXPECT_EQ(cfgText(router, "disabled"), row.disabled);
        EXPECT_EQ(router.getConfigServerObject()->isDisabled(), std::string(row.disabled) == "true");
    }
}

// Which devices carry a companion: a configuration-server document always; on a channel an
// enabled device with an address or a RouterLtIp; else one naming the served channel as its
// configuration server.
TEST(ServedChannelUpdates, TheDeviceDecidesWhetherItIsAConfigurationServerObject) {
    ServedChannelWorld world;
    const std::string port = std::to_string(world.channel()->getChannelPort());
    // The rows that name a server are both disabled and differ only in the address, so the address
    // alone decides between them. An enabled device needs no server named.
    const struct Row {
        const char* name;
        const char* type;
        std::string address;
        bool object;
    } rows[] = {
        {"an address, disabled", "/~/type/dev/LON/x", R"("ipAddress":"127.0.0.40","disabled":"true")", false},
        {"an address", "/~/type/dev/LON/x", R"("ipAddress":"127.0.0.40")", true},
        {"a RouterLtIp without address", "/~/type/dev/LON/RouterLtIp", "", true},
        {"naming the served channel", "/~/type/dev/LON/x",
         R"("disabled":"true","configServerIP":"127.0.0.1","configServerPort":)" + port, true},
        {"naming another server", "/~/type/dev/LON/x",
         R"("disabled":"true","configServerIP":"10.0.0.1","configServerPort":)" + port, false},
        {"a plain device", "/~/type/dev/LON/x", "", false},
    };
    int id = 700;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Counts up before use, so the ids run from 701 and the rows do not replace each other's
        // devices in the shared world.
        ++id;
        // An empty address text still yields a valid "address":{}. The device is linked to the
        // channel but never listed in "existing", so what it carries is decided without the
        // scanner's list.
        world.putNewDevice(R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":")" + row.type + R"(","label":"d)" +
                           std::to_string(id) + R"(","link":{"channel":")" + world.channelUri() + R"("},"address":{)" +
                           row.address + "}}}");
        auto* device = dynamic_cast<DriverDevice*>(world.driver().getDevice(id));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getConfigServerObject() != nullptr, row.object);
    }
}

// A disabled router whose home configuration server is this one is handed back to it before it
// is deleted: a device-configuration request goes out, then the delete job runs.
TEST(ServedChannelUpdates, DeletingADisabledRouterOfThisServerAsksItsConfigurationFirst) {
    Members m;
    RouterPeers peers;
    uint8_t nid[6];
    peerNeuronId(31, nid);
    ASSERT_EQ(peers.add(0x7F000019, kRouterPort, nid, "r631", 0, 0), 0);
    peers.start();
    const std::string port = std::to_string(m.world.channel()->getChannelPort());
    DriverDevice& router = m.add(631, "127.0.0.25", neuronIdText(nid),
                                 R"(,"configServerIP":"127.0.0.1","configServerPort":)" + port);
    // The disabled state is set on the companion here and on the model's entry in the next step,
    // because each holds a flag of its own.
    router.getConfigServerObject()->setDisable(true);
    m.withEntry(631, [](CLtipDev* e) {
        e->m_bDisabled = 1;
        return 0;
    });
    m.world.deleteDevice(router);
    // The waits follow the order of the hand-over: first the configuration is asked for, then the
    // delete command goes out, and at last the entry leaves the model.
    EXPECT_TRUE(m.world.pumpUntil([&] { return peers.received(0, PKTTYPE_REQDEVCONFIG) > 0; }, kGenerous));
    EXPECT_TRUE(m.world.pumpUntil([&] { return peers.received(0, PKTTYPE_DEVCONFIGURE) > 0; }, kGenerous))
        << "the delete command clears its configuration";
    EXPECT_TRUE(m.world.pumpUntil([&] { return m.entry(631) == nullptr; }, kGenerous));
}

// The tick is a pass that changes nothing, the orphan import is never started, and an entry on
// its way out is never handed out by its id.
TEST(ServedChannelUpdates, TheTickChangesNothingTheOrphanImportNeverStartsAndDyingEntriesStayHidden) {
    Members m;
    m.add(651, "127.0.0.26", "80000000C651");
    // Lets the work that follows adding a member finish, so that requests seen after the clear
    // below can be put down to the tick.
    m.world.pump(200);
    EXPECT_TRUE(m.world.channel()->tickTimer().getRunning());
    EXPECT_FALSE(m.world.channel()->orphanImportTimer().getRunning());
    m.world.router.clear();
    const size_t devices = m.world.driver().getDevices().size();
    // Runs the tick's handler directly instead of waiting for the timer, so nothing else is pumped
    // between the clear and the checks.
    m.world.channel()->onTimer(m.world.channel()->tickTimer());
    EXPECT_EQ(m.world.router.sent().size(), 0u);
    EXPECT_EQ(m.world.driver().getDevices().size(), devices);
    EXPECT_FALSE(m.world.channel()->orphanImportTimer().getRunning());

    // A deletion time other than 0 marks the entry as on its way out. It stays in the list of
    // devices, but lookups by id pass over it.
    m.withEntry(651, [](CLtipDev* e) {
        e->m_deletionTime = 1;
        return 0;
    });
    EXPECT_EQ(m.entry(651), nullptr);
    tesk::lon_ltip_config_server::Status words;
    EXPECT_FALSE(m.world.channel()->getDeviceStatus(651, words));
    m.world.channel()->lockModel();
    // The lookup by id no longer finds the entry, so withEntry would hand over a null pointer; the
    // list is walked by index instead. at() gives null past the last entry, which ends the loop.
    for (int i = 0;; ++i) {
        CLtipDev* dev = m.world.channel()->getModel()->m_devices.at(i);
        if (dev == nullptr) break;
        dev->m_deletionTime = 0;
    }
    m.world.channel()->unlockModel();
    // The entry is handed out again once its time is back to 0, which shows that it had been
    // hidden and not removed.
    EXPECT_NE(m.entry(651), nullptr);
}

// A configuration-server device stays out of the channel's LON scanner; any other LON device
// goes in.
TEST(ServedChannelUpdates, ConfigurationServerDevicesStayOutOfTheLonScanner) {
    ServedChannelWorld world;
    tesk::schema::fragment::DeviceFb fragment;
    tesk::base::JsonParsingStack stack;
    tesk::json::Value v;
    // The scanner block starts with both lists of "existing" empty, so an id found there later was
    // put in by the loop below.
    ASSERT_TRUE(tesk::json::Converter().convertToJson(
        R"({"meta":{"type":"/~/type/fb/LON/scanner","label":"scanner"},"dp":{"existing":{"cfg":{},"dat":{"value":{"installed":[],"autoinstall":[]}}}}})",
        v));
    ASSERT_TRUE(fragment.fromJson(v, stack)) << stack.getErrorString();
    tesk::driver::Fb* lonScanner = world.ni()->addFb("scanner", &fragment);
    ASSERT_NE(lonScanner, nullptr);
    world.putNewDevice(world.routerDocument(661, "127.0.0.27", 1628, "80000000C661"));
    world.putNewDevice(R"({"meta":{"id":662,"type":"/~/type/dev/LON/x","label":"plain","link":{"channel":")" +
                       world.channelUri() + R"("}}})");
    // Both devices go through the same call on the same channel. That 661 is a router with an
    // address and 662 has none is what separates them.
    for (int id : {661, 662}) world.driver().getDevice(id)->addToScannerExisting();
    const std::string existing = lonScanner->getDpValueObj("existing")->stringify(0);
    EXPECT_EQ(existing.find("661"), std::string::npos) << existing;
    EXPECT_NE(existing.find("662"), std::string::npos) << existing;
}
