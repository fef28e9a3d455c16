// Devices that do not answer, beside one that does, through the NI started on LON1 with the
// driver's service tasks running: their checks, commands and queries wait off the driver
// thread and without the stack lock, keep their order per device, end as they did when the
// driver thread waited for them, and a device deleted or a driver ended while one of its
// exchanges is out leaves nothing behind. The test thread plays the driver loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/LogCapture.h"
#include "../../support/SimDevices.h"
#include "StackFixture.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::lon_driver {
namespace {

using namespace std::chrono_literals;
using schema::fragment::Cmd;
using testing::channelLink;
using testing::domainAddress;
using testing::kDomainId;
using testing::StackFixture;
using AnswerRouter = testing::ServiceAnswerRouter;

const uint8_t kLiveId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x91};
const uint8_t kMuteId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x92};
const uint8_t kSilentId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x93};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
const char* const kProgramIdText = "90:00:01:0A:05:04:04:01";

// The NI on LON1 with the service tasks; devices of the simulated network (or of no network).
struct MuteDevices : ::testing::Test {
    MuteDevices() {
        s.f.driver->setMessageRouter(&router);
        LonDriverTestAccess::markManagementServiceSet(*s.f.driver);
        s.f.driver->setDomain(DomainId(std::string("42")));
        s.cacheHost(20, "127.0.0.1");
        lon = &s.addLon1Channel(R"("handle":2)");
        ni = &s.addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","interface":"x","link":{)" +
                          channelLink(*lon) + "}," + domainAddress(1, 120) + "}");
        ni->start();
        EXPECT_NE(nullptr, ni->getHostNode());
        ni->setOnline(true);
        s.f.startServiceTasks(2);
        // A mute device's subnet query waits 4 x 1024 ms / 2.
        LtSimNetwork::setTimeScale(2);
    }
    ~MuteDevices() override { s.f.driver->setMessageRouter(nullptr); }

    // A document on LON1; onNetwork: the device is on the simulated network (mute: there, but
    // it does not answer); otherwise its Neuron ID is on no segment.
    DriverDevice& device(const char* label, const uint8_t* id, int node, bool onNetwork, bool mute = false) {
        if (onNetwork) {
            LtSimDevice d{LtUniqueId(id), LtProgramId(kProgramId)};
            d.nodeState = LT_STATE_CONFIGURED;
            d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 4, node);
            d.mute = mute;
            EXPECT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, d));
        }
        DriverDevice& d = s.addDevice(std::string(R"({"type":"/~/type/dev/LON","label":")") + label + R"(","uniqueId":")" +
                                      NeuronId(id).toString() + R"(","programId":")" + kProgramIdText + R"(","link":{)" +
                                      channelLink(*lon) + "}," + domainAddress(4, node) + "}");
        d.setOnline(true);
        return d;
    }
    template <class Done>
    bool pumpUntil(Done done, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (s.f.pump() == 0) std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    LonExchanges& exchanges() { return *s.f.driver->getExchanges(); }
    bool busy(const DriverDevice& d) { return exchanges().isBusy(d.getRID()); }
    // A service command as the framework hands it over.
    void serve(DriverDevice& d, const std::string& name) {
        driver::Command command;
        command.setName(name);
        command.setCmd(new Cmd());
        command.setMasterDoc(&d);
        d.afterServiceCommand(command);
    }

    AnswerRouter router;  // outlives the driver
    StackFixture s;
    DriverChannel* lon = nullptr;
    DriverDevice* ni = nullptr;
};

TEST_F(MuteDevices, AMuteDevicesChecksWaitOffTheDriverThreadAndWithoutTheStackLock) {
    DriverDevice& live = device("Live", kLiveId, 7, true);
    DriverDevice& mute = device("Mute", kMuteId, 8, false);
    ASSERT_TRUE(pumpUntil([&] { return !busy(live) && !busy(mute); }));
    mute.onTimer(mute.getLocationTimer());
    EXPECT_TRUE(busy(mute)) << "the location check waits on a service task";
    HostNI* host = nullptr;
    {
        lon_ltip_config_server::CMutexLock guard;
        host = HostNI::getInstance(guard);
    }
    ASSERT_NE(nullptr, host);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (host->getWaitingCount() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_GT(host->getWaitingCount(), 0) << "the location check's request waits";
    {
        // Taken while the request waits, which lets the stack lock go; it cannot end without it.
        lon_ltip_config_server::CMutexLock guard(&lon_ltip_config_server::lonStackMutex());
        EXPECT_GT(host->getWaitingCount(), 0) << "the request ended before the lock was free";
        EXPECT_EQ(0u, s.f.driver->getMessageQueue()->getSize()) << "the mute device's outcome is not in yet";
    }
    serve(live, "queryStatus");
    bool muteStillOut = false;
    ASSERT_TRUE(pumpUntil([&] {
        if (router.answers.empty()) return false;
        muteStillOut = busy(mute);
        return true;
    }));
    EXPECT_NE(std::string::npos, router.answers[0].find(R"("state":"Configured Online")")) << router.answers[0];
    EXPECT_TRUE(muteStillOut) << "answered while the mute device's exchange was out";
    ASSERT_TRUE(pumpUntil([&] { return !busy(mute); }));
    EXPECT_EQ(nullptr, mute.getCfg()->getMeta().getLocation()) << "nothing came back";
    EXPECT_EQ(lon->getUri().toString(), mute.getChannelLink());
}

// The location check (channel id, subnet), the location read and the domain check of one device
// reach it one after another: the requests of one never come between those of another.
TEST_F(MuteDevices, TheStepsOfOneDeviceGoOutOneAfterAnotherInTheirOrder) {
    LonDriverTestAccess::setManagementService(*s.f.driver, false);
    DriverDevice& silent = device("Silent", kSilentId, 9, true, true);
    ASSERT_TRUE(pumpUntil([&] { return !busy(silent); }));
    testing::changeSimDevice(LtUniqueId(kSilentId), [](LtSimDevice& d) { d.received.clear(); });
    silent.onTimer(silent.getLocationTimer());
    silent.onTimer(silent.getStatusTimer());
    ASSERT_TRUE(pumpUntil([&] { return !busy(silent); }, 40s));
    // Each request is repeated by its retries; the groups of equal requests are the steps'.
    std::vector<std::pair<int, std::vector<uint8_t>>> groups;
    for (const auto& r : testing::simDevice(LtUniqueId(kSilentId)).received) {
        const std::pair<int, std::vector<uint8_t>> request{r.code, r.data};
        if (groups.empty() || groups.back() != request) groups.push_back(request);
    }
    std::vector<int> codes;
    for (const auto& g : groups) codes.push_back(g.first);
    // Read Memory of the channel id, Query Status in the flex domain, Read Memory of the
    // location, Query Domain in its plain and its expanded form.
    EXPECT_EQ((std::vector<int>{0x6D, 0x56, 0x6D, 0x6A, 0x70}), codes);
    ASSERT_EQ(5u, groups.size());
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x00, 0x00, 0x02}), groups[0].second);
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x00, 0x02, 0x06}), groups[2].second);
}

// Management commands and the tries to go online end as the driver thread's waits ended them.
TEST_F(MuteDevices, AMuteDevicesCommandsEndInTheirErrorAndItStaysOffline) {
    const struct {
        const char* name;
        bool standalone;
        const char* command;
    } cases[] = {
        {"managed: queryDomain", false, "queryDomain"},
        {"standalone: reset", true, "reset"},
        {"standalone: fetchProgramId", true, "fetchProgramId"},
    };
    DriverDevice& mute = device("Mute", kMuteId, 8, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LonDriverTestAccess::setManagementService(*s.f.driver, c.standalone);
        ASSERT_TRUE(pumpUntil([&] { return !busy(mute); }));
        mute.setOnline(true);
        driver::CmdTableWrapper commands(&mute.getCommandTable());
        commands[c.command].setRequest();
        mute.onCommandTimer(commands);
        ASSERT_TRUE(pumpUntil([&] {
            const Cmd::ProcessingState state = commands[c.command].getCommandState();
            return state != Cmd::PS_Request && state != Cmd::PS_Pending;
        }));
        EXPECT_EQ(Cmd::PS_Error, commands[c.command].getCommandState());
        const driver::Command* command = mute.getCommandTable().getCommand(c.command);
        std::string result;
        if (const json::Value* value = command->getCmd()->getResult()) value->stringify(result, 0);
        EXPECT_NE(std::string::npos, result.find("Cannot communicate with device")) << result;
        EXPECT_FALSE(mute.getOnline());
    }
    // The minimum offline time's retry: a mute device stays offline, a live one comes online.
    LonDriverTestAccess::setManagementService(*s.f.driver, true);
    DriverDevice& live = device("Live", kLiveId, 7, true);
    for (DriverDevice* d : {&mute, &live}) {
        ASSERT_TRUE(pumpUntil([&] { return !busy(*d); }));
        d->getStatusTimer().stop();
        d->setOnline(false);
        d->tryGoOnline();
        ASSERT_TRUE(pumpUntil([&] { return !busy(*d); }));
    }
    EXPECT_FALSE(mute.getOnline());
    EXPECT_TRUE(live.getOnline());
}

// A datapoint of a device not asked for its version yet goes to the bus at once; the version
// request follows as the device's step.
TEST_F(MuteDevices, TheFirstDatapointReadDoesNotWaitForTheVersion) {
    DriverDevice& mute = device("Mute", kMuteId, 8, false);
    DriverDp* dp = s.f.addDp(mute, "nvoTemp",
                             R"({"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/rawHex","length":2,)"
                             R"("direction":"out","handle":0}})");
    ASSERT_NE(nullptr, dp);
    ASSERT_TRUE(pumpUntil([&] { return !busy(mute); }));
    ASSERT_FALSE(mute.isVersionQueried());
    EXPECT_TRUE(s.f.driver->getBusInterface()->readDp(*dp));
    EXPECT_TRUE(busy(mute)) << "the version request is out";
    EXPECT_EQ(1u, s.f.driver->getLowLevelTask()->getMessageQueue()->getSize()) << "the read is on its way";
    ASSERT_TRUE(pumpUntil([&] { return !busy(mute); }));
    EXPECT_TRUE(mute.isVersionQueried()) << "a request without an answer counts as asked";
}

// Service commands to a mute device, asked while its own check is out: each is answered once,
// when its time-out comes, and says it failed.
TEST_F(MuteDevices, AMuteDevicesServiceCommandsAreEachAnsweredOnceWithTheirError) {
    DriverDevice& mute = device("Mute", kMuteId, 8, false);
    ASSERT_TRUE(pumpUntil([&] { return !busy(mute); }));
    mute.onTimer(mute.getLocationTimer());
    serve(mute, "wink");
    serve(mute, "queryStatus");
    ASSERT_TRUE(busy(mute));
    EXPECT_TRUE(router.answers.empty()) << "nothing is answered before the time-outs";
    ASSERT_TRUE(pumpUntil([&] { return !busy(mute); }));
    while (s.f.pump() != 0) {
    }
    ASSERT_EQ(2u, router.answers.size());
    for (const std::string& answer : router.answers)
        EXPECT_NE(std::string::npos, answer.find(R"("processingState":"error")")) << answer;
    EXPECT_EQ(0u, exchanges().getOutstanding());
}

TEST_F(MuteDevices, ADeviceDeletedWhileItsExchangeIsOutLosesItsOutcome) {
    DriverDevice& live = device("Live", kLiveId, 7, true);
    DriverDevice* mute = &device("Mute", kMuteId, 8, false);
    ASSERT_TRUE(pumpUntil([&] { return !busy(*mute); }));
    const base::Unique::RID rid = mute->getRID();
    mute->onTimer(mute->getLocationTimer());
    serve(*mute, "wink");
    ASSERT_TRUE(exchanges().isBusy(rid));
    bool gone = false;
    const std::string log = testing::logOf(base::Logger::INFO, [&] {
        s.f.driver->deleteDevice(mute);
        gone = pumpUntil([&] { return !exchanges().isBusy(rid); });
    });
    mute = nullptr;
    ASSERT_TRUE(gone);
    EXPECT_TRUE(router.answers.empty()) << "the gone device's command is not answered";
    EXPECT_EQ(1, testing::countOf(log, "[ServiceExchange::dropped] 'wink' of 'Mute")) << log;
    EXPECT_EQ(0u, exchanges().getOutstanding());
    serve(live, "wink");
    ASSERT_TRUE(pumpUntil([&] { return !router.answers.empty(); }));
    EXPECT_NE(std::string::npos, router.answers[0].find(R"("processingState":"done")")) << router.answers[0];
}

// The driver's end cuts the wait of an exchange that is out short.
TEST(MuteDevicesEnd, EndingTheDriverWithAnExchangeOutTakesLessThanTheExchange) {
    auto s = std::make_unique<StackFixture>();
    LonDriverTestAccess::markManagementServiceSet(*s->f.driver);
    s->f.driver->setDomain(DomainId(std::string("42")));
    s->cacheHost(20, "127.0.0.1");
    DriverChannel& lon = s->addLon1Channel(R"("handle":2)");
    DriverDevice& ni = s->addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","interface":"x","link":{)" +
                                    channelLink(lon) + "}," + domainAddress(1, 120) + "}");
    ni.start();
    ASSERT_NE(nullptr, ni.getHostNode());
    s->f.startServiceTasks(1);
    LtSimNetwork::setTimeScale(1);
    DriverDevice& mute = s->addDevice(std::string(R"({"type":"/~/type/dev/LON","label":"Mute","uniqueId":")") +
                                      NeuronId(kMuteId).toString() + R"(","link":{)" + channelLink(lon) + "}," +
                                      domainAddress(4, 8) + "}");
    // Its subnet query alone waits 4 x 1024 ms.
    mute.onTimer(mute.getLocationTimer());
    ASSERT_TRUE(s->f.driver->getExchanges()->isBusy(mute.getRID()));
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    s.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace tesk::lon_driver
