/*
 * Drives one scanner block and checks what it writes to its datapoints and what it asks of its
 * channel. Most tests build a ScanFixture, write a datapoint as JSON text with f.write, and then
 * read results with f.value, with the channel's start and stop counters, or with f.writes, which
 * gives the names written since it was last called, in order. The write lists depend on state: a
 * datapoint that already holds the value is left out, so the values set up before a step decide
 * what is expected after it. Table tests build a new fixture for each case, so no scan state
 * carries over.
 */
#include <gtest/gtest.h>

#include <set>

#include "ScannerTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/NetworkInterfaceDevice.h"
#include "tesk/driver/app/ScannerAppImpl.h"
#include "tesk/schema/fragment/DeviceFb.h"

using namespace tesk;
using namespace tesk::testing;
using base::Logger;
using driver::app::ScannerApp;
using driver::app::ScannerAppImpl;
using Writes = std::vector<std::string>;

namespace {
// A plain driver whose factory decides.
class PlainDriver : public driver::Driver {};
}  // namespace

// Device kind and type text decide together: the last case repeats the type of the first on a
// plain device and gets no ScannerApp. In the type, the cases accept "scanner" or "Scanner" at the
// end and "scanner" followed by a slash, while "scanners" does not match.
TEST(ScannerFactory, AScannerBlockOfANetworkInterfaceBecomesAScannerApp) {
    struct Case {
        const char* name;
        bool networkInterface;
        const char* type;  // null: no configuration
        bool scanner;
    };
    const Case cases[] = {
        {"framework scanner type", true, "/~/type/fb/tesk/scanner", true},
        {"capital S at the end", true, "/~/type/fb/lon/Scanner", true},
        {"scanner inside the type", true, "/~/type/fb/tesk/scanner/ws", true},
        {"scanner not at the end", true, "/~/type/fb/scanners", false},
        {"other block", true, "/~/type/fb/device", false},
        {"no configuration", true, nullptr, false},
        {"plain device", false, "/~/type/fb/tesk/scanner", false},
    };
    PlainDriver d;
    for (const Case& c : cases) {
        // Declared before the block, so the block created on this device is destroyed first.
        std::unique_ptr<driver::Device> device(c.networkInterface ? new driver::NetworkInterfaceDevice()
                                                                  : new driver::Device());
        schema::fragment::DeviceFb cfg;
        if (c.type != nullptr) cfg.getMeta().setType(c.type);
        // Without a type the factory gets a null pointer, not an empty configuration, so it has to
        // cope with both.
        std::unique_ptr<driver::Fb> fb(d.createFb(*device, "fb", c.type != nullptr ? &cfg : nullptr));
        EXPECT_EQ(dynamic_cast<ScannerApp*>(fb.get()) != nullptr, c.scanner) << c.name;
    }
}

TEST(ScannerApp, JoinsItsInterfacesScannerTableAndLeavesItBeforeDeletion) {
    ScanFixture f;
    // A reference, not a copy: the loop after cleanupFbs has to see the live table.
    auto& table = f.ni->getScannerAppTable();
    ASSERT_EQ(table.count("/~/type/fb/tesk/scanner"), 1U);
    // operator[] would add a null entry for a missing key, which is why the count is asserted
    // first.
    EXPECT_EQ(table["/~/type/fb/tesk/scanner"], f.scanner);
    EXPECT_EQ(f.channel->getScanner(""), f.scanner) << "the channel finds its only scanner";
    EXPECT_EQ(f.scanner->getImpl().getNetworkInterface(), f.ni);
    f.ni->cleanupFbs({});
    // Leaving may erase the entry or set it to null; the loop accepts both, and an empty table
    // passes. The scanner pointer itself is not used again after the cleanup.
    for (const auto& entry : table) EXPECT_EQ(entry.second, nullptr) << entry.first;
    EXPECT_FALSE(f.channel->isScanning(""));
}

TEST(ScannerApp, TheScanSwitchStartsAndStopsOneScan) {
    ScanFixture f;
    f.write("scan", "true");
    // The start writes seven datapoints in this order. The switch is not among them, because a
    // value written from outside is not sent back.
    EXPECT_EQ(f.writes(), (Writes{"executing", "ready", "error", "existing", "found", "population", "count"}));
    // The type argument does not narrow the answer here: a running scan is reported for a type the
    // scanner does not have.
    EXPECT_TRUE(f.scanner->isScanning("any type"));
    EXPECT_EQ(f.channel->starts, 1);
    EXPECT_EQ(f.value("found"), "{}");
    // Id 5 is the fixture's network interface, so it shows up in every list of installed devices
    // below.
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5]})");

    f.write("scan", "true");
    EXPECT_EQ(f.channel->starts, 1) << "a second true starts nothing";
    EXPECT_TRUE(f.writes().empty());

    f.write("ready", "true");  // as a scan's end would have left it
    f.write("scan", "false");
    EXPECT_EQ(f.writes(), (Writes{"ready", "executing"})) << "error is false already";
    EXPECT_FALSE(f.scanner->isScanning(""));
    EXPECT_EQ(f.channel->stops, 1);
    EXPECT_EQ(f.value("ready"), "false");

    f.write("scan", "false");
    EXPECT_EQ(f.channel->stops, 1) << "false while idle does nothing";
    EXPECT_TRUE(f.writes().empty());
}

TEST(ScannerApp, AScanStartsOnlyWithAChannel) {
    // The second argument leaves out the channel. The start then gives up before its first write,
    // so not even executing changes.
    ScanFixture f(driver::Driver::DIM_Default, false);
    const std::string log = logOf(Logger::DEBUG, [&] { f.write("scan", "true"); });
    EXPECT_EQ(countOf(log, "[ScannerAppImpl::start] no channel\n"), 1) << log;
    EXPECT_FALSE(f.scanner->isScanning(""));
    EXPECT_TRUE(f.writes().empty());
}

TEST(ScannerApp, AScanValueThatIsNoBooleanChangesNothing) {
    ScanFixture f;
    // f.write takes JSON text: with the inner quotes the value is the string "true", without them
    // it would be the boolean that starts a scan.
    const std::string log = logOf(Logger::WARN, [&] { f.write("scan", "\"true\""); });
    EXPECT_EQ(countOf(log, "[ScannerApp::onDpUpdate] invalid dp type 'JT_String' for 'scan'\n"), 1) << log;
    EXPECT_FALSE(f.scanner->isScanning(""));
    EXPECT_EQ(f.channel->starts, 0);
}

TEST(ScannerApp, TheEndOfAScanIsWrittenInOrderAndStopsTheChannel) {
    struct Case {
        const char* name;
        bool failure;
        // Names in the order they must be written. executing comes last, so whoever sees it turn
        // false finds ready, error and scan already settled.
        Writes writes;
        const char* ready;
        const char* error;
    };
    const Case cases[] = {
        {"complete", false, {"progress", "ready", "error", "scan", "executing"}, "true", "false"},
        {"error", true, {"ready", "error", "scan", "executing"}, "true", "true"},
    };
    for (const Case& c : cases) {
        ScanFixture f;
        f.write("scan", "true");
        f.write("error", c.failure ? "false" : "true");  // so that the end writes it
        (void)f.writes();
        if (c.failure)
            f.scanner->scanError("lost the line", "");
        else
            f.scanner->scanComplete("");
        EXPECT_EQ(f.writes(), c.writes) << c.name;
        EXPECT_EQ(f.value("ready"), c.ready) << c.name;
        EXPECT_EQ(f.value("error"), c.error) << c.name;
        EXPECT_EQ(f.value("scan"), "false") << c.name;
        EXPECT_EQ(f.value("executing"), "false") << c.name;
        EXPECT_FALSE(f.scanner->isScanning("")) << c.name;
        EXPECT_EQ(f.channel->stops, 1) << c.name;
        if (!c.failure) {
            EXPECT_EQ(f.value("progress"), R"({"asPercentage":100})");
        }
        // The text given to scanError stays inside: no line sent through the router may contain
        // it.
        for (const std::string& line : f.router.lines) EXPECT_EQ(line.find("lost the line"), std::string::npos) << line;
        // The channel may report after a stop: the end is written and the channel stopped again.
        f.scanner->scanComplete("");
        // The late report is handled as a normal end, without a check for a running scan. In the
        // error case it also turns error from true back to false.
        EXPECT_EQ(f.channel->stops, 2) << c.name;
        EXPECT_EQ(f.value("error"), "false") << c.name;
    }
}

// The percentage is limited to 0..100, so 150 becomes 100 and -5 becomes 0. It is then put into
// the channel's object, where it replaces an asPercentage of 7 by 40 and leaves n alone. An array
// cannot take members and is dropped. No scan runs here, so progress is written outside a scan
// too.
TEST(ScannerApp, ProgressIsClampedAndKeepsTheChannelsMembers) {
    struct Case {
        const char* name;
        int percent;
        const char* extra;  // null: none
        const char* value;
    };
    const Case cases[] = {
        {"above 100 with an object", 150, R"({"phase":"query"})", R"({"phase":"query","asPercentage":100})"},
        {"an array is no object", 150, "[1,2]", R"({"asPercentage":100})"},
        {"negative", -5, nullptr, R"({"asPercentage":0})"},
        {"in range, own percentage replaced", 40, R"({"asPercentage":7,"n":2})", R"({"asPercentage":40,"n":2})"},
    };
    for (const Case& c : cases) {
        ScanFixture f;
        const json::Value extra = c.extra != nullptr ? jsonOf(c.extra) : json::Value();
        f.channel->setScanProgress(c.percent, c.extra != nullptr ? &extra : nullptr, "");
        EXPECT_EQ(f.value("progress"), c.value) << c.name;
    }
}

TEST(ScannerApp, ModesAreReadFromTheirDatapointsByExactText) {
    struct Case {
        const char* name;
        const char* autoMember;  // JSON; null: not written
        bool forceExtended;
        int mode;
    };
    const Case cases[] = {
        {"true", "\"true\"", false, ScannerAppImpl::AM_On},
        {"true forced extended", "\"true\"", true, ScannerAppImpl::AM_Extended},
        {"extended", "\"extended\"", false, ScannerAppImpl::AM_Extended},
        {"false", "\"false\"", true, ScannerAppImpl::AM_Off},
        {"other case", "\"TRUE\"", false, ScannerAppImpl::AM_Off},
        {"not a string", "true", false, ScannerAppImpl::AM_Off},
        {"absent", nullptr, false, ScannerAppImpl::AM_Off},
    };
    for (const Case& c : cases) {
        ScanFixture f;
        // The override lifts only a mode that is on: "true" becomes extended, while "false" stays
        // off.
        f.scanner->extended = c.forceExtended;
        if (c.autoMember != nullptr) f.write("autoMember", c.autoMember);
        EXPECT_EQ(f.scanner->getIsAutoMemberMode(), c.mode != ScannerAppImpl::AM_Off) << c.name;
        EXPECT_EQ(f.scanner->getImpl().getAutoMemberMode(), c.mode) << c.name;
    }
    struct ModeCase {
        const char* automode;
        int mode;
    };
    for (const ModeCase& c : {ModeCase{"\"recheck\"", ScannerAppImpl::AUTO_Recheck},
                              ModeCase{"\"conservative\"", ScannerAppImpl::AUTO_Conservative},
                              ModeCase{"\"Recheck\"", ScannerAppImpl::AUTO_Conservative},
                              ModeCase{"1", ScannerAppImpl::AUTO_Conservative}}) {
        ScanFixture f;
        f.write("automode", c.automode);
        // No scan runs here, so the test has the mode determined itself before it reads it. Any
        // value but the exact text "recheck" ends up as conservative, also one of another JSON
        // type.
        f.scanner->getImpl().determineAutomode();
        EXPECT_EQ(f.scanner->getImpl().getAutoMode(), c.mode) << c.automode;
    }
}

TEST(ScannerApp, ThePollRateOfReadsPerSecSetsTheMeasuringInterval) {
    struct Case {
        const char* name;
        float pollRate;  // below 0: none
        int millis;      // 0: stopped
    };
    // The poll rate is in seconds and the interval in whole seconds: 2.7 is cut to 2 and gives
    // 2000 ms, while 0.2 would be cut to 0, which means stopped, and is raised to 1000 ms instead.
    const Case cases[] = {{"a fifth of a second", 0.2f, 1000},
                          {"whole seconds only", 2.7f, 2000},
                          {"zero stops", 0.0f, 0},
                          {"none stops", -1.0f, 0}};
    for (const Case& c : cases) {
        ScanFixture f;
        driver::Dp& dp = *f.scanner->getDpByName("readsPerSec");
        base::Timer& timer = driver::app::ScannerAppTestAccess::timer(*f.scanner);
        // Running before, so that stopping shows.
        dp.cfgChangeable()->setPollRate(5.0f);
        f.scanner->onDpCfgUpdate("readsPerSec", dp);
        ASSERT_TRUE(timer.getRunning());
        if (c.pollRate >= 0.0f)
            dp.cfgChangeable()->setPollRate(c.pollRate);
        else
            dp.cfgChangeable()->clearPollRate();
        f.scanner->onDpCfgUpdate("readsPerSec", dp);
        EXPECT_EQ(timer.getRunning(), c.millis != 0) << c.name;
        if (c.millis != 0) {
            EXPECT_EQ(timer.getMillis(), c.millis) << c.name;
            EXPECT_TRUE(timer.isRecurrent()) << c.name;
        }
        // Another datapoint's poll rate measures nothing.
        driver::Dp& other = *f.scanner->getDpByName("count");
        // Zero is the telling value: if the block took it for its own rate, the timer left running
        // by the first two cases would stop.
        other.cfgChangeable()->setPollRate(0.0f);
        f.scanner->onDpCfgUpdate("count", other);
        EXPECT_EQ(timer.getRunning(), c.millis != 0) << c.name;
    }
}

TEST(ScannerApp, EachMeasurementWritesTheRateSinceTheLastOne) {
    ScanFixture f;
    base::Timer& timer = driver::app::ScannerAppTestAccess::timer(*f.scanner);
    base::Timer foreign;
    f.scanner->onTimer(foreign);
    EXPECT_EQ(f.value("readsPerSec"), "null") << "another timer is ignored";
    for (int i = 0; i < 1000; ++i) f.scanner->incValueReceivedUpdates();
    // The test calls the handler directly, so it need not wait for the timer to expire.
    f.scanner->onTimer(timer);
    const json::Value* first = f.scanner->getDpValueObj("readsPerSec");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->isNumber()) << first->stringify(0);
    // The first interval reaches back to the clock's origin.
    EXPECT_LT(first->asDouble(), 1000.0);
    f.scanner->onTimer(timer);
    const json::Value* second = f.scanner->getDpValueObj("readsPerSec");
    ASSERT_TRUE(second->isNumber());
    // The count starts again with each measurement; without that the 1000 updates would show up a
    // second time.
    EXPECT_EQ(second->asDouble(), 0.0) << "no value arrived since";
}

TEST(ScannerApp, AReportForAnotherScannerTypeIsWarnedAboutAndHandled) {
    ScanFixture f;
    const std::string log = logOf(Logger::WARN, [&] {
        f.scanner->deviceDetected("n1", nullptr, "/~/type/fb/other");
        f.scanner->webServiceDetected("w1", nullptr, "/~/type/fb/other");
        f.scanner->deviceDetected("n2", nullptr, "/~/type/fb/tesk/scanner");
        f.scanner->deviceDetected("n3", nullptr, "");
    });
    EXPECT_EQ(countOf(log, "[ScannerApp::deviceDetected] called on wrong scanner, expected "
                           "'/~/type/fb/tesk/scanner' but got '/~/type/fb/other'\n"),
              1)
        << log;
    EXPECT_EQ(countOf(log, "[ScannerApp::webServiceDetected] called on wrong scanner"), 1) << log;
    // One warning for each of the two calls with the other type. The scanner's own type and the
    // empty type are accepted silently.
    EXPECT_EQ(countOf(log, "called on wrong scanner"), 2) << log;
    // The three deviceDetected calls make 3: the wrong type of n1 does not keep it from being
    // counted.
    EXPECT_EQ(f.value("population"), "3") << "every identifier is counted";
}

TEST(ScannerApp, AfterCreationExistingIsBuiltOnlyOnceTheDriverIsInitialised) {
    for (bool initialised : {false, true}) {
        ScanFixture f;
        (void)f.addDevice(20);
        if (initialised) f.setInitialized();
        f.scanner->afterCreate();
        EXPECT_EQ(f.value("existing"), initialised ? R"({"autoinstall":[],"installed":[5,20]})" : "null")
            << initialised;
        // The network interface does it for its scanners when the initialisation completes.
        f.ni->handleDriverInited();
        // When the driver was initialised before, this second build gives the same list again,
        // with no id entered twice.
        EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5,20]})");
    }
}
