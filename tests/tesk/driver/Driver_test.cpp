/*
 * Checks the driver without starting it: its defaults, committing its own document, the handling
 * of internal messages, flags with their log lines, and configuration. Tests of internal messages
 * build a TestDriver and pass a StaticMessage straight to process, then look at the state or the
 * router. The others take a DriverFixture, whose router is already connected.
 */
#include "tesk/driver/Driver.h"

#include <gtest/gtest.h>

#include <string>

#include "DriverTestSupport.h"
#include "TestLog.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/database/DatabaseInitedMsg.h"
#include "tesk/driver/ControlMessage_terminate.h"
#include "tesk/driver/ControlResponse_terminate.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RelatedObjectListenerImpl.h"
#include "tesk/driver/ThrottleRequest.h"

using tesk::base::Logger;
using tesk::base::StaticMessage;
using tesk::driver::Driver;
using tesk::testing::DriverFixture;
using tesk::testing::logOf;
using tesk::testing::object;

namespace {

// Opens the record dispatch and counts terminate hooks.
class TestDriver : public Driver {
public:
    using Driver::process;
    void onTerminate(const tesk::driver::ControlMessage_terminate&) override { ++terminates; }
    int terminates = 0;
};

// The search moves on by one character after a match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Driver, ConstructionGivesTheShellItsDefaults) {
    DriverFixture f;
    Driver& d = *f.driver;
    // Compares addresses: constructing the fixture's driver is enough for _getInstance to return
    // that same object.
    EXPECT_EQ(&Driver::_getInstance(), &d);
    EXPECT_FALSE(d.isDriverInitialized());
    EXPECT_EQ(d.getInterfaceMode(), Driver::DIM_Default);
    EXPECT_EQ(d.getContinueCallsTimeout(), 10);
    EXPECT_EQ(d.getCommandRetryTime(), 0);
    EXPECT_EQ(d.getDriverFlags(), 0u);
    ASSERT_NE(d.getRelatedObjectTable(), nullptr);
    // The cast brings the implementation class to the interface type that the table returns, so
    // both sides compare as the same pointer type.
    EXPECT_EQ(d.getRelatedObjectTable()->getListener(),
              static_cast<tesk::driver::RelatedObjectListener*>(d.getRelatedObjectListener()));
    EXPECT_EQ(d.getCfg(), nullptr);
}

TEST(Driver, CommitSendsItsOwnDocumentExceptInMode1) {
    for (auto mode : {Driver::DIM_Default, Driver::DIM_Oribel}) {
        SCOPED_TRACE(mode);
        DriverFixture f(mode);
        // This also empties the router, so the count of 1 below covers only what is sent from here
        // on.
        f.setInitialized();
        auto* cfg = new tesk::schema::Driver();
        cfg->getMeta().setId(1);
        // The driver is itself a document and here serves as its own driver. The fixture's
        // unique_ptr keeps ownership.
        f.driver->setDriver(f.driver.get());  // what init does first
        f.driver->setUri(tesk::base::Uri("/~/1"));
        f.driver->setCfg(cfg, false);
        f.driver->commit();
        if (mode == Driver::DIM_Default) {
            ASSERT_EQ(f.router.sent.size(), 1u);
            EXPECT_EQ(f.router.sent[0].url, "/~/1");
        } else {
            EXPECT_TRUE(f.router.sent.empty());
        }
    }
}

TEST(Driver, TerminateIsAnsweredThroughTheRouter) {
    TestDriver d;
    tesk::testing::CapturingRouter router;
    d.setMessageRouter(&router);
    StaticMessage record(new tesk::driver::ControlMessage_terminate());
    d.process(record);
    EXPECT_EQ(d.terminates, 1);
    // The answer is not a RestRequest, so the capturing router adds it to others and not to sent.
    EXPECT_EQ(router.others, 1) << "one ControlResponse_terminate";
    // lastPrio starts as low, so normal can only come from the send itself.
    EXPECT_EQ(router.lastPrio, tesk::base::MessageQueue::normal);
}

TEST(Driver, TheDatabaseReportInitialisesTheDriver) {
    // No router is set, so the flag must change through the dispatched record alone.
    TestDriver d;
    StaticMessage record(new tesk::database::DatabaseInitedMsg());
    d.process(record);
    EXPECT_TRUE(d.isDriverInitialized());
}

TEST(Driver, ThrottleRequestSetsAndClearsTheFlag) {
    TestDriver d;
    // One driver takes all three values in turn: 1 switches throttling on, 0 has to clear it
    // again, and 7 shows that a non-zero value other than 1 counts as on.
    for (int data : {1, 0, 7}) {
        auto* request = new tesk::driver::ThrottleRequest("0");
        request->setData(data);
        StaticMessage record(request);
        d.process(record);
        EXPECT_EQ(d.getImpl()->isThrottled(), data != 0) << data;
    }
}

TEST(Driver, FlagsLogOnlyRealChanges) {
    DriverFixture f;
    Driver& d = *f.driver;
    const std::string log = logOf(Logger::DEBUG, [&] {
        d.setDriverFlag(Driver::DF_EnableInheritFbs, true);
        // The flag is already on, so this call must not log a second "Enabling" line.
        d.setDriverFlag(Driver::DF_EnableInheritFbs, true);
        // This flag was never on, so switching it off must not log a "Disabling" line.
        d.setDriverFlag(Driver::DF_EnableFormatting, false);
    });
    EXPECT_EQ(count(log, "Enabling driver flag DF_EnableInheritFbs"), 1u) << log;
    EXPECT_EQ(count(log, "Disabling driver flag"), 0u) << log;
    // The resulting flag value is logged by all three calls, changed or not. It stays 2
    // throughout, as DF_EnableInheritFbs is the one flag set.
    EXPECT_EQ(count(log, "Driver flags: 2"), 3u) << log;
    EXPECT_TRUE(d.hasDriverFlag(Driver::DF_EnableInheritFbs));
    EXPECT_FALSE(d.hasDriverFlag(Driver::DF_EnableFormatting));
    EXPECT_STREQ(Driver::toString(Driver::DF_EnableReturnRawValueChanges), "DF_EnableReturnRawValueChanges");
    // 3 has two bits set and so matches no single flag, which makes the name fall back to the
    // placeholder text.
    EXPECT_STREQ(Driver::toString(static_cast<Driver::DriverFlag>(3)), "(unknown)");
}

TEST(Driver, ConfigurationAndOptions) {
    DriverFixture f;
    Driver& d = *f.driver;
    Driver::DriverConfig config;
    config.interfaceMode = Driver::DIM_Oribel;
    config.confDir = "c";
    config.dbDir = "d";
    config.resDir = "r";
    config.options["a"] = "1";
    d.setDriverConfig(config);
    // The fixture built the driver with DIM_Default, so this mode must come from the
    // configuration.
    EXPECT_TRUE(d.isInterfaceMode(Driver::DIM_Oribel));
    EXPECT_EQ(d.getConfDir(), "c");
    EXPECT_EQ(d.getDbDir(), "d");
    EXPECT_EQ(d.getResDir(), "r");
    // The preset text shows that a missing option returns false and leaves the output untouched,
    // while the lookup of "a" further down overwrites it.
    std::string value = "kept";
    EXPECT_FALSE(d.getOptionalParam("b", value));
    EXPECT_EQ(value, "kept");
    EXPECT_TRUE(d.getOptionalParam("a", value));
    EXPECT_EQ(value, "1");
}

}  // namespace
