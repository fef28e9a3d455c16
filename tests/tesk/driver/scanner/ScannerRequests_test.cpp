/*
 * Plays the bus and the platform against one scanner and checks what it asks, sends and lists. A
 * detected device goes in through the channel; what the scanner then needs from the platform is
 * either a type answer, returned by message id, or a confirmation of a created device. An end of
 * scan reported in between is held until those are in, which the tests read from isScanning and
 * the "ready" datapoint. The last group drives the "existing" list directly through ScannerLink.
 * Each case builds its own fixture, so nothing carries over between them.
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
using driver::ScannerLink;
using driver::app::ScannerApp;

namespace {
// Compared as a whole line with what RecordingRouter notes, so the order of the query parameters
// counts and the request must have no body.
const char* const s_typeRequest = "GET /~/type/dev/test?programId=9000010500000001&responseFormat=typeName";

// A new device with a program id and one function block.
schema::Device* progIdDevice(const std::string& type = "") {
    // The block "f" is there so that lastHadFb can tell whether the function blocks were still in
    // the document when createAllowed was asked.
    return ScanFixture::deviceDoc(R"({"meta":{"id":-1,"type":")" + type +
                                  R"(","programId":"9000010500000001"},"fb":{"f":{"meta":{"label":"f"}}}})");
}

int countLines(const ScanFixture& f, const std::string& line) {
    int n = 0;
    for (const std::string& l : f.router.lines) n += l == line ? 1 : 0;
    return n;
}

// Takes the first entry of the table, which is enough while a test has a single creation open. The
// tests go on using the device after its confirmation has emptied the table.
driver::Device* pendingDevice(const ScanFixture& f) {
    const auto& pending = f.scanner->getImpl().getRequestHandler().getPendingCreateRequests();
    return pending.empty() ? nullptr : pending.begin()->first;
}
}  // namespace

// Holds the decision back until the type answer is in, then checks which type and which function
// blocks createAllowed was shown.
TEST(ScannerTypeRequest, ADeviceWithAProgramIdIsDecidedOnceItsTypeHasArrived) {
    struct Case {
        const char* name;
        const char* ownType;
        const char* body;  // JSON; null: none
        const char* type;
        bool fb;
    };
    // In the first row the answer "/~/type/dev/other" becomes the type and the function blocks are
    // gone. Empty text, a number or no body name no type: the document then gets
    // "/~/type/dev/test", the path that was asked, and keeps its blocks. In the last row the
    // device's own type wins and the blocks go.
    const Case cases[] = {
        {"a type of its own", "", "\"/~/type/dev/other\"", "/~/type/dev/other", false},
        {"empty text", "", "\"\"", "/~/type/dev/test", true},
        {"not a text", "", "5", "/~/type/dev/test", true},
        {"no body", "", nullptr, "/~/type/dev/test", true},
        {"the device's own type stays", "/~/type/dev/own", nullptr, "/~/type/dev/own", false},
    };
    for (const Case& c : cases) {
        ScanFixture f;
        // This mode takes a detected device on to createAllowed and a create request. Tests that
        // leave it out look for the device in "found" instead.
        f.write("autoMember", "\"extended\"");
        f.channel->deviceDetected("n1", progIdDevice(c.ownType), "");
        // The request goes out even for the row whose device already has a type.
        ASSERT_EQ(countLines(f, s_typeRequest), 1) << c.name;
        EXPECT_TRUE(f.scanner->asked.empty()) << "nothing is decided before the answer: " << c.name;
        ASSERT_EQ(f.router.getIds.size(), 1U);
        // The fixture empties the driver's queue before it returns, so the decision can be checked
        // right away.
        f.answer(f.router.getIds[0], c.body);
        ASSERT_EQ(f.scanner->asked.size(), 1U) << c.name;
        EXPECT_EQ(f.scanner->lastType, c.type) << c.name;
        EXPECT_EQ(f.scanner->lastHadFb, c.fb) << c.name;
        EXPECT_TRUE(f.scanner->getImpl().getRequestHandler().getPendingTypeRequests().empty()) << c.name;
    }
}

// Without a request there is no answer to wait for, so the device must be in "found" as soon as it
// is detected.
TEST(ScannerTypeRequest, InInterfaceMode1NoTypeIsAskedFor) {
    ScanFixture f(driver::Driver::DIM_Oribel);
    f.channel->deviceDetected("n1", progIdDevice(), "");
    EXPECT_TRUE(f.router.getIds.empty());
    EXPECT_TRUE(jsonOf(f.value("found")).hasProperty("n1")) << f.value("found");
}

TEST(ScannerTypeRequest, TheEndOfAScanWaitsForEveryTypeAnswer) {
    ScanFixture f;
    f.write("scan", "true");
    f.channel->deviceDetected("n1", progIdDevice(), "");
    f.channel->deviceDetected("n2", progIdDevice(), "");
    // Both devices have the same program id, yet each gets a request of its own and so an answer
    // of its own to wait for.
    ASSERT_EQ(f.router.getIds.size(), 2U);
    f.channel->scanComplete("");
    EXPECT_TRUE(f.scanner->isScanning(""));
    EXPECT_EQ(f.value("ready"), "false");

    // The second request is answered first: the scan may end only when no request is open,
    // whatever the order of the answers.
    f.answer(f.router.getIds[1], "\"\"");
    const std::string log = logOf(Logger::DEBUG, [&] {
        // An answer nobody waits for: the driver drops it before the scanner.
        f.scanner->getImpl().getRequestHandler().handleMsg(*std::make_unique<driver::RestRequest>());
    });
    EXPECT_EQ(countOf(log, "[ScannerRequestHandler::handleMsg] no pending message for msgId=-1\n"), 1) << log;
    EXPECT_TRUE(f.scanner->isScanning("")) << "one answer is still out";
    EXPECT_EQ(f.value("ready"), "false");

    // The last open answer lets the held end of the scan through. It has no body, so an answer
    // without a type releases the scan as well.
    f.answer(f.router.getIds[0], nullptr);
    EXPECT_FALSE(f.scanner->isScanning(""));
    EXPECT_EQ(f.value("ready"), "true");
    EXPECT_EQ(f.value("progress"), R"({"asPercentage":100})");
    const json::Value found = jsonOf(f.value("found"));
    EXPECT_TRUE(found.hasProperty("n1") && found.hasProperty("n2")) << found.stringify(0);
}

// A scan error is held back by an open type request just as a normal end is. Restarting drops the
// held error but keeps the request, so the late answer still brings "n1" into the new scan's list.
TEST(ScannerTypeRequest, AFailureWaitsLikeTheEndAndANewScanForgetsIt) {
    ScanFixture f;
    f.write("scan", "true");
    f.channel->deviceDetected("n1", progIdDevice(), "");
    f.channel->scanError("lost", "");
    EXPECT_TRUE(f.scanner->isScanning(""));
    // Each write is handled before the next one, so the scanner sees a stop followed by a start,
    // not just the final value.
    f.write("scan", "false");
    f.write("scan", "true");
    EXPECT_TRUE(f.scanner->getImpl().getRequestHandler().getScanEvents().empty());
    EXPECT_EQ(f.scanner->getImpl().getRequestHandler().getPendingTypeRequests().size(), 1U) << "records outlive it";
    f.answer(f.router.getIds[0], nullptr);
    EXPECT_TRUE(f.scanner->isScanning("")) << "the old failure does not end the new scan";
    EXPECT_TRUE(jsonOf(f.value("found")).hasProperty("n1"));
}

TEST(ScannerTypeRequest, AnUnsentRequestDecidesAtOnceAndHoldsNothingBack) {
    ScanFixture f;
    f.write("scan", "true");
    // Set after the scan has started and taken back after the detection, so that only what the
    // detection sends is refused.
    f.router.refuse = true;
    f.channel->deviceDetected("n1", progIdDevice(), "");
    f.router.refuse = false;
    EXPECT_TRUE(f.scanner->getImpl().getRequestHandler().getPendingTypeRequests().empty());
    EXPECT_TRUE(jsonOf(f.value("found")).hasProperty("n1")) << f.value("found");
    f.channel->scanComplete("");
    EXPECT_EQ(f.value("ready"), "true");
}

// Follows one device from its provisional id to the confirmed one. Until the confirmation the
// driver's table leads from the device to its scanner, "count" stays at 0 and the reported end is
// held.
TEST(ScannerCreateRequest, TheEndOfAScanWaitsUntilThePlatformHasCreatedTheDevice) {
    ScanFixture f;
    f.write("autoMember", "\"extended\"");
    f.write("scan", "true");
    f.channel->deviceDetected("n1", ScanFixture::deviceDoc(R"({"meta":{"id":-1,"label":"new"}})"), "");
    driver::Device* created = pendingDevice(f);
    ASSERT_NE(created, nullptr);
    EXPECT_LT(created->getId(), 0) << "sent under a provisional id";
    EXPECT_EQ(f.driver->getImpl()->getScannerCreatedDevice(created), f.scanner);
    f.channel->scanComplete("");
    EXPECT_TRUE(f.scanner->isScanning(""));
    EXPECT_EQ(f.value("count"), "0");

    f.confirm(*created, 30);
    EXPECT_EQ(created->getId(), 30);
    EXPECT_FALSE(f.scanner->isScanning(""));
    EXPECT_EQ(f.value("ready"), "true");
    // 5 is the fixture's network-interface device; 30 joins it under the id the platform gave.
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5,30]})");
    EXPECT_EQ(f.value("count"), "1");
    EXPECT_EQ(f.driver->getImpl()->getScannerCreatedDevice(created), nullptr);
    EXPECT_TRUE(f.scanner->getImpl().getRequestHandler().getPendingCreateRequests().empty());
}

// With no channel to lead from the device to the scanner, the confirmation has to find it in the
// driver's table. The second round confirms after the scanner is deleted, and the device must
// still get its id.
TEST(ScannerCreateRequest, ADeviceWithoutChannelIsClaimedThroughTheDriversTable) {
    for (bool scannerGone : {false, true}) {
        ScanFixture f;
        f.write("autoMember", "\"extended\"");
        // A channel the driver does not know.
        f.channel->deviceDetected("n1", ScanFixture::deviceDoc(R"({"meta":{"id":-1,"link":{"channel":"/~/99"}}})"), "");
        driver::Device* created = pendingDevice(f);
        ASSERT_NE(created, nullptr);
        ASSERT_EQ(created->getChannel(), nullptr);
        if (scannerGone) {
            // Deletes the scanner block, so f.scanner dangles from here on and this branch may
            // only look at the driver and the device.
            f.ni->cleanupFbs({});
            // No entry of the driver may point at the deleted app.
            EXPECT_TRUE(f.driver->getImpl()->getScannerCreatedDevices().empty());
            f.confirm(*created, 31);
            EXPECT_EQ(created->getId(), 31);
        } else {
            f.confirm(*created, 31);
            EXPECT_EQ(f.value("count"), "1");
            EXPECT_TRUE(f.scanner->getImpl().getRequestHandler().getPendingCreateRequests().empty());
        }
    }
}

TEST(ScannerExisting, AdditionsAndRemovalsKeepBothListsInStep) {
    ScanFixture f;
    f.setInitialized();
    f.scanner->afterCreate();
    driver::Device& plain = f.addDevice(20);
    driver::Device& tagged = f.addDevice(21, true);
    ScannerLink::addToExistingDp(*f.scanner, plain.getId());
    ScannerLink::addToExistingDp(*f.scanner, tagged.getId());
    ScannerLink::addToExistingDp(*f.scanner, -4);
    // The tag decides the list: 21 has it and goes to "autoinstall", 20 goes to "installed". The
    // negative id -4 is a provisional one and is not listed.
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[21],"installed":[5,20]})");

    (void)tagged.setSysTag(ScannerApp::str_autoinstall, false);
    // Adding an id that is already listed sorts it in again by its present tag, so it leaves one
    // list as it enters the other.
    ScannerLink::addToExistingDp(*f.scanner, tagged.getId());
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5,20,21]})") << "the tag moves it";

    ScannerLink::removeFromExistingDp(*f.scanner, 20);
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5,21]})");
    ScannerLink::addToExistingDp(*f.scanner, 99);
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5,21]})") << "99 names nothing";

    // An id whose device has gone is cleaned up with the next addition, and stays gone.
    f.scanner->setDpValueObj(ScannerApp::dpName_existing,
                             new json::Value(jsonOf(R"({"autoinstall":[66],"installed":[5,21,99]})")), nullptr, false);
    ScannerLink::addToExistingDp(*f.scanner, plain.getId());
    // 66 and 99 have no device and drop out; 20, removed earlier, is appended behind 21, so the
    // list is in order of arrival and not sorted.
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5,21,20]})");
}

TEST(ScannerExisting, AMalformedListIsRebuiltFromTheDriversDevices) {
    for (const char* malformed : {"[]", R"({"installed":[5]})", "\"x\""}) {
        ScanFixture f;
        (void)f.addDevice(20);
        f.write("existing", malformed);
        // The call names 20, yet 20 is in the result: a list of the wrong shape is not edited but
        // built anew from the devices the driver holds.
        ScannerLink::removeFromExistingDp(*f.scanner, 20);
        EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5,20]})") << malformed;
    }
}

TEST(ScannerExisting, TheCleanUpDropsIdsWithoutDocumentAndKeepsWebServices) {
    ScanFixture f;
    auto* service = new driver::WebService();
    auto* cfg = new schema::WebService();
    cfg->getMeta().setId(40);
    cfg->getMeta().setType("/~/type/ws");
    service->setCfg(cfg, true);
    service->setUri(base::Uri("/~/40"));
    (void)f.driver->addWebService(service);
    (void)f.addDevice(20, true);
    // The platform writes the list; the clean-up follows.
    f.write("existing", R"({"autoinstall":[20,77],"installed":[5,40,88,88]})");
    // 77 and both entries of 88 have no document and go. 40 is no device, but the driver knows it
    // as a web service, so it stays.
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[20],"installed":[5,40]})");

    ScannerLink::addToExistingDp(*f.scanner, 40);
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[20],"installed":[5,40]})") << "listed once";
}

// Unlike an addition, which puts a tagged device under "autoinstall", a rebuild takes the tag away
// and lists 21 as installed.
TEST(ScannerExisting, ARebuildClearsTheAutoinstallTagOfTheListedDevices) {
    ScanFixture f;
    driver::Device& tagged = f.addDevice(21, true);
    // Reset first, so that a changed mark at the end can only come from the rebuild.
    tagged.setCfgChanged(false);
    ScannerLink::rebuildExistingDp(*f.scanner);
    EXPECT_EQ(f.value("existing"), R"({"autoinstall":[],"installed":[5,21]})");
    EXPECT_FALSE(tagged.hasSysTag(ScannerApp::str_autoinstall));
    EXPECT_TRUE(tagged.getCfgChanged()) << "the next commit sends it";
}
