/*
 * Reports devices and web services through the channel or the scanner and checks where each one
 * ends up: offered in found, listed in existing, kept in blacklist, or created in the driver. A
 * report without a document only counts its identifier; one with a document is sorted by its id,
 * by the blacklist and by the autoMember and automode texts. Writing found or blacklist back with
 * an entry enabled stands for the user's choice and leads to creation too. Starting a scan empties
 * found and resets the counters, so the tests write those datapoints after the start and the modes
 * before it.
 */
#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/NetworkInterfaceDevice.h"
#include "tesk/driver/ScannerLink.h"
#include "tesk/driver/WebService.h"
#include "tesk/driver/app/ScannerAppImpl.h"
#include "tesk/schema/WebService.h"

using namespace tesk;
using namespace tesk::testing;
using base::Logger;
using driver::app::ScannerApp;

namespace {
const std::string s_scanner = "/~/type/fb/tesk/scanner";

// A new device document as a channel reports it.
schema::Device* newDevice(const std::string& extraMeta = "") {
    // The id of -1 marks a device the driver does not have yet. extraMeta is pasted in right after
    // the label, so it must be empty or begin with a comma. The callers hand the pointer on to
    // deviceDetected and do not free it.
    return ScanFixture::deviceDoc(R"({"meta":{"id":-1,"type":"","label":"found")" + extraMeta + "}}");
}

// The driver's devices other than the fixture's network interface.
int createdDevices(const ScanFixture& f) { return static_cast<int>(f.driver->getDevices().size()) - 1; }

// Devices the scanner created are recognised by their negative id. The first one in the order of
// the map is returned, so the result is clear only while a single device was created; it is null
// if there is none.
driver::Device* lastCreated(const ScanFixture& f) {
    for (const auto& entry : f.driver->getDevices())
        if (entry.second->getId() < 0) return entry.second;
    return nullptr;
}
}  // namespace

TEST(ScannerDetection, AnIdentifierCountsOncePerScanAndEveryTimeOutsideOne) {
    ScanFixture f;
    f.channel->deviceDetected("a", nullptr, "");
    f.channel->deviceDetected("a", nullptr, "");
    EXPECT_EQ(f.value("population"), "2") << "outside a scan nothing is remembered";

    f.write("scan", "true");
    f.channel->deviceDetected("a", nullptr, "");
    // The second report of a brings a document, but a was already heard in this scan, so the
    // document is not looked at: found stays empty and count stays 0.
    f.channel->deviceDetected("a", newDevice(), "");
    f.channel->deviceDetected("b", nullptr, "");
    EXPECT_EQ(f.value("population"), "2") << "a and b once each";
    EXPECT_EQ(f.value("count"), "0") << "identifiers alone are not logged";
    EXPECT_EQ(f.value("found"), "{}");

    // Stopping and starting again forgets the identifiers and sets population back: a gives 1, not
    // 3.
    f.write("scan", "false");
    f.write("scan", "true");
    f.channel->deviceDetected("a", nullptr, "");
    EXPECT_EQ(f.value("population"), "1") << "a new scan hears a again";
}

TEST(ScannerDetection, ANewDeviceIsOfferedAndCreatedWhenTheUserEnablesIt) {
    ScanFixture f;
    f.write("scan", "true");
    f.channel->deviceDetected("n1", newDevice(), "");
    const json::Value found = jsonOf(f.value("found"));
    const json::Value& meta = found["n1"]["meta"];
    EXPECT_EQ(meta["enabled"].stringify(0), "false");
    EXPECT_EQ(meta["tag"]["sys"]["autoinstall"].stringify(0), "true");
    // The reported document had an empty type and no link; both were filled in on the way to
    // found.
    EXPECT_EQ(meta["type"].asString(), "/~/type/dev/test");
    EXPECT_EQ(meta["link"]["channel"].asString(), "/~/3") << "the scanning channel";
    EXPECT_FALSE(found["n1"].hasProperty("extension"));
    EXPECT_EQ(f.value("population"), "1");
    EXPECT_EQ(f.value("count"), "1");
    EXPECT_EQ(createdDevices(f), 0);
    EXPECT_TRUE(f.scanner->asked.empty()) << "offering asks nothing";

    json::Value choice = found;
    // The user's choice is the whole found object written back with one flag changed, so the rest
    // of the entry is what the device is created from.
    choice["n1"]["meta"]["enabled"] = true;
    f.write("found", choice.stringify(0));
    EXPECT_EQ(createdDevices(f), 1);
    driver::Device* created = lastCreated(f);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getChannel(), f.channel);
    EXPECT_EQ(created->getCfg()->getMeta().getLabel() != nullptr ? *created->getCfg()->getMeta().getLabel() : "",
              "found");
    EXPECT_EQ(f.value("found"), "{}") << "the entry leaves found";
    EXPECT_TRUE(f.scanner->getImpl().getRequestHandler().getPendingCreateRequests().empty())
        << "a user's choice does not hold back the scan";
}

TEST(ScannerDetection, OnlyEnabledEntriesOfFoundAreCreated) {
    struct Case {
        const char* name;
        const char* entry;
        int created;
        const char* warning;  // null: none
    };
    // What counts is the JSON value, not its text: the boolean false holds creation back, the
    // string "false" does not. Entries without a meta or that are no object are passed over
    // without a warning in the table.
    const Case cases[] = {
        {"enabled true", R"({"meta":{"id":-1,"enabled":true}})", 1, nullptr},
        {"enabled as a text counts as enabled", R"({"meta":{"id":-1,"enabled":"false"}})", 1, nullptr},
        {"enabled false", R"({"meta":{"id":-1,"enabled":false}})", 0, nullptr},
        {"no meta", R"({"uniqueId":"x"})", 0, nullptr},
        {"not an object", "7", 0, nullptr},
        {"unreadable meta", R"({"meta":{"id":"seven"}})", 0,
         "[ScannerAppImpl::getEnabledDevices] failed to create device from json: {\"meta\":{\"id\":\"seven\"}}\n"},
    };
    for (const Case& c : cases) {
        ScanFixture f;
        const std::string log =
            logOf(Logger::WARN, [&] { f.write("found", std::string(R"({"k":)") + c.entry + "}"); });
        EXPECT_EQ(createdDevices(f), c.created) << c.name;
        if (c.warning != nullptr) {
            EXPECT_EQ(countOf(log, c.warning), 1) << c.name << log;
            // An entry that could not be read is left exactly as it was written, so nothing the
            // user entered is lost.
            EXPECT_EQ(f.value("found"), std::string(R"({"k":)") + c.entry + "}") << "an unreadable entry stays";
        }
    }
}

TEST(ScannerDetection, AKnownDeviceIsLoggedInExisting) {
    struct Case {
        const char* name;
        bool tagged;
        const char* existing;
    };
    const Case cases[] = {{"installed", false, R"({"autoinstall":[],"installed":[5,7]})"},
                          {"autoinstall tag", true, R"({"autoinstall":[7],"installed":[5]})"}};
    for (const Case& c : cases) {
        ScanFixture f;
        f.write("scan", "true");
        // Written after the start, which would have emptied found again. It puts k7 there so that
        // its removal shows, and enabled is false so that the write itself creates nothing. Device
        // 7 is added only after this, so the list built at the start holds just 5 and the 7 must
        // come from the report.
        f.write("found", R"({"k7":{"meta":{"id":-1,"enabled":false}}})");
        (void)f.addDevice(7);
        // The tag goes into the reported document; the device added to the driver is the same in
        // both cases. The report thus decides which of the two lists takes the 7.
        const std::string tag = c.tagged ? R"(,"tag":{"sys":{"autoinstall":true}})" : "";
        f.channel->deviceDetected("k7", ScanFixture::deviceDoc(R"({"meta":{"id":7,"type":"/~/type/dev/test")" + tag + "}}"),
                                  "");
        EXPECT_EQ(f.value("found"), "{}") << c.name;
        EXPECT_EQ(f.value("existing"), c.existing) << c.name;
        EXPECT_EQ(f.value("population"), "1") << c.name;
        EXPECT_EQ(f.value("count"), "1") << c.name;
    }
}

TEST(ScannerDetection, TheAutoMemberModeDecidesWhatIsCreatedAtOnce) {
    struct Case {
        const char* name;
        const char* autoMember;
        bool scanning;
        bool force;
        bool created;
    };
    // Extended creates even during a scan. On creates only outside one, and the forced flag makes
    // off behave like on, so it too waits while a scan runs. A device that is not created is
    // offered in found instead.
    const Case cases[] = {
        {"off, outside a scan", "\"false\"", false, false, false},
        {"on, outside a scan", "\"true\"", false, false, true},
        {"on, during a scan", "\"true\"", true, false, false},
        {"extended, during a scan", "\"extended\"", true, false, true},
        {"off but forced, outside a scan", "\"false\"", false, true, true},
        {"off but forced, during a scan", "\"false\"", true, true, false},
    };
    for (const Case& c : cases) {
        ScanFixture f;
        f.scanner->force = c.force;
        // Before the scan switch, because the mode is read when the scan starts.
        f.write("autoMember", c.autoMember);
        if (c.scanning) f.write("scan", "true");
        f.channel->deviceDetected("n1", newDevice(), "");
        EXPECT_EQ(createdDevices(f), c.created ? 1 : 0) << c.name;
        EXPECT_EQ(f.scanner->asked.size(), c.created ? 1U : 0U) << "every creation asks first: " << c.name;
        EXPECT_EQ(jsonOf(f.value("found")).hasProperty("n1"), !c.created) << c.name;
        // A creation the scanner decided on leaves a pending request, unlike one the user chose in
        // found.
        EXPECT_EQ(f.scanner->getImpl().getRequestHandler().getPendingCreateRequests().size(), c.created ? 1U : 0U)
            << c.name;
    }
    ScanFixture disabled;
    disabled.scanner->enabled = false;
    // The strongest mode is used, so that only the disabled flag can be what prevents the
    // creation.
    disabled.write("autoMember", "\"extended\"");
    disabled.channel->deviceDetected("n1", newDevice(), "");
    EXPECT_EQ(createdDevices(disabled), 0) << "a disabled scanner only offers";
    EXPECT_TRUE(jsonOf(disabled.value("found")).hasProperty("n1"));
}

TEST(ScannerDetection, ARefusedCreationBlacklistsTheDeviceAutomatically) {
    ScanFixture f;
    f.scanner->answer = ScannerApp::AC_Denied;
    f.write("autoMember", "\"extended\"");
    f.write("scan", "true");
    f.channel->deviceDetected("n1", newDevice(), "");
    const json::Value blacklist = jsonOf(f.value("blacklist"));
    ASSERT_TRUE(blacklist.hasProperty("n1")) << blacklist.stringify(0);
    const json::Value& meta = blacklist["n1"]["meta"];
    EXPECT_EQ(meta["enabled"].stringify(0), "false");
    // The whole sys object is compared, so a leftover autoinstall tag would fail here. The
    // autoBlacklisted tag is what later tells this entry from one the user made.
    EXPECT_EQ(meta["tag"]["sys"].stringify(0), R"({"autoBlacklisted":true})") << "and not autoinstall";
    EXPECT_EQ(f.value("population"), "1");
    // The identifier was heard, hence population 1, but a refused device is not logged.
    EXPECT_EQ(f.value("count"), "0");
    EXPECT_EQ(createdDevices(f), 0);

    // Async and unknown answers create nothing; an unknown one offers the device.
    f.scanner->answer = ScannerApp::AC_Async;
    // New identifiers are needed for the next two answers: the scan still runs, and a second
    // report of n1 would be ignored.
    const std::string asyncLog = logOf(Logger::WARN, [&] { f.channel->deviceDetected("n2", newDevice(), ""); });
    EXPECT_EQ(countOf(asyncLog, "[ScannerAppImpl::internalDeviceDetected] async not yet implemented!\n"), 1);
    f.scanner->answer = static_cast<ScannerApp::AllowCreation>(9);
    const std::string otherLog = logOf(Logger::WARN, [&] { f.channel->deviceDetected("n3", newDevice(), ""); });
    EXPECT_EQ(countOf(otherLog, "[ScannerAppImpl::internalDeviceDetected] case 9\n"), 1);
    const json::Value found = jsonOf(f.value("found"));
    EXPECT_FALSE(found.hasProperty("n2"));
    EXPECT_TRUE(found.hasProperty("n3"));
    EXPECT_EQ(createdDevices(f), 0);
}

TEST(ScannerDetection, ABlacklistedIdentifierStaysBlacklistedUnlessTheAppPutItThereAndRechecks) {
    struct Case {
        const char* name;
        const char* sysTag;  // tag of the blacklist entry
        const char* automode;
        bool blacklisted;
    };
    // Two things must come together before the device is offered again: automode is recheck and
    // the entry carries autoBlacklisted. The presence of that tag is enough, since an empty object
    // works as well as true.
    const Case cases[] = {
        {"by the user", "{}", "\"recheck\"", true},
        {"automatically, conservative", R"({"autoBlacklisted":true})", "\"conservative\"", true},
        {"automatically, recheck", R"({"autoBlacklisted":true})", "\"recheck\"", false},
        {"automatically as an object, recheck", R"({"autoBlacklisted":{}})", "\"recheck\"", false},
    };
    for (const Case& c : cases) {
        ScanFixture f;
        f.write("automode", c.automode);
        f.write("blacklist", std::string(R"({"n1":{"meta":{"id":-1,"enabled":false,"tag":{"sys":)") + c.sysTag +
                                 "}}}}");
        // No scan runs, so both rounds count and population is 2. The second round also meets the
        // entry that the first one left in found.
        for (int round = 0; round < 2; ++round) f.channel->deviceDetected("n1", newDevice(), "");
        const json::Value found = jsonOf(f.value("found"));
        EXPECT_EQ(found.hasProperty("n1"), !c.blacklisted) << c.name;
        EXPECT_EQ(jsonOf(f.value("blacklist")).hasProperty("n1"), true) << "offering leaves the entry: " << c.name;
        EXPECT_EQ(f.value("population"), "2") << c.name;
        // null means count was never written at all: outside a scan nothing sets it to 0 first.
        EXPECT_EQ(f.value("count"), c.blacklisted ? "null" : "2") << "never logged: " << c.name;
    }
}

TEST(ScannerDetection, CreationAtOnceTakesTheDeviceOffTheBlacklist) {
    ScanFixture f;
    f.write("automode", "\"recheck\"");
    f.write("autoMember", "\"true\"");
    f.write("blacklist", R"({"n1":{"meta":{"id":-1,"enabled":false,"tag":{"sys":{"autoBlacklisted":true}}}}})");
    f.channel->deviceDetected("n1", newDevice(), "");
    EXPECT_EQ(createdDevices(f), 1);
    // Only the creation removes the entry; an offer, as in the test before, leaves it in place.
    EXPECT_EQ(f.value("blacklist"), "{}");
}

TEST(ScannerDetection, EnablingABlacklistEntryCreatesTheDevice) {
    ScanFixture f;
    // The blacklist is worked off like found: n2 is enabled, gets created and leaves the list,
    // while n1 stays with its entry unchanged.
    f.write("blacklist", R"({"n1":{"meta":{"id":-1,"enabled":false}},"n2":{"meta":{"id":-1,"enabled":true}}})");
    EXPECT_EQ(createdDevices(f), 1);
    EXPECT_EQ(f.value("blacklist"), R"({"n1":{"meta":{"id":-1,"enabled":false}}})");
}

TEST(ScannerDetection, FoundEntriesInExtendedModeAskBeforeTheyAreCreated) {
    ScanFixture f;
    f.scanner->answer = ScannerApp::AC_Denied;
    f.write("autoMember", "\"extended\"");
    f.write("scan", "true");  // the mode is read at the start
    // The user has enabled the entry, yet in extended mode the application is still asked. Its
    // refusal moves n1 from found to the blacklist instead of creating it.
    f.write("found", R"({"n1":{"meta":{"id":-1,"enabled":true}}})");
    EXPECT_EQ(f.scanner->asked, std::vector<std::string>{"n1"});
    EXPECT_EQ(createdDevices(f), 0);
    EXPECT_EQ(f.value("found"), "{}");
    EXPECT_TRUE(jsonOf(f.value("blacklist")).hasProperty("n1"));
}

TEST(ScannerDetection, AnIdentifierWithASlashIsOneMember) {
    ScanFixture f;
    f.channel->deviceDetected("10.0.0.1/24", newDevice(), "");
    EXPECT_TRUE(jsonOf(f.value("found")).hasProperty("10.0.0.1/24")) << f.value("found");
    f.channel->deviceDetected("10.0.0.1/24", ScanFixture::deviceDoc(R"({"meta":{"id":5}})"), "");
    EXPECT_EQ(f.value("found"), "{}");
}

TEST(ScannerDetection, TheEmptyChannelLinkIsKeptWhenAllowed) {
    for (bool allowed : {false, true}) {
        ScanFixture f;
        // With false, the empty link is filled with the scanning channel like a missing one; with
        // true, the empty text is kept as the reporter's own setting.
        f.scanner->setEmptyChannelAllowed(allowed);
        f.channel->deviceDetected("n1", newDevice(R"(,"link":{"channel":""})"), "");
        EXPECT_EQ(jsonOf(f.value("found"))["n1"]["meta"]["link"]["channel"].asString(), allowed ? "" : "/~/3")
            << allowed;
    }
}

TEST(ScannerDetection, AWebServiceIsOfferedOrListedButNeverCreated) {
    ScanFixture f;
    f.setInitialized();
    // The mode that creates devices even during a scan is set on purpose: a web service must still
    // only be offered.
    f.write("autoMember", "\"extended\"");
    f.write("scan", "true");
    auto* fresh = new schema::WebService();
    fresh->getMeta().setId(-1);
    f.scanner->webServiceDetected("w1", fresh, "");
    EXPECT_EQ(jsonOf(f.value("found"))["w1"]["meta"]["type"].asString(), "/~/type/ws/test");
    EXPECT_EQ(createdDevices(f), 0);
    EXPECT_TRUE(f.scanner->asked.empty());

    auto* service = new driver::WebService();
    auto* cfg = new schema::WebService();
    cfg->getMeta().setId(40);
    cfg->getMeta().setType("/~/type/ws");
    service->setCfg(cfg, true);
    service->setUri(base::Uri("/~/40"));
    (void)f.driver->addWebService(service);
    // The document is a new one that shares just the id 40 with the service added above; the id is
    // what makes the service known.
    auto* known = new schema::WebService();
    known->getMeta().setId(40);
    f.scanner->webServiceDetected("w1", known, "");
    EXPECT_EQ(f.value("found"), "{}");
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5,40]})");
    // The same identifier is handled twice in one scan, so the rule that a device is heard once
    // per scan does not hold for web services. The offer and the listing are logged as one each.
    EXPECT_EQ(f.value("count"), "2");
}
