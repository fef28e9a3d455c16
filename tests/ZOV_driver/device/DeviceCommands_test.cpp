// The management-command pass of a LON device against a driver whose answers the test sets:
// which command runs, which is cancelled, held back or failed, and what goes to the
// commissioning task. No network: the requests are read from the task's queue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../support/LogCapture.h"
#include "../core/CoreTestSupport.h"
#include "LonDeviceTest.h"
#include "ZOV_driver/commission/DeviceApplicationDownloadMessage.h"
#include "ZOV_driver/commission/DeviceCommissionMessage.h"
#include "ZOV_driver/commission/DeviceQueryBindingMessage.h"
#include "ZOV_driver/commission/DeviceQueryStatusMessage.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/dp/Dat.h"

namespace {

using tesk::driver::CmdTableWrapper;
using tesk::lon_driver::DeviceApplicationDownloadMessage;
using tesk::lon_driver::DeviceCommissionMessage;
using tesk::lon_driver::DeviceQueryBindingMessage;
using tesk::lon_driver::DeviceQueryStatusMessage;
using tesk::lon_driver::DriverDevice;
using tesk::schema::fragment::Cmd;
using tesk::testing::DeviceFixture;
using tesk::testing::FakeLonChannel;
using tesk::testing::TestDevice;

// An ordinary device with a program ID and a subnet/node address, so commands on it get as far as
// the task or the interface.
const char* const kPlain =
    R"({"meta":{"id":5,"label":"Pump","type":"/~/type/dev/LON","uniqueId":"00D071000071",)"
    R"("programId":"90:00:01:0A:05:04:04:01","address":{"domain":{"0":{"subnet":4,"nodeId":7}}}}})";
// Like kPlain but without a program ID, which holds commissioning back until one is fetched.
const char* const kNoProgramId =
    R"({"meta":{"id":6,"label":"New","type":"/~/type/dev/LON","uniqueId":"00D071000072",)"
    R"("address":{"domain":{"0":{"subnet":4,"nodeId":8}}}}})";
// A router by its program ID, with no second side anywhere in the fixture.
const char* const kRouter =
    R"({"meta":{"id":7,"label":"R","type":"/~/type/dev/LON","uniqueId":"00D071000073",)"
    R"("programId":"80:00:01:01:01:00:04:01","address":{"domain":{"0":{"subnet":4,"nodeId":1}}}}})";

// Returns -1 when the device has no such command or the command carries no data, which lets a test
// tell "never requested" from the real states.
int stateOf(const DriverDevice& d, const std::string& name) {
    const tesk::driver::Command* command = d.getCommandTable().getCommand(name);
    return command != nullptr && command->getCmd() != nullptr ? command->getCmd()->getProcessingState() : -1;
}

// Gives the error text of a command's result, or an empty text for a missing command, a missing
// result and a result without an error. A comparison with "" therefore means no error was
// reported, not that the command ran.
std::string errorOf(const DriverDevice& d, const std::string& name) {
    const tesk::driver::Command* command = d.getCommandTable().getCommand(name);
    if (command == nullptr || command->getCmd() == nullptr || !command->getCmd()->hasResult()) return "";
    const tesk::json::Value* result = command->getCmd()->getResult();
    const tesk::json::Value* error = result != nullptr ? result->findProperty("error") : nullptr;
    return error != nullptr && error->isString() ? error->asString() : "";
}

// "-" means the argument is missing or is not a text, so an argument that is present but empty can
// still be told apart.
std::string argOf(const DriverDevice& d, const std::string& name, const std::string& key) {
    const tesk::driver::Command* command = d.getCommandTable().getCommand(name);
    if (command == nullptr || command->getCmd() == nullptr) return "-";
    auto found = command->getCmd()->getArg().find(key);
    return found != command->getCmd()->getArg().end() && found->second.isString() ? found->second.asString() : "-";
}

// Puts a command straight into the device's table, past beforeCommandUpdate, so the device sees it
// for the first time in the next pass.
void set(DriverDevice& d, const std::string& name, Cmd::ProcessingState state,
         const std::vector<std::pair<std::string, std::string>>& args = {}) {
    CmdTableWrapper commands(&d.getCommandTable());
    (void)commands[name].setCommandState(state);
    // Arguments are added to those already there: a repeated key is overwritten, and keys from an
    // earlier call stay.
    for (const auto& a : args)
        commands[name].getCmd()->getCmdChangeable()->getArg()[a.first] = tesk::json::Value(a.second);
}

// Runs one timer pass by hand. The wrapper is new in each call, while the states live in the
// device's table and so carry over from pass to pass.
void pass(DriverDevice& d) {
    CmdTableWrapper commands(&d.getCommandTable());
    d.onCommandTimer(commands);
}

// A fixture whose driver has a commissioning queue the test reads.
struct WithTask {
    // The driver gets a plain pointer; the queue stays owned by this struct.
    WithTask() { f.driver.commissionQueue = queue.get(); }
    // What the pass sent to the task since the last call.
    std::vector<std::unique_ptr<tesk::base::StaticMessage>> sent() {
        // Draining empties the queue, so a second call returns just what was sent in between.
        return tesk::testing::drain(*queue);
    }
    // Declared before the fixture so that it is built first and destroyed last; the driver inside
    // the fixture points to it.
    std::unique_ptr<tesk::base::MessageQueue> queue{tesk::base::MessageQueue::create(1000)};
    DeviceFixture f;
};

// Cancelling "commission" or "applicationState" asks for the opposite, once.
TEST(DeviceCommandsTest, ACancelBecomesTheOppositeRequest) {
    // The opposite is taken from the old command's "desired"; a commission command without one
    // counts as "commission" and turns into "decommission". If the cancelling command brings its
    // own "desired", that one stands and the state remains cancelled. "reset" has no opposite, so
    // its cancel goes through unchanged.
    const struct {
        const char* command;
        const char* oldDesired;  // null: none
        const char* newDesired;  // what the cancelling command carries; null: none
        const char* desired;     // afterwards
        int state;               // afterwards
        bool propagated;
    } cases[] = {
        {"commission", "commission", nullptr, "decommission", Cmd::PS_Request, true},
        {"commission", nullptr, nullptr, "decommission", Cmd::PS_Request, true},
        {"commission", "decommission", nullptr, "commission", Cmd::PS_Request, true},
        {"commission", "commission", "decommission", "decommission", Cmd::PS_Cancel, false},
        {"applicationState", "online", nullptr, "offline", Cmd::PS_Request, true},
        {"applicationState", "offline", nullptr, "online", Cmd::PS_Request, true},
        {"applicationState", "online", "offline", "offline", Cmd::PS_Cancel, false},
        {"reset", nullptr, nullptr, "-", Cmd::PS_Cancel, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + (c.oldDesired ? c.oldDesired : "-"));
        DeviceFixture f;
        TestDevice& d = f.add(kPlain);
        set(d, c.command, Cmd::PS_Done, c.oldDesired ? std::vector<std::pair<std::string, std::string>>{{"desired", c.oldDesired}}
                                                      : std::vector<std::pair<std::string, std::string>>{});
        // The update is built as the platform would send it: the old command with its state set to
        // cancel and its arguments replaced. beforeCommandUpdate gets both, since the old
        // arguments decide the outcome.
        const tesk::driver::Command old(*d.getCommandTable().getCommand(c.command));
        tesk::driver::Command cancelled(old);
        cancelled.getCmdChangeable()->setProcessingState(Cmd::PS_Cancel);
        cancelled.getCmdChangeable()->getArg().clear();
        if (c.newDesired) cancelled.getCmdChangeable()->getArg()["desired"] = tesk::json::Value(std::string(c.newDesired));
        // The router's count rises when the device sends something out, which is how the test sees
        // that the turned-round request was passed on.
        const int64_t before = f.driver.router.count;
        d.beforeCommandUpdate(cancelled, &old);
        auto found = cancelled.getCmd()->getArg().find("desired");
        EXPECT_EQ(c.desired, found != cancelled.getCmd()->getArg().end() ? found->second.asString() : "-");
        EXPECT_EQ(c.state, cancelled.getCmd()->getProcessingState());
        EXPECT_EQ(c.propagated, f.driver.router.count > before);
    }
}

// Which commands the management service lets run on which device, and what they end with
// when there is neither a commissioning task nor a host interface.
TEST(DeviceCommandsTest, TheManagementServiceGuardsTheCommands) {
    const char* const localNi =
        R"({"meta":{"id":9,"label":"NI","type":"/~/type/dev/LON/NI/local.json","category":1,"interface":"x",)"
        R"("uniqueId":"00D071000079","programId":"80:00:01:01:02:81:85:01","address":{"domain":{"0":{"subnet":1,"nodeId":120}}}}})";
    // "Managed" means the driver is not standalone. There, an ordinary device has its
    // commissioning, reset, state and download commands cancelled, whereas the local network
    // interface may still run "commission" and fails for its own reason. A download to the network
    // interface is cancelled in both modes. The standalone rows show how far each command gets
    // before it misses its task or interface.
    const struct {
        const char* name;
        bool standalone;
        bool ni;
        const char* command;
        int state;
        const char* error;
    } cases[] = {
        {"managed: commission cancelled", false, false, "commission", Cmd::PS_Cancel, ""},
        {"managed: reset cancelled", false, false, "reset", Cmd::PS_Cancel, ""},
        {"managed: applicationState cancelled", false, false, "applicationState", Cmd::PS_Cancel, ""},
        {"managed: applicationDownload cancelled", false, false, "applicationDownload", Cmd::PS_Cancel, ""},
        {"managed NI: commission runs", false, true, "commission", Cmd::PS_Error,
         "cannot install domain on local LON Network Interface"},
        {"managed NI: applicationDownload cancelled", false, true, "applicationDownload", Cmd::PS_Cancel, ""},
        {"standalone NI: applicationDownload cancelled", true, true, "applicationDownload", Cmd::PS_Cancel, ""},
        {"standalone: commission without task", true, false, "commission", Cmd::PS_Error, "Commission task does not exist"},
        {"standalone: reset without interface", true, false, "reset", Cmd::PS_Error, "Cannot communicate with device"},
        {"standalone: applicationState without task", true, false, "applicationState", Cmd::PS_Error,
         "Communication task does not exist"},
        {"standalone: fetchBindings without task", true, false, "fetchBindings", Cmd::PS_Error,
         "Cannot communicate with device"},
        {"standalone: queryDomain without interface", true, false, "queryDomain", Cmd::PS_Error,
         "Cannot communicate with device"},
        {"standalone: fetchProgramId without interface", true, false, "fetchProgramId", Cmd::PS_Error,
         "Cannot communicate with device"},
        {"standalone: delete", true, false, "delete", Cmd::PS_Done, ""},
        {"standalone: readDpValues", true, false, "readDpValues", Cmd::PS_Done, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        f.driver.standalone = c.standalone;
        TestDevice& d = f.add(c.ni ? localNi : kPlain);
        // The network-interface role makes it the local NI.
        std::unique_ptr<tesk::driver::NetworkInterface> role;
        // The role must live through the pass, because the device counts as the local network
        // interface by it. Declared after the fixture, it is also released before the device it
        // refers to.
        if (c.ni) role = std::make_unique<tesk::driver::NetworkInterface>(d);
        set(d, c.command, Cmd::PS_Request);
        pass(d);
        // One pass has to settle the command: in these rows it ends as cancelled, failed or done
        // and is not left requested.
        EXPECT_EQ(c.state, stateOf(d, c.command));
        EXPECT_EQ(c.error, errorOf(d, c.command));
    }
}

// Nothing runs before the management service is set or while the network is offnet.
TEST(DeviceCommandsTest, NoPassBeforeTheServiceIsSetOrWhileOffnet) {
    // Variant 0 has no management service set yet, variant 1 has the network offnet. "delete"
    // needs neither task nor interface and would be done in a single pass, so a state still at
    // request proves the pass did nothing.
    for (int variant = 0; variant < 2; ++variant) {
        DeviceFixture f;
        if (variant == 0) f.driver.managementSet = false;
        if (variant == 1) f.driver.mode = tesk::lon_driver::LonDriverServices::MM_OffNet;
        TestDevice& d = f.add(kPlain);
        set(d, "delete", Cmd::PS_Request);
        pass(d);
        EXPECT_EQ(Cmd::PS_Request, stateOf(d, "delete")) << variant;
    }
}

// The chain runs the first active command only, and one in error counts as active.
TEST(DeviceCommandsTest, TheChainStopsAtTheFirstActiveCommand) {
    DeviceFixture f;
    TestDevice& d = f.add(kPlain);
    set(d, "commission", Cmd::PS_Error);
    // These come after "commission" in the chain and are requested together, so an early run of
    // one of them would show up as a changed state.
    for (const char* held : {"reset", "applicationState", "updateCpValues", "readCpValues"}) set(d, held, Cmd::PS_Request);
    // Two passes, because a failed command must go on blocking and must not be retried or skipped
    // the second time.
    pass(d);
    pass(d);
    EXPECT_EQ(Cmd::PS_Error, stateOf(d, "commission"));
    for (const char* held : {"reset", "applicationState", "updateCpValues", "readCpValues"})
        EXPECT_EQ(Cmd::PS_Request, stateOf(d, held)) << held;
    // The pass also refreshes the "commandFailed" status, without a separate call.
    EXPECT_TRUE(d.hasStatus("commandFailed", true));
    set(d, "commission", Cmd::PS_Done);
    // With "commission" done the chain moves on by one step. "reset" fails for lack of an
    // interface, and its error now holds "applicationState" back in the same way.
    pass(d);
    EXPECT_EQ(Cmd::PS_Error, stateOf(d, "reset")) << "next in the chain: no interface to reset through";
    EXPECT_EQ(Cmd::PS_Request, stateOf(d, "applicationState"));
}

// Only the errors of the watched commands set "commandFailed".
TEST(DeviceCommandsTest, CommandFailedIgnoresDeleteAndSetConfigServer) {
    DeviceFixture f;
    TestDevice& d = f.add(kPlain);
    set(d, "delete", Cmd::PS_Error);
    set(d, "setConfigServer", Cmd::PS_Error);
    // Called directly instead of through a pass, so no handler runs and changes the states just
    // set.
    d.updateCommandFailedStatus();
    EXPECT_FALSE(d.hasStatus("commandFailed", true));
    set(d, "wink", Cmd::PS_Error);
    d.updateCommandFailedStatus();
    EXPECT_TRUE(d.hasStatus("commandFailed", true));
    set(d, "wink", Cmd::PS_Done);
    // The status is worked out afresh from the present states, so it goes away once "wink" is no
    // longer in error, even though "delete" and "setConfigServer" still are.
    d.updateCommandFailedStatus();
    EXPECT_FALSE(d.hasStatus("commandFailed", true));
}

// The commissioning request of a plain device, and what stops it.
TEST(DeviceCommandsTest, CommissionSendsOneRequestWithRaisedRetries) {
    {
        // Without a program ID the pass requests "fetchProgramId" and leaves "commission"
        // requested, so a later pass can take it up again. Nothing may reach the commissioning
        // task before that.
        WithTask t;
        TestDevice& d = t.f.add(kNoProgramId);
        set(d, "commission", Cmd::PS_Request, {{"desired", "commission"}});
        pass(d);
        EXPECT_EQ(Cmd::PS_Request, stateOf(d, "commission")) << "no program id: it is fetched first";
        EXPECT_EQ(Cmd::PS_Request, stateOf(d, "fetchProgramId"));
        auto records = t.sent();
        EXPECT_TRUE(tesk::testing::messagesOf<DeviceCommissionMessage>(records).empty());
    }
    {
        // A router is commissioned together with its other side. This fixture has no second
        // device, so the command fails.
        WithTask t;
        TestDevice& d = t.f.add(kRouter);
        set(d, "commission", Cmd::PS_Request);
        pass(d);
        EXPECT_EQ("Cannot find other router side", errorOf(d, "commission"));
    }
    WithTask t;
    FakeLonChannel channel;
    // The channel's values are chosen to follow them into the message: the timer 256 arrives
    // unchanged, while the retry count 3 arrives as 9.
    channel.timer = 256;
    channel.retryCount = 3;
    TestDevice& d = t.f.add(kPlain);
    d.setChannel(&channel);
    // Copies the timing from the channel to the device; the message is filled from the device's
    // copy, so this must come before the pass.
    d.updateTransactionTiming();
    // The domain in the message comes from the driver, whereas subnet 4 and node 7 come from the
    // device's own address.
    t.f.driver.domain = tesk::lon_driver::DomainId(std::string("42"));
    set(d, "commission", Cmd::PS_Request, {{"desired", "commission"}});
    pass(d);
    EXPECT_EQ(Cmd::PS_Pending, stateOf(d, "commission"));
    // A second pass while the first request is pending; the count of one message below covers both
    // passes.
    pass(d);
    auto records = t.sent();
    auto sent = tesk::testing::messagesOf<DeviceCommissionMessage>(records);
    ASSERT_EQ(1u, sent.size()) << "pending sends nothing more";
    EXPECT_TRUE(sent[0]->commission);
    EXPECT_EQ(256, sent[0]->transactionTimer);
    EXPECT_EQ(9, sent[0]->retryCount);
    EXPECT_EQ(4, sent[0]->subnet);
    EXPECT_EQ(7, sent[0]->node);
    EXPECT_EQ("42", sent[0]->domain.toString());
    // Detached because the channel is destroyed before the fixture that holds the device.
    d.setChannel(nullptr);
}

// One binding query at a time: the next goes out after the answer or the fetch-bindings timer.
TEST(DeviceCommandsTest, FetchBindingsKeepsOneQueryOutstanding) {
    WithTask t;
    TestDevice& d = t.f.add(kPlain);
    set(d, "fetchBindings", Cmd::PS_Request);
    pass(d);
    // The first query is still unanswered, so this pass must not send a second one.
    pass(d);
    auto first = t.sent();
    EXPECT_EQ(1u, tesk::testing::messagesOf<DeviceQueryBindingMessage>(first).size());
    // The command stays requested, not pending, while the bindings are collected, so each pass
    // looks at it again. What holds back a further query is the outstanding one, not the state.
    EXPECT_EQ(Cmd::PS_Request, stateOf(d, "fetchBindings"));
    EXPECT_TRUE(d.getFetchBindingsTimer().getRunning());
    // An answer frees the slot without ending the command, so the next pass sends the following
    // query.
    d.noteBindingQueryAnswered(false);
    pass(d);
    auto second = t.sent();
    EXPECT_EQ(1u, tesk::testing::messagesOf<DeviceQueryBindingMessage>(second).size());
    d.getFetchBindingsTimer().stop();
    // The expiry is delivered by hand to avoid a real wait. It releases the unanswered query, and
    // the pass after it sends a new one.
    d.onTimer(d.getFetchBindingsTimer());
    pass(d);
    auto third = t.sent();
    EXPECT_EQ(1u, tesk::testing::messagesOf<DeviceQueryBindingMessage>(third).size()) << "the timer gave the query up";
    // The last query started the timer again; it is stopped so that it does not run on after the
    // test.
    d.getFetchBindingsTimer().stop();
}

// The status query of the device's own check reaches the commissioning task marked as its own,
// which waits behind the platform's commands there; the platform's command is never marked,
// also when it comes while the device's own check still waits for its pass.
TEST(DeviceCommandsTest, TheStatusQueryTellsTheDevicesOwnCheckFromThePlatformsCommand) {
    WithTask t;
    TestDevice& d = t.f.add(kPlain);
    // Plays a command from the platform: the request goes through beforeCommandUpdate first, where
    // the device learns that it comes from outside, and is then stored in the table. Setting the
    // state alone would skip that step.
    auto platformAsks = [&] {
        const tesk::driver::Command stored(*d.getCommandTable().getCommand("queryStatus"));
        tesk::driver::Command asked(stored);
        asked.getCmdChangeable()->setProcessingState(Cmd::PS_Request);
        d.beforeCommandUpdate(asked, &stored);
        set(d, "queryStatus", Cmd::PS_Request);
    };
    // Runs one pass and tells how its query was marked. It then sets the command to done and stops
    // the status timer, so that the next step starts with nothing under way.
    auto passMarks = [&] {
        pass(d);
        auto records = t.sent();
        auto queries = tesk::testing::messagesOf<DeviceQueryStatusMessage>(records);
        EXPECT_EQ(1u, queries.size());
        set(d, "queryStatus", Cmd::PS_Done);
        d.getStatusTimer().stop();
        // EXPECT_EQ does not end the function on a mismatch, so an empty list must be caught here
        // before its first element is read.
        return queries.empty() ? std::string("none") : queries[0]->ownCheck ? "own" : "platform";
    };
    d.checkStatus();
    EXPECT_EQ("own", passMarks());
    platformAsks();
    EXPECT_EQ("platform", passMarks());
    d.checkStatus();
    // The platform asks while the device's own check is still waiting. One query goes out for
    // both, and it must carry the platform's mark, or it would wait behind other commands.
    platformAsks();
    EXPECT_EQ("platform", passMarks());
    // A further own check is marked as own again, so the platform's request does not leave a
    // lasting effect.
    d.checkStatus();
    EXPECT_EQ("own", passMarks());
}

// The measurement timer's expiry is noted and nothing more: no request, no change.
TEST(DeviceCommandsTest, TheMeasurementTimerOnlyNotesItsExpiry) {
    WithTask t;
    TestDevice& d = t.f.add(kPlain);
    (void)t.sent();
    // Configuration and router count are noted after the queue was emptied, so whatever adding the
    // device caused does not count as an effect of the timer.
    const std::string before = d.getCfg()->stringify();
    const int64_t answers = t.f.driver.router.count;
    // The expiry is delivered by hand while the log is captured at debug level; the message has to
    // appear exactly once.
    const std::string log = tesk::testing::logOf(tesk::base::Logger::DEBUG, [&] { d.onTimer(d.getMeasurementTimer()); });
    EXPECT_EQ(1, tesk::testing::countOf(log, "[DriverDevice::onTimer] MeasurementTimer call measureTarget for device: " +
                                                 d.getReadableName() + "\n"))
        << log;
    EXPECT_TRUE(t.sent().empty());
    EXPECT_EQ(answers, t.f.driver.router.count);
    EXPECT_EQ(before, d.getCfg()->stringify());
}

// Image names from the platform: below the resource folder or the configured image folder only.
TEST(DeviceCommandsTest, ApplicationImagePaths) {
    // Relative names are placed below the resource folder, absolute ones must already lie in one
    // of the two folders. "sub/../../x" climbs one level above the start, and
    // "/opt/images/../../etc/passwd" begins with an allowed folder yet leads to /etc/passwd, so
    // comparing the beginning alone is not enough. The name is a std::string because the last row
    // contains a null character, at which a plain C text would end after "a".
    const struct {
        std::string name;
        const char* path;  // sent; null: nothing sent
        const char* error;
    } cases[] = {
        {"", nullptr, "No application file given"},
        {"img.apb", "/srv/res/img.apb", ""},
        {"sub/img.apb", "/srv/res/sub/img.apb", ""},
        {"/srv/res/img.apb", "/srv/res/img.apb", ""},
        {"/opt/images/a.apb", "/opt/images/a.apb", ""},
        {"/etc/passwd", nullptr, "Application file not allowed"},
        {"../x", nullptr, "Application file not allowed"},
        {"sub/../../x", nullptr, "Application file not allowed"},
        {"/opt/images/../../etc/passwd", nullptr, "Application file not allowed"},
        {std::string("a\0b", 3), nullptr, "Application file not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WithTask t;
        tesk::driver::Driver::DriverConfig config;
        // The resource folder is given with a closing slash and the image folder without one; both
        // forms must work.
        config.resDir = "/srv/res/";
        config.options["applicationImageDir"] = "/opt/images";
        t.f.driver.setDriverConfig(config);
        TestDevice& d = t.f.add(kPlain);
        set(d, "applicationDownload", Cmd::PS_Request, {{"applicationimage", c.name}});
        pass(d);
        auto records = t.sent();
        auto sent = tesk::testing::messagesOf<DeviceApplicationDownloadMessage>(records);
        // A refused name ends the command at once with an error, and no message may reach the
        // task.
        if (c.path == nullptr) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(Cmd::PS_Error, stateOf(d, "applicationDownload"));
            EXPECT_EQ(c.error, errorOf(d, "applicationDownload"));
        } else {
            ASSERT_EQ(1u, sent.size());
            // The task receives the full path, already joined with the folder, and not the name as
            // the platform wrote it.
            EXPECT_EQ(c.path, sent[0]->path);
            EXPECT_EQ(Cmd::PS_Pending, stateOf(d, "applicationDownload"));
        }
    }
}

// The status timer starts once, with the channel's minimum offline time or 60 s.
TEST(DeviceCommandsTest, StatusPollTimerTakesTheMinimumOfflineTime) {
    // The offline time is given in seconds and the timer in milliseconds: 30 becomes 30000. A time
    // of 0 is treated like a missing one and gives the default of 60000, since a timer of 0 would
    // be of no use for polling.
    const struct {
        const char* meta;
        int32_t ms;
    } cases[] = {{R"({"minOfflineTime":30})", 30000}, {R"({"minOfflineTime":0})", 60000}, {"{}", 60000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        DeviceFixture f;
        FakeLonChannel channel;
        auto* cfg = new tesk::schema::Channel();
        tesk::base::JsonParsingStack stack;
        ASSERT_TRUE(cfg->fromJson(tesk::testing::jsonOf(std::string(R"({"meta":)") + c.meta + "}"), stack));
        channel.setCfg(cfg, true);
        TestDevice& d = f.add(kPlain);
        d.setChannel(&channel);
        d.startStatusPollTimer();
        EXPECT_TRUE(d.getStatusTimer().getRunning());
        EXPECT_EQ(c.ms, d.getStatusTimer().getMillis());
        // The timer fires once, so whoever handles the expiry has to start it again.
        EXPECT_FALSE(d.getStatusTimer().isRecurrent());
        // startStatusTimer replaces the running time with 5 ms, while startStatusPollTimer finds
        // the timer running and leaves it. Swapping the two would let a poll push back a check
        // that is due soon.
        d.startStatusTimer(5);
        d.startStatusPollTimer();
        EXPECT_EQ(5, d.getStatusTimer().getMillis()) << "a running timer is left as it is";
        // Stopped and detached before the row ends, because the channel goes away before the
        // fixture.
        d.getStatusTimer().stop();
        d.setChannel(nullptr);
    }
}

// A node state that contradicts the outcome of "commission" or "applicationState" asks again.
TEST(DeviceCommandsTest, ContradictingNodeStatesRequestAgain) {
    // As the rows name them, node state 4 is configured, 2 unconfigured and 3 applicationless.
    // Configured contradicts "decommission" and unconfigured contradicts "commission", whether
    // that command was done or had failed; applicationless fits "decommission". A pending command
    // is left alone, since its outcome is still open.
    const struct {
        const char* name;
        int nodeState;
        const char* command;
        const char* desired;
        int before;
        int after;
    } cases[] = {
        {"configured, decommission done", 4, "commission", "decommission", Cmd::PS_Done, Cmd::PS_Request},
        {"unconfigured, commission done", 2, "commission", "commission", Cmd::PS_Done, Cmd::PS_Request},
        {"unconfigured, commission failed", 2, "commission", "commission", Cmd::PS_Error, Cmd::PS_Request},
        {"configured, commission done", 4, "commission", "commission", Cmd::PS_Done, Cmd::PS_Done},
        {"applicationless, decommission done", 3, "commission", "decommission", Cmd::PS_Done, Cmd::PS_Done},
        {"unconfigured, commission pending", 2, "commission", "commission", Cmd::PS_Pending, Cmd::PS_Pending},
        {"configured online, offline done", 4, "applicationState", "offline", Cmd::PS_Done, Cmd::PS_Request},
        {"configured online, online done", 4, "applicationState", "online", Cmd::PS_Done, Cmd::PS_Done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        TestDevice& d = f.add(kPlain);
        set(d, c.command, static_cast<Cmd::ProcessingState>(c.before), {{"desired", c.desired}});
        // The node state has to be set after the command, so that the check compares the finished
        // command with a state reported later.
        d.setNodeState(c.nodeState, false, false, false);
        // The qualified name calls DriverDevice's own version, whatever TestDevice may do with the
        // method.
        d.DriverDevice::checkCommandsForReRequest();
        EXPECT_EQ(c.after, stateOf(d, c.command));
    }
}

// The configuration-server request and its command: address 0 asks nothing, a name that never
// resolves fails after three passes, a port that is no number is invalid.
TEST(DeviceCommandsTest, SetConfigServer) {
    DeviceFixture f;
    TestDevice& d = f.add(kPlain);
    d.requestSetConfigServer(0, 1629);
    // -1 shows that no command was created at all, not merely one in another state.
    EXPECT_EQ(-1, stateOf(d, "setConfigServer"));
    d.requestSetConfigServer(0xC0A80001u, 1629);
    EXPECT_EQ(Cmd::PS_Request, stateOf(d, "setConfigServer"));
    EXPECT_EQ("192.168.0.1", argOf(d, "setConfigServer", "configServerHostName"));
    EXPECT_EQ("1629", argOf(d, "setConfigServer", "configServerPort"));
    // Without a network-interface link the command fails in its first pass; the three tries below
    // apply to a host name that cannot be resolved.
    pass(d);
    EXPECT_EQ("Port or IP address is invalid", errorOf(d, "setConfigServer")) << "no network-interface link";

    set(d, "setConfigServer", Cmd::PS_Request, {{"configServerHostName", "cfg.example"}, {"configServerPort", "1629"}});
    // The first two passes leave the command requested so that a name service has time to come
    // back; the third gives up.
    pass(d);
    pass(d);
    EXPECT_EQ(Cmd::PS_Request, stateOf(d, "setConfigServer")) << "tried again on the next pass";
    pass(d);
    EXPECT_EQ(Cmd::PS_Error, stateOf(d, "setConfigServer"));
    EXPECT_EQ("Port or IP address is invalid", errorOf(d, "setConfigServer"));

    // The interface name gives this device the link that the plain one lacks, so the port and
    // address themselves are now put to the test. They come as configServerIP, which needs no name
    // lookup.
    TestDevice& ni = f.add(
        R"({"meta":{"id":9,"label":"NI","type":"/~/type/dev/LON/NI/local.json","interface":"x","uniqueId":"00D071000079"}})");
    set(ni, "setConfigServer", Cmd::PS_Request, {{"configServerIP", "127.0.0.1"}, {"configServerPort", "abc"}});
    pass(ni);
    EXPECT_EQ("Port or IP address is invalid", errorOf(ni, "setConfigServer"));
    set(ni, "setConfigServer", Cmd::PS_Request, {{"configServerIP", "127.0.0.1"}, {"configServerPort", "1629"}});
    // The second request overwrites the port "abc" with "1629" and changes nothing else, so the
    // port alone made the difference.
    pass(ni);
    EXPECT_EQ(Cmd::PS_Done, stateOf(ni, "setConfigServer"));
}

}  // namespace

namespace {

// The service pins the local NI's scanner collected: the first usable entry gives the waiting
// device its Neuron ID.
TEST(DeviceCommandsTest, WaitForServicePinTakesTheFirstUsableEntry) {
    DeviceFixture f;
    TestDevice& ni = f.add(R"({"meta":{"id":9,"label":"NI","type":"/~/type/dev/LON/NI/local.json","interface":"x"}})");
    // The waiting device finds the scanner through the driver's local network interface, so this
    // must be set before the first pass.
    f.driver.localNi = &ni;
    tesk::driver::Fb* scanner = ni.addFb("scanner", nullptr);
    ASSERT_NE(scanner, nullptr);
    tesk::schema::fragment::DeviceDp templ(false);
    tesk::driver::Dp* pins = scanner->addDp("servicePinMessages", &templ);
    ASSERT_NE(pins, nullptr);
    // An old value is put in place so that the clearing can be seen. Without it, a pin collected
    // before the command started could be taken for the waiting device.
    pins->datChangeable()->setValue(new tesk::json::Value(tesk::testing::jsonOf(R"({"old":1})")));
    // This device already owns the Neuron ID of entry "3" below, which makes that entry unusable.
    f.add(R"({"meta":{"id":8,"label":"Known","type":"/~/type/dev/LON","uniqueId":"00D0710000A2"}})");
    // The waiting device has a program ID but no Neuron ID; the program ID decides which pins may
    // belong to it.
    TestDevice& d = f.add(
        R"({"meta":{"id":5,"label":"Waiting","type":"/~/type/dev/LON","programId":"90:00:01:0A:05:04:04:01"}})");
    set(d, "waitForServicePin", Cmd::PS_Request);
    pass(d);
    EXPECT_EQ(Cmd::PS_Pending, stateOf(d, "waitForServicePin"));
    EXPECT_TRUE(pins->getCurrentValue().isNull()) << "the collected pins are cleared first";

    // Entry 1 is no object, 2 has an unreadable ID, 3 belongs to the known device, 4 has another
    // program ID (0509 in place of 0504) and 5 has none. Entries 6 and 7 both fit, and the earlier
    // one wins. The program IDs here have no colons, unlike the device's own, and must still
    // compare as equal.
    pins->datChangeable()->setValue(new tesk::json::Value(tesk::testing::jsonOf(R"({
        "1": "no object",
        "2": {"uniqueId": "xyz", "programId": "9000010A05040401"},
        "3": {"uniqueId": "00D0710000A2", "programId": "9000010A05040401"},
        "4": {"uniqueId": "00D0710000A3", "programId": "9000010A05090401"},
        "5": {"uniqueId": "00D0710000A4"},
        "6": {"uniqueId": "00D0710000A5", "programId": "9000010A05040401"},
        "7": {"uniqueId": "00D0710000A6", "programId": "9000010A05040401"}})")));
    pass(d);
    EXPECT_EQ(Cmd::PS_Done, stateOf(d, "waitForServicePin"));
    EXPECT_EQ("00D0710000A5", d.getNeuronId().toString());

    // Without a standalone management service the command cannot wait.
    f.driver.standalone = false;
    // A new device is used, since the first one already has its Neuron ID. Its command fails in
    // the first pass instead of going to pending.
    TestDevice& other = f.add(R"({"meta":{"id":6,"label":"Other","type":"/~/type/dev/LON"}})");
    set(other, "waitForServicePin", Cmd::PS_Request);
    pass(other);
    EXPECT_EQ("ManagementService is not set to standalone", errorOf(other, "waitForServicePin"));
}

}  // namespace

namespace {

// Service commands that need no network: each is answered once, also one whose handler throws
// and one whose name no handler knows.
TEST(DeviceCommandsTest, LocalServiceCommandsAreAnsweredOnce) {
    // Being answered and being finished are separate things: "startDevice" and the unknown name
    // are answered while their state stays at request. A handler that throws ends in error and
    // leaves no result behind, so no half-made bindings go out.
    const struct {
        const char* name;
        bool throws;
        int state;
        const char* result;  // compact JSON of the result; "-" none
    } cases[] = {
        {"getBindings", false, Cmd::PS_Done, R"({"0":{"b":1}})"},
        {"getBindings", true, Cmd::PS_Error, "-"},
        {"getAddressTable", false, Cmd::PS_Done, R"({"AddressCount":0})"},
        {"measureMargin", false, Cmd::PS_Done, "-"},
        {"servicePin", false, Cmd::PS_Done, "-"},
        {"startDevice", false, Cmd::PS_Request, "-"},
        {"noSuchCommand", false, Cmd::PS_Request, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.throws ? " (throws)" : ""));
        DeviceFixture f;
        f.driver.bindingsJson = tesk::testing::jsonOf(R"({"0":{"b":1}})");
        f.driver.bindingsThrow = c.throws;
        TestDevice& d = f.add(kPlain);
        // The command is built by hand and is not in the device's table; setMasterDoc ties it to
        // the device it is meant for.
        tesk::driver::Command command;
        command.setName(c.name);
        command.setCmd(new Cmd());
        command.setMasterDoc(&d);
        const int64_t before = f.driver.router.count;
        d.afterServiceCommand(command);
        // The exact count matters: no answer would leave the sender waiting, and two would report
        // the same command twice.
        EXPECT_EQ(before + 1, f.driver.router.count) << "one answer";
        EXPECT_EQ(c.state, command.getCmd()->getProcessingState());
        std::string result = "-";
        // A missing result is kept apart from an empty one: "-" remains when there is none, while
        // an existing result is written out and compared as JSON.
        if (command.getCmd()->getResult() != nullptr) {
            result.clear();
            command.getCmd()->getResult()->stringify(result, 0);
        }
        EXPECT_EQ(c.result, result);
    }
}

}  // namespace
