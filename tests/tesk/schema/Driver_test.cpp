/*
 * Checks how Driver and WebService documents read, write, copy and compare, mostly as tables of
 * cases run in a loop. JSON text goes through parse to a Value, read applies that to a document,
 * and stringify gives the text to compare, so member order counts in the expected strings. Where
 * warnings matter, the read runs inside logOf, which hands back the captured log. Several tests
 * first give a document non-default values, so that the outcome shows what a read or an assignment
 * changed and what it left alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Fixtures_testutil.h"
#include "support/LogCapture.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/Object.h"
#include "tesk/schema/WebService.h"

using tesk::testing::logOf;
using fixture::parse;
using fixture::read;
using tesk::base::JsonSchema;
using tesk::base::Logger;
using tesk::json::Value;
using tesk::schema::Driver;
using tesk::schema::HardwareType;
using tesk::schema::Object;
using tesk::schema::WebService;

namespace {

// Has no braces, so a test can append members of its own: the web service adds port and user right
// after it. An id of -1 is what a block holds that was never given one.
const std::string plainMeta = R"("id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"")";

// A fresh driver stores masterSlave but counts the mode as absent, so mode stays out of the text,
// while requiredHardware is written even at its Unknown default.
TEST(Driver, DefaultWritesOnlyTheRequiredHardware) {
    const Driver driver;
    EXPECT_FALSE(driver.hasMode());
    EXPECT_EQ(driver.getMode(), Driver::MODE_MasterSlave);
    EXPECT_EQ(driver.getRequiredHardware(), tesk::schema::HT_Unknown);
    EXPECT_EQ(driver.stringify(), R"({"meta":{)" + plainMeta + R"(},"requiredHardware":"Unknown"})");
}

// Text is compared with text, so the expected string must keep the written order: host after the
// base meta members, and mode before requiredHardware.
TEST(Driver, FullDocumentRoundTrips) {
    const std::string text = R"({"meta":{"id":1,"type":"/~/type/driver","tag":{},"status":{},"link":{},)"
                             R"("lastUpdate":"","host":"/~/7"},"mode":"slave","requiredHardware":"RS-485"})";
    Driver driver;
    ASSERT_TRUE(read(driver, parse(text)));
    EXPECT_EQ(driver.stringify(), text);
    std::unique_ptr<JsonSchema> clone(driver.clone());
    // clone hands back a base pointer that the caller owns. The cast proves that the copy is still
    // a Driver, and ASSERT ends the test here if it is not.
    ASSERT_NE(dynamic_cast<Driver*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->equals(driver));
    EXPECT_EQ(clone->stringify(), text);
}

// Unknown mode texts, capitals and non-texts all read as masterSlave. Kept as it is: peers
// may send other spellings and rely on the default.
TEST(Driver, ModeReadsAnyTextAndDefaultsToMasterSlave) {
    const struct {
        const char* source;
        bool present;
        Driver::E_Mode mode;
    } cases[] = {
        {R"({"mode":"master"})", true, Driver::MODE_Master},
        {R"({"mode":"slave"})", true, Driver::MODE_Slave},
        {R"({"mode":"masterSlave"})", true, Driver::MODE_MasterSlave},
        {R"({"mode":"Master"})", true, Driver::MODE_MasterSlave},
        {R"({"mode":"bogus"})", true, Driver::MODE_MasterSlave},
        {R"({"mode":1})", true, Driver::MODE_MasterSlave},
        {R"({"mode":null})", false, static_cast<Driver::E_Mode>(0)},
        {R"({})", false, static_cast<Driver::E_Mode>(0)},
    };
    for (const auto& c : cases) {
        Driver driver;
        // Starts from slave so that a leftover mode would show. A null or missing member must take
        // it down to an absent 0, which is not the masterSlave that a fresh driver stores.
        driver.setMode(Driver::MODE_Slave);
        logOf(Logger::ERROR, [&] { EXPECT_TRUE(read(driver, parse(c.source))) << c.source; });
        EXPECT_EQ(driver.hasMode(), c.present) << c.source;
        EXPECT_EQ(driver.getMode(), c.mode) << c.source;
    }
    EXPECT_EQ(Driver::toString(static_cast<Driver::E_Mode>(0)), "");
}

TEST(Driver, MissingRequiredHardwareIsLoggedAndDefaulted) {
    const struct {
        const char* source;
        HardwareType type;
        bool warned;
    } cases[] = {
        {R"({"requiredHardware":"RS-485"})", tesk::schema::HT_RS485, false},
        {R"({"requiredHardware":"rs-485"})", tesk::schema::HT_Unknown, false},
        {R"({})", tesk::schema::HT_Unknown, true},
        {R"({"requiredHardware":null})", tesk::schema::HT_Unknown, true},
    };
    for (const auto& c : cases) {
        Driver driver;
        // Starts from FTT, so Unknown proves that the read replaced it. The text match is
        // case-sensitive: rs-485 falls back to Unknown without the warning, because the member is
        // present. Null counts as missing and does warn, yet the read still succeeds.
        driver.setRequiredHardware(tesk::schema::HT_FTT);
        const std::string log = logOf(Logger::WARN, [&] { EXPECT_TRUE(read(driver, parse(c.source))); });
        EXPECT_EQ(driver.getRequiredHardware(), c.type) << c.source;
        EXPECT_EQ(log.find("Driver::fromJson - Missing required field requiredHardware\n") != std::string::npos,
                  c.warned)
            << c.source << ": " << log;
    }
}

TEST(Driver, MetaHostIsStrictAndSurvivesAssignWithoutHost) {
    Driver driver;
    std::string error;
    // A host that is not text fails the whole read. Meta is read before requiredHardware, so FTT
    // is not applied.
    EXPECT_FALSE(read(driver, parse(R"({"meta":{"host":5},"requiredHardware":"FTT"})"), &error));
    EXPECT_EQ(error, " : (no explicit fault message)");
    EXPECT_EQ(driver.getRequiredHardware(), tesk::schema::HT_Unknown) << "the read stopped in the meta block";

    driver.getMeta().setHost("h");
    Driver::Meta withoutHost;
    withoutHost.setId(3);
    // A block without a host leaves the target's host in place while its id of 3 is copied, so the
    // two blocks differ right after the assignment.
    driver.getMeta().assign(withoutHost);
    ASSERT_TRUE(driver.getMeta().hasHost());
    EXPECT_EQ(*driver.getMeta().getHost(), "h");
    EXPECT_EQ(driver.getMeta().getId(), 3);
    EXPECT_FALSE(driver.getMeta().equals(withoutHost));
    driver.getMeta().clear();
    EXPECT_TRUE(driver.getMeta().hasHost()) << "clear assigns a default block, which has no host";
    EXPECT_EQ(driver.getMeta().getId(), -1);
}

// A change must make the drivers unequal in both directions, and assignment must then carry it
// over. Setting masterSlave alters presence only, since that value is already stored. Clearing a
// mode that is already absent still makes a difference, so equality also looks at the stored
// value.
TEST(Driver, EqualityAndAssignCoverModeAndHardware) {
    const struct {
        const char* name;
        // Lambdas convert to this plain function pointer only when they capture nothing, so a new
        // case must not use locals of the test.
        void (*change)(Driver&);
    } cases[] = {
        {"mode_present", [](Driver& d) { d.setMode(Driver::MODE_MasterSlave); }},
        {"mode_cleared", [](Driver& d) { d.clearMode(); }},
        {"hardware", [](Driver& d) { d.setRequiredHardware(tesk::schema::HT_FTT); }},
        {"host", [](Driver& d) { d.getMeta().setHost("h"); }},
    };
    for (const auto& c : cases) {
        Driver plain, changed;
        c.change(changed);
        EXPECT_FALSE(plain.equals(changed)) << c.name;
        EXPECT_FALSE(changed.equals(plain)) << c.name;
        plain = changed;
        EXPECT_TRUE(plain.equals(changed)) << c.name;
    }
    Object envelope;
    EXPECT_FALSE(Driver().equals(envelope));
}

// ---- the web-service document -------------------------------------------------------------

const std::string fullService = R"({"meta":{"id":2,"type":"/~/type/ws","tag":{},"status":{},"link":{},)"
                                R"("lastUpdate":"","handle":9,"host":"h","port":8443,"internalUser":"iu",)"
                                R"("user":{"k":[1,{"a":null}]}}})";

WebService webService() {
    WebService ws;
    // ASSERT macros return without a value and compile only in void functions, hence EXPECT. After
    // a failed read the caller still gets the service, so later checks may fail as well.
    EXPECT_TRUE(read(ws, parse(fullService)));
    return ws;
}

TEST(WebService, DefaultWritesPortAndUser) {
    EXPECT_EQ(WebService().stringify(), R"({"meta":{)" + plainMeta + R"(,"port":443,"user":{}}})");
    EXPECT_FALSE(WebService().getMeta().hasHandle());
}

// The sample holds a null nested inside an array under user, which must survive the trip. A null
// directly under user fails the read instead.
TEST(WebService, FullDocumentRoundTrips) {
    const WebService ws = webService();
    EXPECT_EQ(ws.stringify(), fullService);
    std::unique_ptr<JsonSchema> clone(ws.clone());
    ASSERT_NE(dynamic_cast<WebService*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->equals(ws));
}

// Reads into the full document: members without their kind take their defaults.
TEST(WebService, ReadsMembersResetting) {
    // The sources below give no id or type, yet id 2 and the type are still expected: base meta
    // members keep their values when missing, while the web service's own members reset.
    const std::string head = R"({"meta":{"id":2,"type":"/~/type/ws","tag":{},"status":{},"link":{},"lastUpdate":"")";
    const struct {
        const char* name;
        const char* meta;
        bool ok;
        std::string written;
        const char* warning;
    } cases[] = {
        {"only_host: handle, port, internalUser and user reset", R"({"host":"h2"})", true,
         head + R"(,"host":"h2","port":443,"user":{}}})", nullptr},
        {"port_truncated_to_16_bits", R"({"port":70000})", true, head + R"(,"port":4464,"user":{}}})",
         "[json] numeric overflow: 70000"},
        {"port_as_text_is_the_default", R"({"port":"80","handle":"3"})", true, head + R"(,"port":443,"user":{}}})",
         nullptr},
        {"user_with_null_member_fails", R"({"user":{"a":1,"b":null}})", false,
         head + R"(,"port":443,"user":{"a":1}}})", nullptr},
    };
    for (const auto& c : cases) {
        WebService ws = webService();
        Value source;
        source["meta"] = parse(c.meta);
        bool ok = false;
        const std::string log = logOf(Logger::WARN, [&] { ok = read(ws, source); });
        EXPECT_EQ(ok, c.ok) << c.name;
        // The text is checked after a failed read too: with a as 1 and b as null, a is already
        // stored when b stops the read. Port 70000 keeps its low 16 bits, 70000 - 65536 = 4464,
        // and that read still succeeds.
        EXPECT_EQ(ws.stringify(), c.written) << c.name;
        if (c.warning != nullptr) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << c.name << ": " << log;
        }
    }
}

TEST(WebService, AssignKeepsInternalUserButNotHost) {
    WebService ws = webService();
    WebService::Meta other;
    other.setPort(80);
    // An absent host in the other block removes the host here, the reverse of the driver's meta
    // block. Only the internal user outlives the assignment, so assign does not always give an
    // exact copy.
    ws.getMeta().assign(other);
    EXPECT_FALSE(ws.getMeta().hasHost());
    ASSERT_TRUE(ws.getMeta().hasInternalUser());
    EXPECT_EQ(*ws.getMeta().getInternalUser(), "iu");
    EXPECT_EQ(ws.getMeta().getPort(), 80);
    EXPECT_FALSE(ws.getMeta().hasHandle());
    EXPECT_TRUE(ws.getMeta().getUser().empty());
    EXPECT_FALSE(ws.getMeta().equals(other)) << "the kept internal user differs";
}

// The host and internalUser cases set empty text, and the user case adds a key with a default
// Value: a member that is present but empty must still differ from an absent one.
TEST(WebService, EqualityCoversEveryMember) {
    using Meta = WebService::Meta;
    const struct {
        const char* name;
        void (*change)(Meta&);
    } cases[] = {
        {"handle", [](Meta& m) { m.setHandle(1); }},
        {"host", [](Meta& m) { m.setHost(""); }},
        {"port", [](Meta& m) { m.setPort(80); }},
        {"internalUser", [](Meta& m) { m.setInternalUser(""); }},
        {"user", [](Meta& m) { m.getUser()["k"] = Value(); }},
    };
    for (const auto& c : cases) {
        Meta plain, changed;
        c.change(changed);
        EXPECT_FALSE(plain.equals(changed)) << c.name;
        plain = changed;
        EXPECT_TRUE(plain.equals(changed)) << c.name;
    }
    Object envelope;
    envelope.assign(WebService());
    EXPECT_FALSE(WebService().equals(envelope)) << "the other must be a web service";
}

}  // namespace
