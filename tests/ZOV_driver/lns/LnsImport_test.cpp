// The import as a whole: when it runs, how it binds the manager, and what the demo database
// becomes in the driver.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LnsFake.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "support/LogCapture.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::testing {
namespace {

// A text the converter refuses fails the running test without ending it, because a value still has
// to be returned. The text is printed so that the bad literal among several can be told.
json::Value parse(const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::Converter().convertToJson(text, v)) << text;
    return v;
}

// The whole documents the driver announced as new ("PUT /~/-5 {...}", not ".../meta").
std::vector<std::string> creations(const RecordingRouter& router) {
    std::vector<std::string> out;
    // Searching backwards from position 0 matches only at the start of the line, so a document
    // body that quotes such a URI is not taken for a creation. The blank after "/meta" ties the
    // second condition to the end of a path.
    for (const std::string& line : router.lines)
        if (line.rfind("PUT /~/-", 0) == 0 && line.find("/meta ") == std::string::npos) out.push_back(line);
    return out;
}

// The created document whose line holds text.
json::Value createdWith(const RecordingRouter& router, const std::string& text) {
    // The first match wins. "PUT " fills positions 0 to 3, so the search from 4 finds the blank
    // behind the URI: in "PUT /~/-5 {...}" that is position 9, and the body starts at 10.
    for (const std::string& line : creations(router))
        if (line.find(text) != std::string::npos) return parse(line.substr(line.find(' ', 4) + 1));
    return json::Value();
}

// The result of a network service command; null when it has none.
json::Value serviceResult(lon_driver::LonDriver& driver, const std::string& label, const std::string& name) {
    for (const auto& entry : driver.getNetworks()) {
        auto* network = dynamic_cast<lon_driver::DriverNetwork*>(entry.second);
        // A network that is of another class or carries no label leaves this null and is passed
        // over.
        const std::string* own = network != nullptr ? network->getCfg()->getMeta().getLabel() : nullptr;
        if (own == nullptr || *own != label) continue;
        driver::Command command;
        command.setName(name);
        command.setCmd(new schema::fragment::Cmd());
        // The command is handed over directly on the test's thread, and the answer is read back
        // from the Cmd set just above. That Cmd must be in place before the call.
        network->onServiceCommand(command);
        // The value is copied on return, because the pointer was obtained through a command that
        // ends with this scope.
        const json::Value* result = command.getCmd()->getResult();
        return result != nullptr ? *result : json::Value();
    }
    // An unknown label and a command without result both give null; the recorded failure is what
    // tells them apart.
    ADD_FAILURE() << "no network " << label;
    return json::Value();
}

// Only the script of the fake is filled here. Nothing is imported until a test asks for it, and
// each test gets a fresh driver.
struct DemoFixture : ::testing::Test {
    DemoFixture() { driver.fake.networks = demoDatabase(); }
    LnsTestDriver driver;
};

// ---- when the import runs --------------------------------------------------------------------

TEST(LnsImportMode, OnlyTheExactModeLnsBindsTheManagerOnceAndImports) {
    // The fake notes its calls in order, so this list also fixes that init comes first and that
    // the callbacks are in place before networks are asked for.
    const std::vector<std::string> bind = {"init",
                                           "setNetworkCallback",
                                           "setChannelCallback",
                                           "setDeviceCallback",
                                           "setRouterCallback",
                                           "setUpdateSubsystemCallback"};
    // Two imports give 6 + 1 + 6 + 1 = 14 entries: the manager is made once, but each import
    // initialises it and sets its callbacks again. The empty name arrives as a null request,
    // "North" as a request for that network.
    std::vector<std::string> expected = bind;
    expected.push_back("getNetworks(null)");
    expected.insert(expected.end(), bind.begin(), bind.end());
    expected.push_back("getNetworks(North)");
    // The mode is compared whole and with its case: neither capitals, nor a longer word starting
    // with "lns", nor an empty mode starts an import.
    const struct {
        const char* mode;
        bool imports;
    } cases[] = {{"lns", true}, {"LNS", false}, {"lnsx", false}, {"", false}};
    for (const auto& c : cases) {
        LnsTestDriver driver;
        driver.fake.networks = demoDatabase();
        driver.setDriverMode(c.mode);
        // Only the first import is captured. The second runs outside the capture, so the line
        // count below stands for a single refused import.
        const std::string log = logOf(base::Logger::DEBUG, [&] { driver.importNetwork(""); });
        driver.importNetwork("North");
        if (c.imports) {
            EXPECT_EQ(driver.factoryCalls, 1) << c.mode;
            EXPECT_EQ(driver.fake.journal, expected) << c.mode;
            EXPECT_EQ(driver.getLnsDbManager(), &driver.fake) << c.mode;
            continue;
        }
        EXPECT_EQ(driver.factoryCalls, 0) << c.mode;
        EXPECT_TRUE(driver.fake.journal.empty()) << c.mode;
        // The driver's tasks start on their own threads and may note it meanwhile.
        EXPECT_EQ(countOf(log, "\n") - countOf(log, "Task::run "), 1) << c.mode << ": " << log;
        EXPECT_NE(log.find(std::string("Driver Mode: ") + c.mode + "\n"), std::string::npos) << log;
        EXPECT_TRUE(driver.getNetworks().empty()) << c.mode;
        // Both queries get the same array, so one size check covers them. They must add nothing
        // even though the fake holds a network called North.
        json::Value list(json::JT_Array);
        driver.getSubsystems("North", list);
        driver.getResourceFiles(list);
        EXPECT_EQ(list.getSize(), 0u) << c.mode;
    }
}

TEST(LnsImportMode, WithoutManagerNothingIsImportedAndTheListsStayEmpty) {
    LnsTestDriver driver;
    driver.fake.networks = demoDatabase();
    driver.fake.resourceFiles = {"STANDARD.TYP"};
    // From here the factory yields no manager although the fake is fully scripted, so whatever
    // turned up in the driver would have come from somewhere else.
    driver.giveManager = false;
    const std::string log = logOf(base::Logger::ERROR, [&] { driver.importNetwork(""); });
    EXPECT_NE(log.find("No LNS database manager"), std::string::npos) << log;
    EXPECT_TRUE(driver.getNetworks().empty());

    // A network the platform gave the driver, in mode "lns" before any import.
    lon_driver::NetworkParameter north;
    north._name = "North";
    // This has to be an ASSERT: the service commands below look the network up by its label and
    // mean nothing without it.
    ASSERT_LT(driver.networkUpdate(north), 0);
    // Without a manager the answer is an empty array and not null, so a caller can go through it
    // as usual.
    EXPECT_EQ(serviceResult(driver, "North", "getSubsystems"), json::Value(json::JT_Array));
    EXPECT_EQ(serviceResult(driver, "North", "getResourceFiles"), json::Value(json::JT_Array));
    EXPECT_TRUE(driver.fake.journal.empty());

    // A missing manager is not remembered as final. The failed import asked the factory once and
    // this one asks again, which makes the two calls counted below; the service commands in
    // between ask for none.
    driver.giveManager = true;
    driver.importNetwork("North");
    EXPECT_EQ(serviceResult(driver, "North", "getSubsystems"), parse(R"(["Hall","Hall.Lights","Yard"])"));
    EXPECT_EQ(serviceResult(driver, "North", "getResourceFiles"), parse(R"(["STANDARD.TYP"])"));
    EXPECT_EQ(driver.factoryCalls, 2);
}

// ---- start-up --------------------------------------------------------------------------------

TEST_F(DemoFixture, StartUpListsEveryNetworkByNameAndMarksTheDriverInitialised) {
    driver.runInit();
    // Start-up ends with the request for all networks. No single network is asked for after it,
    // which is why no channels or devices exist below.
    EXPECT_EQ(driver.fake.journal.back(), "getNetworks(null)");
    const std::vector<json::Value> networks = networksOf(driver);
    ASSERT_EQ(networks.size(), 2u);
    for (const char* name : {"North", "South"}) {
        // The listing gives no more than the name: there is no handle yet, and the domain is an
        // empty entry of length 0 until the network itself is imported.
        const json::Value meta = networkLabelled(driver, name)["meta"];
        EXPECT_EQ(meta["type"].asString(), "/~/type/network/LON") << name;
        EXPECT_FALSE(meta.hasProperty("handle")) << name;
        EXPECT_EQ(meta["networkManagementService"].asString(), "standalone") << name;
        EXPECT_EQ(meta["networkManagementMode"].asString(), "offnet") << name << ": made before initialisation";
        EXPECT_EQ(meta["address"], parse(R"({"domain":{"0":{"domainId":"","domainLength":0}}})")) << name;
    }
    EXPECT_TRUE(channelsOf(driver).empty());
    EXPECT_TRUE(devicesOf(driver).empty());

    bool inited = false;
    // The queue holds other records too, so it is emptied until receive returns null and the
    // wanted request may stand anywhere in it.
    while (base::StaticMessage* record = driver.getMessageQueue()->receive(0, base::MessageQueue::low)) {
        // The receiver owns each record and has to delete it, including those that turn out not to
        // be REST requests.
        std::unique_ptr<base::StaticMessage> owned(record);
        if (auto* request = dynamic_cast<driver::RestRequest*>(record->getDynamicMessage()))
            inited = inited || request->getUri().toString().find("/service/driverInited") != std::string::npos;
    }
    EXPECT_TRUE(inited);
}

// The second record of the listing must find the document the first one made. The creations are
// counted as well, since a second document that was announced and then dropped would not show in
// the driver.
TEST(LnsImportStartUp, NetworksOfOneNameShareOneDocument) {
    LnsTestDriver driver;
    FakeLnsNetwork twin;
    twin.name = "Twin";
    driver.fake.networks = {twin, twin};
    driver.importNetwork("");
    EXPECT_EQ(networksOf(driver).size(), 1u);
    EXPECT_EQ(creations(driver.router).size(), 1u);
}

// ---- the demo ----------------------------------------------------------------------------------

TEST_F(DemoFixture, ImportingNorthMakesItsChannelsDevicesRouterPairAndTags) {
    // The empty name lists both networks first; the import by name then fills the document found
    // under that label.
    driver.importNetwork("");
    driver.importNetwork("North");
    driver.commit();

    const json::Value north = networkLabelled(driver, "North");
    EXPECT_EQ(north["meta"]["handle"].asInt32(), 1);
    // Six hexadecimal digits make three bytes, hence the length 3.
    EXPECT_EQ(north["meta"]["address"]["domain"]["0"], parse(R"({"domainId":"A1B2C3","domainLength":3})"));

    const json::Value hall = channelLabelled(driver, "Hall bus");
    EXPECT_EQ(hall["meta"]["type"].asString(), "/~/type/channel/LON/TP_FT-10");
    EXPECT_EQ(hall["meta"]["hardwareType"].asString(), "FTT");
    EXPECT_EQ(hall["meta"]["handle"].asInt32(), 1);
    EXPECT_EQ(hall["meta"]["link"]["network"].asString(), linkOf(north));
    const json::Value yard = channelLabelled(driver, "Yard bus");
    EXPECT_EQ(yard["meta"]["type"].asString(), "/~/type/channel/LON/Unknown");
    // Here the hardware type is read from the document as announced to the platform, not from the
    // driver's own copy.
    EXPECT_EQ(createdWith(driver.router, "\"Yard bus\"")["meta"]["hardwareType"].asString(), "Unknown");
    EXPECT_EQ(yard["meta"]["handle"].asInt32(), 2);

    // The channel member is a reference to hall or yard, which therefore must outlive the table.
    // The label with the umlaut is split into two literals because a hexadecimal escape takes in
    // every hexadecimal digit that follows, and the "c" of "che" is one. A nested path such as
    // Hall, Lights tags only its last step: Hall becomes an object and is not true itself.
    const struct {
        const char* label;
        const char* type;
        int32_t handle;
        const json::Value& channel;
        const char* tag;  // the subsystem tags, as JSON
    } devices[] = {
        {"LNS NI", "/~/type/dev/LON/LNSNetworkInterface", 1, hall, "{}"},
        {"Pump 1", "/~/type/dev/LON", 2, hall, R"({"sys":{"opt":{"subsystem":{"Hall":true}}}})"},
        {"K\xc3\xbc" "che Licht", "/~/type/dev/LON", 3, hall,
         R"({"sys":{"opt":{"subsystem":{"Hall":{"Lights":true}}}}})"},
        {"Gate", "/~/type/dev/LON", 4, yard, R"({"sys":{"opt":{"subsystem":{"Yard":true}}}})"},
    };
    for (const auto& d : devices) {
        const json::Value meta = deviceLabelled(driver, d.label)["meta"];
        EXPECT_EQ(meta["type"].asString(), d.type) << d.label;
        EXPECT_EQ(meta["handle"].asInt32(), d.handle) << d.label;
        EXPECT_EQ(meta["link"]["channel"].asString(), linkOf(d.channel)) << d.label;
        EXPECT_EQ(meta["address"]["channelId"].asInt32(), d.channel["meta"]["id"].asInt32()) << d.label;
        EXPECT_EQ(meta["tag"], parse(d.tag)) << d.label;
    }

    // Reported from Hall bus first: that side takes 65536 + 2 * 7.
    const json::Value near = deviceWithHandle(driver, 65550);
    // The side reported second takes the next number, 65536 + 2 * 7 + 1 = 65551.
    const json::Value far = deviceWithHandle(driver, 65551);
    EXPECT_EQ(near["meta"]["type"].asString(), "/~/type/dev/LON/Router");
    EXPECT_EQ(far["meta"]["label"].asString(), "Hall-Yard");
    EXPECT_EQ(near["meta"]["link"]["channel"].asString(), linkOf(hall));
    EXPECT_EQ(far["meta"]["link"]["channel"].asString(), linkOf(yard));
    EXPECT_EQ(near["meta"]["link"]["router"].asString(), linkOf(far));
    EXPECT_EQ(far["meta"]["link"]["router"].asString(), linkOf(near));
    // The import's router mode (Bridge) gives way to the driver's: the network is standalone and
    // the imported devices read no bindings, so the routers it manages are configured.
    for (const json::Value* side : {&near, &far}) {
        EXPECT_EQ((*side)["meta"]["address"]["routerMode"].asString(), "Configured");
        // One membership of the router tags both sides, so the far side carries Hall although it
        // sits on Yard bus.
        EXPECT_EQ((*side)["meta"]["tag"], parse(R"({"sys":{"opt":{"subsystem":{"Hall":true}}}})"));
    }
    // Four devices from the table and the two router sides; a router adds no third document for
    // itself.
    EXPECT_EQ(devicesOf(driver).size(), 6u);
}

TEST_F(DemoFixture, SouthGetsItsOwnDocumentsAndRepeatedImportsMakeNothingNew) {
    driver.importNetwork("");
    driver.importNetwork("North");
    driver.importNetwork("South");
    driver.commit();

    EXPECT_FALSE(networkLabelled(driver, "North")["meta"].hasProperty("handle")) << "the handle marks the last import";
    const json::Value south = networkLabelled(driver, "South");
    EXPECT_EQ(south["meta"]["handle"].asInt32(), 2);
    EXPECT_EQ(south["meta"]["address"]["domain"]["0"], parse(R"({"domainId":"0F","domainLength":1})"));
    // Main shares handle 1 with Hall bus, Boiler handle 2 with Pump 1.
    const json::Value main = channelLabelled(driver, "Main");
    EXPECT_EQ(main["meta"]["link"]["network"].asString(), linkOf(south));
    EXPECT_EQ(main["meta"]["type"].asString(), "/~/type/channel/LON/IP-852");
    const json::Value boiler = deviceLabelled(driver, "Boiler");
    EXPECT_EQ(boiler["meta"]["link"]["channel"].asString(), linkOf(main));
    EXPECT_EQ(boiler["meta"]["address"]["domain"]["0"]["domainId"].asString(), "0F");
    EXPECT_EQ(boiler["meta"]["tag"], parse(R"({"sys":{"opt":{"subsystem":{"Plant room":true}}}})"));
    // Pump 1 and Boiler share handle 2, so this shows that South's membership did not reach the
    // device of the other network.
    EXPECT_EQ(deviceLabelled(driver, "Pump 1")["meta"]["tag"], parse(R"({"sys":{"opt":{"subsystem":{"Hall":true}}}})"));
    EXPECT_EQ(channelsOf(driver).size(), 3u);
    // North's six devices and Boiler.
    EXPECT_EQ(devicesOf(driver).size(), 7u);

    const std::size_t made = creations(driver.router).size();
    // The order returns to North after South, so documents must be found again even when another
    // network was imported in between. North comes last and therefore holds the handle again at
    // the end.
    for (const char* name : {"", "North", "South", "North"}) driver.importNetwork(name);
    driver.commit();
    EXPECT_EQ(creations(driver.router).size(), made);
    EXPECT_EQ(channelsOf(driver).size(), 3u);
    EXPECT_EQ(devicesOf(driver).size(), 7u);
    EXPECT_EQ(networkLabelled(driver, "North")["meta"]["handle"].asInt32(), 1);
    EXPECT_TRUE(driver.getLtChannels().empty()) << "the import opens no interface";
}

TEST_F(DemoFixture, AnImportThatStopsHalfwayKeepsWhatItMade) {
    driver.importNetwork("");
    // The network, Hall bus, then three devices: the fourth record of the channel never comes.
    driver.fake.stopAfter = 5;
    driver.importNetwork("North");
    // Nothing is rolled back when the records stop coming: the channel and its three devices
    // remain as complete documents.
    EXPECT_EQ(channelsOf(driver).size(), 1u);
    EXPECT_EQ(devicesOf(driver).size(), 3u);
    for (const char* label : {"LNS NI", "Pump 1", "K\xc3\xbc" "che Licht"})
        EXPECT_FALSE(deviceLabelled(driver, label).isNull()) << label;

    // A negative limit lets all records through again. The second import finds the first four
    // documents below the network and adds Yard bus, Gate and the two router sides, which gives 2
    // channels and 3 + 1 + 2 = 6 devices.
    driver.fake.stopAfter = -1;
    driver.importNetwork("North");
    EXPECT_EQ(channelsOf(driver).size(), 2u);
    EXPECT_EQ(devicesOf(driver).size(), 6u);
}

TEST_F(DemoFixture, TheKeyIsPublishedAsGivenAndNeverLogged) {
    driver.importNetwork("");
    // The capture spans the commit as well as the import, at a very detailed level, so that a line
    // written by either step would be seen.
    const std::string log = logOf(base::Logger::TRACE2, [&] {
        driver.importNetwork("North");
        driver.commit();
    });
    EXPECT_EQ(deviceLabelled(driver, "Gate")["meta"]["address"]["initialAuthenticationKey"].asString(), "0123456789AB");
    EXPECT_NE(createdWith(driver.router, "\"Gate\"").stringify().find("0123456789AB"), std::string::npos);
    EXPECT_EQ(log.find("0123456789AB"), std::string::npos);
    // Without this check an empty log would also satisfy the line above.
    EXPECT_NE(log.find("Gate"), std::string::npos) << "the import was logged";
    EXPECT_FALSE(deviceLabelled(driver, "Pump 1")["meta"]["address"].hasProperty("initialAuthenticationKey"));
}

TEST_F(DemoFixture, DocumentsKeepBeingFoundAfterThePlatformRenumbersThem) {
    driver.importNetwork("");
    driver.importNetwork("North");
    lon_driver::DriverChannel* hall = nullptr;
    for (const auto& entry : driver.getChannels()) {
        auto* channel = dynamic_cast<lon_driver::DriverChannel*>(entry.second);
        if (channel != nullptr && *channel->getCfg()->getMeta().getLabel() == "Hall bus") hall = channel;
    }
    ASSERT_NE(hall, nullptr);
    // The channel takes the id 500, and the devices that link to it must follow at once, since
    // they hold the link as a URI text.
    ASSERT_TRUE(driver.processIdChange(500, *hall));
    EXPECT_EQ(deviceLabelled(driver, "Pump 1")["meta"]["link"]["channel"].asString(), "/~/500");

    const std::size_t made = creations(driver.router).size();
    // The records still carry the old LNS handles. They must lead to the renumbered documents, so
    // the lookup may not depend on the URI a document had when it was made.
    driver.importNetwork("North");
    EXPECT_EQ(creations(driver.router).size(), made);
    EXPECT_EQ(devicesOf(driver).size(), 6u);
}

TEST(LnsImportNetworks, AFoundNetworkWithoutIdHandsOnMinusOne) {
    LnsTestDriver driver;
    // The URI says 77 while the document's own id is -1. The driver files the network under the
    // URI, but the imported channel takes the id for its link, so it points to /~/-1 and not to
    // /~/77.
    auto* network = new lon_driver::DriverNetwork();
    auto* cfg = new schema::Network();
    cfg->getMeta().setLabel("North");
    cfg->getMeta().setId(-1);
    network->setCfg(cfg, false);
    network->setUri(base::Uri("/~/77"));
    ASSERT_EQ(driver.addNetwork(network), "77");
    driver.fake.networks = demoDatabase();
    driver.importNetwork("North");
    EXPECT_EQ(channelLabelled(driver, "Hall bus")["meta"]["link"]["network"].asString(), "/~/-1");
    EXPECT_EQ(networksOf(driver).size(), 2u) << "South is new";
}

}  // namespace
}  // namespace tesk::testing
