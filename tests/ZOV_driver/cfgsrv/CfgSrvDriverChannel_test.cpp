// The served channel's job queue and timer table, the stack's date-time text and the reading of
// a saved configuration.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "LonDeviceTest.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/support/CArchive.h"
#include "ZOV_driver/support/CFile.h"
#include "platform/LonStack/ip/LtIpDateTimeStr.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/util/BinaryUtils.h"

using tesk::lon_ltip_config_server::CArchive;
using tesk::lon_ltip_config_server::CFile;
using tesk::lon_ltip_config_server::CLtipChannel;
using tesk::lon_ltip_config_server::CLtipDev;
using tesk::lon_ltip_config_server::CfgSrvDriverChannel;
using tesk::lon_ltip_config_server::JobHandler;

namespace {

// A channel whose job operations only note what ran, and whose listener is idle when told.
class NotingChannel : public CfgSrvDriverChannel {
public:
    explicit NotingChannel(tesk::driver::Driver* driver) : CfgSrvDriverChannel(driver, nullptr, loopback()) {}
    static in_addr loopback() {
        in_addr a{};
        a.s_addr = htonl(0x7F000001);
        return a;
    }
    void deleteDevice(int32_t id) override { ran.push_back("delete " + std::to_string(id)); }
    void disableDevice(int32_t id) override { ran.push_back("disable " + std::to_string(id)); }
    void enableDevice(int32_t id) override { ran.push_back("enable " + std::to_string(id)); }
    void timeSync() override { ran.push_back("timeSync"); }
    void timeSyncDev(int32_t id) override { ran.push_back("timeSync " + std::to_string(id)); }
    void checkDeviceConfig(int32_t id) override { ran.push_back("check " + std::to_string(id)); }
    // The channel asks this before it runs a job, so clearing idle is enough to simulate a busy
    // listener.
    bool isIdle() override { return idle; }

    std::vector<std::string> ran;
    bool idle = true;
};

}  // namespace

// The job timer runs one job per expiry: the same job right behind it collapses into it, the
// next comes 20 ms later, an empty queue is looked at every 2 s; a busy listener holds them.
TEST(ChannelJobs, OneJobPerExpiryDuplicatesCollapseAndABusyListenerHoldsThem) {
    // No time passes in this test. Expiries are simulated by calling onTimer directly, and the
    // period that the channel chose for the next one is read with getMillis.
    tesk::testing::FakeLonDriver driver;
    NotingChannel channel(&driver);
    EXPECT_EQ(channel.jobTimer().getMillis(), 50) << "first look 50 ms after construction";
    EXPECT_TRUE(channel.tickTimer().isRecurrent());
    EXPECT_EQ(channel.tickTimer().getMillis(), 1000);

    // Three jobs are queued, of which the first two are equal in kind and device. One expiry has
    // to consume both, leaving only the enable job.
    channel.addJob(JobHandler::eDisableDevice, 7);
    channel.addJob(JobHandler::eDisableDevice, 7);
    channel.addJob(JobHandler::eEnableDevice, 7);
    EXPECT_EQ(channel.jobTimer().getMillis(), 10) << "a new job is looked at soon";
    channel.onTimer(channel.jobTimer());
    EXPECT_EQ(channel.ran, (std::vector<std::string>{"disable 7"}));
    EXPECT_EQ(channel.jobs().size(), 1u) << "the duplicate went with the first";
    EXPECT_EQ(channel.jobTimer().getMillis(), 20);
    channel.onTimer(channel.jobTimer());
    EXPECT_EQ(channel.ran, (std::vector<std::string>{"disable 7", "enable 7"}));
    // The second expiry emptied the queue, so the timer falls back from the 20 ms pace to the idle
    // period.
    EXPECT_EQ(channel.jobTimer().getMillis(), 2000);

    // From here both expiries must leave the queue as it is. The timer stays at 20 ms instead of
    // the idle 2000 ms, so waiting jobs are tried again soon.
    channel.idle = false;
    channel.addJob(JobHandler::eCheckDeviceConfig, 9);
    // A time sync for the whole channel has no device, hence -1. It ends up in timeSync, not in
    // timeSyncDev.
    channel.addJob(JobHandler::eTimeSync, -1);
    channel.onTimer(channel.jobTimer());
    channel.onTimer(channel.jobTimer());
    EXPECT_EQ(channel.ran.size(), 2u) << "nothing runs while the listener is busy";
    EXPECT_EQ(channel.jobTimer().getMillis(), 20);
    channel.idle = true;
    channel.onTimer(channel.jobTimer());
    channel.onTimer(channel.jobTimer());
    // The held jobs come out in the order in which they were added, one per expiry.
    EXPECT_EQ(channel.ran, (std::vector<std::string>{"disable 7", "enable 7", "check 9", "timeSync"}));
    // This call goes past the queue straight to the dispatch, where 42 matches no job kind.
    channel.execute(static_cast<JobHandler::EJobType>(42), 1);
    EXPECT_EQ(channel.ran.size(), 4u) << "an unknown kind does nothing";
}

// One factor scales every timer of the table (1 ms at least); a setting that is no factor
// keeps the periods as they are.
TEST(ChannelJobs, TheTimerTableIsScaledByTheDriverSetting) {
    // The idle period of 2000 ms becomes 20 ms. The trigger period of 10 ms would become 0.1 ms
    // and is raised to 1 ms.
    const CfgSrvDriverChannel::Timings scaled = CfgSrvDriverChannel::Timings().scaled(0.01);
    EXPECT_EQ(scaled.storeConfig, 150);
    EXPECT_EQ(scaled.jobIdle, 20);
    EXPECT_EQ(scaled.jobTrigger, 1) << "at least 1 ms";
    EXPECT_EQ(scaled.probePacing, 1);
    // The first job period shows the factor at work: 50 ms times 0.1 gives 5 ms. Text that is no
    // number and a negative number both fall back to factor 1 with a warning.
    const struct Row {
        const char* setting;
        double factor;
        int32_t firstJob;
        bool warned;
    } rows[] = {{"0.1", 0.1, 5, false}, {"abc", 1.0, 50, true}, {"-2", 1.0, 50, true}, {"", 1.0, 50, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        tesk::testing::FakeLonDriver driver;
        tesk::driver::Driver::DriverConfig config = driver.getDriverConfig();
        config.options[CfgSrvDriverChannel::kTimeScaleOption] = row.setting;
        // The setting must be in the driver before the channel exists, because the first job
        // period is already scaled when the constructor returns. The channel is therefore built
        // inside the log capture, which also catches the warning.
        driver.setDriverConfig(config);
        std::unique_ptr<NotingChannel> channel;
        const std::string log =
            tesk::testing::logOf(tesk::base::Logger::WARN, [&] { channel = std::make_unique<NotingChannel>(&driver); });
        EXPECT_DOUBLE_EQ(channel->getTimeScale(), row.factor);
        EXPECT_EQ(channel->jobTimer().getMillis(), row.firstJob);
        EXPECT_EQ(log.find("cfgSrvTimeScale") != std::string::npos, row.warned) << log;
    }
}

TEST(LtIpDateTimeStrTest, DateTimesAreUtcTextAndEarlyValuesTheirNumber) {
    // The values count seconds from 1900, and 2208988800 is the start of 1970. One second less is
    // still written as a plain number in parentheses. For 3160900800 the difference is 951912000
    // seconds, which is noon on 1 March 2000. The last row is the largest 32-bit value.
    const struct Row {
        uint32_t value;
        const char* text;
    } rows[] = {{0, "(0)"}, {2208988799u, "(2208988799)"}, {2208988800u, "1970-01-01 00:00:00 UTC"},
                {3160900800u, "2000-03-01 12:00:00 UTC"}, {0xFFFFFFFFu, "2036-02-07 06:28:15 UTC"}};
    for (const Row& row : rows) EXPECT_STREQ(LtIpDateTimeStr(row.value).getString(), row.text) << row.value;
}

// A dump reads into a model only when it holds a whole saved configuration.
TEST(SavedDump, OnlyAWholeDumpGivesAModel) {
    CLtipChannel channel;
    channel.m_strName = "served";
    for (int i = 0; i < 2; ++i) {
        auto* dev = new CLtipDev(&channel);
        dev->m_strName = ("r" + std::to_string(i)).c_str();
        dev->m_dwIpAddress = 0x7F000002 + static_cast<uint32_t>(i);
        dev->m_wPort = 1628;
        channel.m_devices.append(dev);
    }
    CFile file;
    // The flag true makes the archive write, so Serialize fills the file's buffer, which is then
    // turned into hex text.
    CArchive out(&file, true);
    channel.Serialize(out);
    std::string hex;
    tesk::util::BinaryUtils::bufferToString(hex, reinterpret_cast<const unsigned char*>(file.data().data()),
                                            static_cast<unsigned int>(file.data().size()));

    auto whole = CfgSrvDriverChannel::readDump(hex);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->m_devices.size(), 2);
    EXPECT_STREQ(whole->m_strName.c_str(), "served");
    EXPECT_NE(whole->FindDevByIPAddrAndPort(0x7F000003, 1628), nullptr);

    // Input cut off at different points must give no model at all, not one with fewer devices.
    const struct Row {
        const char* name;
        std::string text;
    } refused[] = {
        {"empty", ""},
        {"no hex digits", "xyz"},
        {"a few bytes", "01 00 00 00"},
        {"the last byte missing", hex.substr(0, hex.size() - 3)},
        {"half of it", hex.substr(0, hex.size() / 2)},
    };
    for (const Row& row : refused) EXPECT_EQ(CfgSrvDriverChannel::readDump(row.text), nullptr) << row.name;
}

// The diagnosis names date-times in the stack's text.
TEST(LtIpDateTimeStrTest, TheDiagnosisWritesItsDateTimesSo) {
    CLtipChannel channel;
    // The channel's membership time is in 2000 while the register set below reports 1970. This
    // difference triggers the mismatch line, which names the configured time first and the
    // device's second.
    channel.m_dwMembershipDateTime = 3160900800u;
    tesk::lon_ltip_config_server::CChannelListener& listener = *channel.m_pListener;
    // The diagnosis is called directly on the listener, without a device on the network, so the
    // test links the listener to its channel by hand.
    listener.m_pChannel = &channel;
    CLtipDev dev(&channel);
    dev.m_strName = "r";
    LtIpDevRegister reg;
    reg.m_chanMembersDateTime = 2208988800u;
    const std::string log = tesk::testing::logOf(tesk::base::Logger::ERROR, [&] { listener.DoDevCfgDiag(&dev, reg); });
    EXPECT_NE(log.find("MISMATCH Device Config Channel Membership date/time: 2000-03-01 12:00:00 UTC, Device: "
                       "1970-01-01 00:00:00 UTC"),
              std::string::npos)
        << log;
    // The link is taken back before the channel goes out of scope.
    listener.m_pChannel = nullptr;
}
