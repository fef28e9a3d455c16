// The LON channel's device scan through the NI started on LON1: Query ID cycles in the
// zero-length and the network's domain, the domain search, the documents of what answers and
// the scan's progress. Simulated devices answer on the stack's threads; the scan's steps run
// from the test thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/LogCapture.h"
#include "../../support/SimDevices.h"
#include "ScanSupport.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/device/LonScanner.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtMsgOut.h"
#include "platform/LonStack/LtXcvrId.h"
#include "tesk/driver/app/ScannerApp.h"
#include "tesk/schema/Device.h"

namespace tesk::lon_driver {
namespace {

using testing::hexId;
using testing::ScanWorld;

// The ids differ in their last byte alone. The first two are the halves of one router; of the
// others, one is used as a device with a domain and one as a device without.
const uint8_t kRouterId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x61};
const uint8_t kFarId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x62};
const uint8_t kPlainId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x63};
const uint8_t kFreshId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x64};
const uint8_t kRouterProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x01, 0x00, 0x04, 0x01};
const uint8_t kPlainProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};

int count(const std::string& text, const std::string& what) { return testing::countOf(text, what); }

// Returns null as soon as one level is missing. Together with text(), an incomplete document then
// fails a comparison instead of crashing the test.
const json::Value* linkOf(const json::Value& doc, const char* name) {
    const json::Value* meta = doc.findProperty("meta");
    const json::Value* links = meta != nullptr ? meta->findProperty("link") : nullptr;
    return links != nullptr ? links->findProperty(name) : nullptr;
}

const json::Value* domain0(const json::Value& doc) {
    const json::Value* meta = doc.findProperty("meta");
    const json::Value* address = meta != nullptr ? meta->findProperty("address") : nullptr;
    const json::Value* domain = address != nullptr ? address->findProperty("domain") : nullptr;
    return domain != nullptr ? domain->findProperty("0") : nullptr;
}

// Brings a value of whatever kind to text so that the tests can compare it with a literal: a
// string comes without quotes, the number 21 as "21", true as "true" and a missing property as
// "(none)".
std::string text(const json::Value* value) {
    return value == nullptr ? "(none)" : value->isString() ? value->asString() : value->stringify(0);
}

// LON1: an unconfigured device, a configured one of the network's domain and an external
// router whose far half sits on another channel (LON2).
struct ScanOfLon1 : ::testing::Test {
    // Gives each simulated device values that the scan has to read back. The numbers after the
    // program id are domain, subnet and node: 0x42, 4, 7 must turn up in the document as "42", "4"
    // and "7".
    ScanOfLon1() {
        LtSimDevice plain = ScanWorld::simDevice(kPlainId, kPlainProgramId, 0x42, 4, 7);
        plain.config.setChannelId(3);
        const uint8_t location[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
        (void)plain.config.fromLonTalk(location, 2, 6);
        // The configuration is written as raw bytes at an offset: the six location bytes fill 2 to
        // 7, and these 16 transceiver parameters follow from byte 8. The scan's own read of them
        // must lead to the hardware subtype TP_FT-10.
        uint8_t params[16];
        EXPECT_EQ(LT_NO_ERROR, LtXcvrId::getCommParams(4, params));
        (void)plain.config.fromLonTalk(params, 8, 16);
        plain.status.setVersionNumber(21);
        EXPECT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, plain));
        // Domain, subnet and node are all zero, which is how these tests make an unconfigured
        // device.
        EXPECT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE,
                                            ScanWorld::simDevice(kFreshId, kPlainProgramId, 0, 0, 0)));
        LtSimDevice nearHalf = ScanWorld::simDevice(kRouterId, kRouterProgramId, 0x42, 4, 1);
        nearHalf.routerType = 0;
        // Each half names the other as its far side. The scan follows this reference from the near
        // half to the far one, and the two must agree for the documents to link both ways.
        nearHalf.farSide = LtUniqueId(kFarId);
        LtSimDevice farHalf = ScanWorld::simDevice(kFarId, kRouterProgramId, 0x42, 9, 1);
        farHalf.routerType = 0;
        farHalf.farSide = LtUniqueId(kRouterId);
        farHalf.config.setChannelId(5);
        EXPECT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, nearHalf));
        // The interface has to exist before a device can be put on it. Because the far half sits
        // there, it does not answer on LON1 by itself.
        EXPECT_TRUE(LtSimNetwork::addInterface("LON2"));
        EXPECT_TRUE(LtSimNetwork::addDevice("LON2", farHalf));
    }
    ScanWorld w;
};

// Runs one complete scan and checks in turn the configured device, the unconfigured one, the two
// router halves, the progress reports and the domain the NI ends in.
TEST_F(ScanOfLon1, EveryDeviceIsReportedWithWhatItAnswers) {
    w.startScan();
    EXPECT_GT(w.runScan(), 0);
    EXPECT_FALSE(w.scanner->isScanning(LonScanner::type)) << "scan complete";
    const json::Value* ready = w.scanner->getDpValueObj("ready");
    EXPECT_TRUE(ready != nullptr && ready->isBoolean() && ready->asBool());

    const json::Value* plain = w.foundDevice(hexId(kPlainId));
    ASSERT_NE(plain, nullptr) << w.found().stringify(2);
    const json::Value& meta = *plain->findProperty("meta");
    const json::Value* d0 = domain0(*plain);
    ASSERT_NE(d0, nullptr);
    EXPECT_EQ("42", text(d0->findProperty("domainId")));
    EXPECT_EQ("4", text(d0->findProperty("subnet")));
    EXPECT_EQ("7", text(d0->findProperty("nodeId")));
    EXPECT_EQ(w.lon->getUri().toString(), text(linkOf(*plain, "channel")));
    EXPECT_EQ("A1B2C3D4E5F6", text(meta.findProperty("location")));
    EXPECT_EQ("TP_FT-10", text(meta.findProperty("hardwareSubType"))) << "from the transceiver read";
    EXPECT_EQ(hexId(kPlainId), text(meta.findProperty("uniqueId")));
    // Nothing has named the device yet, so its unique id serves as the label.
    EXPECT_EQ(hexId(kPlainId), text(meta.findProperty("label")));
    const json::Value* address = meta.findProperty("address");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ("21", text(address->findProperty("firmwareVersion")));
    EXPECT_EQ("3", text(address->findProperty("channelId")));
    const json::Value* status = meta.findProperty("status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ("true", text(status->findProperty("configured")));
    const json::Value* handle = meta.findProperty("handle");
    ASSERT_NE(handle, nullptr);
    // A device that was found but not yet created carries a provisional handle of -200 or below.
    // Created devices get handles from 1 upwards, so the two ranges cannot collide.
    EXPECT_LE(handle->asInt64(), -200);

    const json::Value* fresh = w.foundDevice(hexId(kFreshId));
    ASSERT_NE(fresh, nullptr);
    // The domain entry itself is present even though the device has none; its id is empty.
    EXPECT_EQ("", text(domain0(*fresh)->findProperty("domainId"))) << "an unconfigured device has no domain";
    EXPECT_EQ("true", text(fresh->findProperty("meta")->findProperty("status")->findProperty("unconfigured")));

    // The router's far half comes as its own device; the halves name each other.
    const json::Value* nearDoc = w.foundDevice(hexId(kRouterId));
    const json::Value* farDoc = w.foundDevice(hexId(kFarId));
    ASSERT_NE(nearDoc, nullptr);
    ASSERT_NE(farDoc, nullptr) << "the far half is reached through the near half only";
    // The links are made from the provisional handles, so the halves can refer to each other
    // before either of them exists as a device.
    const std::string nearHandle = text(nearDoc->findProperty("meta")->findProperty("handle"));
    const std::string farHandle = text(farDoc->findProperty("meta")->findProperty("handle"));
    EXPECT_EQ("/~/" + farHandle, text(linkOf(*nearDoc, "router")));
    EXPECT_EQ("/~/" + nearHandle, text(linkOf(*farDoc, "router")));
    EXPECT_EQ("Far", text(farDoc->findProperty("meta")->findProperty("address")->findProperty("routerSide")));
    EXPECT_EQ("Near", text(nearDoc->findProperty("meta")->findProperty("address")->findProperty("routerSide")));
    EXPECT_EQ("9", text(domain0(*farDoc)->findProperty("subnet")));
    // The unique ids differ, but the two halves of a router share one label.
    EXPECT_EQ(text(nearDoc->findProperty("meta")->findProperty("label")),
              text(farDoc->findProperty("meta")->findProperty("label")));

    // Progress: pending below 100 while it runs, then 100 and done.
    ASSERT_GE(w.progressLog.size(), 2u);
    for (std::size_t i = 0; i + 1 < w.progressLog.size(); ++i) {
        const json::Value& p = w.progressLog[i];
        EXPECT_LT(p.findProperty("asPercentage")->asInt64(), 100) << p.stringify(0);
        EXPECT_EQ("pending", text(p.findProperty("status")));
    }
    const json::Value& last = w.progressLog.back();
    EXPECT_EQ(100, last.findProperty("asPercentage")->asInt64());
    EXPECT_EQ("done", text(last.findProperty("status")));
    // An external device was found: no domain search, the NI stays in its domain.
    EXPECT_EQ("42", ScanWorld::hostDomain());
    // Index 1 is the NI's second domain entry, and "-" shows that it is not in use.
    EXPECT_EQ("-", ScanWorld::hostDomain(1)) << "the zero-length domain is gone after the scan";
}

// With the service tasks each cycle and each found device's reads wait off the driver thread;
// the outcomes, handed in as the driver loop does, find what the cycles on the driver thread find.
TEST_F(ScanOfLon1, WithServiceTasksTheCyclesFindTheSameDevices) {
    // Must come before the scan starts, so that its first cycle already runs on a service task.
    w.s.f.startServiceTasks();
    w.startScan();
    LonExchanges* exchanges = w.s.f.driver->getExchanges();
    // A scan that gets stuck ends the loop after a minute and fails the check below instead of
    // hanging the test run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w.scanner->isScanning(LonScanner::type) && std::chrono::steady_clock::now() < end) {
        // The next cycle when the last one's outcome is in (the driver's timer would start it).
        if (!exchanges->isBusy(w.lon->getRID())) w.lon->onTimer(w.lon->getScanTimer());
        // pump() hands the finished outcomes in on this thread, as the driver loop would. When
        // there were none, the short sleep leaves the service tasks time to work instead of
        // spinning.
        if (w.s.f.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(w.scanner->isScanning(LonScanner::type));
    for (const uint8_t* id : {kPlainId, kFreshId, kRouterId, kFarId})
        EXPECT_NE(nullptr, w.foundDevice(hexId(id))) << hexId(id) << " " << w.found().stringify(0);
    const json::Value* plain = w.foundDevice(hexId(kPlainId));
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ("A1B2C3D4E5F6", text(plain->findProperty("meta")->findProperty("location")));
}

TEST_F(ScanOfLon1, CreatedDocumentsGiveTheirHandleBackAndTheRouterHalvesNameEachOther) {
    w.startScan();
    (void)w.runScan();
    const json::Value* nearDoc = w.foundDevice(hexId(kRouterId));
    const json::Value* farDoc = w.foundDevice(hexId(kFarId));
    ASSERT_NE(nearDoc, nullptr);
    ASSERT_NE(farDoc, nullptr);
    // Taken after the scan, so the provisional handles of the found devices are already counted as
    // used.
    const std::size_t usedBefore = w.s.f.driver->getDeviceHandlePool().getUsed().size();
    // The platform creates both documents from what was found.
    DriverDevice& farDevice = w.s.addDevice(farDoc->findProperty("meta")->stringify(0));
    // The far half was added first, when its partner did not exist yet. Adding the near half has
    // to complete the link in both directions, which the last two checks show.
    DriverDevice& nearDevice = w.s.addDevice(nearDoc->findProperty("meta")->stringify(0));
    // Each created document frees its provisional handle and takes one of its own outside this
    // pool, so two documents lower the count by two.
    EXPECT_EQ(usedBefore - 2, w.s.f.driver->getDeviceHandlePool().getUsed().size()) << "both ids given back";
    EXPECT_GE(farDevice.getHandle(), 1);
    EXPECT_GE(nearDevice.getHandle(), 1);
    EXPECT_EQ(&farDevice, nearDevice.getRouterFar());
    EXPECT_EQ(&nearDevice, farDevice.getRouterFar());
}

// The only outside device sits in domain 7.
struct DomainSearch : ::testing::TestWithParam<const char*> {};

// The device in domain 7 is outside both network domains tried here, so it takes the domain search
// to find it. It is reported each time; the parameter decides whether its domain is adopted as
// well.
TEST_P(DomainSearch, FindsTheDeviceAndOnlyAnEmptyNetworkTakesItsDomain) {
    const std::string networkDomain = GetParam();
    ScanWorld w(networkDomain);
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE,
                                        ScanWorld::simDevice(kPlainId, kPlainProgramId, 7, 4, 7)));
    // The scan has to run inside the lambda, because the log is captured for as long as that runs.
    const std::string info = testing::logOf(base::Logger::INFO, [&] {
        w.startScan();
        (void)w.runScan();
    });
    EXPECT_FALSE(w.scanner->isScanning(LonScanner::type));
    const json::Value* found = w.foundDevice(hexId(kPlainId));
    ASSERT_NE(found, nullptr) << "reported in both cases";
    EXPECT_EQ("07", text(domain0(*found)->findProperty("domainId")));
    if (networkDomain.empty()) {
        EXPECT_EQ("07", w.network->getDomain(0).toString());
        EXPECT_EQ("07", w.s.f.driver->getNetworkDomain().toString());
        EXPECT_EQ("07", ScanWorld::hostDomain()) << "the NI stays in the adopted domain";
        EXPECT_NE(info.find("domain 07 of a found device becomes the network's domain"), std::string::npos) << info;
    } else {
        EXPECT_EQ("42", w.network->getDomain(0).toString()) << "one stray device does not move the network";
        EXPECT_EQ("42", w.s.f.driver->getNetworkDomain().toString());
        EXPECT_EQ("42", ScanWorld::hostDomain()) << "back in the network's domain";
        EXPECT_NE(info.find("answered in domain 07; the network keeps its domain 42"), std::string::npos) << info;
    }
}

// The empty text is a network without a domain of its own, which may adopt one; "42" is a network
// that has to keep its domain.
INSTANTIATE_TEST_SUITE_P(NetworkDomain, DomainSearch, ::testing::Values("", "42"));

TEST(ChannelScan, ASearchFindingNothingVisitsEveryDomainOnceAndRestoresTheNetworksDomain) {
    const struct {
        const char* networkDomain;
        const char* hostDomain;  // the NI's before the scan
        int configuredLines;     // "Set Search Domain to" lines of the configured domain
    } cases[] = {
        {"42", "42", 1},  // skipped by the search, set once when it ends
        {"00", "42", 2},  // domain 0 is searched even when it is the configured one, and set at the end
        {"", "", 0},      // zero-length: every one-byte domain is searched
    };
    // The log is used as the record of the search: each one-byte domain leaves a line, and
    // counting the lines shows domains left out or visited twice.
    for (const auto& c : cases) {
        ScanWorld w(c.networkDomain);
        // The NI's domain is set apart from the network's. In the second case the NI starts in 42
        // while the network has 00, and it must end in 00: what the scan restores is the network's
        // domain.
        ScanWorld::setHostDomain(c.hostDomain);
        const auto start = std::chrono::steady_clock::now();
        const std::string log = testing::debugLog([&] {
            w.startScan();
            (void)w.runScan(5000);
        });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.networkDomain;
        EXPECT_FALSE(w.scanner->isScanning(LonScanner::type)) << c.networkDomain;
        EXPECT_EQ(1, count(log, "Scan, complete in search Domain")) << c.networkDomain;
        for (int d = 0; d < 256; ++d) {
            char line[64];
            // Two upper-case hex digits as the log writes them. The line break belongs to the
            // search text, so a longer domain that begins with the same byte is not counted.
            std::snprintf(line, sizeof line, "Set Search Domain to %02X\n", d);
            // For network domain 42 this is true for the line ending in " 42" alone. For the empty
            // domain it looks for a blank right before the line break, which none of these lines
            // has, so all 256 are expected once.
            const bool configured = std::string(line).find(std::string(" ") + c.networkDomain + "\n") != std::string::npos;
            EXPECT_EQ(configured ? c.configuredLines : 1, count(log, line)) << c.networkDomain << " " << line;
        }
        EXPECT_EQ(c.networkDomain, ScanWorld::hostDomain()) << "domain 0 restored";
        EXPECT_EQ(c.networkDomain, w.network->getDomain(0).toString());
    }
}

// Whatever the length of the network's domain, the NI is in the domain it had when the scan
// is over: ended in the configured domain, stopped during the search, or left by a scanner block
// deleted during the search (which stops nothing).
TEST(ChannelScan, TheNiEndsInTheDomainItHadBeforeTheScan) {
    enum End { EndsInTheConfiguredDomain, StoppedDuringTheSearch, ScannerDeletedDuringTheSearch };
    // Domains of 0, 1, 3 and 6 bytes, which are the lengths LonTalk allows. The longer ones cannot
    // be confused with the one-byte domains the search walks through.
    for (const char* domain : {"", "42", "A1B2C3", "A1B2C3D4E5F6"}) {
        for (End end : {EndsInTheConfiguredDomain, StoppedDuringTheSearch, ScannerDeletedDuringTheSearch}) {
            SCOPED_TRACE(std::string("domain '") + domain + "', end " + std::to_string(end));
            ScanWorld w(domain);
            ScanWorld::setHostDomain(domain);
            // A device already known in the configured domain lets the scan end there, so this
            // variant never enters the search.
            if (end == EndsInTheConfiguredDomain)
                (void)w.s.addDevice(R"({"type":"/~/type/dev/LON","label":"E","uniqueId":")" + hexId(kPlainId) +
                                    R"(","link":{)" + testing::channelLink(*w.lon) + "}," +
                                    testing::domainAddress(4, 7) + "}");
            w.startScan();
            if (end == EndsInTheConfiguredDomain) {
                (void)w.runScan();
                EXPECT_FALSE(w.scanner->isScanning(LonScanner::type));
            } else {
                // Fires the timer by hand until the search has reached domain 3. The limit of 50
                // steps stops the loop if the scan does not advance, and the assertion after it
                // then reports that.
                for (int i = 0; i < 50 && (w.lon->isConfiguredDomainScan() || w.lon->getSearchDomain() < 3); ++i)
                    w.lon->onTimer(w.lon->getScanTimer());
                ASSERT_EQ("03", ScanWorld::hostDomain()) << "searching";
                if (end == StoppedDuringTheSearch) {
                    w.stopScan();
                } else {
                    // The pointer is cleared because the block it named is gone. Nobody calls stop
                    // in this variant: the next timer event finds no scanner and has to put the
                    // domain back itself.
                    ASSERT_TRUE(w.ni->deleteFb("scanner"));
                    w.scanner = nullptr;
                    w.lon->onTimer(w.lon->getScanTimer());
                }
            }
            EXPECT_EQ(domain, ScanWorld::hostDomain());
        }
    }
}

TEST(ChannelScan, AKnownExternalDeviceEndsTheScanInTheConfiguredDomain) {
    // The device exists here just as a document; the test puts no simulated one on the network.
    // Knowing it is enough to make the search unnecessary.
    ScanWorld w;
    (void)w.s.addDevice(R"({"type":"/~/type/dev/LON","label":"E","uniqueId":")" + hexId(kPlainId) + R"(","link":{)" +
                        testing::channelLink(*w.lon) + "}," + testing::domainAddress(4, 7) + "}");
    const std::string log = testing::debugLog([&] {
        w.startScan();
        // Nothing new is found, so the scan gives up on the configured domain after three cycles
        // and, with an external device known, does not go on to search.
        EXPECT_EQ(3, w.runScan()) << "three empty cycles";
    });
    EXPECT_FALSE(w.scanner->isScanning(LonScanner::type));
    EXPECT_NE(log.find("Scan, complete in configured domain"), std::string::npos);
    EXPECT_EQ(0, count(log, "Set Search Domain to")) << "no domain search";
}

// An unconfigured device has no domain to offer, so finding it neither ends the domain search nor
// changes the network's domain.
TEST(ChannelScan, AnUnconfiguredDeviceIsReportedOnceAndPicksNoDomain) {
    ScanWorld w;
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE,
                                        ScanWorld::simDevice(kFreshId, kPlainProgramId, 0, 0, 0)));
    const std::size_t before = w.s.f.driver->getDeviceHandlePool().getUsed().size();
    w.startScan();
    (void)w.runScan(5000);
    EXPECT_FALSE(w.scanner->isScanning(LonScanner::type)) << "the scan goes on to its end";
    ASSERT_NE(w.foundDevice(hexId(kFreshId)), nullptr);
    // The device may answer in many cycles. One more handle in use than before the scan shows that
    // it was turned into a document a single time.
    EXPECT_EQ(before + 1, w.s.f.driver->getDeviceHandlePool().getUsed().size()) << "read and reported once";
    EXPECT_EQ("42", w.network->getDomain(0).toString());
    EXPECT_EQ("42", ScanWorld::hostDomain());
}

TEST(ChannelScan, StoppingDuringTheSearchPutsTheNiBackIntoItsDomain) {
    ScanWorld w;
    w.startScan();
    // Steps through the configured domain and then the search, whose domains go upwards from 0,
    // until domain 5 is set on the NI.
    for (int i = 0; i < 50 && (w.lon->isConfiguredDomainScan() || w.lon->getSearchDomain() < 5); ++i)
        w.lon->onTimer(w.lon->getScanTimer());
    ASSERT_FALSE(w.lon->isConfiguredDomainScan());
    EXPECT_EQ("05", ScanWorld::hostDomain()) << "searching";
    w.stopScan();
    EXPECT_EQ("42", ScanWorld::hostDomain());
    EXPECT_EQ("-", ScanWorld::hostDomain(1));
    // Remembered so that a timer event arriving after the stop can be shown not to move the search
    // on.
    const uint8_t searched = w.lon->getSearchDomain();
    w.lon->onTimer(w.lon->getScanTimer());
    EXPECT_EQ(searched, w.lon->getSearchDomain()) << "a late timer event does nothing";
    EXPECT_EQ("42", ScanWorld::hostDomain());
    // Repeating the check with 42 would not show a late event that restores the domain once more.
    // With 55 set in between, such an event would be seen to overwrite it.
    ScanWorld::setHostDomain("55");
    w.lon->onTimer(w.lon->getScanTimer());
    EXPECT_EQ("55", ScanWorld::hostDomain()) << "what set the NI's domain since the stop stays";
    // A stopped scan also reports its progress as complete, so nobody is left waiting on a pending
    // one.
    EXPECT_EQ(100, w.scanner->getDpValueObj("progress")->findProperty("asPercentage")->asInt64());
}

// With the service tasks a stop can come while a cycle is out: its outcome moves nothing.
TEST(ChannelScan, AStopWhileACycleIsOutLeavesTheNiInItsDomain) {
    ScanWorld w;
    w.s.f.startServiceTasks();
    LonExchanges* exchanges = w.s.f.driver->getExchanges();
    w.startScan();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Drives the scan as the driver would until the search is under way. A new cycle is started
    // when the channel has no exchange out, so two cycles do not overlap.
    while ((w.lon->isConfiguredDomainScan() || w.lon->getSearchDomain() < 2) && std::chrono::steady_clock::now() < end) {
        if (!exchanges->isBusy(w.lon->getRID())) w.lon->onTimer(w.lon->getScanTimer());
        if (w.s.f.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(w.lon->isConfiguredDomainScan());
    // Waits for the last cycle to come back first. The timer event after this loop then surely
    // starts a new cycle, and the stop falls while that one is out.
    while (exchanges->isBusy(w.lon->getRID()) && std::chrono::steady_clock::now() < end)
        if (w.s.f.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    w.lon->onTimer(w.lon->getScanTimer());
    ASSERT_TRUE(exchanges->isBusy(w.lon->getRID())) << "a cycle is out";
    w.stopScan();
    EXPECT_EQ("42", ScanWorld::hostDomain());
    // Lets the late outcome be delivered after the stop. This is the moment at which it could
    // still set the next search domain on the NI.
    while (exchanges->isBusy(w.lon->getRID()) && std::chrono::steady_clock::now() < end)
        if (w.s.f.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(exchanges->isBusy(w.lon->getRID()));
    EXPECT_EQ("42", ScanWorld::hostDomain()) << "the cycle's outcome came after the stop";
}

TEST(ChannelScan, WithoutScannerOrInterfaceTheScanReportsAnError) {
    {
        ScanWorld w;
        // A scanner that stands alone and was not taken from the started NI, so the channel has to
        // refuse it.
        driver::app::ScannerApp other;
        const std::string log = testing::debugLog([&] { w.lon->onScanDevicesStart(other); });
        EXPECT_NE(log.find("'no scanner'"), std::string::npos) << log;
    }
    {
        ScanWorld w;
        (void)w.ni->stop();
        // The NI was stopped just before, so the scanner is found but has no running interface to
        // send through.
        const std::string log = testing::debugLog([&] { w.startScan(); });
        EXPECT_NE(log.find("'no interface'"), std::string::npos) << log;
        EXPECT_EQ(0, w.runScan()) << "nothing runs";
    }
}

// 0x62 is the LonTalk code for Respond to Query. A configured device in a foreign domain is
// reported after it was asked to respond, so with "ownDomain" off it gets no such request and
// stays unfound.
TEST(ChannelScan, WithoutOwnDomainTheSearchSendsNoRespondToQuery) {
    for (bool ownDomain : {true, false}) {
        ScanWorld w;
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE,
                                            ScanWorld::simDevice(kPlainId, kPlainProgramId, 9, 4, 7)));
        // Set before the start, so that the whole scan runs with the chosen value.
        w.scanner->setDpValueObj("ownDomain", new json::Value(ownDomain), nullptr, false);
        w.startScan();
        (void)w.runScan(5000);
        int respondToQuery = 0;
        // The comparison adds 1 for each matching message and 0 for the others.
        for (const auto& r : testing::simDevice(LtUniqueId(kPlainId)).received) respondToQuery += r.code == 0x62;
        if (ownDomain)
            EXPECT_GT(respondToQuery, 0);
        else
            EXPECT_EQ(0, respondToQuery) << "the device of domain 9 is never asked to respond";
        EXPECT_EQ(ownDomain, w.foundDevice(hexId(kPlainId)) != nullptr);
    }
}

// Calls CreateDevice() directly with made-up answers. The results seen here are 0 for an unusable
// id, 1 for the NI itself, 2 for a device the driver already has and 4 for one that was created.
TEST(ChannelScan, AnswersThatNameNoNewDeviceCreateNothing) {
    ScanWorld w;
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE,
                                        ScanWorld::simDevice(kPlainId, kPlainProgramId, 0x42, 4, 7)));
    (void)w.s.addDevice(R"({"type":"/~/type/dev/LON","label":"E","uniqueId":")" + hexId(kPlainId) + R"(",)" +
                        testing::domainAddress(4, 7) + "}");
    w.startScan();
    // Builds an answer as Query ID gives it: six bytes of unique id and eight of program id, 14 in
    // all. The program id is the same byte eight times, so 0x00 makes it all zero.
    auto answer = [](const uint8_t* id, uint8_t programByte) {
        std::vector<uint8_t> a(id, id + 6);
        a.resize(14, programByte);
        return a;
    };
    const uint8_t zero[6] = {};
    const uint8_t ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        const char* name;
        std::vector<uint8_t> answer;
        int32_t result;
    } cases[] = {
        {"all-00 Neuron ID", answer(zero, 0x90), 0},
        {"all-FF Neuron ID", answer(ones, 0x90), 0},
        {"a device the driver has", answer(kPlainId, 0x90), 2},
        {"the NI itself", answer(w.ni->getNeuronId().getData(), 0x90), 1},
    };
    // Counted after the scan's start and compared after the refused answers, so a handle taken for
    // one of them and not given back would show.
    const std::size_t handles = w.s.f.driver->getDeviceHandlePool().getUsed().size();
    for (const auto& c : cases) EXPECT_EQ(c.result, w.lon->CreateDevice(c.answer.data())) << c.name;
    EXPECT_EQ(handles, w.s.f.driver->getDeviceHandlePool().getUsed().size()) << "nothing created";
    // No found devices may be either null or an empty object, and both are accepted.
    json::Value found = w.found();
    EXPECT_TRUE(found.isNull() || found.getPropertyMap().empty()) << found.stringify(0);

    // An invalid (all-zero) program id: the generic device type.
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE,
                                        ScanWorld::simDevice(kFreshId, kPlainProgramId, 0, 0, 0)));
    // This time the id is new and usable. A simulated device stands behind it, so there is
    // something to answer the reads that follow its discovery.
    EXPECT_EQ(4, w.lon->CreateDevice(answer(kFreshId, 0x00).data()));
    const json::Value* fresh = w.foundDevice(hexId(kFreshId));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ("/~/type/dev/LON", text(fresh->findProperty("meta")->findProperty("type")));
}

// With every outgoing message of the NI taken, the scan's start does not wait on the driver thread
// for one: its respond-to-query requests wait on a service task and go out once messages are free.
TEST(ChannelScan, TheRespondToQueryOfTheScansStartWaitsForAMessageOffTheDriverThread) {
    ScanWorld w;
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE,
                                        ScanWorld::simDevice(kPlainId, kPlainProgramId, 0x42, 4, 7)));
    w.s.f.startServiceTasks();
    // The network must be held before the messages are sent; otherwise they would leave at once,
    // become free again and the NI would not run out.
    LtSimNetwork::hold();
    int taken = 0;
    {
        // The lock covers the HostNI access and ends with this block. The scan's start comes after
        // it and must not run with the lock still held.
        lon_ltip_config_server::CMutexLock guard;
        lon_driver::HostNI* ni = lon_driver::HostNI::getInstance(guard);
        ASSERT_NE(ni, nullptr);
        // Broadcasts that stay off the wire while the network is held, until none is left.
        for (LtMsgOut* m = ni->msgAlloc(); m != nullptr && taken < 100; m = ni->msgAlloc(), ++taken) {
            m->getAddress().setBroadcast(0, 0, 0, 16, 1);
            m->setServiceType(LT_UNACKD);
            m->setCode(0x50);
            ASSERT_TRUE(ni->sendTagged(m, lon_driver::HostNI::TAG_FIRE_AND_FORGET));
        }
    }
    // Fewer than 100 means the loop ended because the NI had no message left, not because of its
    // limit. Without that, the test would prove nothing about waiting.
    ASSERT_LT(taken, 100);
    // Lets the messages go should the start wait for one after all.
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    // Written by the watchdog thread and read after join(), so it needs no lock there.
    bool resumedByWatchdog = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // Ends at once when the start has returned. After ten seconds without that, it releases
        // the network, so a start that does block ends in a failed check and not in a test that
        // hangs. The predicate also covers spurious wake-ups and a start that returned before the
        // wait began.
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; })) {
            resumedByWatchdog = true;
            LtSimNetwork::resume();
        }
    });
    w.startScan();
    {
        // The flag is changed under the mutex so that the watchdog cannot miss the notification
        // between testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(resumedByWatchdog) << "the scan's start waited for an outgoing message";
    // The network is resumed once, here or by the watchdog. From now on the held broadcasts can
    // leave and their messages become free for the waiting requests.
    if (!resumedByWatchdog) LtSimNetwork::resume();
    // Looks for a Respond to Query with the single data byte 0x01, the form that switches
    // responding on.
    auto respondToQueryOn = [] {
        for (const auto& r : testing::simDevice(LtUniqueId(kPlainId)).received)
            if (r.code == 0x62 && r.data == std::vector<uint8_t>{0x01}) return true;
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!respondToQueryOn() && std::chrono::steady_clock::now() < end)
        if (w.s.f.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(respondToQueryOn()) << "the request went out once messages were free";
}

// The driver thread is busy for one step at a time: a request queued while the search runs is
// answered after that step, not after the search.
TEST(ChannelScan, ARequestIsAnsweredWithinASecondDuringTheSearch) {
    ScanWorld w;
    w.startScan();
    // Ten steps are more than the configured domain takes without answers, so the search is
    // running when the measuring starts, as the assertion confirms.
    for (int i = 0; i < 10; ++i) w.lon->onTimer(w.lon->getScanTimer());
    ASSERT_FALSE(w.lon->isConfiguredDomainScan());
    for (int i = 0; i < 5; ++i) {
        // The time covers one search step and the request after it, which is the longest a request
        // queued at the start of a step would wait. Five rounds measure it in different steps of
        // the search.
        const auto start = std::chrono::steady_clock::now();
        w.lon->onTimer(w.lon->getScanTimer());
        w.s.f.request(driver::RestRequest::GET, w.ni->getUri().toString());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

}  // namespace
}  // namespace tesk::lon_driver
