// The reads of remote devices out on the LON: one per device, and the devices not known to
// answer within their share of the host NI's outgoing messages; first through the bus interface
// as the driver's strategy calls it (the low-level task stopped: its queue shows what went out,
// the test hands in the ends), then the rules that need a clock.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "StackFixture.h"
#include "ZOV_driver/core/DevicePolls.h"
#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/core/DriverBusInterface.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "tesk/driver/BusCommunicationStrategy_HiLoPrio.h"

namespace tesk::lon_driver {
namespace {

using testing::channelLink;
using testing::domainAddress;
using testing::drain;
using testing::messagesOf;
using testing::StackFixture;
using RID = base::Unique::RID;

struct BusReads : ::testing::Test {
    BusReads() {
        auto* strategy = new driver::BusCommunicationStrategy_HiLoPrio();
        strategy->setBusInterface(s.f.driver->getBusInterface());
        s.f.driver->setBusCommunicationStrategy(strategy);
        lon = &s.addLon1Channel();
    }
    // A remote device on LON1 with the datapoints nv3 and nv4.
    DriverDevice& device(int node) {
        char id[13];
        std::snprintf(id, sizeof id, "00D0710E%04X", static_cast<unsigned>(node));
        DriverDevice& d = s.addDevice(std::string(R"({"type":"/~/type/dev/LON","uniqueId":")") + id + R"(","link":{)" +
                                      channelLink(*lon) + "}," + domainAddress(4, node) + "}");
        d.setOnline(true);
        for (int nv : {3, 4})
            EXPECT_NE(nullptr, s.f.addDp(d, "nv" + std::to_string(nv),
                                         R"({"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/rawHex",)"
                                         R"("direction":"out","handle":)" + std::to_string(nv) + "}}"));
        return d;
    }
    DriverDp& dp(DriverDevice& d, int nv) { return *s.f.dpOf(d, nv); }
    void read(DriverDp& dp) {
        EXPECT_TRUE(s.f.driver->getBusInterface()->readDp(dp));
        collect();
    }
    // The reads that went to the low-level task since the last look: datapoint and transaction.
    std::vector<std::pair<RID, int32_t>> sent() { return std::move(_sent); }
    // The read's end as the stack reports it.
    void end(int32_t transactionId, bool answered) {
        const uint8_t value[2] = {0x01, 0x02};
        DpDataMessage result(transactionId, answered, answered ? value : nullptr, answered ? 2 : 0);
        LonDriverTestAccess::process(*s.f.driver, result);
        collect();
        (void)drain(*s.f.driver->getMessageQueue());
    }
    // Taken out of the low-level task's queue as its loop would: the bus sends while it is empty.
    void collect() {
        const auto records = drain(*s.f.driver->getLowLevelTask()->getMessageQueue());
        for (DpDataMessage* m : messagesOf<DpDataMessage>(records)) _sent.emplace_back(m->dpId, m->transactionId);
    }
    // A read of dp that goes out at once and ends as told.
    void readAndEnd(DriverDp& dp, bool answered) {
        read(dp);
        const auto out = sent();
        ASSERT_EQ(1u, out.size());
        end(out[0].second, answered);
    }

    StackFixture s;
    DriverChannel* lon = nullptr;
    std::vector<std::pair<RID, int32_t>> _sent;
};

using Sent = std::vector<std::pair<RID, int32_t>>;

std::vector<RID> dpsOf(const Sent& sent) {
    std::vector<RID> out;
    for (const auto& s : sent) out.push_back(s.first);
    return out;
}

TEST_F(BusReads, ADeviceHasOneReadOutItsOtherReadsGoWhenItEnds) {
    DriverDevice& a = device(10);
    DriverDevice& b = device(11);
    read(dp(a, 3));
    read(dp(a, 4));
    read(dp(a, 3));
    read(dp(b, 3));
    const Sent first = sent();
    ASSERT_EQ((std::vector<RID>{dp(a, 3).getRID(), dp(b, 3).getRID()}), dpsOf(first))
        << "a's second datapoint waits; its first, read again, is served by the read out";
    end(first[0].second, true);
    const Sent second = sent();
    ASSERT_EQ((std::vector<RID>{dp(a, 4).getRID()}), dpsOf(second)) << "the end lets the waiting read go";
    end(second[0].second, false);
    EXPECT_TRUE(sent().empty()) << "nothing else waited";
    end(first[1].second, false);
    EXPECT_TRUE(sent().empty());
}

// Devices that never answered or whose last read failed share SILENT_READ_SHARE messages; a
// device that answers is not held by them; the room goes to never-answered devices first.
TEST_F(BusReads, DevicesThatDoNotAnswerKeepToTheirShare) {
    ASSERT_EQ(3, HostNI::SILENT_READ_SHARE);
    DriverDevice& live = device(1);
    readAndEnd(dp(live, 3), true);
    std::vector<DriverDevice*> mute;
    for (int i = 0; i < 5; ++i) mute.push_back(&device(20 + i));
    for (DriverDevice* m : mute) read(dp(*m, 3));
    const Sent out = sent();
    ASSERT_EQ((std::vector<RID>{dp(*mute[0], 3).getRID(), dp(*mute[1], 3).getRID(), dp(*mute[2], 3).getRID()}),
              dpsOf(out));
    read(dp(live, 3));
    const Sent liveRead = sent();
    ASSERT_EQ((std::vector<RID>{dp(live, 3).getRID()}), dpsOf(liveRead)) << "the live device's read goes at once";
    end(liveRead[0].second, true);

    end(out[0].second, false);
    const Sent third = sent();
    ASSERT_EQ((std::vector<RID>{dp(*mute[3], 3).getRID()}), dpsOf(third)) << "the next in line takes the room";
    read(dp(*mute[0], 3));
    EXPECT_TRUE(sent().empty()) << "mute[0] failed: it waits for the share behind mute[4]";
    end(out[1].second, false);
    const Sent fourth = sent();
    ASSERT_EQ((std::vector<RID>{dp(*mute[4], 3).getRID()}), dpsOf(fourth));
    DriverDevice& fresh = device(30);
    read(dp(fresh, 3));
    EXPECT_TRUE(sent().empty());
    end(out[2].second, false);
    EXPECT_EQ((std::vector<RID>{dp(fresh, 3).getRID()}), dpsOf(sent())) << "a device never asked goes first";
    end(third[0].second, false);
    EXPECT_EQ((std::vector<RID>{dp(*mute[0], 3).getRID()}), dpsOf(sent()));
}

// ---- the rules that need a clock ---------------------------------------------------------

using Clock = DevicePolls::Clock;

TEST(DevicePolls, AReadWhoseEndNeverComesStopsCountingAfterTheStaleTime) {
    DevicePolls polls(1, 1000);
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(polls.admit(1, 11, false, t0));
    polls.started(1, 11, 101, t0);
    EXPECT_FALSE(polls.admit(1, 12, false, t0 + std::chrono::milliseconds(999)));
    EXPECT_FALSE(polls.admit(2, 21, false, t0 + std::chrono::milliseconds(999))) << "the share of one is taken";
    EXPECT_TRUE(polls.admit(2, 21, false, t0 + std::chrono::milliseconds(1001))) << "the share's room is back";
    EXPECT_TRUE(polls.admit(1, 12, false, t0 + std::chrono::milliseconds(1001)));
    EXPECT_TRUE(polls.ended(101, true).empty()) << "its late end changes nothing";
    EXPECT_EQ(0u, polls.getShareOut());
}

TEST(DevicePolls, AWaitingReadKeepsWhetherThePlatformAskedForIt) {
    DevicePolls polls(3, 1000);
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(polls.admit(1, 11, false, t0));
    polls.started(1, 11, 101, t0);
    EXPECT_FALSE(polls.admit(1, 12, false, t0));
    EXPECT_FALSE(polls.admit(1, 12, true, t0));
    EXPECT_FALSE(polls.admit(1, 13, false, t0));
    const std::vector<DevicePolls::Held> first = polls.ended(101, true);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(12, first[0].dp);
    EXPECT_TRUE(first[0].requested) << "a poll and a request of one datapoint wait as the request";
    ASSERT_TRUE(polls.admit(1, 12, true, t0));
    polls.started(1, 12, 102, t0);
    const std::vector<DevicePolls::Held> second = polls.ended(102, true);
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(13, second[0].dp);
    EXPECT_FALSE(second[0].requested);
}

TEST(DevicePolls, TheSweepForgetsOnlyGoneDevicesWithNothingOut) {
    DevicePolls polls(3, 1000);
    const Clock::time_point t0 = Clock::now();
    for (RID device : {1, 2}) {
        ASSERT_TRUE(polls.admit(device, device * 10, false, t0));
        polls.started(device, device * 10, static_cast<int32_t>(100 + device), t0);
    }
    (void)polls.ended(101, true);
    for (int i = 0; i < 4; ++i) polls.sweep([](RID) { return false; });
    EXPECT_EQ(1u, polls.getDeviceCount()) << "device 2 still has its read out";
    (void)polls.ended(102, true);
    for (int i = 0; i < 2; ++i) polls.sweep([](RID device) { return device == 2; });
    EXPECT_EQ(1u, polls.getDeviceCount()) << "device 2 is there";
}

}  // namespace
}  // namespace tesk::lon_driver
