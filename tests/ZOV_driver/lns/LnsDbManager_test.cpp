// The database manager over the object-server stand-in: init, the network walk with its records,
// subsystems, resource files, and what it does when the object server fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LnsFake.h"
#include "ZOV_driver/lns/LnsDbManager.h"
#include "platform/LnsObjectServer/LnsComError.h"
#include "platform/LnsObjectServer/LnsSimControl.h"
#include "support/LogCapture.h"
#include "tesk/json/Value.h"

namespace tesk::testing {
namespace {

using lon_driver::LnsDbManager;

// Callbacks that write one line per record.
struct Recorder {
    // Kept in order of arrival, so comparing the whole vector also checks the order in which the
    // manager calls back.
    std::vector<std::string> lines;
    int32_t networks = 0;
    int32_t channels = 0;

    // The manager hands back the pointer given to setOwner. The cast is unchecked, so that pointer
    // has to be a Recorder.
    static Recorder& of(void* owner) { return *static_cast<Recorder*>(owner); }
    static int32_t network(void* owner, const void* record) {
        const auto& r = *static_cast<const lon_driver::NetworkParameter*>(record);
        of(owner).lines.push_back("network " + r._name + " '" + r._domainId + "' " + std::to_string(r._handle));
        // The return value is the id that the manager puts into later records. The count goes up
        // before the sum, so the first network gets 101, and its channels then come with "net
        // 101".
        return 100 + ++of(owner).networks;
    }
    static int32_t channel(void* owner, const void* record) {
        const auto& r = *static_cast<const lon_driver::ChannelParameter*>(record);
        of(owner).lines.push_back("channel " + r._name + " net " + std::to_string(r._networkId) + " xcvr " +
                                  std::to_string(r._transceiverId) + " h " + std::to_string(r._handle));
        // Works like the network ids: the first channel gets 201 and the second 202, and device
        // and router lines name their channel by these numbers.
        return 200 + ++of(owner).channels;
    }
    static int32_t device(void* owner, const void* record) {
        const auto& r = *static_cast<const lon_driver::DeviceParameter*>(record);
        of(owner).lines.push_back("device " + r._name + " ch " + std::to_string(r._channelId) + " h " +
                                  std::to_string(r._handle) + " " + std::to_string(r._subnet) + "/" +
                                  std::to_string(r._nodeId) + " '" + r._domainId + "' " + r._neuronId + " " +
                                  r._programId + " t '" + r._template + "' e '" + r._eid + "' '" + r._type +
                                  "' key '" + r._authenticationKey + "'");
        // A constant is enough here, because member lines name a device by its handle, such as 2
        // for Pump 1, and not by an id returned from this callback.
        return 0;
    }
    static int32_t router(void* owner, const void* record) {
        const auto& r = *static_cast<const lon_driver::RouterParameter*>(record);
        of(owner).lines.push_back("router " + r._name + " ch " + std::to_string(r._channelId) + " h " +
                                  std::to_string(r._handle) + " " + std::to_string(r._subnet) + "/" +
                                  std::to_string(r._nodeId) + " " + r._neuronId + " far " + r._farNeuronId +
                                  " mode " + std::to_string(r._routerMode));
        return 0;
    }
    static int32_t member(void* owner, const void* record) {
        const auto& r = *static_cast<const lon_driver::UpdateSubsystemParameter*>(record);
        // The router mark comes last, so a test can look for "member sys/opt/subsystem/Hall 7" as
        // a prefix whether or not the flag is set.
        of(owner).lines.push_back("member " + r._path + " " + std::to_string(r._handle) + " #" +
                                  std::to_string(r._subsystemIndex) + (r._isRouter ? " router" : ""));
        return 0;
    }
    // Gives the lines that begin with the prefix, in their order of arrival. A short prefix such
    // as "device" takes in every device, a longer one such as "device Pump 1" picks out a single
    // record.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
};

// The manager gets only the address of the recorder, so the recorder has to live as long as calls
// are made. Without withMembers the subsystem callback is null, the one callback the walk can do
// without.
void bindRecorder(LnsDbManager& manager, Recorder& recorder, bool withMembers = true) {
    manager.setOwner(&recorder);
    manager.setNetworkCallback(&Recorder::network);
    manager.setChannelCallback(&Recorder::channel);
    manager.setDeviceCallback(&Recorder::device);
    manager.setRouterCallback(&Recorder::router);
    manager.setUpdateSubsystemCallback(withMembers ? &Recorder::member : nullptr);
}

// A manager of its own over a platform loaded with the sample, changed as a test needs.
struct ManagerFixture : ::testing::Test {
    // Each call starts from a fresh sample, so changes do not add up. A failed ASSERT_TRUE leaves
    // only this function, and the calling test runs on.
    void load(const std::function<void(json::Value&)>& change = nullptr) {
        json::Value description = sampleDescription();
        if (change) change(description);
        std::string error;
        ASSERT_TRUE(lns::SimControl::loadDescription(platform, description.stringify(), &error)) << error;
    }
    void bind(bool withMembers = true) { bindRecorder(manager, recorder, withMembers); }
    // load, bind and init; what init logged at trace.
    std::string start(const std::function<void(json::Value&)>& change = nullptr) {
        // The description has to be in the platform before init, since init already depends on it
        // for the object server, its locales, the installation path and the catalog.
        load(change);
        bind();
        // init is expected to return 0 for changed descriptions too, such as a server that is
        // already open or a locale list cut short. Tests learn what went wrong from the returned
        // log.
        return logOf(base::Logger::TRACE, [&] { EXPECT_EQ(manager.init(), 0); });
    }
    // The cast is needed because SimControl takes a non-const platform. It is well defined, as the
    // member itself is not const. The result is a copy, so a test can hold it while further calls
    // are journaled.
    std::vector<std::string> journal() const { return lns::SimControl::journal(const_cast<lns::Platform&>(platform)); }
    // Counts whole lines only: "objectServer.open" does not match a line that merely begins with
    // it.
    int journalCount(const std::string& line) const {
        const auto j = journal();
        return static_cast<int>(std::count(j.begin(), j.end(), line));
    }
    // getSubsystems fills the vector with heap values that belong to the caller, so each name is
    // copied out before its value is deleted. The return code is ignored, and an unknown network
    // shows up as an empty list.
    std::vector<std::string> list(const char* network) {
        std::vector<json::Value*> out;
        (void)manager.getSubsystems(network, out);
        std::vector<std::string> names;
        for (json::Value* v : out) {
            names.push_back(v->asString());
            delete v;
        }
        return names;
    }

    // Has to stand before the manager, which is built from it: members are constructed in this
    // order and destroyed in reverse, so the platform outlives the manager.
    lns::Platform platform;
    LnsDbManager manager{platform};
    Recorder recorder;
};

// ---- init ------------------------------------------------------------------------------------

TEST_F(ManagerFixture, InitRegistersTheObjectServerOnlyWhenItIsMissingAndThePathIsKnown) {
    // classRequests is 1 if the first request finds the server and 2 otherwise, because init asks
    // again even when it had no path to register with. notFound counts the requests that failed,
    // so "registers on retry" has 2 requests but only 1 failure.
    const struct {
        const char* name;
        bool registered;
        bool onRetry;
        bool path;
        int classRequests;
        int notFound;
        int registrations;
        bool server;
    } cases[] = {
        {"registered", true, false, true, 1, 0, 0, true},
        {"registers on retry", false, true, true, 2, 1, 1, true},
        {"never registers", false, false, true, 2, 2, 1, false},
        {"no path", false, true, false, 2, 2, 0, false},
    };
    // A platform and manager of its own for each case, since a manager can be initialised only
    // once and the journal must hold the calls of one case alone.
    for (const auto& c : cases) {
        lns::Platform platform;
        json::Value description = sampleDescription();
        description["objectServer"]["registered"] = json::Value(c.registered);
        description["objectServer"]["registersOnRetry"] = json::Value(c.onRetry);
        if (!c.path) description.removeProperty("installPath");
        ASSERT_TRUE(lns::SimControl::loadDescription(platform, description.stringify()));
        LnsDbManager manager(platform);
        const std::string log = logOf(base::Logger::DEBUG, [&] { EXPECT_EQ(manager.init(), 0); });
        const std::vector<std::string> j = lns::SimControl::journal(platform);
        EXPECT_EQ(std::count(j.begin(), j.end(), "CoGetClassObject"), c.classRequests) << c.name;
        EXPECT_EQ(countOf(log, "LCA not found. Ret = 80040154\n"), c.notFound) << c.name << log;
        EXPECT_EQ(countOf(log, "Cannot get lonworks path from registry"), c.path ? 0 : 1) << c.name;
        int registrations = 0;
        // The loop checks the full command of each registration it meets, and the count after it
        // catches a missing or an extra one.
        for (const std::string& line : j) {
            if (line.rfind("ShellExecute ", 0) != 0) continue;
            ++registrations;
            EXPECT_EQ(line, "ShellExecute open regsvr32.exe /s \"C:\\LnsDemo\\bin\\lcaobjsv.ocx\" 1") << c.name;
        }
        EXPECT_EQ(registrations, c.registrations) << c.name;
        // Each registration is waited for once, including the one in "never registers", where the
        // second class request fails all the same.
        EXPECT_EQ(std::count(j.begin(), j.end(), "WaitForSingleObject 1 2000"), c.registrations) << c.name;
        EXPECT_EQ(log.find("No LonWorks path: the LNS object server is not registered") != std::string::npos,
                  !c.path)
            << c.name;
        EXPECT_EQ(log.find("Successfully loaded the LNS object server.") != std::string::npos, c.server) << c.name;
        // Together with the check before it, this asks for exactly one of the two messages in each
        // case: loaded with a server, COM failure without one.
        EXPECT_EQ(log.find(">COM failure while initialize") != std::string::npos, !c.server) << c.name;
        // True even without a server, so this flag says that init has run and not that the object
        // server can be used.
        EXPECT_TRUE(manager.isInitialized()) << c.name;
        if (!c.server) {
            EXPECT_EQ(std::count(j.begin(), j.end(), "CoCreateInstance catalog"), 0) << "no catalog either";
        }
    }
}

TEST_F(ManagerFixture, ASecondInitDoesNothingButSayEnter) {
    start();
    // The number of platform calls made by the first init. If it is unchanged at the end, the
    // second init reached neither the object server nor the catalog.
    const std::size_t calls = journal().size();
    const std::string log = logOf(base::Logger::TRACE2, [&] { EXPECT_EQ(manager.init(), -1); });
    // Counting line ends proves that the Enter line is the only one, even at this detailed level.
    EXPECT_EQ(countOf(log, "\n"), 1) << log;
    EXPECT_NE(log.find("[tesk::lon_driver::LnsDbManager::init]Enter"), std::string::npos) << log;
    EXPECT_EQ(journal().size(), calls);
}

TEST_F(ManagerFixture, TheServerIsOpenedAfterEntries7And13AreWrittenFalse) {
    load();
    // Switched on before init, because the order of the calls that init makes on the server is
    // what gets compared.
    lns::SimControl::recordObjectCalls(platform, true);
    bind();
    (void)manager.init();
    const std::vector<std::string> j = journal();
    // Gives the position of a line, or the size of the journal if it is missing. A missing entry
    // line therefore fails the comparison with open. A missing open would pass both comparisons,
    // which is why the third one asks that open itself was found.
    auto at = [&](const std::string& line) { return std::find(j.begin(), j.end(), line) - j.begin(); };
    EXPECT_LT(at("objectServer.entry7 false"), at("objectServer.open"));
    EXPECT_LT(at("objectServer.entry13 false"), at("objectServer.open"));
    EXPECT_LT(at("objectServer.open"), static_cast<long>(j.size()));
    EXPECT_TRUE(lns::SimControl::isOpen(platform));
    EXPECT_TRUE(manager.isTurbo());

    // A second platform whose server can be created but not opened. init logs the failed open and
    // still reports the server as loaded, so the two messages do not exclude each other.
    lns::Platform failing;
    json::Value description = sampleDescription();
    description["objectServer"]["openSucceeds"] = json::Value(false);
    ASSERT_TRUE(lns::SimControl::loadDescription(failing, description.stringify()));
    LnsDbManager other(failing);
    const std::string log = logOf(base::Logger::INFO, [&] { (void)other.init(); });
    EXPECT_NE(log.find("Cannot open LCA"), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully loaded the LNS object server."), std::string::npos) << "init goes on";
}

TEST_F(ManagerFixture, AServerOpenBeforeInitGivesNoNetworks) {
    // The server is marked open in the description, before the manager has had any part in it.
    // init then leaves out its own open, and the later calls get no networks.
    const std::string initLog = start([](json::Value& d) { d["objectServer"]["isOpen"] = json::Value(true); });
    EXPECT_EQ(journalCount("objectServer.open"), 0);
    const std::string log = logOf(base::Logger::DEBUG, [&] {
        EXPECT_EQ(manager.getNetworks("North"), 0);
        EXPECT_EQ(manager.demo(), 0);
        EXPECT_TRUE(list("North").empty());
    });
    EXPECT_TRUE(recorder.lines.empty());
    // One message for each of the three calls: getNetworks, demo and the getSubsystems call inside
    // list. The first two still return 0, so only the log tells of the problem.
    EXPECT_EQ(countOf(log, "gave no networks collection"), 3) << log;
}

// The parts of a version are compared as whole numbers, not as a decimal fraction: 3.2 has minor
// 2, which is below 20, while 3.20 and 3.27 pass. A higher major is enough without a minor, as
// with 10, and text without a number counts as not turbo.
TEST(LnsDbManagerRules, VersionsFrom320AreTurbo) {
    const struct {
        const char* version;
        bool turbo;
    } cases[] = {{"3.20", true}, {"4.0", true}, {"3.20.5", true}, {"3.27", true}, {"10", true},
                 {"3.19", false}, {"3", false}, {"", false}, {"x", false}, {"3.2", false}, {"2.99", false}};
    for (const auto& c : cases) EXPECT_EQ(LnsDbManager::isTurboVersion(c.version), c.turbo) << c.version;
}

// The code is the low word minus 0x200, for failures of the interface facility only: 0x80040201
// gives 1 and 0x8004FFFF gives 0xFFFF - 0x200 = 0xFDFF. A low word below 0x200, another facility
// as in 0x80070201, or a cleared failure bit as in 0x00040201 gives 0.
TEST(LnsDbManagerRules, TheErrorCodeIsAnInterfaceFailuresCodeAbove0x200) {
    const struct {
        uint32_t hresult;
        int32_t code;
    } cases[] = {{0x80040200u, 0}, {0x80040201u, 1}, {0x8004FFFFu, 0xFDFF}, {0x800401FFu, 0},
                 {0x80070201u, 0}, {0x00040201u, 0}, {0x8002000Bu, 0}, {0u, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(LnsDbManager::errorCode(static_cast<int32_t>(c.hresult)), c.code) << std::hex << c.hresult;
}

// Classes 4 and 5 share the modes of 2 and 3. A class outside 0 to 5 gives -1, whether it is too
// high or negative.
TEST(LnsDbManagerRules, RouterClassesGiveRouterModes) {
    const int32_t classes[] = {0, 1, 2, 3, 4, 5, 7, -1};
    const int32_t modes[] = {0, 1, 2, 3, 2, 3, -1, -1};
    // The arrays are paired by index, so a new class needs its mode at the same place and a higher
    // bound here.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(LnsDbManager::routerModeOfClass(classes[i]), modes[i]) << classes[i];
}

// ---- locale ------------------------------------------------------------------------------------

TEST_F(ManagerFixture, AMissingLocaleIsBuiltFromLocaleFourAndMadeCurrent) {
    load();
    lns::SimControl::recordObjectCalls(platform, true);
    bind();
    (void)manager.init();
    // Keeps only the calls about locales, in order, so that the other calls of init do not have to
    // be listed.
    std::vector<std::string> localeCalls;
    for (const std::string& line : journal())
        if (line.find("locales") != std::string::npos || line.find("currentLocale") != std::string::npos)
            localeCalls.push_back(line);
    // Two lookups come first: the wanted locale, which is missing, and the one to copy from. The
    // journal counts from 0, so locale four is locales[3], and the added one becomes locales[4].
    std::vector<std::string> expected = {"objectServer.locales", "objectServer.locales.item",
                                         "objectServer.locales.item", "objectServer.locales.add"};
    // Reading has an even number and writing the same value the next odd one: entry 34 is read
    // from the old locale, then 35 is put into the new one. The order of the list matters, since
    // the whole sequence is compared.
    for (int entry : {34, 26, 28, 6, 8, 38, 40, 36, 30, 32, 10, 12, 2, 4, 22, 24, 14, 16, 18, 20}) {
        expected.push_back("objectServer.locales[3].get " + std::to_string(entry));
        expected.push_back("objectServer.locales[4].put " + std::to_string(entry + 1));
    }
    // These five were already put once in the loop, copied from 6, 10, 34, 36 and 38. This second
    // put comes later, so it decides the value that stays.
    for (int entry : {7, 11, 35, 37, 39}) expected.push_back("objectServer.locales[4].put " + std::to_string(entry));
    // Comes last, so the locale is made current only after all its entries are filled.
    expected.push_back("objectServer.currentLocale ILON_LOCALES");
    EXPECT_EQ(localeCalls, expected);
    EXPECT_EQ(lns::SimControl::currentLocale(platform), "ILON_LOCALES");
}

TEST_F(ManagerFixture, AnExistingLocaleIsMadeCurrentUnchanged) {
    // Adds a locale that already has the wanted name and a value of its own, which init must not
    // overwrite with copied ones.
    load([](json::Value& d) {
        json::Value own(json::JT_Object);
        own["name"] = json::Value("ILON_LOCALES");
        own["values"]["6"] = json::Value(";");
        d["objectServer"]["locales"].append(own);
    });
    lns::SimControl::recordObjectCalls(platform, true);
    bind();
    (void)manager.init();
    // An empty journal would pass this loop as well. The count after it shows that the locale
    // calls were recorded.
    for (const std::string& line : journal()) EXPECT_EQ(line.find(".put "), std::string::npos) << line;
    EXPECT_EQ(journalCount("objectServer.currentLocale ILON_LOCALES"), 1);
}

TEST_F(ManagerFixture, ALocaleThatCannotBeBuiltLeavesNoCurrentLocaleAndInitGoesOn) {
    // With three locales left there is no fourth to copy from, and the lookup fails with 8002000B.
    // That is not an interface facility code, so the log shows HResult 0 beside it.
    const std::string log = start([](json::Value& d) { d["objectServer"]["locales"].resize(3); });
    EXPECT_NE(log.find("Cannot set the locale ILON_LOCALES (COM exception: 8002000B, HResult: 0)"), std::string::npos)
        << log;
    EXPECT_EQ(lns::SimControl::currentLocale(platform), "");
    EXPECT_NE(log.find("Successfully loaded the ldrf Catalog"), std::string::npos) << log;
    // The catalog is opened after the locale has failed, which shows that the failure ends only
    // the locale step.
    EXPECT_EQ(journalCount("catalog.open C:\\LnsDemo\\types 1"), 1);
}

// ---- catalog -----------------------------------------------------------------------------------

TEST_F(ManagerFixture, TheCatalogOpensOnTheTypesFolderOfTheInstallation) {
    // opened tells whether the open call was made, not whether it worked: in "open fails" the call
    // is in the journal and its result of 5 makes init log an error.
    const struct {
        const char* name;
        std::function<void(json::Value&)> change;
        const char* line;  // what init logs about it
        bool opened;
    } cases[] = {
        {"sample", nullptr, "Successfully loaded the ldrf Catalog", true},
        {"open fails", [](json::Value& d) { d["catalog"]["openResult"] = json::Value(5); },
         "ldrf failed to open catalog", true},
        {"no catalog", [](json::Value& d) { d["catalog"]["available"] = json::Value(false); },
         "ldrf not found. Ret = 80040154", false},
        {"no path", [](json::Value& d) { d.removeProperty("installPath"); }, "Cannot get lonworks path from registry",
         false},
    };
    for (const auto& c : cases) {
        lns::Platform own;
        json::Value description = sampleDescription();
        // The sample case has no change, and calling an empty std::function would throw.
        if (c.change) c.change(description);
        ASSERT_TRUE(lns::SimControl::loadDescription(own, description.stringify()));
        LnsDbManager m(own);
        const std::string log = logOf(base::Logger::INFO, [&] { (void)m.init(); });
        EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
        const std::vector<std::string> j = lns::SimControl::journal(own);
        const auto open = std::find(j.begin(), j.end(), "catalog.open C:\\LnsDemo\\types 1");
        EXPECT_EQ(open != j.end(), c.opened) << c.name;
        const bool entry7 = std::find(j.begin(), j.end(), "catalog.entry7 1") != j.end();
        // Entry 7 is used only after a successful open, so of these cases only the plain sample
        // has it. A catalog that failed to open must not get the call.
        EXPECT_EQ(entry7, std::string(c.name) == "sample") << c.name;
    }
}

// ---- the network walk --------------------------------------------------------------------------

TEST_F(ManagerFixture, ImportingNorthHandsOnItsRecordsInOrder) {
    start();
    ASSERT_EQ(manager.getNetworks("North"), 0);
    // The named network comes whole before the next one: its own record, then each channel
    // followed by its devices and routers, then the subsystem members. South was not asked for, so
    // it is only listed, with handle -1. A router comes once for each channel it joins, and the
    // side on that channel is the near one: 00D0710000A2 from Hall bus, 00D0710000A1 from Yard
    // bus.
    const std::vector<std::string> expected = {
        "network North 'A1B2C3' 1",
        "channel Hall bus net 101 xcvr 4 h 1",
        "device LNS NI ch 201 h 1 1/126 'A1B2C3' 00D071000001 80000101010D8E01 t '' e '' 'LNSNetworkInterface' key ''",
        "device Pump 1 ch 201 h 2 1/2 'A1B2C3' 00D071000002 9FFFFF0A00000001 t 'pump.json' e '9FFFFF0A00000001.eid' "
        "'' key ''",
        "device K\xc3\xbc" "che Licht ch 201 h 3 1/3 'A1B2C3' 00D071000003 9FFFFF0A00000002 t '' e '' '' key ''",
        // Side A lies on Yard bus: read from Hall bus, the sides are swapped.
        "router Hall-Yard ch 201 h 7 1/1 00D0710000A2 far 00D0710000A1 mode 2",
        "channel Yard bus net 101 xcvr -1 h 2",
        "device Gate ch 202 h 4 2/4 'A1B2C3' 00D071000004 9FFFFF0A00000003 t '' e '' '' key '0123456789AB'",
        "router Hall-Yard ch 202 h 7 2/1 00D0710000A1 far 00D0710000A2 mode 2",
        "member sys/opt/subsystem/Hall 2 #2",
        "member sys/opt/subsystem/Hall 3 #2",
        "member sys/opt/subsystem/Hall 7 #2 router",
        "member sys/opt/subsystem/Hall/Lights 3 #1",
        "member sys/opt/subsystem/Yard 4 #3",
        "network South '' -1",
    };
    // The number after # is the place among the siblings, counted from 1. Hall has #2 although it
    // is the first one reported, because a top-level subsystem that is passed over still keeps its
    // place.
    EXPECT_EQ(recorder.lines, expected);
    std::vector<json::Value*> files;
    (void)manager.getResourceFiles(files);
    // The values from getResourceFiles belong to the caller, as those from getSubsystems do. The
    // names are expected in alphabetical order, each one once.
    std::vector<std::string> names;
    for (json::Value* v : files) {
        names.push_back(v->asString());
        delete v;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"KUECHE.TYP", "STANDARD.FMT", "STANDARD.TYP"}));
    // Nested names are joined with dots here, while the member records use slashes. South has an
    // answer too, although only North was imported, so the list does not depend on the import.
    EXPECT_EQ(list("North"), (std::vector<std::string>{"Hall", "Hall.Lights", "Yard"}));
    EXPECT_EQ(list("South"), (std::vector<std::string>{"Plant room"}));
    EXPECT_TRUE(list(nullptr).empty());
    EXPECT_TRUE(list("West").empty());
}

TEST_F(ManagerFixture, NetworksOnlyListedUnlessNamedAndNothingBeforeInit) {
    load();
    bind();
    // Returns 0 before init as well, so the return code does not tell whether anything was
    // imported.
    EXPECT_EQ(manager.getNetworks("North"), 0);
    EXPECT_TRUE(list("North").empty());
    EXPECT_TRUE(recorder.lines.empty()) << "before init";
    (void)manager.init();
    // The cast gives all three elements one type, without which the braced list would not compile.
    // Null, an unknown name and a name in the wrong case are treated alike, so the match is
    // case-sensitive.
    for (const char* name : {static_cast<const char*>(nullptr), "West", "north"}) {
        recorder.lines.clear();
        (void)manager.getNetworks(name);
        EXPECT_EQ(recorder.lines, (std::vector<std::string>{"network North '' -1", "network South '' -1"})) << name;
        std::vector<json::Value*> files;
        (void)manager.getResourceFiles(files);
        EXPECT_TRUE(files.empty());
    }

    ManagerFixture* self = this;
    lns::Platform empty;
    // A description without networks: the walk has nothing to report and still returns 0.
    ASSERT_TRUE(lns::SimControl::loadDescription(empty, "{\"objectServer\":{\"version\":\"3.0\"}}"));
    LnsDbManager none(empty);
    bindRecorder(none, self->recorder);
    // The recorder is shared with the manager above, and the last round of the loop left two lines
    // in it.
    recorder.lines.clear();
    (void)none.init();
    EXPECT_EQ(none.getNetworks("North"), 0);
    EXPECT_TRUE(recorder.lines.empty());
}

TEST_F(ManagerFixture, NetworksOfOneNameAreBothImportedWithTheirOwnInterfaces) {
    start([](json::Value& d) {
        // Both networks now answer to the same name, so one call has to import both.
        d["networks"][1]["name"] = json::Value("North");
        // South's device 2 is no interface there, though handle 2 is one in the other network.
        d["networks"][0]["networkInterfaces"] = d["networks"][0]["networkInterfaces"];
        // The second network gets 9 as its only interface and the first gets 2 as a further one.
        // Boiler and Pump 1 both have handle 2, each in its own network, so interface handles
        // carried over from one network to the other would give Boiler the wrong type.
        d["networks"][1]["networkInterfaces"] = json::Value(json::JT_Array);
        d["networks"][1]["networkInterfaces"].append(json::Value(9));
        d["networks"][0]["networkInterfaces"].append(json::Value(2));
    });
    (void)manager.getNetworks("North");
    EXPECT_EQ(recorder.starting("network").size(), 2u);
    // Two channels from the first network and one from the second.
    EXPECT_EQ(recorder.starting("channel").size(), 3u);
    const std::vector<std::string> boiler = recorder.starting("device Boiler");
    ASSERT_EQ(boiler.size(), 1u);
    EXPECT_NE(boiler[0].find(" '' key"), std::string::npos) << boiler[0];
    // Here handle 2 is in the list, so Pump 1 is reported as an interface, while Boiler with the
    // same handle is not.
    EXPECT_NE(recorder.starting("device Pump 1")[0].find("'LNSNetworkInterface'"), std::string::npos);
}

TEST_F(ManagerFixture, AProgramIdIsLookedUpOncePerScopeAndKind) {
    // Gives the four devices of North and both sides of its router the same program id. If each
    // object were looked up by itself, there would be 6 x 36 = 216 calls.
    load([](json::Value& d) {
        json::Value& north = d["networks"][0];
        for (int c = 0; c < 2; ++c)
            for (json::Value* device : north["channels"][static_cast<uint32_t>(c)]["devices"].getArray())
                (*device)["programId"] = json::Value("9FFFFF0A00000001");
        north["routers"][0]["sideA"]["programId"] = json::Value("9FFFFF0A00000001");
        north["routers"][0]["sideB"]["programId"] = json::Value("9FFFFF0A00000001");
    });
    lns::SimControl::recordObjectCalls(platform, true);
    bind();
    (void)manager.init();
    // Leaves only the calls made by getNetworks to be counted.
    lns::SimControl::clearJournal(platform);
    const std::string log = logOf(base::Logger::DEBUG, [&] { (void)manager.getNetworks("North"); });
    int lookups = 0;
    for (const std::string& line : journal()) lookups += line.rfind("catalog.findFile ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(lookups, 36) << "six scopes of six kinds, for the one program id of six objects";
    EXPECT_EQ(countOf(log, "Get Resourcefile for ProgId: 9FFFFF0A00000001 with scope: "), 6);
    // The scopes are tried from 6 down to 1, so the order of the messages is checked too.
    EXPECT_LT(log.find("with scope: 6"), log.find("with scope: 1"));

    // An empty program id is looked up like any other.
    recorder.lines.clear();
    lns::SimControl::clearJournal(platform);
    lns::Platform other;
    json::Value d = sampleDescription();
    d["networks"][1]["channels"][0]["devices"][0]["programId"] = json::Value("");
    ASSERT_TRUE(lns::SimControl::loadDescription(other, d.stringify()));
    LnsDbManager m(other);
    bindRecorder(m, recorder);
    (void)m.init();
    const std::string southLog = logOf(base::Logger::DEBUG, [&] { (void)m.getNetworks("South"); });
    EXPECT_EQ(countOf(southLog, "Get Resourcefile for ProgId:  with scope: "), 6) << southLog;
}

// ---- failures of the object server -------------------------------------------------------------

TEST_F(ManagerFixture, FaultsSkipWhatTheyHitAndTheWalkGoesOn) {
    // The nearer a fault lies to a single object, the less is lost. A failed template costs only
    // that field, and a failed neuron id only that device. A failed device list or channel name
    // ends the rest of its network, members included, but the next network still comes. Only a
    // failure of networks.count leaves nothing at all.
    const struct {
        const char* at;
        std::vector<std::string> missing;  // record lines (prefixes) that do not come
        std::vector<std::string> present;  // ... that still come
        const char* log;
    } cases[] = {
        {"networks[0].channels[0].devices[1].template", {}, {"device Pump 1 ch 201 h 2 1/2 'A1B2C3' 00D071000002 "
                                                             "9FFFFF0A00000001 t '' e ''"},
         "Cannot get Device Template from Handle: 2 with Name: Pump 1"},
        {"networks[0].channels[0].devices[1].neuronId", {"device Pump 1"}, {"device K\xc3\xbc" "che Licht", "router"},
         "Cannot get Device Information from Handle: 2 with Name: Pump 1"},
        {"networks[0].routers[0].class", {"router"}, {"device Gate", "member sys/opt/subsystem/Hall 7"},
         "Cannot get Router Information from Handle: 7 with Name: Hall-Yard"},
        {"networks[0].open", {"network North", "channel"}, {"network South"}, "COM exception: 80004005, HResult: 0"},
        {"networks[0].system.open", {"network North", "channel"}, {"network South"}, "COM exception"},
        {"networks[0].system.domainId", {"network North", "channel"}, {"network South"}, "COM exception"},
        {"networks[0].handle", {"network North", "channel"}, {"network South"}, "COM exception"},
        {"networks[0].channels[0].devices", {"device", "router", "channel Yard bus", "member"},
         {"network North", "channel Hall bus", "network South"}, "COM exception"},
        {"networks[0].channels[1].name", {"channel Yard bus", "device Gate", "member"},
         {"router Hall-Yard ch 201", "network South"}, "COM exception"},
        {"networks.count", {"network"}, {}, "COM exception: 80004005, HResult: 0"},
        {"networks[1].name", {"network South"}, {"network North", "member"}, "COM exception"},
        {"networks[0].system.subsystems[2].devices", {"member sys/opt/subsystem/Yard"},
         {"member sys/opt/subsystem/Hall/Lights 3", "network South"}, "COM exception"},
        {"networks[0].networkInterfaces.count", {}, {"device LNS NI ch 201 h 1 1/126 'A1B2C3' 00D071000001 "
                                                     "80000101010D8E01 t '' e '' '' key"},
         "COM exception"},
    };
    for (const auto& c : cases) {
        lns::Platform own;
        json::Value description = sampleDescription();
        description["faults"][0]["at"] = json::Value(c.at);
        // Written as a positive 64-bit number, 2147500037. The log shows it as 80004005, with
        // HResult 0 because it is not an interface facility code.
        description["faults"][0]["hresult"] = json::Value(static_cast<int64_t>(0x80004005u));
        std::string error;
        ASSERT_TRUE(lns::SimControl::loadDescription(own, description.stringify(), &error)) << error;
        LnsDbManager m(own);
        // A new recorder for each case, as records left from an earlier case would break the
        // checks for missing lines.
        Recorder rec;
        bindRecorder(m, rec);
        (void)m.init();
        const std::string log = logOf(base::Logger::ERROR, [&] { (void)m.getNetworks("North"); });
        // These are prefixes, so "device" rules out every device, while "device Pump 1" leaves the
        // others free to come.
        for (const std::string& prefix : c.missing) EXPECT_TRUE(rec.starting(prefix).empty()) << c.at << ": " << prefix;
        for (const std::string& prefix : c.present)
            EXPECT_FALSE(rec.starting(prefix).empty()) << c.at << ": " << prefix;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.at << ": " << log;
    }
}

TEST_F(ManagerFixture, AFailureOutsideTheGuardedReadsEndsThatNetworksLookupsAndSubsystems) {
    // The code is 0x80040201 written as a signed number. It belongs to the interface facility, so
    // the log shows it with HResult 1, which is 0x201 - 0x200.
    start([](json::Value& d) {
        d["faults"][0]["at"] = json::Value("networks[0].channels[1].devices");
        d["faults"][0]["hresult"] = json::Value(-2147220991);
    });
    const std::string log = logOf(base::Logger::DEBUG, [&] { (void)manager.getNetworks("North"); });
    EXPECT_NE(log.find("COM exception: 80040201, HResult: 1"), std::string::npos) << log;
    // Resource files are looked up only after all channels of a network have been walked. The
    // fault in the second channel comes before that, so not even the program ids of the first
    // channel are looked up.
    EXPECT_EQ(log.find("Get Resourcefile"), std::string::npos);
    EXPECT_TRUE(recorder.starting("member").empty());
    EXPECT_FALSE(recorder.starting("router Hall-Yard ch 201").empty()) << "what came before stays";
}

TEST_F(ManagerFixture, AMissingCallbackStopsTheWalk) {
    load();
    bind();
    // Has to come after bind, which would set the callback again.
    manager.setDeviceCallback(nullptr);
    (void)manager.init();
    const std::string log = logOf(base::Logger::ERROR, [&] { (void)manager.getNetworks("North"); });
    // Not even the network records come, although their callback is set: the check stands before
    // the walk and not at the first device.
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_NE(log.find("A callback is missing"), std::string::npos) << log;
}

TEST_F(ManagerFixture, ACallFromAnotherThreadIsLogged) {
    start();
    std::string log;
    std::thread other([&] { log = logOf(base::Logger::ERROR, [&] { (void)manager.getNetworks(nullptr); }); });
    // The log is written by the other thread and may be read only after the join.
    other.join();
    EXPECT_NE(log.find("Called from a thread other than the one of init"), std::string::npos) << log;
    // The wrong thread is only reported. A null name still lists both networks, one line for each.
    EXPECT_EQ(recorder.lines.size(), 2u) << "the call still runs";
}

// ---- subsystems --------------------------------------------------------------------------------

json::Value subsystem(const char* name, std::vector<int32_t> devices, std::vector<json::Value> nested = {}) {
    json::Value s(json::JT_Object);
    s["name"] = json::Value(name);
    // Set even when no handles are given, so that an empty subsystem such as E has an empty array
    // and not a missing property. The nested list below is treated the same way.
    s["devices"] = json::Value(json::JT_Array);
    for (int32_t h : devices) s["devices"].append(json::Value(h));
    s["subsystems"] = json::Value(json::JT_Array);
    for (json::Value& n : nested) s["subsystems"].append(n);
    return s;
}

TEST_F(ManagerFixture, SubsystemTreesAreWalkedDepthFirstPassingOverTheTopAllAndDiscovered) {
    // Kept as a function because two platforms need the same tree: that of the fixture and a
    // second one for the run without a member callback.
    const auto tree = [](json::Value& d) {
        json::Value& list = d["networks"][0]["system"]["subsystems"];
        list = json::Value(json::JT_Array);
        // Passed over with all that lies below it, so X and its device 2 must not show up either.
        list.append(subsystem("ALL", {1}, {subsystem("X", {2})}));
        list.append(subsystem("Discovered", {3}));
        list.append(subsystem("A", {1}, {subsystem("B", {2}, {subsystem("C", {3})}), subsystem("D", {4})}));
        // A nested ALL is an ordinary subsystem, as the rule holds at the top level only. E has no
        // devices and so gives no member line, but its name is still listed.
        list.append(subsystem("E", {}, {subsystem("ALL", {2})}));
        list.append(subsystem("x/y", {4}));
        // Only the exact spelling is passed over, so this one is reported.
        list.append(subsystem("all", {3}));
    };
    start(tree);
    (void)manager.getNetworks("North");
    // A has #3 because ALL and Discovered keep their places. The count starts again at 1 on each
    // level, so B has #1 and D has #2 below A. A subsystem's own devices come before those nested
    // in it.
    EXPECT_EQ(recorder.starting("member"), (std::vector<std::string>{
                                               "member sys/opt/subsystem/A 1 #3",
                                               "member sys/opt/subsystem/A/B 2 #1",
                                               "member sys/opt/subsystem/A/B/C 3 #1",
                                               "member sys/opt/subsystem/A/D 4 #2",
                                               "member sys/opt/subsystem/E/ALL 2 #1",
                                               "member sys/opt/subsystem/x/y 4 #5",
                                               "member sys/opt/subsystem/all 3 #6",
                                           }));
    EXPECT_EQ(list("North"), (std::vector<std::string>{"A", "A.B", "A.B.C", "A.D", "E", "E.ALL", "x/y", "all"}));

    // Without the callback the walk still reads every member.
    lns::Platform own;
    json::Value d = sampleDescription();
    tree(d);
    ASSERT_TRUE(lns::SimControl::loadDescription(own, d.stringify()));
    lns::SimControl::recordObjectCalls(own, true);
    LnsDbManager m(own);
    Recorder rec;
    bindRecorder(m, rec, false);
    (void)m.init();
    (void)m.getNetworks("North");
    EXPECT_TRUE(rec.starting("member").empty());
    const std::vector<std::string> j = lns::SimControl::journal(own);
    // This is the path to C: place 2 at the top is A, its first child is B, and the first child of
    // B is C. The deepest member list is thus read although there is nobody to report it to.
    EXPECT_NE(std::find(j.begin(), j.end(), "networks[0].system.subsystems[2].subsystems[0].subsystems[0].devices"),
              j.end());
    EXPECT_EQ(std::find(j.begin(), j.end(), "networks[0].system.subsystems[0].devices"), j.end());

    // The dump shows every top-level name but not what lies below the two.
    lns::SimControl::clearJournal(own);
    const std::string log = logOf(base::Logger::TRACE, [&] { (void)m.demo(); });
    EXPECT_NE(log.find("Subsystem 1: 'ALL'"), std::string::npos) << log;
    EXPECT_NE(log.find("Subsystem 2: 'Discovered'"), std::string::npos);
    const std::vector<std::string> shown = lns::SimControl::journal(own);
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "networks[0].system.subsystems[0].devices"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "networks[0].system.subsystems[1].devices"), shown.end());
    // Shows that the dump does read members of ordinary subsystems, so the two checks before it
    // are not met just because nothing was read.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "networks[0].system.subsystems[2].devices"), shown.end());
}

// ---- with the driver ---------------------------------------------------------------------------

TEST(LnsDbManagerDriver, TheSampleBecomesTheDemoDocuments) {
    lns::Platform platform;
    // Here the platform takes the sample from its file and not from a text given to
    // loadDescription.
    platform.setDescriptionFile(samplePath());
    LnsDbManager manager(platform);
    LnsTestDriver driver;
    // The manager and the driver need each other: records go to the owner, and imports go through
    // the manager. Both links have to be set before the first import. The test calls neither init
    // nor the callback setters, which is left to the driver.
    manager.setOwner(&driver);
    driver.manager = &manager;
    driver.importNetwork("");
    driver.importNetwork("North");
    driver.importNetwork("South");
    // The documents are read only after the commit, so the counts below cover all three imports
    // together.
    driver.commit();
    EXPECT_EQ(networksOf(driver).size(), 2u);
    // Two channels of North and one of South, so importing one network does not remove the
    // channels of the other.
    EXPECT_EQ(channelsOf(driver).size(), 3u);
    EXPECT_EQ(devicesOf(driver).size(), 7u);
    EXPECT_EQ(deviceLabelled(driver, "LNS NI")["meta"]["type"].asString(), "/~/type/dev/LON/LNSNetworkInterface");
    EXPECT_EQ(deviceWithHandle(driver, 65550)["meta"]["link"]["channel"].asString(),
              linkOf(channelLabelled(driver, "Hall bus")));
    EXPECT_EQ(deviceLabelled(driver, "Pump 1")["meta"]["template"].asString(), "pump.json");
    json::Value subsystems(json::JT_Array);
    driver.getSubsystems("North", subsystems);
    EXPECT_EQ(subsystems.stringify(), R"(["Hall","Hall.Lights","Yard"])");
    json::Value files(json::JT_Array);
    driver.getResourceFiles(files);
    EXPECT_EQ(files.stringify(), "[]") << "the last import was South's";
    // The resource files are those of the latest import and do not add up. Importing North once
    // more brings back its three names, which the import of South had replaced.
    driver.importNetwork("North");
    json::Value northFiles(json::JT_Array);
    driver.getResourceFiles(northFiles);
    EXPECT_EQ(northFiles.stringify(), R"(["KUECHE.TYP","STANDARD.FMT","STANDARD.TYP"])");
}

}  // namespace
}  // namespace tesk::testing
