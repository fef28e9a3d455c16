/*
 * Exercises a device's online state, timers, status log, command retry, host and channel links
 * against a driver whose router records requests instead of delivering them. A typical test puts a
 * channel and a device document, performs one action, then compares the recorded URLs, the
 * recorded hook names and the device's own state. Setup leaves entries in both recorders, so they
 * are cleared just before the step whose effects are compared. Timer expiry is simulated: the test
 * reaches the timer through an accessor class and calls the device's handler directly, so no test
 * waits for real time to pass.
 */
#include "tesk/driver/Device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "DpTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/LogStatus.h"

namespace tesk::driver {
namespace {

using testing::DeviceDriver;
using testing::HookDevice;
using Lines = std::vector<std::string>;
constexpr auto PUT = RestRequest::PUT;

const std::string kDev = "/~/type/dev/x/t1";
// Starts with a comma because it is spliced into the device's meta block after other members. The
// channel "/~/3" is the one addTestChannel creates, and the label "d" reappears in the expected
// warning text further down.
const std::string kOnChannel = R"(,"label":"d","link":{"channel":"/~/3"})";

// Tests for the presence of the flag, not its value: a flag stored as false would also count as
// set.
bool hasStatus(const Device& device, const std::string& name) {
    const auto& status = device.getMeta()->getStatus();
    return status.find(name) != status.end();
}

// Fires the device's timer as the timer thread's record would.
void fire(Device& device, base::Timer& timer) { device.onTimer(timer); }

}  // namespace

// Opens the device's timers for the tests.
class DeviceTestAccess {
public:
    // The class sits between the two unnamed namespaces, so it has a name that other translation
    // units can refer to. The accessors return references, which lets a test stop a timer or
    // rewrite the outage start instead of merely reading them.
    static base::Timer& offlineIhb(Device& d) { return d._offlineIhbTimer; }
    static base::Timer& minOffline(Device& d) { return d._minOfflineTimer; }
    static base::Timer& commandRetry(Device& d) { return d._commandRetryTimer; }
    static timespec& offlineSince(Device& d) { return d._offlineSince; }
};

namespace {

// The channel here has no offline delay, so going offline is reported within the call itself. Each
// case gets a fresh driver and device, and the order of the sent URLs is part of the expectation.
TEST(Device, OfflineIsReportedAtOnceWithoutDelay) {
    struct Case {
        const char* name;
        void (*act)(Device&);
        Lines sent;
        bool online;
    };
    // An address error produces three requests in a fixed order: error, maintenance, offline. A
    // condition sets its flag alone and leaves the device online.
    const Case cases[] = {
        {"offline", [](Device& d) { d.setOnline(false); }, {"PUT /~/5/meta/status/offline"}, false},
        {"error takes the device offline",
         [](Device& d) { d.setAddressError(true); },
         {"PUT /~/5/meta/status/error", "PUT /~/5/meta/status/maintenance", "PUT /~/5/meta/status/offline"},
         false},
        {"condition only", [](Device& d) { d.setCondition(true); }, {"PUT /~/5/meta/status/condition"}, true},
        {"online while in error changes nothing",
         [](Device& d) {
             // The error keeps the device offline: setOnline(true) is ignored while it stands, so
             // the list holds the three requests of the error and no removal of the offline flag.
             d.setAddressError(true);
             d.setOnline(true);
         },
         {"PUT /~/5/meta/status/error", "PUT /~/5/meta/status/maintenance", "PUT /~/5/meta/status/offline"},
         false},
    };
    for (const Case& c : cases) {
        DeviceDriver d;
        d.addTestChannel();
        HookDevice* device = d.putDevice(5, kDev, kOnChannel);
        ASSERT_NE(device, nullptr);
        // Drops what creating the device may have sent, so that the comparison sees the action
        // alone.
        d.router.clear();
        c.act(*device);
        EXPECT_EQ(d.urls(), c.sent) << c.name;
        EXPECT_EQ(device->getOnline(), c.online) << c.name;
        EXPECT_FALSE(device->isInOfflineIhb()) << c.name;
    }
}

// With a delay on the channel an outage is first held back and reported only when the timer runs
// out. The test walks through both endings: the device returns in time, then a second outage
// outlasts the delay.
TEST(Device, TheChannelsOfflineDelayHoldsTheReportBack) {
    DeviceDriver d;
    d.addTestChannel(R"(,"offlineDelay":2.5)");
    HookDevice* device = d.putDevice(5, kDev, kOnChannel);
    d.router.clear();

    device->setOnline(false);
    EXPECT_TRUE(device->isInOfflineIhb());
    // The delay is given in seconds and may be fractional: 2.5 becomes 2500 ms. The timer is
    // one-shot, because one outage leads to one report.
    EXPECT_EQ(DeviceTestAccess::offlineIhb(*device).getMillis(), 2500);
    EXPECT_FALSE(DeviceTestAccess::offlineIhb(*device).isRecurrent());
    device->setOnline(false);
    EXPECT_TRUE(device->isInOfflineIhb()) << "a second report within the delay keeps holding back";
    EXPECT_FALSE(hasStatus(*device, Device::statusOffline));
    // Returning within the delay ends the hold. Since the offline flag was never set, there is
    // nothing to remove either, and the router stays empty.
    device->setOnline(true);
    EXPECT_FALSE(device->isInOfflineIhb());
    EXPECT_FALSE(hasStatus(*device, Device::statusOffline));
    EXPECT_TRUE(d.router.sent.empty()) << "nothing of the short outage reached the platform";

    // A new outage starts the delay again. When it expires the handler first calls tryGoOnline;
    // the hook does not bring the device back here, so the offline flag is sent after it.
    device->setOnline(false);
    device->hooks.clear();
    fire(*device, DeviceTestAccess::offlineIhb(*device));
    EXPECT_EQ(device->hooks, Lines{"tryGoOnline"}) << "one more try before the report";
    EXPECT_EQ(d.urls(), Lines{"PUT /~/5/meta/status/offline"});
}

TEST(Device, AnOfflineDeviceIsRetriedAfterTheMinimumOfflineTime) {
    DeviceDriver d;
    d.addTestChannel(R"(,"minOfflineTime":30)");
    // The document arrives with the offline flag already set, so the device starts offline and its
    // minimum offline time of 30 s, or 30000 ms, begins at once.
    HookDevice* device = d.putDevice(5, kDev, kOnChannel + R"(,"status":{"offline":true})");
    EXPECT_FALSE(device->getOnline());
    // The flag came from the platform, which therefore needs no report of it.
    for (const std::string& url : d.urls()) EXPECT_EQ(url.find("status/offline"), std::string::npos) << url;
    base::Timer& timer = DeviceTestAccess::minOffline(*device);
    EXPECT_TRUE(device->isInMinOffline());
    EXPECT_EQ(timer.getMillis(), 30000);

    device->hooks.clear();
    (void)timer.stop();  // as the timer thread does for a one-shot timer that fired
    // Moves the start of the outage 31 s into the past, one second beyond the 30 s minimum, so
    // that the time counts as served without waiting.
    DeviceTestAccess::offlineSince(*device).tv_sec -= 31;
    fire(*device, timer);
    EXPECT_EQ(device->hooks, Lines{"tryGoOnline"});
    EXPECT_TRUE(device->isInMinOffline()) << "re-armed while offline";

    // Going online stops the retry timer and clears the flag. The last hook must be poll, since
    // the device has no other source of fresh values in this test.
    device->setOnline(true);
    EXPECT_FALSE(device->isInMinOffline());
    EXPECT_FALSE(hasStatus(*device, Device::statusOffline));
    EXPECT_EQ(device->hooks.back(), "poll") << "no block reached the device: the device polls";
}

// A read the bus has refused stays queued until the bus can continue. When the device goes into
// error, that read must not be left unanswered: it has to come back as a failed value.
TEST(Device, AnErrorDropsTheQueuedBusCallsOfTheDevice) {
    testing::BusFixture f;
    Dp& dp = f.addDp(R"({"direction":"in"})");
    // Makes the bus turn the read away, which leaves the strategy waiting for a continue. Without
    // that there would be no queued call to drop.
    f.bus->refuse = 1;
    f.strategy->readFromBus(dp, false);
    ASSERT_TRUE(f.strategy->isWaitingForContinue());
    while (base::StaticMessage* record = f.driver->getMessageQueue()->receive(0, base::MessageQueue::low)) delete record;

    // The queue was emptied just before, so the records counted below stem from this call.
    f.device->setAddressError(true);
    EXPECT_FALSE(f.device->getOnline());
    int failedReads = 0;
    // The loop ends when receive returns null. The receiver owns each record and has to delete it,
    // whether or not it is the kind being counted.
    while (base::StaticMessage* record = f.driver->getMessageQueue()->receive(0, base::MessageQueue::low)) {
        if (auto* value = dynamic_cast<BusCallbackMessage_valueReceived*>(record->getDynamicMessage()))
            if (!value->getSuccess() && value->getRID() == dp.getRID()) ++failedReads;
        delete record;
    }
    // Exactly one: zero would leave the reader waiting for its answer, two would answer the same
    // read twice.
    EXPECT_EQ(failedReads, 1);
}

// The count follows changes of the flag, not calls. Setting a twice gives 1, adding b gives 2, and
// clearing a twice gives 1 again; a count kept per call would drift away from the number of
// changed devices.
TEST(Device, TheChangedCountCountsEachDeviceOnce) {
    DeviceDriver d;
    HookDevice* a = d.putDevice(5, kDev);
    HookDevice* b = d.putDevice(6, kDev);
    d.getImpl()->resetDirtyDeviceCount();
    a->setCfgChanged(false);
    b->setCfgChanged(false);
    a->setCfgChanged(true);
    a->setCfgChanged(true);
    EXPECT_EQ(d.getImpl()->getDirtyDeviceCount(), 1u);
    b->setCfgChanged(true);
    EXPECT_EQ(d.getImpl()->getDirtyDeviceCount(), 2u);
    a->setCfgChanged(false);
    a->setCfgChanged(false);
    EXPECT_EQ(d.getImpl()->getDirtyDeviceCount(), 1u);
    // Handling a request ends in a commit, which clears the flags of both devices along with the
    // count, although the request names only device 5.
    d.handle(PUT, "/~/5/meta/label", R"("changed")");
    EXPECT_EQ(d.getImpl()->getDirtyDeviceCount(), 0u) << "the commit walks and resets";
    EXPECT_FALSE(a->getCfgChanged());
    EXPECT_FALSE(b->getCfgChanged());
}

TEST(Device, TheStatusLogKeepsBothTimesAndAnswersItsCommand) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev);
    // An empty status name is refused and leaves no entry, which is why the log holds exactly one
    // entry below.
    EXPECT_FALSE(device->addLastLoggedStatus("", true));
    EXPECT_TRUE(device->addLastLoggedStatus("error", true));
    // True stamps toFault and false stamps toNormal of the same entry. The second call must not
    // erase the first time, so both are filled afterwards.
    EXPECT_TRUE(device->addLastLoggedStatus("error", false));
    const auto& log = device->getLastLoggedStatus().getLogStatus();
    ASSERT_EQ(log.size(), 1u);
    const schema::fragment::LogStatus* entry = log.find("error")->second;
    EXPECT_FALSE(entry->getToFault().empty());
    EXPECT_FALSE(entry->getToNormal().empty());
    // The trailing Z marks the time as UTC in ISO 8601 notation.
    EXPECT_EQ(entry->getToNormal().back(), 'Z');

    // The log is also offered as the result of a command. Its state is already done without anyone
    // requesting it, because adding to the log refreshes the result too.
    const Command* command = device->getCommandTable().getCommand(Device::commandRequestStatusLog);
    ASSERT_NE(command, nullptr);
    ASSERT_NE(command->getCmd(), nullptr);
    EXPECT_EQ(command->getCmd()->getProcessingState(), schema::fragment::Cmd::PS_Done);
    json::Value expected;
    // Both sides are compared as JSON text, so the command's result has to match the whole log,
    // not just the one entry.
    device->getLastLoggedStatus().toJson(expected);
    ASSERT_NE(command->getCmd()->getResult(), nullptr);
    EXPECT_EQ(command->getCmd()->getResult()->stringify(0), expected.stringify(0));
}

TEST(Device, AStoredStatusLogIsRestoredOnlyBeforeInitialisation) {
    const char* state = R"({"processingState":"done","lastUpdate":"",)"
                        R"("result":{"loggedStatus":{"offline":{"toFault":"2020-01-01T00:00:00.000Z","toNormal":""}}}})";
    // The same stored command state is put before and after initialisation. Before it, the state
    // restores the log of an earlier run; afterwards the device's own log counts and the incoming
    // one is not taken over.
    for (bool initialised : {false, true}) {
        DeviceDriver d;
        HookDevice* device = d.putDevice(5, kDev);
        if (initialised) testing::markInitialized(d);
        d.handle(PUT, "/~/cmd/5/state/requestStatusLog", state);
        const auto& log = device->getLastLoggedStatus().getLogStatus();
        auto it = log.find("offline");
        // The test for end() comes first and guards the dereference. The combined result has to be
        // the opposite of initialised.
        EXPECT_EQ(it != log.end() && it->second->getToFault() == "2020-01-01T00:00:00.000Z", !initialised)
            << "initialised " << initialised;
    }
}

TEST(Device, ChannelLinksAndRelatedObjects) {
    DeviceDriver d;
    d.addTestChannel();
    // This document names no channel, so the device falls back to the driver's first one.
    HookDevice* own = d.putDevice(5, kDev);
    EXPECT_EQ(own->getChannelLink(), "/~/3") << "the driver's first channel by default";
    EXPECT_EQ(own->getChannel(), d.getChannel("3"));

    // Both links point to documents the driver does not hold. The lookups then return null, but
    // the links stay in place and are reported as related objects.
    HookDevice* foreign = d.putDevice(6, kDev, R"(,"link":{"channel":"/~/77"},"interface":"/~/88")");
    EXPECT_EQ(foreign->getChannel(), nullptr);
    EXPECT_EQ(foreign->getNetworkInterface(), nullptr);
    EXPECT_EQ(foreign->getScanner(""), nullptr);
    foreign->addToScannerExisting();  // nothing to register with
    Document::LinkMap links;
    foreign->getRelatedObjects(links);
    // operator[] inserts an empty string for a missing key, so a link that was not reported shows
    // up as a mismatch. The check for absence further down uses count for that reason.
    EXPECT_EQ(links["meta/channel"], "/~/77");
    EXPECT_EQ(links["meta/interface"], "/~/88");

    Document::LinkMap ownLinks;
    own->getRelatedObjects(ownLinks);
    EXPECT_EQ(ownLinks.count("meta/channel"), 0u) << "a channel of this driver is no related object";
}

// A link to a channel the driver does not have yet binds nothing, now or when the channel
// comes; the device says so once per link, and its next document binds the channel.
TEST(Device, ALinkToAChannelNotThereYetIsNamedOnceAndBindsWithTheNextDocument) {
    DeviceDriver d;
    // The expected text contains the device's label and the link as written, so both must match
    // kOnChannel.
    const std::string warning = "[DeviceImpl::updateChannel] Device 'd' names channel '/~/3', which this driver does "
                                "not have; the device starts when its document names a channel that exists";
    HookDevice* device = nullptr;
    std::string log = testing::logOf(base::Logger::WARN, [&] { device = d.putDevice(5, kDev, kOnChannel); });
    EXPECT_EQ(testing::countOf(log, warning), 1) << log;
    EXPECT_EQ(device->getChannel(), nullptr);
    // Putting the identical document again must stay silent; otherwise every repeated update would
    // add the same warning.
    log = testing::logOf(base::Logger::WARN, [&] { (void)d.putDevice(5, kDev, kOnChannel); });
    EXPECT_EQ(testing::countOf(log, "[DeviceImpl::updateChannel]"), 0) << "the same link again: " << log;

    // Adding the channel does not touch devices that already name it. The device is bound by the
    // next document that arrives, and that update logs no warning.
    d.addTestChannel();
    EXPECT_EQ(device->getChannel(), nullptr) << "the link is resolved at create and update only";
    log = testing::logOf(base::Logger::WARN, [&] { (void)d.putDevice(5, kDev, kOnChannel); });
    EXPECT_EQ(device->getChannel(), d.getChannel("3"));
    EXPECT_EQ(log, "");

    // A link to an unknown document keeps the previous link, and so the channel.
    log = testing::logOf(base::Logger::WARN,
                         [&] { (void)d.putDevice(5, kDev, R"(,"label":"d","link":{"channel":"/~/4"})"); });
    EXPECT_EQ(device->getChannel(), d.getChannel("3"));
    EXPECT_EQ(log, "");

    // A new device has no previous link to fall back on, so the unknown channel stays named and
    // the warning appears for it.
    HookDevice* other = nullptr;
    log = testing::logOf(base::Logger::WARN,
                         [&] { other = d.putDevice(6, kDev, R"(,"label":"e","link":{"channel":"/~/4"})"); });
    EXPECT_EQ(other->getChannel(), nullptr);
    EXPECT_EQ(testing::countOf(log, "Device 'e' names channel '/~/4', which this driver does not have"), 1) << log;
}

TEST(Device, TheCommandRetryRerunsRequestedCommandsOnly) {
    DeviceDriver d;
    HookDevice* device = d.putDevice(5, kDev);
    // Setting a retry time starts the timer, with the value taken as milliseconds.
    d.setCommandRetryTime(50);
    base::Timer& timer = DeviceTestAccess::commandRetry(*device);
    ASSERT_TRUE(device->isCommandRetryRunning());
    EXPECT_EQ(timer.getMillis(), 50);

    // Puts the command into the requested state, the one state a retry acts on. The traffic and
    // hooks this causes are cleared before the timer is fired.
    d.handle(PUT, "/~/cmd/5/state/requestTemplate", R"({"processingState":"request","lastUpdate":""})");
    d.router.clear();
    device->hooks.clear();
    (void)timer.stop();
    // The retry runs the command's handler, which asks for the template of the device's type with
    // a GET. The command is pending from then on, as its answer is outstanding.
    fire(*device, timer);
    EXPECT_EQ(device->hooks, Lines{"onRequestTemplate"});
    EXPECT_EQ(d.urls(), Lines{"GET " + kDev + "?responseFormat=instance"});
    const Command* command = device->getCommandTable().getCommand(Device::commandRequestTemplate);
    EXPECT_EQ(command->getCmd()->getProcessingState(), schema::fragment::Cmd::PS_Pending);
    EXPECT_TRUE(device->isCommandRetryRunning()) << "re-armed";

    // The second expiry finds the command pending and sends nothing; otherwise an unanswered
    // request would be repeated at each interval.
    d.router.clear();
    fire(*device, timer);
    EXPECT_TRUE(d.router.sent.empty()) << "a pending command is not asked for again";
}


TEST(Device, TheHostDecidesWhetherTheDeviceIsLocal) {
    struct Case {
        const char* name;
        const char* hostType;  // nullptr: the host is not known
        bool local;
    };
    const Case cases[] = {{"a local host", "local", true}, {"an external host", "external", false},
                          {"an unknown host", nullptr, false}};
    // The device's link is the same in the three cases; what differs is the host document behind
    // it. Without that document the device counts as not local.
    for (const Case& c : cases) {
        DeviceDriver d;
        if (c.hostType != nullptr) {
            const std::string host = std::string(R"({"meta":{"id":40,"type":"/~/type/host","hostType":")") + c.hostType +
                                     "\"}}";
            // The host is put before the device, so it is already known when the linking document
            // arrives.
            d.handle(PUT, "/~/40", host.c_str());
        }
        HookDevice* device = d.putDevice(5, kDev, R"(,"link":{"host":"/~/40"})");
        EXPECT_EQ(device->isLocal(), c.local) << c.name;
    }
}

TEST(Device, AnInterfaceDeviceWithoutHostSitsOnTheDriversHost) {
    struct Case {
        const char* name;
        const char* link;
        const char* expected;
    };
    // A missing host link and an empty one are treated alike: both are filled with the driver's
    // host "/~/41". A link that names a host is left as it is.
    const Case cases[] = {{"no host", "", "/~/41"},
                          {"an empty host", R"(,"link":{"host":""})", "/~/41"},
                          {"a host of its own", R"(,"link":{"host":"/~/42"})", "/~/42"}};
    for (const Case& c : cases) {
        DeviceDriver d;
        // The driver's own document supplies the default host, so it must be in place before the
        // interface device is created.
        d.handle(PUT, "/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/x","host":"/~/41"}})");
        ASSERT_NE(d.getCfg(), nullptr);
        d.handle(PUT, "/~/6",
                 (std::string(R"({"meta":{"id":6,"type":"/~/type/dev/x/NI/local.json")") + c.link + "}}").c_str());
        Device* ni = d.getDevice("6");
        ASSERT_NE(ni, nullptr) << c.name;
        ASSERT_TRUE(ni->isNetworkInterface()) << c.name;
        std::string host;
        EXPECT_TRUE(ni->getLink("host", host)) << c.name;
        EXPECT_EQ(host, c.expected) << c.name;
    }
}


TEST(Device, ChannelTimesBeyondTheTimersRangeAreCapped) {
    struct Case {
        const char* meta;
        bool delay;  // else the minimum offline time
        int32_t ms;
    };
    // Seconds are multiplied by 1000 for the timer, whose range ends at 2147483647 ms. Both 1e12 s
    // and 2147483647 s exceed it and are capped, while 3 s gives a plain 3000 ms. Without the cap
    // the product would not fit an int32_t.
    const Case cases[] = {{R"(,"offlineDelay":1e12)", true, 2147483647},
                          {R"(,"minOfflineTime":2147483647)", false, 2147483647},
                          {R"(,"minOfflineTime":3)", false, 3000}};
    for (const Case& c : cases) {
        DeviceDriver d;
        d.addTestChannel(c.meta);
        HookDevice* device = d.putDevice(5, kDev, kOnChannel);
        // Going offline starts the timer of the case: the hold-back delay where the channel has
        // one, otherwise the minimum offline time.
        device->setOnline(false);
        base::Timer& timer = c.delay ? DeviceTestAccess::offlineIhb(*device) : DeviceTestAccess::minOffline(*device);
        EXPECT_TRUE(timer.getRunning()) << c.meta;
        EXPECT_EQ(timer.getMillis(), c.ms) << c.meta;
    }
}


TEST(Device, AnUpdateOfTheChannelLinkMovesTheDevice) {
    DeviceDriver d;
    d.addTestChannel();
    // A second channel is built by hand. It gets its configuration and URI before it is added, so
    // the driver can find it as channel 4.
    auto* other = new Channel();
    other->setCfg(testing::cfgOf<schema::Channel>(R"({"meta":{"id":4,"type":"/~/type/channel/x"}})"), true);
    other->setUri(base::Uri("/~/4"));
    (void)d.addChannel(other);
    HookDevice* device = d.putDevice(5, kDev, kOnChannel);
    EXPECT_EQ(device->getChannel(), d.getChannel("3"));
    device->hooks.clear();
    // A PUT of the whole document replaces the link, and the device moves from channel 3 to
    // channel 4 with a single hook call.
    d.handle(PUT, "/~/5", R"({"meta":{"id":5,"type":"/~/type/dev/x/t1","link":{"channel":"/~/4"}}})");
    EXPECT_EQ(device->getChannel(), other);
    EXPECT_EQ(device->hooks, Lines{"onChannelChanged"});
    device->hooks.clear();
    d.handle(PUT, "/~/5/meta/label", R"("same channel")");
    EXPECT_TRUE(device->hooks.empty()) << "no change, no hook";
}

}  // namespace
}  // namespace tesk::driver
