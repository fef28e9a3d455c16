// A device's service and management commands as the platform sends them, carried out on the
// stack stand-in's network through the local NI on LON1: the simulated devices' counters,
// states and tables show the effect, and each service command's answer is counted. Answers of
// network exchanges come back from the service task through the driver's queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/LogCapture.h"
#include "../../support/SimDevices.h"
#include "StackFixture.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/commission/DeviceCommissionTask.h"
#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/device/DeviceServiceTask.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "platform/LonStack/LtDeviceStack.h"
#include "platform/LonStack/LtLogicalChannel.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/base/ProgId.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::lon_driver {
namespace {

using schema::fragment::Cmd;
using testing::channelLink;
using testing::domainAddress;
using testing::kDomainId;
using testing::StackFixture;
using AnswerRouter = testing::ServiceAnswerRouter;

// The two ids differ in their last byte only. A test uses the same id for the simulated device and
// for its document, which is how the two belong together.
const uint8_t kPumpId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x71};
const uint8_t kMuteId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x72};
// The same eight bytes in two forms: the array goes into the simulated device and the text below
// into its document. They must agree, or a command that compares the two would report a mismatch.
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
const char* const kProgramIdText = "90:00:01:0A:05:04:04:01";

// A simulated device that already holds an address: state configured, with domain entry 0 in the
// one-byte test domain. Subnet and node must equal those of the document unless a test wants the
// two to disagree.
LtSimDevice configured(const uint8_t* id, int subnet, int node) {
    LtSimDevice d{LtUniqueId(id), LtProgramId(kProgramId)};
    d.nodeState = LT_STATE_CONFIGURED;
    d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, subnet, node);
    return d;
}

// Handles the driver's queue until done() holds or ms have passed.
template <class Done>
void pumpUntil(StackFixture& s, Done done, int ms) {
    // The steady clock keeps the limit right even when the system time is changed during the run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the first pump, so one that already holds returns at once. A
    // condition that is always false turns the call into a fixed wait during which the queue is
    // still handled.
    while (!done() && std::chrono::steady_clock::now() < end) {
        // It sleeps only when pump() returns 0, so a backlog is worked off without pauses and an
        // empty queue does not keep the processor busy.
        if (s.f.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs a service command as the framework hands it over; waits for its answer (and a little
// more, for a second one that must not come). The answers given meanwhile.
std::vector<std::string> serve(StackFixture& s, AnswerRouter& router, DriverDevice& d, const std::string& name,
                               const std::string& args) {
    // Answers of an earlier command are dropped first, so the vector returned holds only what
    // arrives during this call.
    router.answers.clear();
    driver::Command command;
    command.setName(name);
    auto* cmd = new Cmd();
    // The parsed arguments get a name so that they outlive the loop, which walks a map obtained
    // from them.
    const json::Value argValue = testing::json(args);
    for (const auto& member : argValue.getPropertyMap()) cmd->getArg()[member.first] = member.second;
    command.setCmd(cmd);
    command.setMasterDoc(&d);
    d.afterServiceCommand(command);
    // The 15000 ms are an upper limit that ends with the first answer, while the 150 ms after it
    // are spent in full. If no answer comes, an empty vector is returned, and the callers' check
    // for exactly one answer fails.
    pumpUntil(s, [&] { return !router.answers.empty(); }, 15000);
    pumpUntil(s, [] { return false; }, 150);
    return router.answers;
}

// The NI started on LON1 and the documents of simulated devices there.
struct Commands : ::testing::Test {
    Commands() {
        s.f.driver->setMessageRouter(&router);
        LonDriverTestAccess::markManagementServiceSet(*s.f.driver);
        // The driver, the NI, the documents and the simulated devices have to share one domain. It
        // is "42" here, which is also the DomainId that the queryDomain case expects back.
        s.f.driver->setDomain(DomainId(std::string("42")));
        s.cacheHost(20, "127.0.0.1");
        // The minimum offline time of 1 is in seconds: the test of the failed status query finds
        // it again as 1000 ms on the device's status timer.
        lon = &s.addLon1Channel(R"("handle":2,"minOfflineTime":1)");
        ni = &s.addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","interface":"x","link":{)" +
                          channelLink(*lon) + "}," + domainAddress(1, 120) + "}");
        ni->start();
        // A constructor cannot use the fatal ASSERT macros, since they return from the function,
        // so a missing host node is recorded and the set-up goes on.
        EXPECT_NE(nullptr, ni->getHostNode());
        ni->setOnline(true);
    }
    // The body runs before any member is destroyed, so the driver lets go of the router while both
    // still exist.
    ~Commands() override { s.f.driver->setMessageRouter(nullptr); }

    // A document on LON1 for a device of the network (added to the network unless absent).
    DriverDevice& device(const char* label, const uint8_t* id, int subnet, int node, bool onNetwork = true,
                         const std::string& more = "") {
        if (onNetwork) {
            EXPECT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, configured(id, subnet, node)));
        }
        // The text in more is inserted between the link and the address. It must start with a
        // comma and must not end with one, or the document is not valid JSON.
        DriverDevice& d = s.addDevice(std::string(R"({"type":"/~/type/dev/LON","label":")") + label +
                                      R"(","uniqueId":")" + NeuronId(id).toString() + R"(","programId":")" +
                                      kProgramIdText + R"(","link":{)" + channelLink(*lon) + "}" + more + "," +
                                      domainAddress(subnet, node) + "}");
        d.setOnline(true);
        return d;
    }

    std::vector<std::string> serve(DriverDevice& d, const std::string& name, const std::string& args = "{}") {
        // The namespace has to be written out: inside the class the plain name finds the members,
        // which take other arguments. The same holds for pumpUntil below.
        return lon_driver::serve(s, router, d, name, args);
    }

    template <class Done>
    void pumpUntil(Done done, int ms) {
        lon_driver::pumpUntil(s, done, ms);
    }

    // Runs the command pass until the command leaves request and pending (or the time is up).
    Cmd::ProcessingState settle(DriverDevice& d, const std::string& name, int ms = 15000) {
        driver::CmdTableWrapper commands(&d.getCommandTable());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        Cmd::ProcessingState state = Cmd::PS_Request;
        while (std::chrono::steady_clock::now() < end) {
            // Each round runs one command pass and then handles the queue for 50 ms, so a result
            // that arrives there can change the state before it is read. When the time is up the
            // last state is returned, so a command that hangs shows as request or pending in the
            // caller's comparison.
            d.onCommandTimer(commands);
            pumpUntil([] { return false; }, 50);
            state = commands[name].getCommandState();
            if (state != Cmd::PS_Request && state != Cmd::PS_Pending) break;
        }
        return state;
    }

    // Only marks the command as requested; the pass that settle() or the test runs afterwards
    // picks it up. With an empty desired the argument is left out, as for "reset".
    static void request(DriverDevice& d, const std::string& name, const std::string& desired = "") {
        driver::CmdTableWrapper commands(&d.getCommandTable());
        commands[name].setRequest();
        if (!desired.empty())
            commands[name].getCmd()->getCmdChangeable()->getArg()["desired"] = json::Value(desired);
    }

    AnswerRouter router;  // outlives the driver
    StackFixture s;
    DriverChannel* lon = nullptr;
    DriverDevice* ni = nullptr;
};

// Each service command on each kind of device: the state and result it ends with, answered
// exactly once, unknown names too.
TEST_F(Commands, ServiceCommandsAnswerOnceWithTheirOutcome) {
    DriverDevice& pump = device("Pump", kPumpId, 4, 7);
    DriverDevice& mute = device("Mute", kMuteId, 4, 8);
    // The device stays on the network and is merely silent, so a command to it has to run into its
    // time limit instead of failing for want of an address.
    testing::changeSimDevice(LtUniqueId(kMuteId), [](LtSimDevice& d) { d.mute = true; });
    // This document has neither a unique id nor a subnet and node. Its commands fail like those of
    // the mute device, but it stays online, because silence has not been observed from it.
    DriverDevice& nowhere = s.addDevice(R"({"type":"/~/type/dev/LON","label":"Nowhere","link":{)" +
                                        channelLink(*lon) + "}}");
    const struct {
        const char* name;
        DriverDevice* device;
        const char* command;
        const char* answer;  // the answer's body holds this
        bool offline;        // the device is offline afterwards
    } cases[] = {
        {"wink, reachable", &pump, "wink", R"("processingState":"done")", false},
        {"queryStatus, reachable", &pump, "queryStatus", R"("state":"Configured Online")", false},
        {"diagnose, reachable", &pump, "diagnose", R"("transmissionErrors":)", false},
        {"queryDomain, reachable", &pump, "queryDomain", R"("result":{"DomainId":"42","DomainLength":"1","Subnet":"4","NodeId":"7"})", false},
        {"clearStatus, reachable", &pump, "clearStatus", R"("processingState":"done")", false},
        {"measureMargin", &pump, "measureMargin", R"("processingState":"done")", false},
        {"unknown name: unchanged", &pump, "noSuchCommand", R"("processingState":"request")", false},
        {"queryStatus, local NI", ni, "queryStatus", R"("state":"Configured Online")", false},
        {"queryDomain, local NI", ni, "queryDomain", R"("NodeId":"120")", false},
        {"getStatistic, local NI", ni, "getStatistic", R"("Transmitted Packets":)", false},
        {"clearStatistic, local NI: cleared", ni, "clearStatistic", R"("Transmitted Packets":"0")", false},
        {"queryStatus, mute", &mute, "queryStatus", R"({"error":"Device does not respond!"})", true},
        {"clearStatus, mute", &mute, "clearStatus", R"({"error":"Device does not respond!"})", true},
        {"wink, mute", &mute, "wink", R"("processingState":"error")", true},
        {"queryStatus, no address", &nowhere, "queryStatus",
         R"({"error":"NeuronId or Subnet/Node must be set first!"})", false},
        {"wink, no address", &nowhere, "wink", R"("processingState":"error")", false},
        {"getStatistic, neither local nor IP-852", &pump, "getStatistic",
         R"({"error":"No local device or ConfigServer device found!"})", false},
    };
    LtSimNetwork::setTimeScale(16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row with the mute device leaves it offline, so each row sets the online state anew and
        // does not depend on the one before.
        c.device->setOnline(true);
        const std::vector<std::string> answers = serve(*c.device, c.command);
        // This has to be fatal, since the checks below read answers[0].
        ASSERT_EQ(1u, answers.size());
        // Position 0 means that the answer starts with the command's own name followed by a blank,
        // so an answer to some other command does not pass.
        EXPECT_EQ(0u, answers[0].find(std::string(c.command) + " ")) << answers[0];
        EXPECT_NE(std::string::npos, answers[0].find(c.answer)) << answers[0];
        EXPECT_EQ(!c.offline, c.device->getOnline());
    }
    // One row winks the pump, so a count of 2 would mean that the command was sent twice even
    // though it was answered once.
    EXPECT_EQ(1, testing::simDevice(LtUniqueId(kPumpId)).winkCount);
    EXPECT_EQ(0, testing::simDevice(LtUniqueId(kMuteId)).winkCount);
}

// Without its host network interface a device cannot be reached: the exchange says so.
TEST_F(Commands, WithoutTheHostInterfaceTheExchangeSaysSo) {
    DriverDevice& pump = device("Pump", kPumpId, 4, 7);
    // The simulated device stays on the network and would answer; only the NI, the driver's way to
    // it, is gone. The error therefore names the interface and not the device.
    EXPECT_TRUE(ni->stop());
    const std::vector<std::string> answers = serve(pump, "queryStatus");
    ASSERT_EQ(1u, answers.size());
    EXPECT_NE(std::string::npos, answers[0].find(R"("processingState":"error")"));
    EXPECT_NE(std::string::npos, answers[0].find(R"("result":{"error":"Network Interface must be created first!"})"));
}

// A router's far half is reached through its near half (code 7E); "wink" is not repeated.
TEST_F(Commands, AFarHalfIsAddressedThroughItsNearHalf) {
    const uint8_t nearId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x61};
    const uint8_t farId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x62};
    const uint8_t routerProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x01, 0x00, 0x04, 0x01};
    LtSimDevice nearDevice{LtUniqueId(nearId), LtProgramId(routerProgramId)};
    nearDevice.nodeState = LT_STATE_CONFIGURED;
    nearDevice.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 4, 1);
    // The halves name each other as their far side, here and for the far half below. This link in
    // the simulated network is separate from the pairing of the two documents.
    nearDevice.farSide = LtUniqueId(farId);
    LtSimDevice farDevice{LtUniqueId(farId), LtProgramId(routerProgramId)};
    farDevice.nodeState = LT_STATE_CONFIGURED;
    // The far half has subnet 9 and the near half 4, so the subnet in a queryDomain answer tells
    // which of them gave it.
    farDevice.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 9, 1);
    farDevice.farSide = LtUniqueId(nearId);
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, nearDevice));
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, farDevice));
    // Router documents are built here and not with device(), because they need their own program
    // id and a routerSide in the address. The program id text is that of routerProgramId above.
    auto doc = [&](const char* label, const uint8_t* id, int subnet, const char* side) -> DriverDevice& {
        DriverDevice& d = s.addDevice(std::string(R"({"type":"/~/type/dev/LON","label":")") + label + R"(","uniqueId":")" +
                                      NeuronId(id).toString() + R"(","programId":"80:00:01:01:01:00:04:01","link":{)" +
                                      channelLink(*lon) + "}," +
                                      domainAddress(subnet, 1, std::string(R"("routerSide":")") + side + "\"") + "}");
        d.setOnline(true);
        return d;
    };
    DriverDevice& nearDoc = doc("R", nearId, 4, "Near");
    DriverDevice& farDoc = doc("R-far", farId, 9, "Far");
    // Pairing takes both documents, so it comes after both have been added and before the first
    // command that needs the other half.
    StackFixture::pair(nearDoc, farDoc);

    std::vector<std::string> answers = serve(farDoc, "queryDomain");
    ASSERT_EQ(1u, answers.size());
    // Subnet 9 is the far half's own; had the near half answered for itself, the text would hold
    // 4.
    EXPECT_NE(std::string::npos, answers[0].find(R"("Subnet":"9")")) << answers[0];
    // This is a copy of the simulated device as it is now. The check below it guards back(), which
    // needs at least one received message.
    LtSimDevice held = testing::simDevice(LtUniqueId(nearId));
    ASSERT_FALSE(held.received.empty());
    EXPECT_EQ(0x7E, held.received.back().code) << "through the near half";

    answers = serve(farDoc, "wink");
    ASSERT_EQ(1u, answers.size());
    EXPECT_NE(std::string::npos, answers[0].find(R"("processingState":"done")")) << answers[0];
    // The two counts together show that the wink was carried out at the far half and that the near
    // half only passed it on.
    EXPECT_EQ(1, testing::simDevice(LtUniqueId(farId)).winkCount);
    EXPECT_EQ(0, testing::simDevice(LtUniqueId(nearId)).winkCount);

    // A near half that does not answer: a status query tries once more through the other half,
    // a wink does not.
    testing::changeSimDevice(LtUniqueId(nearId), [](LtSimDevice& d) { d.mute = true; });
    LtSimNetwork::setTimeScale(16);
    // The count is taken right before the commands to the silent half. Unchanged after the wink it
    // means that nothing went to the far half; any growth after the status query means that the
    // second way was tried.
    const size_t farTook = testing::simDevice(LtUniqueId(farId)).received.size();
    answers = serve(nearDoc, "wink");
    ASSERT_EQ(1u, answers.size());
    EXPECT_NE(std::string::npos, answers[0].find(R"("processingState":"error")")) << answers[0];
    EXPECT_EQ(farTook, testing::simDevice(LtUniqueId(farId)).received.size()) << "no second try";
    answers = serve(nearDoc, "queryStatus");
    ASSERT_EQ(1u, answers.size());
    // Only the growth of the count is checked, so how the repeated query ends is left open.
    EXPECT_LT(farTook, testing::simDevice(LtUniqueId(farId)).received.size()) << "once more through the far half";
}

// "force" forces the transceiver type whatever its value; without a type the command fails.
TEST_F(Commands, SetTransceiverTypeForcesByThePresenceOfForce) {
    LtLogicalChannel* channel = ni->getInternalApp()->getChannel();
    ASSERT_NE(channel, nullptr);
    // The last row expects transceiver 1. If the channel already had it, that row would pass
    // without any change.
    ASSERT_NE(1, channel->getXcvrId());
    const struct {
        const char* name;
        const char* args;
        const char* state;
        int xcvr;  // the channel's transceiver afterwards; -1: unchanged
    } cases[] = {
        {"no type", R"({"force":true})", R"("processingState":"error")", -1},
        {"another type, not forced", R"({"transceiverType":"TP/XF-78"})", R"("processingState":"error")", -1},
        {"another type, force false", R"({"transceiverType":"TP/XF-78","force":false})", R"("processingState":"done")", 1},
    };
    // The rows share one channel, so the two that must leave it alone come first and are compared
    // with this value; the row that changes it is the last.
    const int before = channel->getXcvrId();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> answers = serve(*ni, "setTransceiverType", c.args);
        ASSERT_EQ(1u, answers.size());
        EXPECT_NE(std::string::npos, answers[0].find(c.state)) << answers[0];
        EXPECT_EQ(std::string::npos, answers[0].find("\"result\"")) << "no text";
        // A negative xcvr in the row stands for no change and is replaced by the value noted
        // before the loop.
        EXPECT_EQ(c.xcvr < 0 ? before : c.xcvr, channel->getXcvrId());
    }
}

// An IP-852 channel takes any transceiver of the stack's table, forced or not.
TEST(Ip852Commands, SetTransceiverTypeOnAnIp852Device) {
    // The router is declared before the fixture and is therefore destroyed after it, so the driver
    // never outlives the router it was given, even when a fatal check leaves the test early.
    AnswerRouter router;
    StackFixture s;
    s.f.driver->setMessageRouter(&router);
    testing::Ip852Setup setup(s);
    setup.ni->start();
    auto* channel = dynamic_cast<LtIpLogicalChannel*>(setup.ni->getOwnChannel());
    ASSERT_NE(channel, nullptr);
    // This is the starting point of the table: the second row has to bring the channel back to the
    // same 154.
    ASSERT_EQ(154, channel->getXcvrId());
    // The rows build on each other: the first moves the channel from 154 to 4, the second takes it
    // back, and the third fails and must leave 154 in place. Their order matters.
    const struct {
        const char* name;
        const char* args;
        const char* state;
        int xcvr;  // the channel's transceiver afterwards
    } cases[] = {
        {"another type, not forced", R"({"transceiverType":"TP_FT-10"})", R"("processingState":"done")", 4},
        {"back, forced", R"({"transceiverType":"IP-852","force":true})", R"("processingState":"done")", 154},
        {"a name the stack does not know", R"({"transceiverType":"no such"})", R"("processingState":"error")", 154},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> answers = serve(s, router, *setup.ni, "setTransceiverType", c.args);
        ASSERT_EQ(1u, answers.size());
        EXPECT_NE(std::string::npos, answers[0].find(c.state)) << answers[0];
        EXPECT_EQ(c.xcvr, channel->getXcvrId());
    }
    s.f.driver->setMessageRouter(nullptr);
}

// The standalone check of the reported address, and the managed take-over of it.
TEST_F(Commands, QueryStatusChecksOrTakesOverTheReportedAddress) {
    DriverDevice& pump = device("Pump", kPumpId, 4, 7);
    // The document keeps 4/7 while the device now holds 5/9, so the next status answer brings an
    // address that differs from the expected one.
    testing::changeSimDevice(LtUniqueId(kPumpId), [](LtSimDevice& d) {
        d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 9);
    });
    std::vector<std::string> answers = serve(pump, "queryStatus");
    ASSERT_EQ(1u, answers.size());
    EXPECT_NE(std::string::npos,
              answers[0].find("Device reports an incorrect network address: expected address is Domain / Subnet / "
                              "NodeId: 42 / 4 / 7; reported address is Domain / Subnet / NodeId: 42 / 5 / 9"))
        << answers[0];
    EXPECT_NE(std::string::npos, answers[0].find(R"("processingState":"error")"));
    // In this mode the difference is only reported: the command ends in error and the document is
    // not touched.
    EXPECT_EQ(4, pump.getSubnet()) << "the configured address stays";
    EXPECT_EQ(7, pump.getNodeId());

    // The device and the difference stay the same; only the mode changes, so the other outcome of
    // the second query comes from this switch alone.
    LonDriverTestAccess::setManagementService(*s.f.driver, false);
    answers = serve(pump, "queryStatus");
    ASSERT_EQ(1u, answers.size());
    EXPECT_NE(std::string::npos, answers[0].find(R"("processingState":"done")")) << answers[0];
    EXPECT_EQ(5, pump.getSubnet()) << "managed: the reported address is taken over";
    EXPECT_EQ(9, pump.getNodeId());
}

// Management commands through the commissioning task and the driver's handling of the results.
TEST_F(Commands, ManagementCommandsReachTheDevice) {
    LtSimNetwork::setTimeScale(16);
    DriverDevice& pump = device("Pump", kPumpId, 4, 7);
    // The device starts without state and address. What it holds after "commission" can then only
    // have been written by that command.
    testing::changeSimDevice(LtUniqueId(kPumpId), [](LtSimDevice& d) {
        d.nodeState = LT_STATE_UNCONFIGURED;
        d.domains[0] = LtDomainConfiguration();
    });

    request(pump, "commission", "commission");
    driver::CmdTableWrapper commands(&pump.getCommandTable());
    // One pass alone brings the command from request to pending. The queue is not pumped before
    // the check, so a result that has already arrived there cannot have moved the state on.
    pump.onCommandTimer(commands);
    EXPECT_EQ(Cmd::PS_Pending, commands["commission"].getCommandState());
    EXPECT_EQ(Cmd::PS_Done, settle(pump, "commission"));
    // A copy taken at this moment. The later checks fetch the device again, because held does not
    // follow its changes.
    LtSimDevice held = testing::simDevice(LtUniqueId(kPumpId));
    EXPECT_TRUE(held.isConfigured());
    EXPECT_EQ(4, held.domains[0].getSubnet());
    EXPECT_EQ(7, held.domains[0].getNode());
    EXPECT_TRUE(pump.hasStatus("configured", true));

    // Both directions are tried, offline first, so the device is online again for the commands
    // that follow.
    request(pump, "applicationState", "offline");
    EXPECT_EQ(Cmd::PS_Done, settle(pump, "applicationState"));
    EXPECT_TRUE(testing::simDevice(LtUniqueId(kPumpId)).offline);
    request(pump, "applicationState", "online");
    EXPECT_EQ(Cmd::PS_Done, settle(pump, "applicationState"));
    EXPECT_FALSE(testing::simDevice(LtUniqueId(kPumpId)).offline);

    // The earlier commands may have reset the device too, so the count so far is noted and the
    // command must add exactly one to it.
    const int resets = testing::simDevice(LtUniqueId(kPumpId)).resetCount;
    request(pump, "reset");
    EXPECT_EQ(Cmd::PS_Done, settle(pump, "reset"));
    EXPECT_EQ(resets + 1, testing::simDevice(LtUniqueId(kPumpId)).resetCount);

    request(pump, "queryDomain");
    EXPECT_EQ(Cmd::PS_Done, settle(pump, "queryDomain"));
    request(pump, "fetchProgramId");
    EXPECT_EQ(Cmd::PS_Done, settle(pump, "fetchProgramId"));

    // The platform cancels the commissioning: the device is asked for its decommissioning.
    const driver::Command before(*commands["commission"].getCmd());
    // The update is tried on copies: one stands for the command as it was, the other for the one
    // the platform sends. The device's own command table is not edited here.
    driver::Command cancelled(before);
    cancelled.getCmdChangeable()->setProcessingState(Cmd::PS_Cancel);
    // The hook rewrites its first argument in place: the cancel that went in comes out as a
    // request whose "desired" is "decommission". That is why the checks read cancelled again.
    pump.beforeCommandUpdate(cancelled, &before);
    EXPECT_EQ(Cmd::PS_Request, cancelled.getCmd()->getProcessingState());
    auto desired = cancelled.getCmd()->getArg().find("desired");
    // The iterator may only be used once the argument is known to be there, hence the fatal check.
    ASSERT_NE(desired, cancelled.getCmd()->getArg().end());
    EXPECT_EQ("decommission", desired->second.asString());
}

// The program id read from the device against the one the document has.
TEST_F(Commands, FetchProgramIdComparesOrTakesTheId) {
    LtSimNetwork::setTimeScale(16);
    // The device reports 90:00:01:0A:05:04:04:01 in each row. 05 instead of 04 in the seventh byte
    // is accepted, 09 instead of 04 in the sixth is an error, and in both cases the document keeps
    // its own id. Only a document without an id takes the device's.
    const struct {
        const char* name;
        const char* programId;  // of the document; null: none
        int state;
        const char* error;
        const char* after;  // the document's program id afterwards
    } cases[] = {
        {"the same", kProgramIdText, Cmd::PS_Done, "", "9000010A05040401"},
        {"another channel type: compatible", "90:00:01:0A:05:04:05:01", Cmd::PS_Done, "", "9000010A05040501"},
        {"another model", "90:00:01:0A:05:09:04:01", Cmd::PS_Error, "Program Id don't match", "9000010A05090401"},
        {"none yet: taken", nullptr, Cmd::PS_Done, "", "9000010A05040401"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row number goes into the last id byte and into the node, so the first row has node
        // 10 and the next 11. Each row gets a device of its own, and no state is carried over.
        uint8_t id[6] = {0x00, 0xD0, 0x71, 0x00, 0x01, static_cast<uint8_t>(n)};
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, configured(id, 6, 10 + n)));
        // The program id is left out entirely when the row has none. Its comma belongs to the
        // optional piece, so the JSON stays valid either way.
        DriverDevice& d = s.addDevice(std::string(R"({"type":"/~/type/dev/LON","label":"P)") + std::to_string(n) +
                                      R"(","uniqueId":")" + NeuronId(id).toString() + "\"" +
                                      (c.programId ? std::string(R"(,"programId":")") + c.programId + "\"" : "") +
                                      R"(,"link":{)" + channelLink(*lon) + "}," + domainAddress(6, 10 + n) + "}");
        ++n;
        d.setOnline(true);
        request(d, "fetchProgramId");
        EXPECT_EQ(c.state, settle(d, "fetchProgramId"));
        const driver::Command* command = d.getCommandTable().getCommand("fetchProgramId");
        std::string result;
        // A command that went well may have no result at all; the text then stays as it was
        // created.
        if (command->getCmd()->getResult() != nullptr) command->getCmd()->getResult()->stringify(result, 0);
        EXPECT_NE(std::string::npos, result.find(c.error)) << result;
        base::ProgId now;
        // Reading the id into a ProgId takes the notation out of the comparison: the document
        // writes it with colons, while toString() gives plain digits as in 9000010A05040401.
        ASSERT_TRUE(now.set(d.getCfg()->getMeta().getProgramId()));
        EXPECT_EQ(c.after, now.toString());
    }
}

// A binding query goes through the commissioning task and its result completes the command.
TEST_F(Commands, FetchBindingsCompletesWithTheTablesRead) {
    LtSimNetwork::setTimeScale(16);
    DriverDevice& pump = device("Pump", kPumpId, 4, 7);
    // This replaces the simulated device that device() has just added under the same id, this time
    // with tables. State and domain entry must therefore be set again, to the values of the
    // document.
    LtSimDevice tables(LtUniqueId(kPumpId), LtProgramId(kProgramId), 3, 2);
    tables.aliases.emplace_back(3, LtNetworkVariableConfiguration::ALIAS_TYPE, 0);
    tables.nodeState = LT_STATE_CONFIGURED;
    tables.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 4, 7);
    ASSERT_TRUE(LtSimNetwork::setDevice(tables));
    // The document's table sizes are set by hand and stay the same in both halves of the test.
    // When the alias slot is removed from the device below, they no longer fit it, which makes the
    // second query fail.
    pump.setTableSizes(15, 1, 3);
    request(pump, "fetchBindings");
    EXPECT_EQ(Cmd::PS_Done, settle(pump, "fetchBindings"));

    // A device without the alias slot the driver reads: the task's query fails.
    testing::changeSimDevice(LtUniqueId(kPumpId), [](LtSimDevice& d) { d.aliases.clear(); });
    // The command is requested again from its done state, so the error below belongs to this
    // second run and is not left over from the first.
    request(pump, "fetchBindings");
    EXPECT_EQ(Cmd::PS_Error, settle(pump, "fetchBindings"));
    const driver::Command* command = pump.getCommandTable().getCommand("fetchBindings");
    std::string result;
    if (command->getCmd()->getResult() != nullptr) command->getCmd()->getResult()->stringify(result, 0);
    EXPECT_EQ(R"({"error":"Cannot read binding tables"})", result);
    // The timer is stopped so that it does not run on into the tear-down of the fixture.
    pump.getFetchBindingsTimer().stop();
}

// A device that does not answer its status query goes offline with the error, and the query
// is asked for again once the channel's minimum offline time has passed.
TEST_F(Commands, AFailedStatusQueryIsRequestedAgainAfterTheMinimumOfflineTime) {
    LtSimNetwork::setTimeScale(16);
    DriverDevice& mute = device("Mute", kMuteId, 4, 8);
    testing::changeSimDevice(LtUniqueId(kMuteId), [](LtSimDevice& d) { d.mute = true; });
    // A device that has its "commission" command is one the driver manages: it goes offline.
    driver::CmdTableWrapper(&mute.getCommandTable())["commission"].setDone();
    // The failure goes through the regular command pass here and not through a service command,
    // since it is the pass that has to arrange the repetition.
    request(mute, "queryStatus");
    EXPECT_EQ(Cmd::PS_Error, settle(mute, "queryStatus"));
    EXPECT_FALSE(mute.getOnline());
    driver::CmdTableWrapper commands(&mute.getCommandTable());
    // Inside its minimum offline time the pass runs the status query only and leaves
    // "commandFailed" as it was.
    ASSERT_TRUE(mute.isInMinOffline());
    mute.onCommandTimer(commands);
    EXPECT_FALSE(mute.hasStatus("commandFailed", true));
    // The channel's minimum offline time, once.
    EXPECT_TRUE(mute.getStatusTimer().getRunning());
    // The channel of the fixture has a minimum offline time of 1 second, which gives 1000 ms. The
    // timer is not recurrent, so one failure leads to one new request.
    EXPECT_EQ(1000, mute.getStatusTimer().getMillis());
    EXPECT_FALSE(mute.getStatusTimer().isRecurrent());
    // The timer is stopped and its handler called by hand, which saves the wait of a second and
    // keeps the timer from firing once more by itself.
    mute.getStatusTimer().stop();
    mute.onTimer(mute.getStatusTimer());
    EXPECT_EQ(Cmd::PS_Request, commands["queryStatus"].getCommandState());
}

// "readCpValues" gives every file CP of a device the bytes of the peer's files; "updateCpValues"
// puts the values back there at their offsets. Both are done once the pass has started them.
TEST_F(Commands, CpValuesCommandsReadAndWriteThePeersFiles) {
    testing::CpFileDriver cpFiles(s);
    // The peer is a node of its own on the same simulated interface, with a separate channel. The
    // channel is declared before the peer and so outlives it.
    LtLtLogicalChannel channel(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
    testing::CpFilePeer peer;
    // A fatal check inside start() leaves only start(); the macro carries the failure over and
    // ends the test here.
    ASSERT_NO_FATAL_FAILURE(peer.start(channel, 2));
    DriverDevice& d = testing::cpFileDevice(s, 1, 2, false, R"("link":{)" + channelLink(*lon) + "},");
    d.setOnline(true);
    // The name of a file CP holds the file index and the offset, as in CP_1_2 for file 1 at offset
    // 2. The checks below confirm that the device's data points agree before the numbers are used
    // on the peer's files.
    const struct {
        const char* name;
        int32_t file;
        int32_t offset;
        int32_t length;
    } cps[] = {{"CP_1_0", 1, 0, 2}, {"CP_1_2", 1, 2, 3}, {"CP_2_0", 2, 0, 2}};
    std::vector<DriverDp*> dps;
    for (const auto& c : cps) {
        DriverDp* dp = testing::dpNamed(d, c.name);
        ASSERT_NE(nullptr, dp) << c.name;
        ASSERT_EQ(c.file, dp->getFileIndex()) << c.name;
        ASSERT_EQ(c.offset, dp->getFileOffset()) << c.name;
        dps.push_back(dp);
    }
    auto fromPeer = [&](size_t i) {
        const std::vector<uint8_t> raw = peer.bytes(cps[i].file, cps[i].offset, cps[i].length);
        // The converted value belongs to the caller, so a unique_ptr takes it. A conversion that
        // yields null gives a default value and does not end the run.
        std::unique_ptr<json::Value> v(dps[i]->convertFromRaw(base::Buffer(raw.data(), static_cast<unsigned>(raw.size()))));
        return v != nullptr ? *v : json::Value();
    };
    auto allFromPeer = [&] {
        for (size_t i = 0; i < dps.size(); ++i)
            if (dps[i]->getCurrentValue() != fromPeer(i)) return false;
        return true;
    };
    // If the values were equal from the start, the wait after the read would return at once and
    // prove nothing.
    ASSERT_FALSE(allFromPeer()) << "the device's own file data differ from the peer's";

    request(d, "readCpValues");
    EXPECT_EQ(Cmd::PS_Done, settle(d, "readCpValues"));
    // The command counts as done once the transfers have started, so the values need a wait of
    // their own.
    pumpUntil(allFromPeer, 10000);
    // The wait gives no sign when it runs out of time. Comparing the CPs one by one afterwards
    // names the one that did not arrive.
    for (size_t i = 0; i < dps.size(); ++i) EXPECT_EQ(fromPeer(i), dps[i]->getCurrentValue()) << cps[i].name;

    // The new values fill their CPs exactly: two bytes at offset 0 and three at offset 2. Together
    // they make bytes 0 to 4 of file 1, which is the sequence A1 A2 B1 B2 B3 expected below.
    dps[0]->datChangeable()->getValue() = testing::json(R"("A1 A2")");
    dps[1]->datChangeable()->getValue() = testing::json(R"("B1 B2 B3")");
    request(d, "updateCpValues");
    EXPECT_EQ(Cmd::PS_Done, settle(d, "updateCpValues"));
    const std::vector<uint8_t> written = {0xA1, 0xA2, 0xB1, 0xB2, 0xB3};
    pumpUntil([&] { return peer.bytes(1, 0, 5) == written; }, 10000);
    EXPECT_EQ(written, peer.bytes(1, 0, 5));
    // Offsets 5 and 6 come directly after the last written byte, so a write that is too long or
    // placed too far along would show here.
    EXPECT_EQ((std::vector<uint8_t>{0x85, 0x86}), peer.bytes(1, 5, 2)) << "the bytes after the CPs stay";
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x58}), peer.bytes(2, 0, 2)) << "the constant file stays";
    // The transfers are over before the peer goes.
    pumpUntil([&] { return s.f.driver->getFileTransfer()->isIdle(); }, 10000);
}

// The domain entry 0 of a device as compact JSON ("-": none).
std::string entryOf(const DriverDevice& d) {
    const json::Value* entry = d.getDomainEntry(0);
    return entry != nullptr ? entry->stringify(0) : "-";
}

// The simulated device's domain entry 0 as "<domain hex>/<subnet>/<node>".
std::string heldAddress(const uint8_t* id) {
    const LtDomainConfiguration d0 = testing::simDevice(LtUniqueId(id)).domains[0];
    std::string hex;
    // The domain has a variable length, and only its valid bytes are printed. The one-byte test
    // domain with subnet 4 and node 7 gives "42/4/7".
    for (int i = 0; i < d0.getDomain().getLength(); ++i) {
        // Two hex digits and the terminating zero.
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", d0.getDomain().getData()[i]);
        hex += byte;
    }
    return hex + "/" + std::to_string(d0.getSubnet()) + "/" + std::to_string(d0.getNode());
}

// The "domain" member of the address in what the driver published last under url's document
// ("-": none published).
std::string lastPublishedDomain(const AnswerRouter& router, const std::string& url) {
    std::string last = "-";
    for (const std::string& line : router.published) {
        // The character after the url must be a blank or a slash. Without that, a search for
        // "/~/60" would also take lines of "/~/601".
        if (line.compare(0, url.size() + 1, url + " ") != 0 && line.compare(0, url.size() + 1, url + "/") != 0) continue;
        const json::Value body = testing::json(line.substr(line.find(' ') + 1));
        // A line published for the meta part has the meta object itself as its body, while one for
        // the whole document holds it under "meta". Lines with neither give a null pointer, which
        // the lookups below pass on.
        const json::Value* meta = line.compare(url.size(), 6, "/meta ") == 0 ? &body : body.findProperty("meta");
        const json::Value* address = meta != nullptr ? meta->findProperty("address") : nullptr;
        const json::Value* domain = address != nullptr ? address->findProperty("domain") : nullptr;
        // A later line replaces an earlier one, and lines without an address leave the result
        // alone, so the last domain sent is what remains.
        if (domain != nullptr) last = domain->stringify(0);
    }
    return last;
}

// A device PUT whose address the LonTalk fields cannot hold, or that is not given in their
// forms, is refused: the document keeps its address, the platform is sent that address, and
// the device, commissioned afterwards, holds what it held. A usable one is taken.
TEST_F(Commands, AnAddressTheLonTalkFieldsCannotHoldIsRefused) {
    LtSimNetwork::setTimeScale(16);
    DriverDevice& pump = device("Pump", kPumpId, 4, 7);
    const std::string kept = R"({"domainId":"42","domainLength":1,"subnet":4,"nodeId":7})";
    ASSERT_EQ(kept, entryOf(pump));
    const std::string url = pump.getUri().toString();
    // Sends the device's complete current document with only the domain exchanged, so that a
    // refusal can have no other cause than the address.
    auto put = [&](const std::string& domain) {
        json::Value document(json::JT_Object);
        pump.getCfg()->toJson(document);
        document["meta"]["address"]["domain"] = testing::json(domain);
        s.f.request(driver::RestRequest::PUT, url, document.stringify(0));
    };
    // The start of an entry without its braces; a row adds subnet and node, so that only the field
    // under test is wrong.
    const std::string keptEntry = R"("domainId":"42","domainLength":1)";
    // The limits are tried at the first value beyond them, 256 for the subnet and 128 for the
    // node. The kind of a value counts as well as its size: 200.0 lies in the range but is refused
    // because it is not written as an integer. Where several fields are wrong, as in the first
    // row, the line names the subnet.
    const struct {
        const char* name;
        std::string domain;
        const char* fault;
    } cases[] = {
        {"subnet 300, node 500, a 10-byte domain, length 99",
         R"({"0":{"domainId":"0102030405060708090A","domainLength":99,"subnet":300,"nodeId":500}})",
         "subnet 300 is not 0..255"},
        {"subnet 256", R"({"0":{)" + keptEntry + R"(,"subnet":256,"nodeId":7}})", "subnet 256 is not 0..255"},
        {"node 128", R"({"0":{)" + keptEntry + R"(,"subnet":4,"nodeId":128}})", "nodeId 128 is not 0..127"},
        {"a negative subnet", R"({"0":{)" + keptEntry + R"(,"subnet":-1,"nodeId":7}})", "subnet -1 is not 0..255"},
        {"a negative node", R"({"0":{)" + keptEntry + R"(,"subnet":4,"nodeId":-7}})", "nodeId -7 is not 0..127"},
        {"a subnet as a text", R"({"0":{)" + keptEntry + R"(,"subnet":"abc","nodeId":7}})",
         "subnet 'abc' is not an integer"},
        {"a numeric text as node", R"({"0":{)" + keptEntry + R"(,"subnet":4,"nodeId":"9"}})",
         "nodeId '9' is not an integer"},
        {"a subnet with a fraction", R"({"0":{)" + keptEntry + R"(,"subnet":1.5,"nodeId":7}})",
         "subnet 1.5 is not an integer"},
        {"a whole subnet written as a number", R"({"0":{)" + keptEntry + R"(,"subnet":200.0,"nodeId":7}})",
         "subnet 200.0 is not an integer"},
        {"a subnet beyond the double range", R"({"0":{)" + keptEntry + R"(,"subnet":1e400,"nodeId":7}})",
         "subnet null is not an integer"},
        {"a subnet as an object", R"({"0":{)" + keptEntry + R"(,"subnet":{"value":4},"nodeId":7}})",
         R"(subnet {"value":4} is not an integer)"},
        {"a node as a boolean", R"({"0":{)" + keptEntry + R"(,"subnet":4,"nodeId":true}})",
         "nodeId true is not an integer"},
        {"a node as null", R"({"0":{)" + keptEntry + R"(,"subnet":4,"nodeId":null}})", "nodeId null is not an integer"},
        {"a 10-byte domain", R"({"0":{"domainId":"0102030405060708090A","domainLength":10,"subnet":4,"nodeId":7}})",
         "domainId '0102030405060708090A' is not 0, 1, 3 or 6 bytes of hex"},
        {"a 2-byte domain", R"({"0":{"domainId":"0102","domainLength":2,"subnet":4,"nodeId":7}})",
         "domainId '0102' is not 0, 1, 3 or 6 bytes of hex"},
        {"a domain with other characters", R"({"0":{"domainId":"ZZ0102","domainLength":3,"subnet":4,"nodeId":7}})",
         "domainId 'ZZ0102' is not 0, 1, 3 or 6 bytes of hex"},
        {"a domain as a number", R"({"0":{"domainId":42,"domainLength":1,"subnet":4,"nodeId":7}})",
         "domainId 42 is not 0, 1, 3 or 6 bytes of hex"},
        {"a length other than the domain's", R"({"0":{"domainId":"42","domainLength":99,"subnet":4,"nodeId":7}})",
         "domainLength 99 is not the 1 bytes of domainId '42'"},
        {"a length as a text", R"({"0":{"domainId":"42","domainLength":"1","subnet":4,"nodeId":7}})",
         "domainLength '1' is not an integer"},
        {"entry 0 not an object", R"({"0":5})", "the entry 5 is not an object"},
        {"a domain as an array holding subnet 300", R"([{"domainId":"42","domainLength":1,"subnet":300,"nodeId":7}])",
         R"(domain [{"domainId":"42","domainLength":1,"subnet":300,"nodeId":7}] is not an object of domain entries)"},
        {"entry 1 out of range, with a domain of other characters",
         R"({"0":)" + kept + R"(,"1":{"domainId":"ZZ0102","domainLength":3,"subnet":999,"nodeId":300}})",
         "domain entry 1: subnet 999 is not 0..255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What earlier rows published is dropped, so the domain found below was sent in reply to
        // this PUT.
        router.published.clear();
        const std::string log = testing::logOf(base::Logger::ERROR, [&] { put(c.domain); });
        const std::string line = std::string("[DriverDevice::inheritProperties] Address of device 'Pump' refused: ") +
                                 c.fault + "; the previous address stays";
        // The first count demands the exact line once; the second, looser one makes sure that no
        // further line about the address was logged in other words.
        EXPECT_EQ(1, testing::countOf(log, line)) << log;
        EXPECT_EQ(1, testing::countOf(log, "Address of device")) << log;
        EXPECT_EQ(kept, entryOf(pump));
        EXPECT_EQ("{\"0\":" + kept + "}", lastPublishedDomain(router, url)) << "the platform is sent what is used";
        // The values read through the getters are checked besides the stored entry, since a
        // refused address must not show up in either.
        EXPECT_EQ(4, pump.getSubnet());
        EXPECT_EQ(7, pump.getNodeId());
        EXPECT_EQ("42", pump.getDomain(0).toString());
    }
    // Commissioning after all the refused rows shows that none of them left anything behind that
    // would now be written to the device.
    request(pump, "commission", "commission");
    EXPECT_EQ(Cmd::PS_Done, settle(pump, "commission"));
    EXPECT_EQ("42/4/7", heldAddress(kPumpId));

    // 0 means "not allocated yet" and is taken, as is any address the fields hold.
    const std::string zero = R"({"domainId":"","domainLength":0,"subnet":0,"nodeId":0})";
    EXPECT_EQ("", testing::logOf(base::Logger::ERROR, [&] { put(R"({"0":)" + zero + "}"); }));
    EXPECT_EQ(0, pump.getNodeId());
    // Node 9 differs from the 7 used so far, so the device can only hold it if this address was
    // really taken and written.
    const std::string usable = R"({"domainId":"42","domainLength":1,"subnet":4,"nodeId":9})";
    put(R"({"0":)" + usable + "}");
    EXPECT_EQ(usable, entryOf(pump));
    request(pump, "commission", "commission");
    EXPECT_EQ(Cmd::PS_Done, settle(pump, "commission"));
    EXPECT_EQ("42/4/9", heldAddress(kPumpId)) << "a usable address reaches the device";
}

// A network domain no LON domain can hold, or not given as its text, is refused: the network
// keeps its domain and the platform is sent it, the devices keep theirs and are not
// commissioned again. A usable one reaches them.
TEST_F(Commands, ANetworkDomainNoLonDomainCanHoldIsRefused) {
    LtSimNetwork::setTimeScale(16);
    DriverDevice& pump = device("Pump", kPumpId, 4, 7);
    // Each call sends the whole network document with id 60 and differs in the address only. The
    // network is looked up after the first call, and the later calls update that same object.
    auto putAddress = [&](const std::string& address) {
        s.f.request(driver::RestRequest::PUT, "/~/60",
                    R"({"meta":{"id":60,"type":"/~/type/network/LON","label":"Plant","networkManagementService":"standalone",)"
                    R"("address":)" +
                        address + "}}");
    };
    auto put = [&](const std::string& domainId, int length) {
        putAddress(R"({"domain":{"0":{"domainId":")" + domainId + R"(","domainLength":)" + std::to_string(length) + "}}}");
    };
    // A usable domain comes first, as the refused rows need one that can stay.
    put("42", 1);
    auto* network = dynamic_cast<DriverNetwork*>(s.f.driver->getNetwork("60"));
    ASSERT_NE(network, nullptr);
    const std::string kept = R"({"domainId":"42","domainLength":1})";
    ASSERT_EQ(kept, network->getDomainEntry(0).stringify(0));
    // The error names the part that is wrong: the id if its text or kind does not fit, the entry
    // if that is not an object, or the whole domain. Texts appear in quotes and other kinds as
    // JSON, so '423' stands beside a bare 42.
    const struct {
        const char* name;
        const char* address;
        const char* refused;  // what the error line names before " of network 'Plant' "
    } cases[] = {
        {"four bytes", R"({"domain":{"0":{"domainId":"01020304","domainLength":4}}})", "Domain id '01020304'"},
        {"two bytes", R"({"domain":{"0":{"domainId":"0102","domainLength":2}}})", "Domain id '0102'"},
        {"seven bytes", R"({"domain":{"0":{"domainId":"01020304050607","domainLength":7}}})",
         "Domain id '01020304050607'"},
        {"an odd count of digits", R"({"domain":{"0":{"domainId":"423","domainLength":1}}})", "Domain id '423'"},
        {"other characters beside hex digits", R"({"domain":{"0":{"domainId":"ZZ12","domainLength":1}}})",
         "Domain id 'ZZ12'"},
        {"no hex digit at all", R"({"domain":{"0":{"domainId":"ZZZZ","domainLength":0}}})", "Domain id 'ZZZZ'"},
        {"a number", R"({"domain":{"0":{"domainId":42,"domainLength":1}}})", "Domain id 42"},
        {"an object", R"({"domain":{"0":{"domainId":{"id":"42"},"domainLength":1}}})", R"(Domain id {"id":"42"})"},
        {"null", R"({"domain":{"0":{"domainId":null,"domainLength":1}}})", "Domain id null"},
        {"an entry of another kind", R"({"domain":{"0":"42"}})", "Domain entry 0 '42'"},
        {"a domain of another kind", R"({"domain":["42"]})", R"(Domain ["42"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        router.published.clear();
        const std::string log = testing::logOf(base::Logger::ERROR, [&] { putAddress(c.address); });
        EXPECT_EQ(1, testing::countOf(log, std::string("[DriverNetwork::onUpdate] ") + c.refused + " of network 'Plant' "))
            << log;
        // The two counts belong together: one line must name the refused part, and the log must
        // hold the closing words just once.
        EXPECT_EQ(1, testing::countOf(log, "; the domain stays as it is")) << log;
        EXPECT_EQ(kept, network->getDomainEntry(0).stringify(0));
        // A network's domain is passed on to the driver and to its devices, so each of these
        // places is checked for the old value, then the commission request that a change would
        // have caused.
        EXPECT_EQ("42", s.f.driver->getNetworkDomain().toString());
        EXPECT_EQ("42", pump.getDomain(0).toString());
        EXPECT_FALSE(pump.isCommandRequested("commission")) << "the device is not commissioned again";
        EXPECT_EQ("{\"0\":" + kept + "}", lastPublishedDomain(router, "/~/60")) << "the platform is sent what is used";
        EXPECT_EQ("-", lastPublishedDomain(router, pump.getUri().toString())) << "the device's address is not changed";
    }
    driver::CmdTableWrapper commands(&pump.getCommandTable());
    // The pass would start a commissioning if one had been requested, and the 300 ms give it time
    // to reach the device. Only then does the unchanged address mean something.
    pump.onCommandTimer(commands);
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ("42/4/7", heldAddress(kPumpId));

    // The NI stays in its domain, so the commissioning's closing status query goes unanswered:
    // what counts is what the device holds. The result's arrival restarts the status timer.
    put("43", 1);
    // The document takes over the new domain at once and asks for a commissioning; the simulated
    // device follows only when the pass below has run.
    EXPECT_EQ("43", pump.getDomain(0).toString());
    EXPECT_TRUE(pump.isCommandRequested("commission"));
    (void)pump.getStatusTimer().stop();
    pump.onCommandTimer(commands);
    // The status timer was stopped just before the pass, so finding it running again shows that
    // the result has arrived. Waiting for both keeps the exchange from going on while the fixture
    // is torn down.
    pumpUntil([&] { return heldAddress(kPumpId) == "43/4/7" && pump.getStatusTimer().getRunning(); }, 15000);
    EXPECT_EQ("43/4/7", heldAddress(kPumpId)) << "a usable domain reaches the device";
}

}  // namespace
}  // namespace tesk::lon_driver
