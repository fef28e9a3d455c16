/*
 * Builds DriverNetwork objects from short JSON texts and checks how they repair, read and write
 * back their configuration. A test makes a network on the fixture's driver, runs a lifecycle or
 * command method on it, then compares either the configuration serialised again or the state left
 * in the driver. Networks made in one test share that driver and its id pool, so the order of the
 * onCreate and onDelete calls decides who gets a handle. The driver is never started, which fixes
 * the outcome of settings that depend on an initialised driver.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/core/LonDriver.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/Command.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::lon_driver {
namespace {

// A failed parse is recorded with its text but does not end the test, so a mistyped JSON literal
// shows up next to the mismatch it causes.
json::Value parse(const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::Converter().convertToJson(text, v)) << text;
    return v;
}

// Networks configured from a meta JSON text, on a driver that is never started.
struct NetworkFixture : ::testing::Test {
    std::unique_ptr<DriverNetwork> make(const std::string& metaJson, bool withDriver = true) {
        auto network = std::make_unique<DriverNetwork>();
        auto* cfg = new schema::Network();
        base::JsonParsingStack stack;
        // Callers pass the inside of "meta" alone: {"handle":5} is parsed as
        // {"meta":{"handle":5}}.
        EXPECT_TRUE(cfg->fromJson(parse(R"({"meta":)" + metaJson + "}"), stack)) << stack.getErrorString();
        network->setCfg(cfg, false);
        if (withDriver) network->setDriver(&driver);
        return network;
    }
    // Goes through toJson, so the tests compare the form that is written out and not the fields
    // held in memory.
    static json::Value metaOf(const DriverNetwork& network) {
        json::Value out(json::JT_Object);
        network.getCfg()->toJson(out);
        return out["meta"];
    }

    // gtest builds a new fixture for each test, so the id pool starts afresh. The networks are
    // locals of the test body and are destroyed before this member, whose address they were given.
    LonDriver driver;
};

TEST_F(NetworkFixture, CreationAddsTheEmptyDomainAndHandsSettingsToTheDriver) {
    auto network = make(R"({"type":"/~/type/network/LON","networkManagementService":"standalone",
                            "networkManagementMode":"onnet"})");
    network->onCreate();
    const json::Value meta = metaOf(*network);
    EXPECT_EQ(meta["address"], parse(R"({"domain":{"0":{"domainId":"","domainLength":0}}})"));
    // Created before the driver is initialised: an onnet network is stored offnet.
    EXPECT_EQ(meta["networkManagementMode"].asString(), "offnet");
    EXPECT_EQ(driver.getNetworkManagementMode(), 2);
    // An empty domain still counts as set: the flag is true while the domain itself has no bytes.
    EXPECT_TRUE(driver.isDomainSet());
    EXPECT_TRUE(driver.getNetworkDomain().isEmpty());
    EXPECT_TRUE(driver.isManagementServiceEnabled());
}

TEST_F(NetworkFixture, DomainIsReadFromEntryZeroAndWrittenOnlyIntoExistingEntries) {
    auto network = make(R"({"address":{"domain":{"0":{"domainId":"a1b2c3","domainLength":1}}}})");
    const DomainId read = network->getDomain(0);
    EXPECT_EQ(read.toString(), "A1B2C3");  // the length comes from the bytes, not "domainLength"
    // An index without an entry reads as an empty domain and is no error.
    EXPECT_TRUE(network->getDomain(1).isEmpty());

    const uint8_t byte = 0x2a;
    DomainId one;
    one.set(&byte, 1);
    network->setDomain(one, 0);
    // The whole entry is replaced: the single byte 0x2a becomes the text "2A" and the length is
    // written as 1.
    EXPECT_EQ(metaOf(*network)["address"]["domain"]["0"], parse(R"({"domainId":"2A","domainLength":1})"));
    // Entry 1 does not exist, so the write is dropped and must not create it.
    network->setDomain(one, 1);
    EXPECT_FALSE(metaOf(*network)["address"]["domain"].hasProperty("1"));
    EXPECT_TRUE(network->getDomainEntry(1).isNull());
}

TEST_F(NetworkFixture, BrokenAddressShapesAreRepairedWithoutLosingOtherEntries) {
    struct Case {
        const char* name;
        const char* meta;
        const char* expectedDomain;
    } cases[] = {
        {"no address", "{}", R"({"0":{"domainId":"","domainLength":0}})"},
        {"domain not an object", R"({"address":{"domain":7}})", R"({"0":{"domainId":"","domainLength":0}})"},
        {"other entry kept", R"({"address":{"domain":{"1":{"domainId":"01","domainLength":1}}}})",
         R"({"0":{"domainId":"","domainLength":0},"1":{"domainId":"01","domainLength":1}})"},
    };
    for (const Case& c : cases) {
        auto network = make(c.meta);
        // Called directly and not through onCreate, so the repair is tested without the driver
        // settings. The number 7 in place of a domain object is replaced, while an existing entry
        // "1" stays beside the added "0".
        network->ensureDomainObject();
        EXPECT_EQ(metaOf(*network)["address"]["domain"], parse(c.expectedDomain)) << c.name;
    }
    // Without driver the configuration still gets its domain.
    auto bare = make("{}", false);
    // No setDriver call came before, so onCreate has to get along without a driver here.
    bare->onCreate();
    EXPECT_TRUE(metaOf(*bare)["address"]["domain"].hasProperty("0"));
}

TEST_F(NetworkFixture, HandlesAreUniqueInThePool) {
    auto first = make(R"({"handle":5})");
    first->onCreate();
    auto second = make(R"({"handle":5})");
    second->onCreate();
    EXPECT_EQ(first->getHandle(), 5);
    // Handle 5 is taken, so the second network gets another id. The smallest int is written as a
    // subtraction because the literal 2147483648 does not fit an int.
    EXPECT_EQ(second->getHandle(), -2147483647 - 1);  // the pool's lowest free id
    EXPECT_TRUE(driver.getNetworkIdPool().isUsed(5));

    auto none = make("{}");
    const std::size_t used = driver.getNetworkIdPool().getUsed().size();
    none->onCreate();
    // A network configured without a handle keeps -1 and takes nothing from the pool, as the
    // unchanged count shows.
    EXPECT_EQ(none->getHandle(), -1);
    EXPECT_EQ(driver.getNetworkIdPool().getUsed().size(), used);

    // After the first is deleted a network may keep handle 5.
    first->onDelete();
    // The first network object is still alive here, so it was onDelete and not its destructor that
    // gave 5 back.
    auto third = make(R"({"handle":5})");
    third->onCreate();
    EXPECT_EQ(third->getHandle(), 5);
}

TEST_F(NetworkFixture, AnUpdateKeepsItsOwnHandle) {
    auto network = make(R"({"handle":9})");
    network->onCreate();
    schema::Network previous(*network->getCfg());
    // The copy stands for the configuration before the update. The network already holds 9 in the
    // pool, and onUpdate must not take its own reservation for a collision and choose another id.
    network->inheritProperties(previous);
    network->onUpdate();
    EXPECT_EQ(network->getHandle(), 9);
    EXPECT_TRUE(driver.getNetworkIdPool().isUsed(9));
}

TEST_F(NetworkFixture, StrippedConfigurationsDifferOnlyInTheirSettings) {
    auto network = make(R"({"label":"a","description":"x","hidden":true,"type":"/~/type/network/LON","handle":3})");
    // stripCfgForCompare changes its argument, so copies are stripped and the networks keep their
    // configuration.
    schema::Network a(*network->getCfg());
    auto other = make(R"({"label":"b","type":"/~/type/network/Other","handle":3})");
    schema::Network b(*other->getCfg());
    network->stripCfgForCompare(a);
    network->stripCfgForCompare(b);
    EXPECT_TRUE(a.equals(b));
    auto third = make(R"({"label":"a","handle":4})");
    schema::Network c(*third->getCfg());
    network->stripCfgForCompare(c);
    // Label, description, hidden and type no longer count after stripping, but the handle does: 3
    // against 4 keeps the two unequal.
    EXPECT_FALSE(a.equals(c));
}

TEST_F(NetworkFixture, ServiceCommandsAnswerDoneWithTheirResults) {
    struct Case {
        const char* name;
        const char* meta;
        bool hasResult;
        schema::fragment::Cmd::ProcessingState state;
    } cases[] = {
        {"getSubsystems", "{}", true, schema::fragment::Cmd::PS_Done},
        {"getSubsystems", R"({"label":"net"})", true, schema::fragment::Cmd::PS_Done},
        {"getResourceFiles", "{}", true, schema::fragment::Cmd::PS_Done},
        {"import", "{}", false, schema::fragment::Cmd::PS_Done},
        {"getDeviceBindings", "{}", false, schema::fragment::Cmd::PS_Done},
        {"somethingElse", "{}", false, schema::fragment::Cmd::PS_Request},
    };
    for (const Case& c : cases) {
        auto network = make(c.meta);
        driver::Command command;
        command.setName(c.name);
        command.setCmd(new schema::fragment::Cmd());
        // An unknown name ends in PS_Request without a result, which tells it apart from a known
        // command that is done but returns nothing, such as import.
        network->onServiceCommand(command);
        const schema::fragment::Cmd* cmd = command.getCmd();
        // Fatal, because the lines below dereference the pointer.
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->getProcessingState(), c.state) << c.name;
        EXPECT_EQ(cmd->getResult() != nullptr, c.hasResult) << c.name;
        if (c.hasResult) {
            EXPECT_EQ(*cmd->getResult(), json::Value(json::JT_Array)) << c.name;
        }
    }
}

}  // namespace
}  // namespace tesk::lon_driver
