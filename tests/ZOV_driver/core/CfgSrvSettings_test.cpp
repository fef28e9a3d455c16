// The configuration-server and SNTP keys of LON devices and the driver's SNTP check: what the
// keys and statuses of the devices become, read back from their documents.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceKeys.h"
#include "StackFixture.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/NtpIpAddrsEx.h"
#include "ZOV_driver/lon/HostNameResolver.h"
#include "ZOV_driver/lon/ServerChangeMessage.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/json/GenericJson.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::lon_driver {
namespace {

using lon_ltip_config_server::NtpIpAddrsEx;
using testing::StackFixture;
using testing::has;
using testing::setKey;

constexpr uint32_t kPrimary = 0x7F000005;    // 127.0.0.5
constexpr uint32_t kSecondary = 0x7F000006;  // 127.0.0.6

// Returns "-" for a key the device does not have, so a removed key and a stored empty text compare
// differently. The tests below use "-" to assert that a key is gone.
std::string key(const DriverDevice& d, const std::string& name) {
    return d.hasCfgValue(name) ? d.getCfgString(name) : std::string("-");
}

// The names the tests' resolver knows, and how often each was asked before it answers.
struct FakeResolver : HostNameResolver {
    // The question is recorded before the name is looked up, so a name the map does not hold shows
    // up in "asked" too. The count falls with each question to a known name: from 1, the first
    // question fails and leaves 0, the second is answered; from 0, the first one is answered.
    bool lookup(const std::string& name, uint32_t& address) override {
        asked.push_back(name);
        auto it = names.find(name);
        if (it == names.end() || it->second.second-- > 0) return false;
        address = it->second.first;
        return true;
    }
    // Maps a host name to its address and the number of questions that still fail before the
    // answer comes.
    std::map<std::string, std::pair<uint32_t, int>> names;
    std::vector<std::string> asked;
};

// The NTP host names sit in a process-wide default object, so both constructor and destructor
// clear them. Otherwise the names one test stores would be the starting state of the next and
// spoil its count of server changes.
struct SettingsWorld {
    SettingsWorld() {
        NtpIpAddrsEx::globalDefault().setHostName1("");
        NtpIpAddrsEx::globalDefault().setHostName2("");
        // Held by a shared pointer so that a test can still add names after the driver has been
        // given the resolver.
        resolver = std::make_shared<FakeResolver>();
        s.f.driver->setHostNameResolver(resolver);
        s.cacheHost(20, "127.0.0.2");
        ip852 = &s.addChannel("IP-852", R"("hardwareType":"Ethernet")");
    }
    ~SettingsWorld() {
        NtpIpAddrsEx::globalDefault().setHostName1("");
        NtpIpAddrsEx::globalDefault().setHostName2("");
    }
    // A device of that type on the IP-852 channel, linked to the local host (or not).
    DriverDevice& device(const std::string& type, const std::string& address = "", bool linked = true) {
        // The address argument is pasted between the braces of the "address" object, so it must be
        // bare members separated by commas; an empty one gives {}. An unlinked device loses its
        // host link but keeps the channel link, so it still belongs to the IP-852 channel.
        return s.addDevice(R"({"type":")" + type + R"(","label":"d)" + std::to_string(++count) + R"(","link":{)" +
                           (linked ? R"("host":"/~/20",)" : "") + testing::channelLink(*ip852) +
                           R"(},"address":{)" + address + "}}");
    }
    // The SNTP app in the related-object cache, its "dp" object as JSON text.
    void sntpApp(const std::string& dp) {
        // The dp text is pasted in as it is, which lets a test pass something that is no object,
        // such as []. The id and the cache key stay the same from call to call, so a second call
        // changes the servers in the middle of a test.
        json::GenericJson app(testing::json(R"({"meta":{"id":77,"type":"/~/type/app/sntp"},"dp":)" + dp + "}"));
        s.f.driver->getRelatedObjectTable()->updateCache("/~/77", &app);
    }
    // Both arguments are raw JSON, not plain text: a server name needs its own quotes, while null,
    // 5 or an object can be passed to try values of the wrong kind.
    static std::string servers(const std::string& primary, const std::string& secondary) {
        return R"({"primaryServer":{"dat":{"value":)" + primary + R"(}},"secondaryServer":{"dat":{"value":)" +
               secondary + "}}}";
    }
    // The server-change messages the driver's queue holds (the queue is emptied).
    size_t serverChanges() {
        // Draining takes messages of other kinds out as well. Call it before an action to start
        // from zero and again afterwards to count what that action sent.
        const auto records = testing::drain(*s.f.driver->getMessageQueue());
        return testing::messagesOf<ServerChangeMessage>(records).size();
    }

    // Declared first and therefore destroyed last, after the members that were set up from it.
    StackFixture s;
    std::shared_ptr<FakeResolver> resolver;
    DriverChannel* ip852 = nullptr;
    int count = 0;
};

TEST(CfgSrvSettings, MaintenanceFollowsItsSevenStatuses) {
    SettingsWorld w;
    DriverDevice& d = w.device("/~/type/dev/LON/Maker/plain.xif");
    // The first seven names count as maintenance. "CfgSrvOffline" is the counter-example: it is
    // set in the same way and must leave the maintenance status off.
    const char* statuses[] = {"softOffline",  "hardOffline", "applicationless",   "unconfigured",
                              "portConflict", "wrongDomain", "cfgSrvMaintenance", "CfgSrvOffline"};
    for (const char* status : statuses) {
        // One status is set at a time and cleared again before the next, so each is shown to be
        // enough on its own. updateMaintenanceStatus() is called after both changes because the
        // test reads a status derived from the others.
        d.setLonStatus(status, true);
        d.updateMaintenanceStatus();
        EXPECT_EQ(std::string(status) != "CfgSrvOffline", d.hasMaintenanceStatus()) << status;
        EXPECT_EQ(d.hasMaintenanceStatus(), has(d, "maintenance")) << status;
        d.setLonStatus(status, false);
        d.updateMaintenanceStatus();
        EXPECT_FALSE(has(d, "maintenance")) << status << " gone";
    }
}

// The calls build on one another, since each one compares with the keys the call before it stored.
// The arguments are the address, its second word and the port.
TEST(CfgSrvSettings, NewConfigurationServerAddress) {
    SettingsWorld w;
    DriverDevice& d = w.device(DriverDevice::type_RouterLtIp, R"("configServerIP":"127.0.0.1","configServerPort":1629)");
    setKey(d, "configServerHostName", R"("server.example")");
    d.setNewCfgServerAddr(0x7F000001, 0, 1700);
    EXPECT_EQ("1700", key(d, "configServerPort"));
    EXPECT_EQ("server.example", key(d, "configServerHostName")) << "the same address keeps the host name";
    d.setNewCfgServerAddr(0x7F000009, 0, 1700);
    EXPECT_EQ("127.0.0.9", key(d, "configServerIP"));
    EXPECT_EQ("127.0.0.9", key(d, "configServerHostName"));
    EXPECT_EQ("-", key(d, "disabled"));
    d.setNewCfgServerAddr(0, 5, 0);
    EXPECT_EQ("-", key(d, "disabled")) << "a second word is a server";
    d.setNewCfgServerAddr(0, 0, 0);
    EXPECT_EQ("0.0.0.0", key(d, "configServerIP"));
    EXPECT_EQ("0", key(d, "configServerPort"));
    EXPECT_EQ("true", key(d, "disabled"));
}

// The first case fulfils all the conditions, and each of the others breaks just one of them. A new
// condition in sendConfigServerAddress() needs a row of its own here.
TEST(CfgSrvSettings, AddressGoesOnlyToADeviceThatNamesItself) {
    struct Case {
        const char* name;
        const char* address;  // the device's keys
        bool linked;
        bool disabled;   // its companion is disabled
        uint32_t newAddress;
        bool acts;
    };
    const Case cases[] = {
        {"names itself", R"("ipAddress":"127.0.0.2","configServerIP":"127.0.0.2")", true, false, 0x7F000001, true},
        {"names another server", R"("ipAddress":"127.0.0.2","configServerIP":"127.0.0.1")", true, false, 0x7F000001,
         false},
        {"no valid server", R"("ipAddress":"0.0.0.0","configServerIP":"0.0.0.0")", true, false, 0x7F000001, false},
        {"no network-interface link", R"("ipAddress":"127.0.0.2","configServerIP":"127.0.0.2")", false, false,
         0x7F000001, false},
        {"companion disabled", R"("ipAddress":"127.0.0.2","configServerIP":"127.0.0.2")", true, true, 0x7F000001,
         false},
        {"the new address is its own", R"("ipAddress":"127.0.0.2","configServerIP":"127.0.0.2")", true, false,
         0x7F000002, false},
    };
    for (const Case& c : cases) {
        SettingsWorld w;
        // The SNTP keys are there to be removed: their disappearance is the second visible effect
        // of the hand-over, next to the requested command.
        DriverDevice& d = w.device("/~/type/dev/LON/Maker/plain.xif",
                                   std::string(c.address) + R"(,"sntpServerIP1":"127.0.0.5","sntpServerPort1":"123")",
                                   c.linked);
        // Must come before the hand-over, because the companion has to exist for the disabled case
        // to switch it off.
        d.checkConfigServerObject();
        ASSERT_NE(nullptr, d.getConfigServerObject()) << c.name;
        if (c.disabled) d.getConfigServerObject()->setDisable(true);
        d.sendConfigServerAddress(c.newAddress);
        // What the hand-over does on the device: the command asks it to take the new server,
        // and its SNTP servers go.
        EXPECT_EQ(c.acts, d.isCommandRequested("setConfigServer")) << c.name;
        EXPECT_EQ(c.acts, key(d, "sntpServerIP1") == "-") << c.name;
    }
}

TEST(CfgSrvSettings, SntpKeys) {
    SettingsWorld w;
    DriverDevice& router = w.device(DriverDevice::type_RouterLtIp);
    DriverDevice& plain = w.device("/~/type/dev/LON/Maker/plain.xif");
    w.sntpApp(SettingsWorld::servers(R"("127.0.0.5")", R"("127.0.0.6")"));

    // Each server is passed as address, second word and port, first the primary and then the
    // secondary.
    router.setSntpServers(kPrimary, 0, 123, kSecondary, 0, 123);
    EXPECT_EQ("127.0.0.5", key(router, "sntpServerIP1"));
    EXPECT_EQ("123", key(router, "sntpServerPort2"));
    EXPECT_FALSE(has(router, DriverDevice::status_sntpNotSynced)) << "the driver's servers";
    EXPECT_TRUE(router.isSntpServerConfigEqual(kPrimary, 0, 123, kSecondary, 0, 123));
    EXPECT_FALSE(router.isSntpServerConfigEqual(kPrimary, 1, 123, kSecondary, 0, 123)) << "a second word";
    EXPECT_FALSE(router.isSntpServerConfigEqual(kPrimary, 0, 124, kSecondary, 0, 123));

    // Port 124 instead of 123 is enough to count as not synced, although the primary address still
    // matches. The zero secondary address removes the second pair of keys.
    router.setSntpServers(kPrimary, 0, 124, 0, 0, 0);
    EXPECT_EQ("-", key(router, "sntpServerIP2"));
    EXPECT_TRUE(has(router, DriverDevice::status_sntpNotSynced)) << "another port";
    EXPECT_TRUE(router.isSntpServerConfigEqual(kPrimary, 0, 124, 0, 0, 99)) << "no server compares with port 0";

    // Without stored servers there is nothing to compare, so the status set by the call before is
    // cleared even though the driver has servers.
    router.setSntpServers(0, 0, 0, 0, 0, 0);
    for (const char* name : {"sntpServerIP1", "sntpServerPort1", "sntpServerIP2", "sntpServerPort2"})
        EXPECT_EQ("-", key(router, name)) << name;
    EXPECT_FALSE(has(router, DriverDevice::status_sntpNotSynced)) << "none stored";

    plain.setSntpServers(0x7F000009, 0, 123, 0, 0, 0);
    EXPECT_EQ("127.0.0.9", key(plain, "sntpServerIP1"));
    EXPECT_FALSE(has(plain, DriverDevice::status_sntpNotSynced)) << "only RouterLtIp devices are checked";
}

// Shows that getSntpServers() returns whether the app is known, not whether it names usable
// servers: unusable values still return true, with address 0. The retry flag is raised for a name
// that may resolve later, not for a value that cannot be a server.
TEST(CfgSrvSettings, SntpAppServers) {
    struct Case {
        const char* name;
        std::string dp;
        uint32_t primary, secondary;
        bool retry;
    };
    // Longer than any DNS name can be, so it must be dropped without a question to the resolver
    // and without a retry.
    const std::string longName(300, 'a');
    const Case cases[] = {
        {"dotted texts", SettingsWorld::servers(R"("127.0.0.5")", R"("127.0.0.6")"), kPrimary, kSecondary, false},
        {"a known name", SettingsWorld::servers(R"("ntp.test")", R"("")"), 0x7F000007, 0, false},
        {"a name not resolved yet", SettingsWorld::servers(R"("slow.test")", R"("127.0.0.6")"), 0, kSecondary, true},
        {"not texts", SettingsWorld::servers("5", R"({"a":1})"), 0, 0, false},
        {"empty", SettingsWorld::servers(R"("")", "null"), 0, 0, false},
        {"no address, no name", SettingsWorld::servers(R"("999.1.1.1")", "\"" + longName + "\""), 0, 0, false},
        {"no dp object", "[]", 0, 0, false},
        {"the local host serves",
         R"({"enableServer":{"dat":{"value":true}},"primaryServer":{"dat":{"value":"127.0.0.9"}}})", 0x7F000002, 0,
         false},
    };
    for (const Case& c : cases) {
        SettingsWorld w;
        w.resolver->names["ntp.test"] = {0x7F000007, 0};
        // The count of 1 makes the single question of this test fail. That gives primary 0 and a
        // retry, while the dotted secondary is still delivered.
        w.resolver->names["slow.test"] = {0x7F000008, 1};
        // The values start at 1 and true so that outputs which are not written make the checks
        // fail.
        uint32_t primary = 1, secondary = 1;
        bool retry = true;
        EXPECT_FALSE(w.s.f.driver->getSntpServers(primary, secondary, retry)) << c.name << ": no app yet";
        EXPECT_EQ(0u, primary);
        w.sntpApp(c.dp);
        EXPECT_TRUE(w.s.f.driver->getSntpServers(primary, secondary, retry)) << c.name;
        EXPECT_EQ(c.primary, primary) << c.name;
        EXPECT_EQ(c.secondary, secondary) << c.name;
        EXPECT_EQ(c.retry, retry) << c.name;
        for (const std::string& asked : w.resolver->asked)
            EXPECT_TRUE(asked == "ntp.test" || asked == "slow.test") << c.name << ": asked for " << asked;
    }
}

// One run through the states of the driver's check: no app, a name still unresolved, servers
// complete, servers unchanged and servers gone. Each part relies on the statuses, names and
// emptied queue that the previous one left.
TEST(CfgSrvSettings, DriverSntpCheck) {
    SettingsWorld w;
    DriverDevice& match = w.device(DriverDevice::type_RouterLtIp,
                                   R"("sntpServerIP1":"127.0.0.5","sntpServerPort1":"123",)"
                                   R"("sntpServerIP2":"127.0.0.6","sntpServerPort2":"123")");
    DriverDevice& other = w.device(DriverDevice::type_RouterLtIp, R"("sntpServerIP1":"127.0.0.1","sntpServerPort1":"123")");
    DriverDevice& unlinked = w.device(DriverDevice::type_RouterLtIp,
                                      R"("sntpServerIP1":"127.0.0.1","sntpServerPort1":"123")", false);
    // Set beforehand so that the later check has something to clear on the matching device, while
    // the other router starts without the status and has to gain it.
    match.setLonStatus(DriverDevice::status_sntpNotSynced, true);
    (void)w.serverChanges();

    // No app: nothing changes, nothing is armed.
    LonDriverTestAccess::onTimer(*w.s.f.driver, w.s.f.driver->getSntpStatusTimer());
    EXPECT_TRUE(has(match, DriverDevice::status_sntpNotSynced));
    EXPECT_FALSE(has(other, DriverDevice::status_sntpNotSynced));
    EXPECT_FALSE(w.s.f.driver->getSntpStatusTimer().getRunning());

    // A name resolved on the second question: first a retry, then the check.
    w.resolver->names["ntp.test"] = {kPrimary, 1};
    w.sntpApp(SettingsWorld::servers(R"("ntp.test")", R"("127.0.0.6")"));
    LonDriverTestAccess::onTimer(*w.s.f.driver, w.s.f.driver->getSntpStatusTimer());
    EXPECT_TRUE(w.s.f.driver->getSntpStatusTimer().getRunning());
    EXPECT_EQ(2000, w.s.f.driver->getSntpStatusTimer().getMillis());
    EXPECT_TRUE(has(match, DriverDevice::status_sntpNotSynced)) << "nothing checked against a missing server";
    // The queue was last emptied before the first timer run, so this covers both the run without
    // an app and the one that ended in a retry.
    EXPECT_EQ(0u, w.serverChanges());
    (void)w.s.f.driver->getSntpStatusTimer().stop();

    // This is the second question for ntp.test, which now gives 127.0.0.5. Both servers are known,
    // so the devices are compared: the match is cleared and the other router is marked.
    LonDriverTestAccess::onTimer(*w.s.f.driver, w.s.f.driver->getSntpStatusTimer());
    EXPECT_FALSE(w.s.f.driver->getSntpStatusTimer().getRunning()) << "once per start";
    EXPECT_FALSE(has(match, DriverDevice::status_sntpNotSynced));
    EXPECT_TRUE(has(other, DriverDevice::status_sntpNotSynced));
    EXPECT_FALSE(has(unlinked, DriverDevice::status_sntpNotSynced)) << "no network-interface link, not checked";
    // What is stored is the dotted text of the resolved address, not the name ntp.test that the
    // app holds.
    EXPECT_EQ("127.0.0.5", NtpIpAddrsEx::globalDefault().m_strHostName1.str());
    EXPECT_EQ("127.0.0.6", NtpIpAddrsEx::globalDefault().m_strHostName2.str());
    // Both host names changed, yet a single message carries the pair.
    EXPECT_EQ(1u, w.serverChanges()) << "the driver's nodes are told";

    LonDriverTestAccess::onTimer(*w.s.f.driver, w.s.f.driver->getSntpStatusTimer());
    EXPECT_EQ(0u, w.serverChanges()) << "unchanged servers change nothing";

    // The app loses its servers: the names go.
    w.sntpApp(SettingsWorld::servers("null", "null"));
    LonDriverTestAccess::onTimer(*w.s.f.driver, w.s.f.driver->getSntpStatusTimer());
    EXPECT_EQ("", NtpIpAddrsEx::globalDefault().m_strHostName1.str());
    EXPECT_EQ("", NtpIpAddrsEx::globalDefault().m_strHostName2.str());
    EXPECT_EQ(1u, w.serverChanges());
}

// Both routers start with the same keys and differ just in the host link, so what the remote one
// keeps shows that the link decides who takes a change.
TEST(CfgSrvSettings, ServerChangeReachesTheLocalDevicesOfTheIpChannel) {
    SettingsWorld w;
    DriverDevice& local = w.device(DriverDevice::type_RouterLtIp, R"("configServerIP":"127.0.0.1","configServerPort":1629)");
    DriverDevice& remote = w.device(DriverDevice::type_RouterLtIp,
                                    R"("configServerIP":"127.0.0.1","configServerPort":1629)", false);
    // A message built from one server changes the configuration server; one built from two, as
    // further down, changes the SNTP pair.
    ServerChangeMessage server(ServerChangeMessage::Server{0x7F000001, 0, 1700});
    w.s.f.driver->processServerChangeMessage(server);
    EXPECT_EQ("1700", key(local, "configServerPort"));
    EXPECT_EQ("1629", key(remote, "configServerPort"));

    ServerChangeMessage sntp(ServerChangeMessage::Server{kPrimary, 0, 123}, ServerChangeMessage::Server{0, 0, 0});
    w.s.f.driver->processServerChangeMessage(sntp);
    EXPECT_EQ("127.0.0.5", key(local, "sntpServerIP1"));
    EXPECT_EQ("-", key(local, "sntpServerIP2"));
    EXPECT_EQ("-", key(remote, "sntpServerIP1"));
}

}  // namespace
}  // namespace tesk::lon_driver
