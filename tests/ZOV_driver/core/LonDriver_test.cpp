/*
 * Exercises the LON driver without a real bus, by calling it directly and reading what it leaves
 * in two message queues. The low-level task's queue shows what would go out to the network, and
 * the driver's own queue shows what is reported back. Answers from the network are built by hand
 * and passed to the driver through LonDriverTestAccess. The table of pending transactions joins
 * both directions: a request enters it under an id, and the answer with that id finds the
 * datapoint there and removes the entry. Tests that loop over cases drain the queues between them,
 * because a message left over would be counted in the next case.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZOV_driver/commission/DeviceCommissionResultMessage.h"
#include "ZOV_driver/commission/DeviceQueryResultMessage.h"
#include "ZOV_driver/commission/DeviceSendBindingResultMessage.h"
#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/core/DpFailUpdateMessage.h"
#include "ZOV_driver/core/InterfaceMessage.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/core/ServicePinMessage.h"
#include "ZOV_driver/core/SysLogMessage.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "support/LogCapture.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/BusCallbackMessage_writeAcknowledge.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/schema/fragment/Cmd.h"

// Declared by hand, so these must agree with the definitions: with C linkage the parameter types
// are not part of the linked name, and a mismatch would still link.
extern "C" tesk::base::Task* createTask();
extern "C" void setDriverMode(tesk::base::Task* task, const char* mode);

namespace tesk::lon_driver {
namespace {

using driver::BusCallbackMessage_valueReceived;
using driver::BusCallbackMessage_writeAcknowledge;
using testing::CoreFixture;
using testing::drain;
using testing::messagesOf;

// The three devices differ in what the driver does with them. This one names no interface, so its
// requests go out as not local; localDevice names LON1 and its requests are marked local;
// routerDevice is told apart by its type and program id.
const char* externalDevice = R"({"type":"/~/type/dev/LON/x","uniqueId":"010203040506","handle":5})";
const char* localDevice = R"({"type":"/~/type/dev/LON/x","uniqueId":"00D071FF0001","handle":6,"interface":"LON1"})";
const char* routerDevice =
    R"({"type":"/~/type/dev/LON/RouterLt","uniqueId":"010203040507","handle":7,"programId":"8000010101010401"})";

// A task that is not a LonDriver, for passing the wrong kind of task to setDriverMode.
class NotTheLonDriver : public base::Task {
    void process(base::Message&) override {}
};

TEST(Starter, OnlyTheExactModeLnsSwitchesTheDriverMode) {
    std::unique_ptr<base::Task> task(createTask());
    auto* driver = dynamic_cast<LonDriver*>(task.get());
    ASSERT_NE(driver, nullptr);
    const struct {
        const char* mode;
        bool lns;
    } cases[] = {{"lns", true}, {"LNS", false}, {"lnsx", false}, {"ln", false}, {"", false}};
    // The cases share one driver and their order matters: "lns" comes first, so "LNS" must switch
    // the mode off again and not merely fail to switch it on.
    for (const auto& c : cases) {
        setDriverMode(task.get(), c.mode);
        EXPECT_EQ(driver->isLnsMode(), c.lns) << c.mode;
    }
    // The mode is set to lns again so that a wrongly accepted call would show: the two "standard"
    // calls and the null text must all leave isLnsMode() true.
    setDriverMode(task.get(), "lns");
    NotTheLonDriver other;
    setDriverMode(&other, "standard");
    setDriverMode(nullptr, "standard");
    setDriverMode(task.get(), nullptr);
    EXPECT_TRUE(driver->isLnsMode()) << "nothing but a LON driver and a text change the mode";
    EXPECT_EQ(driver->createDatabase(), nullptr) << "no database task in driver mode lns";
}

TEST(TransactionIds, StartAt101AndWrapBackTo101) {
    CoreFixture f;
    EXPECT_EQ(f.driver->nextTransactionId(), 101);
    EXPECT_EQ(f.driver->nextTransactionId(), 102);
    // Moving the counter to its end saves a million calls. The next id is 101 and not 1000001, so
    // the wrap does not hand out the low numbers, among them the 0 that local requests carry.
    LonDriverTestAccess::setTransactionCounter(*f.driver, 1000000);
    EXPECT_EQ(f.driver->nextTransactionId(), 101);
}

// ---- bus interface --------------------------------------------------------------------------

TEST(BusInterface, AReadBecomesOneRequestForTheLowLevelTaskAndWaitsWhileOneIsQueued) {
    CoreFixture f;
    DriverDevice& device = f.addDevice(externalDevice);
    DriverDp* dp = f.dpOf(device, 3);
    ASSERT_NE(dp, nullptr);
    driver::BusInterface& bus = *f.driver->getBusInterface();
    // Nothing drains the queue between the two reads, so the second one meets the first request
    // still waiting and is refused instead of being queued twice.
    ASSERT_TRUE(bus.readDp(*dp));
    EXPECT_FALSE(bus.readDp(*dp)) << "the queued request makes the strategy retry later";
    // The drained records stay in a variable of their own while the raw pointers that messagesOf
    // picks out of them are in use.
    auto requests = drain(*f.driver->getLowLevelTask()->getMessageQueue());
    auto reads = messagesOf<DpDataMessage>(requests);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]->transactionId, 101);
    EXPECT_EQ(reads[0]->neuronId.toString(), "010203040506");
    EXPECT_EQ(reads[0]->nvIndex, 3);
    // Selectors of unbound NVs count down from 16383 (0x3FFF) by the NV index, so index 3 gives
    // 16380 (0x3FFC).
    EXPECT_EQ(reads[0]->selector, 16383 - 3) << "an unbound NV's selector";
    EXPECT_FALSE(reads[0]->local);
    ASSERT_EQ(f.driver->getPendingTransactions().count(101), 1u);
    // The entry keeps the datapoint's RID, which is how an answer that carries only the
    // transaction id finds its datapoint later.
    EXPECT_EQ(f.driver->getPendingTransactions()[101].dpId, dp->getRID());
}

TEST(BusInterface, WritesThatCannotGoOutAreAcknowledgedAtOnce) {
    CoreFixture f;
    DriverDevice& plain = f.addDevice(externalDevice);
    DriverDevice& router = f.addDevice(routerDevice);
    // The router case uses a well-formed hex value, so it is the router and not the value that
    // stops the write.
    const struct {
        const char* name;
        DriverDevice* device;
        const char* value;
    } cases[] = {
        {"a null value", &plain, "null"},
        {"a router without the management service", &router, R"("0102")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverDp* dp = f.dpOf(*c.device, 3);
        ASSERT_NE(dp, nullptr);
        // With no request sent, no answer could ever end the write. So writeDp returns true and
        // posts the acknowledgement itself, with success set, and the datapoint is not left
        // waiting.
        EXPECT_TRUE(f.driver->getBusInterface()->writeDp(*dp, testing::json(c.value)));
        EXPECT_TRUE(drain(*f.driver->getLowLevelTask()->getMessageQueue()).empty()) << "nothing is sent";
        auto acks = drain(*f.driver->getMessageQueue());
        auto written = messagesOf<BusCallbackMessage_writeAcknowledge>(acks);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_TRUE(written[0]->getSuccess());
    }
}

TEST(BusInterface, ALocalDatapointsRequestCarriesTransactionZero) {
    CoreFixture f;
    DriverDevice& device = f.addDevice(localDevice);
    DriverDp* dp = f.dpOf(device, 3);
    ASSERT_NE(dp, nullptr);
    // The hex text "0A0B" becomes the two bytes 0x0A and 0x0B. The host handle checked below is
    // the 6 from the device's JSON.
    ASSERT_TRUE(f.driver->getBusInterface()->writeDp(*dp, testing::json(R"("0A0B")")));
    auto writeRecords = drain(*f.driver->getLowLevelTask()->getMessageQueue());
    auto writes = messagesOf<DpDataMessage>(writeRecords);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0]->local);
    EXPECT_TRUE(writes[0]->write);
    EXPECT_EQ(writes[0]->transactionId, 0);
    EXPECT_EQ(writes[0]->hostHandle, 6);
    ASSERT_EQ(writes[0]->data.getSize(), 2u);
    EXPECT_EQ(writes[0]->data.getData()[1], 0x0B);
    // Local requests do not draw an id from the counter but are all entered under 0. That key
    // cannot tell two datapoints apart, which is why local results are matched by neuron id and NV
    // index instead.
    EXPECT_EQ(f.driver->getPendingTransactions().count(0), 1u);
}

// A device whose capabilities allow it gets its NVs written by index, until it refuses one:
// from then on by selector.
TEST(BusInterface, WritesGoByIndexWhileTheDeviceTakesThem) {
    CoreFixture f;
    DriverDevice& device = f.addDevice(externalDevice);
    DriverDp* dp = f.dpOf(device, 3);
    ASSERT_NE(dp, nullptr);
    dp->selectorUnknown = false;  // the host stack has confirmed it
    // Sends one write and returns the update mode of the request it caused. Both queues' roles
    // matter here: the low-level queue is drained on every call, so exactly one write is expected
    // each time. The -1 keeps a missing request from indexing an empty vector and matches neither
    // mode.
    auto modeOfAWrite = [&] {
        EXPECT_TRUE(f.driver->getBusInterface()->writeDp(*dp, testing::json(R"("0A0B")")));
        auto records = drain(*f.driver->getLowLevelTask()->getMessageQueue());
        auto writes = messagesOf<DpDataMessage>(records);
        EXPECT_EQ(writes.size(), 1u);
        return writes.empty() ? -1 : writes[0]->nvUpdateMode;
    };
    EXPECT_EQ(DpDataMessage::UM_Selector, modeOfAWrite()) << "no network interface to ask: by selector";
    // The callback takes the place of asking the device. Once it has answered with this version
    // and these capabilities, the next write goes by index; before that the driver had nothing to
    // go on and used the selector.
    ASSERT_TRUE(device.initExpandedVersionCapabilities(
        [](const NeuronId*, int32_t, int32_t, int32_t, int32_t, int32_t& version, int32_t& capabilities) {
            version = 2;
            capabilities = 0x0040;
            return DriverDeviceBinding::QR_Answered;
        }));
    EXPECT_EQ(DpDataMessage::UM_Index, modeOfAWrite());
    // Plays the device's refusal: a write transaction is entered by hand under a fresh id, and the
    // failure message carries that id only. The driver has to go from the id to the datapoint and
    // on to its device to switch index writes off there.
    const int32_t refused = f.driver->nextTransactionId();
    f.driver->getPendingTransactions()[refused] = LonDriver::PendingTransaction{dp->getRID(), true};
    DpFailUpdateMessage fail(refused);
    LonDriverTestAccess::process(*f.driver, fail);
    (void)drain(*f.driver->getLowLevelTask()->getMessageQueue());
    (void)drain(*f.driver->getMessageQueue());
    // The queues were emptied just above, so whatever the refusal caused is not counted by the
    // next modeOfAWrite, which expects a single write.
    EXPECT_FALSE(device.updatesNvByIndex());
    EXPECT_EQ(DpDataMessage::UM_Selector, modeOfAWrite());
}

TEST(BusInterface, RawTypesTakeHexTextAndBuffers) {
    CoreFixture f;
    DriverDevice& device = f.addDevice(externalDevice);
    DriverDp* dp = f.dpOf(device, 3);
    ASSERT_NE(dp, nullptr);
    const struct {
        const char* text;
        bool ok;
        unsigned size;
    } cases[] = {{R"("0a:FF")", true, 2}, {R"("")", false, 0}, {R"("zz")", false, 0}};
    // Hex digits may be in either case and separated by colons, so "0a:FF" gives 2 bytes. Empty
    // text and text that is not hex are refused and leave the buffer empty.
    for (const auto& c : cases) {
        base::Buffer raw;
        EXPECT_EQ(f.driver->getBusInterface()->jsonToRaw(raw, testing::json(c.text), driver::Dp::typeString, *dp), c.ok)
            << c.text;
        EXPECT_EQ(raw.getSize(), c.size) << c.text;
    }
    json::Value out;
    const uint8_t bytes[] = {1, 2};
    // The way back keeps the bytes as a buffer value and does not turn them into hex text.
    ASSERT_TRUE(f.driver->getBusInterface()->rawToJson(out, base::Buffer(bytes, 2), driver::Dp::typeRawHex, *dp, nullptr));
    EXPECT_TRUE(out.isBuffer());
}

// The type library logs the values it converts without knowing whose they are: those of a
// datapoint whose name is a secret's are masked, an ordinary datapoint's stay readable.
TEST(BusInterface, NoConversionLogsAValueOfADatapointThatNamesASecret) {
    CoreFixture f;
    // The conversions below need the definition of SNVT_temp_p, which is loaded from the type
    // directory relative to the tests.
    f.useTypes(std::string(TESK_TEST_DIR) + "/../../varkind/res/driver/LON/varkind");
    DriverDevice& device = f.addDevice(externalDevice);
    const std::string type = "/~/type/value/LON/0000000000000000-0/SNVT_temp_p";
    const struct {
        const char* name;
        bool shown;
    } cases[] = {{"nciPassword", false}, {"nciAuthKey", false}, {"nvoTemp", true}};
    // Each datapoint is added to the same device, so each gets a handle of its own, counting up
    // from 7.
    int handle = 7;
    for (const auto& c : cases) {
        DriverDp* dp = f.addDp(device, c.name, R"({"cfg":{"valueType":")" + type + R"(","handle":)" +
                                                   std::to_string(handle++) + "}}");
        ASSERT_NE(dp, nullptr) << c.name;
        driver::BusInterface& bus = *f.driver->getBusInterface();
        bool converted = false;
        const std::string log = testing::logOf(base::Logger::TRACE2, [&] {
            base::Buffer raw;
            json::Value back;
            // The steps are chained so that converted is true only if the value passes the check,
            // becomes raw bytes and comes back as 123.47. Without this a secret datapoint would
            // pass merely because nothing was converted and so nothing logged.
            converted = bus.checkJsonValue(testing::json("123.47"), type, *dp) &&
                        bus.jsonToRaw(raw, testing::json("123.47"), type, *dp) &&
                        bus.rawToJson(back, raw, type, *dp, nullptr) && back == testing::json("123.47");
            // A value the type cannot take is named in a warning.
            (void)bus.jsonToRaw(raw, testing::json(R"("123.47")"), type, *dp);
        });
        EXPECT_TRUE(converted) << c.name;
        // The two secret names must keep the number out of the whole captured log, warning
        // included. The ordinary nvoTemp must show it, which proves that the capture would have
        // caught it in the other cases.
        EXPECT_EQ(log.find("123.47") != std::string::npos, c.shown) << c.name << "\n" << log;
    }
}

// ---- datapoint results ----------------------------------------------------------------------

TEST(DatapointResults, ExternalAnswersCompleteTheirTransaction) {
    CoreFixture f;
    DriverDevice& device = f.addDevice(externalDevice);
    DriverDp* dp = f.dpOf(device, 3);
    ASSERT_NE(dp, nullptr);
    const uint8_t bytes[] = {0x12};
    const struct {
        const char* name;
        bool write;
        bool success;
        bool withData;
        int reads;  // valueReceived posted
        int acks;   // writeAcknowledge posted
        // This and withValue are compared only on messages that were posted, so they have no
        // effect in the case that expects neither a read nor an acknowledgement.
        bool reportedSuccess;
        bool withValue;
    } cases[] = {
        {"read with data", false, true, true, 1, 0, true, true},
        {"failed read", false, false, false, 1, 0, false, false},
        {"read without data of an online datapoint", false, true, false, 0, 0, false, false},
        {"failed write keeps its failure", true, false, false, 0, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry's write flag decides the kind of report: the result message below is built the
        // same way for reads and writes, yet a read yields valueReceived and a write yields
        // writeAcknowledge. Id 200 can be used again in each case because the answer removes the
        // entry.
        f.driver->getPendingTransactions()[200] = LonDriver::PendingTransaction{dp->getRID(), c.write};
        // A successful read without data is the special case: it posts nothing for an online
        // datapoint, but its transaction still ends.
        DpDataMessage result(200, c.success, c.withData ? bytes : nullptr, c.withData ? 1 : 0);
        LonDriverTestAccess::process(*f.driver, result);
        EXPECT_EQ(f.driver->getPendingTransactions().count(200), 0u) << "the answer ends the transaction";
        auto posted = drain(*f.driver->getMessageQueue());
        auto values = messagesOf<BusCallbackMessage_valueReceived>(posted);
        auto acks = messagesOf<BusCallbackMessage_writeAcknowledge>(posted);
        ASSERT_EQ(static_cast<int>(values.size()), c.reads);
        ASSERT_EQ(static_cast<int>(acks.size()), c.acks);
        for (auto* v : values) {
            EXPECT_EQ(v->getRID(), dp->getRID());
            EXPECT_EQ(v->getSuccess(), c.reportedSuccess);
            EXPECT_EQ(v->getValue() != nullptr, c.withValue);
        }
        for (auto* a : acks) EXPECT_EQ(a->getSuccess(), c.reportedSuccess);
    }
    // Nothing was entered under 999, so even a successful answer with data has no datapoint to go
    // to.
    DpDataMessage unknown(999, true, bytes, 1);
    LonDriverTestAccess::process(*f.driver, unknown);
    EXPECT_TRUE(drain(*f.driver->getMessageQueue()).empty()) << "an unknown transaction is ignored";
}

TEST(DatapointResults, LocalResultsAreMatchedByHostNeuronIdAndNvIndex) {
    CoreFixture f;
    // Two datapoints on the same device, so the neuron id alone is not enough and the NV index has
    // to pick the right one.
    DriverDevice& device = f.addDevice(localDevice, {2, 3});
    DriverDp* dp = f.dpOf(device, 2);
    ASSERT_NE(dp, nullptr);
    // Built as a failure with transaction 0 and with no pending entry made for it. The driver has
    // to find the datapoint from the neuron id and NV index set below, and must report success all
    // the same.
    DpDataMessage ack(0, false, nullptr, 0);
    ack.local = true;
    ack.write = true;
    ack.nvIndex = 2;
    (void)ack.neuronId.fromString("00D071FF0001");
    LonDriverTestAccess::process(*f.driver, ack);
    auto acksRecords = drain(*f.driver->getMessageQueue());
    auto acks = messagesOf<BusCallbackMessage_writeAcknowledge>(acksRecords);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0]->getRID(), dp->getRID());
    EXPECT_TRUE(acks[0]->getSuccess()) << "the host node has the value, whatever the stack said";

    // The same message with an index that neither datapoint has; the neuron id still fits, so the
    // index alone makes the driver drop it.
    ack.nvIndex = 9;
    LonDriverTestAccess::process(*f.driver, ack);
    EXPECT_TRUE(drain(*f.driver->getMessageQueue()).empty()) << "no datapoint of that index";
}

// ---- device results -------------------------------------------------------------------------

TEST(DeviceResults, ACommissionResultOnlyCompletesTheActionTheCommandAsksFor) {
    CoreFixture f;
    DriverDevice& device = f.addDevice(externalDevice);
    driver::CmdTableWrapper cmds(&device.getCommandTable());
    const struct {
        const char* name;
        bool commission;  // the result's action
        bool result;
        driver::CmdWrapper::ProcessingState expected;
        bool withArguments = true;  // without: re-requested with no "desired", which means commission
    } cases[] = {
        {"a decommission result leaves a commission request", false, true, schema::fragment::Cmd::PS_Request},
        {"a successful commission completes it", true, true, schema::fragment::Cmd::PS_Done},
        {"a failed commission is its error", true, false, schema::fragment::Cmd::PS_Error},
        {"without arguments a failed commission is its error", true, false, schema::fragment::Cmd::PS_Error, false},
        {"without arguments a successful commission completes it", true, true, schema::fragment::Cmd::PS_Done, false},
        {"without arguments a decommission result leaves it", false, true, schema::fragment::Cmd::PS_Request, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use one device, so the command is put back to the request state that the case
        // before may have turned into done or error.
        cmds["commission"].setRequest();
        driver::Command* command = cmds["commission"].getCmd();
        ASSERT_NE(command, nullptr);
        // The arguments outlive a case as well. Without clearing them, the cases without arguments
        // would still see the "desired" of an earlier one.
        command->getCmdChangeable()->getArg().clear();
        if (c.withArguments) command->getCmdChangeable()->getArg()["desired"] = json::Value("commission");
        // Stopped first, so that finding it running afterwards proves that this result started it.
        device.getStatusTimer().stop();
        DeviceCommissionResultMessage result(c.commission, c.result, device.getNeuronId(), -1, "no answer");
        LonDriverTestAccess::process(*f.driver, result);
        EXPECT_EQ(cmds["commission"].getCommandState(), c.expected);
        EXPECT_TRUE(device.getStatusTimer().getRunning()) << "the state is checked again in every case";
        auto logsRecords = drain(*f.driver->getMessageQueue());
    auto logs = messagesOf<SysLogMessage>(logsRecords);
        // One log line is expected only when a commission failed. A success or a decommission
        // result logs nothing, so of the six cases only the two failed commissions give 1.
        EXPECT_EQ(logs.size(), c.result || !c.commission ? 0u : 1u);
        for (auto* log : logs)
            EXPECT_EQ(log->text,
                      "Device with NeuronId: 010203040506 has the following error while commissioning: no answer");
    }
}

// "BindingNotSynced" goes only when the device holds the tables: after a successful commission
// it was asked for, or after the last outstanding table write succeeded.
TEST(DeviceResults, BindingNotSyncedClearsOnlyWhenTheTablesAreOnTheDevice) {
    const struct {
        const char* name;
        // Selects which message the case sends; the numbers are used only in this test.
        int kind;         // 21 commission result, 23 table-write result
        bool commission;  // kind 21: the result's action (the command asks for a commission)
        bool result;
        int pending;      // kind 23: table writes outstanding before this result
        bool notSynced;   // afterwards
    } cases[] = {
        {"commissioned", 21, true, true, 0, false},
        {"commissioning failed", 21, true, false, 0, true},
        {"a decommission result while a commission is asked for", 21, false, true, 0, true},
        {"the only table write succeeded", 23, true, true, 1, false},
        {"one of two table writes succeeded", 23, true, true, 2, true},
        {"the table write failed", 23, true, false, 1, true},
    };
    CoreFixture f;
    f.manageBindings();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        // A new device for each case keeps one case's binding state out of the next. In the first
        // case n is 1, giving unique id 010203040511 and handle 11; starting above 10 keeps the
        // suffix at two digits.
        DriverDevice& device = f.addDevice(R"({"type":"/~/type/dev/LON/x","uniqueId":"0102030405)" +
                                           std::to_string(10 + n) + R"(","handle":)" + std::to_string(10 + n) + "}");
        device.setBindingNeedsUpdate(true, true);
        // The mark has to be there beforehand, or the cases that expect it to be cleared would
        // prove nothing.
        ASSERT_TRUE(testing::bindingNotSynced(device));
        driver::CmdTableWrapper cmds(&device.getCommandTable());
        cmds["commission"].setRequest();
        cmds["commission"].getCmd()->getCmdChangeable()->getArg()["desired"] = json::Value("commission");
        // Sets how many table writes are still unanswered. With 2, one success leaves 1 and the
        // mark stays; with 1, the success brings the count to 0 and the mark goes. A failed write
        // keeps the mark even when it was the only one.
        for (int i = 0; i < c.pending; ++i) device.incrementPendingBindingMessages();
        // A commission result clears the mark only if it succeeded and matches the requested
        // action, so a successful decommission result leaves it while a commission is asked for.
        if (c.kind == 21) {
            DeviceCommissionResultMessage result(c.commission, c.result, device.getNeuronId(), -1,
                                                 c.result ? "" : "Write address table entries failed");
            LonDriverTestAccess::process(*f.driver, result);
        } else {
            DeviceSendBindingResultMessage result(c.result, device.getNeuronId(),
                                                  c.result ? "" : "Write address table entries failed");
            LonDriverTestAccess::process(*f.driver, result);
        }
        EXPECT_EQ(c.notSynced, testing::bindingNotSynced(device));
        if (c.kind == 21 && c.commission && !c.result) {
            EXPECT_EQ(cmds["commission"].getCommandState(), schema::fragment::Cmd::PS_Error);
        }
        (void)drain(*f.driver->getMessageQueue());
    }
}

// A successful binding query hands the tables read to the device's binding (whose binding
// datapoints take their selectors from it); a failed one changes nothing and asks again later.
TEST(DeviceResults, QueriedTablesReachTheDevicesBinding) {
    // Both runs fill the message with the same tables, so in the second it is the failed flag, and
    // not a lack of data, that keeps them from the device. Each run has its own fixture, so tables
    // taken over in the first cannot show up in the second.
    for (const bool success : {true, false}) {
        SCOPED_TRACE(success ? "read" : "not read");
        CoreFixture f;
        DriverDevice& device = f.addDevice(externalDevice, {0, 1, 2});
        driver::CmdTableWrapper cmds(&device.getCommandTable());
        cmds["fetchBindings"].setRequest();
        DeviceQueryResultMessage result(success, device.getNeuronId());
        result.nvConfigTable.nvCount = 3;
        result.nvConfigTable.aliasCount = 1;
        // Only NVs 0 and 1 of the 3 get an entry, with selectors 0x0100 and 0x0101. NV 2 stays out
        // to show that a table may have gaps.
        for (int nv : {0, 1}) {
            LtNetworkVariableConfiguration e(nv, LtNetworkVariableConfiguration::NV_TYPE, 1);
            e.setSelector(0x0100 + nv);
            ASSERT_TRUE(result.nvConfigTable.set(nv, e));
        }
        LtNetworkVariableConfiguration alias;
        alias.init(0, 0, LtNetworkVariableConfiguration::ALIAS_TYPE);
        alias.setSelector(0x0200);
        // Aliases follow the NVs in the same table: with an nvCount of 3, alias 0 sits at index 3.
        ASSERT_TRUE(result.nvConfigTable.set(3, alias));
        // The count is the size of the table on the device and is independent of the entries held:
        // here it is 15, with only entry 4 filled in.
        result.addressTable.count = 15;
        LtAddressConfiguration entry(4);
        entry.setAddressType(LT_AT_SUBNET_NODE);
        entry.setSubnet(3);
        entry.setNode(8);
        result.addressTable.set(4, entry);
        LonDriverTestAccess::process(*f.driver, result);
        const NvConfigTable& nvs = device.getQueriedNvConfig();
        const AddressConfigTable& addresses = device.getQueriedAddressConfig();
        if (success) {
            EXPECT_EQ(cmds["fetchBindings"].getCommandState(), schema::fragment::Cmd::PS_Done);
            EXPECT_EQ(3, nvs.nvCount);
            EXPECT_EQ(1, nvs.aliasCount);
            // size() counts the entries present, which are two NVs and one alias, not the 4 places
            // that nvCount and aliasCount add up to.
            EXPECT_EQ(3u, nvs.size());
            ASSERT_NE(nullptr, nvs.get(1));
            EXPECT_EQ(0x0101, nvs.get(1)->getSelector());
            ASSERT_NE(nullptr, nvs.get(3));
            EXPECT_TRUE(nvs.get(3)->isAlias());
            EXPECT_EQ(15, addresses.count);
            ASSERT_NE(nullptr, addresses.get(4));
            EXPECT_EQ(entry, *addresses.get(4));
        } else {
            EXPECT_EQ(cmds["fetchBindings"].getCommandState(), schema::fragment::Cmd::PS_Error);
            // The tables in the failed result were not taken over, so the device still has none.
            EXPECT_EQ(0u, nvs.size());
            EXPECT_EQ(0u, addresses.entries.size());
            EXPECT_TRUE(device.getFetchBindingsTimer().getRunning());
        }
        (void)drain(*f.driver->getMessageQueue());
    }
}

TEST(DeviceResults, ServicePinsAreListedOncePerSenderOnTheReceiversScanner) {
    CoreFixture f;
    DriverDevice& receiver = f.addDevice(localDevice);
    DriverDevice& sender = f.addDevice(externalDevice);
    // The driver writes the pins it receives to this datapoint of the receiving device, so both
    // names must stay as the driver looks them up.
    driver::Fb* scanner = receiver.addFb("scanner", nullptr);
    ASSERT_NE(scanner, nullptr);
    schema::fragment::DeviceDp templ(false);
    driver::Dp* list = scanner->addDp("servicePinMessages", &templ);
    ASSERT_NE(list, nullptr);
    // Delivers one service pin message as heard by the receiver and returns the whole list as
    // text, so each step below compares the complete list.
    auto pin = [&](const char* nid, const char* programId) {
        ServicePinMessage m(receiver.getNeuronId(), NeuronId(nid), base::ProgId(programId));
        LonDriverTestAccess::process(*f.driver, m);
        return list->getCurrentValue().stringify(0);
    };
    // The sender is a device the driver already has, so its entry also carries that device's Id.
    const std::string first = pin("010203040506", "9000010101010101");
    EXPECT_EQ(first, R"({"1":{"uniqueId":"010203040506","programId":"9000010101010101","Id":)" +
                         std::to_string(sender.getId()) + "}}");
    EXPECT_EQ(pin("010203040506", "9000010101010101"), first) << "the same sender again changes nothing";
    // Taking the last brace off the first text and appending a member gives the expected list:
    // {"1":{...}} becomes {"1":{...},"2":{...}}. Member 1 must therefore be unchanged to the
    // letter.
    EXPECT_EQ(pin("0A0A0A0A0A0A", "9000010101010102"),
              first.substr(0, first.size() - 1) + R"(,"2":{"uniqueId":"0A0A0A0A0A0A","programId":"9000010101010102"}})")
        << "an unknown sender gets the next number and no Id";
    // The searched text stops after the program id, so it does not matter what follows in the
    // entry. Finding it under "1" shows that the sender kept its number.
    EXPECT_NE(pin("010203040506", "9000010101010109").find(R"("1":{"uniqueId":"010203040506","programId":"9000010101010109")"),
              std::string::npos)
        << "a new program id rewrites the sender's member";
}

// The platform may write the list: keys that are no small number of ours are kept and skipped
// when the next number is chosen, and no sender overwrites another.
TEST(DeviceResults, ServicePinKeysOfOtherFormsAreKeptAndSkipped) {
    // The new key is one more than the highest key of at most nine digits without sign, blank,
    // letter or leading zero, or 1 if there is none, and moves on while the key is taken. With
    // "12345678901234567890" and "2" only the 2 counts, giving 3. With "999999999" and
    // "1000000000" the first gives 1000000000, which is taken, so the result is 1000000001.
    const struct {
        const char* name;
        std::vector<std::string> keys;  // the members already listed, each holding another sender
        const char* newKey;             // the key the new sender gets
    } cases[] = {
        {"the largest 64-bit number", {"9223372036854775807"}, "1"},
        {"twenty digits", {"12345678901234567890", "2"}, "3"},
        {"negative", {"-5", "3"}, "4"},
        {"not a number", {"abc", " 7", "7x"}, "1"},
        {"leading zero", {"007", "2"}, "3"},
        {"nine digits", {"999999999"}, "1000000000"},
        {"ten digits", {"1234567890", "2"}, "3"},
        {"the next number taken by a longer key", {"999999999", "1000000000"}, "1000000001"},
    };
    CoreFixture f;
    DriverDevice& receiver = f.addDevice(localDevice);
    driver::Fb* scanner = receiver.addFb("scanner", nullptr);
    ASSERT_NE(scanner, nullptr);
    schema::fragment::DeviceDp templ(false);
    driver::Dp* list = scanner->addDp("servicePinMessages", &templ);
    ASSERT_NE(list, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value before(json::JT_Object);
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            json::Value entry(json::JT_Object);
            // The index completes the twelve hex digits, so the listed senders differ from each
            // other and from the new one. A sender already in the list would not get a new key.
            entry["uniqueId"] = json::Value("0A0A0A0A0A0" + std::to_string(i));
            entry["programId"] = json::Value("9000010101010101");
            before[c.keys[i]] = entry;
        }
        // The list gets a copy, so before stays as it was for the comparison afterwards.
        list->datChangeable()->setValue(new json::Value(before));
        ServicePinMessage m(receiver.getNeuronId(), NeuronId("0B0B0B0B0B0B"), base::ProgId("9000010101010102"));
        LonDriverTestAccess::process(*f.driver, m);
        const json::Value& after = list->getCurrentValue();
        ASSERT_TRUE(after.isObject());
        // Exactly one member more: together with the loop below this shows that the new sender
        // neither replaced nor altered an existing one.
        EXPECT_EQ(before.getPropertyMap().size() + 1, after.getPropertyMap().size()) << after.stringify(0);
        for (const auto& member : before.getPropertyMap()) {
            const json::Value* kept = after.findProperty(member.first);
            ASSERT_NE(kept, nullptr) << member.first;
            EXPECT_EQ(member.second.stringify(0), kept->stringify(0)) << member.first;
        }
        const json::Value* added = after.findProperty(c.newKey);
        ASSERT_NE(added, nullptr) << after.stringify(0);
        EXPECT_EQ(R"({"uniqueId":"0B0B0B0B0B0B","programId":"9000010101010102"})", added->stringify(0));
    }
}

TEST(SysLog, LevelOneGoesToTheSystemLogOnlyWhenUrgent) {
    CoreFixture f;
    const struct {
        int32_t level;
        const char* text;
        bool infoLine;
    } cases[] = {
        {1, "plain", true}, {1, "Urgent: fix", false}, {1, "[RNI] lost", false}, {0, "detail", false}, {7, "x", false},
    };
    // Only the plain level 1 text is expected as an INFO line in the form "[LON]: plain". For the
    // others the test checks only that this line is absent, not where the text goes instead.
    for (const auto& c : cases) {
        SysLogMessage m(c.level, "LON", c.text);
        const std::string out = testing::logOf(base::Logger::INFO, [&] { LonDriverTestAccess::process(*f.driver, m); });
        EXPECT_EQ(out.find(std::string("[LON]: ") + c.text) != std::string::npos, c.infoLine) << c.text << out;
    }
}

// ---- lifecycle ------------------------------------------------------------------------------

TEST(Lifecycle, DriverInitedIsRequestedThroughTheDriversOwnQueue) {
    CoreFixture f;
    // The driver does not set the command itself but posts a REST request to its own queue, so the
    // change takes effect only when that message is processed.
    f.driver->sendDriverInitiated();
    auto requestsRecords = drain(*f.driver->getMessageQueue());
    auto requests = messagesOf<driver::RestRequest>(requestsRecords);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->getMethod(), driver::RestRequest::PUT);
    EXPECT_EQ(requests[0]->getUri().toString(), "/~/cmd/" + std::to_string(f.driver->getId()) + "/service/driverInited");
    EXPECT_EQ(requests[0]->getBody()["processingState"].asString(), "request");
}

TEST(Lifecycle, InitInDriverModeLnsMarksTheDriverInitialisedItself) {
    for (const char* mode : {"lns", "LNS", ""}) {
        CoreFixture f;
        f.driver->setDriverMode(mode);
        LonDriverTestAccess::init(*f.driver);
        EXPECT_TRUE(f.driver->getCheckLtLinkTimer().getRunning());
        auto records = drain(*f.driver->getMessageQueue());
        auto requests = messagesOf<driver::RestRequest>(records);
        // Only the exact "lns" makes init post the driverInited request; in the other modes the
        // queue holds none after init.
        EXPECT_EQ(requests.size(), std::string(mode) == "lns" ? 1u : 0u) << mode;
        // 12 is the bits 4 and 8 together, so comparing with 12 demands both and leaves the other
        // bits open.
        EXPECT_EQ(f.driver->getTypeManager().getUnionModeBits() & 12, 12);
        EXPECT_EQ(f.driver->getTypeManager().getDriverType(), "LON");
    }
}

TEST(Lifecycle, InitialisationArmsTheRouterTablesOnlyWithTheManagementService) {
    for (bool managed : {false, true}) {
        CoreFixture f;
        // Has to be set before the call below, which decides there whether to start the router
        // tables timer.
        LonDriverTestAccess::setManagementService(*f.driver, managed);
        LonDriverTestAccess::onDriverInitialized(*f.driver);
        EXPECT_TRUE(f.driver->isLonDriverInitialized());
        EXPECT_TRUE(f.driver->getCheckInitialObjectsTimer().getRunning());
        EXPECT_EQ(f.driver->getRouterTablesTimer().getRunning(), managed);
    }
}

// ---- interface channels ---------------------------------------------------------------------

struct Channels : ::testing::Test {
    Channels() { LtSimNetwork::reset(); }
    ~Channels() override { LtSimNetwork::reset(); }
    CoreFixture f;
};

TEST_F(Channels, UsersShareOneChannelPerInterface) {
    LtLtLogicalChannel* first = f.driver->openLtChannel(LtSimNetwork::DEFAULT_INTERFACE, false, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(f.driver->openLtChannel(LtSimNetwork::DEFAULT_INTERFACE, false, false), first);
    // Opening the same interface twice gives the same channel with a count of 2, so each user must
    // close it once; closeLtChannel returns true only for the close that brings the count to 0.
    EXPECT_EQ(f.driver->getLtChannels().at(LtSimNetwork::DEFAULT_INTERFACE).refCount, 2);
    EXPECT_FALSE(f.driver->closeLtChannel(first));
    EXPECT_TRUE(f.driver->closeLtChannel(first)) << "the last user closes it";
    EXPECT_TRUE(f.driver->getLtChannels().empty());
    EXPECT_FALSE(f.driver->closeLtChannel(first)) << "an unknown channel changes nothing";

    EXPECT_EQ(f.driver->openLtChannel("NO-SUCH", false, false), nullptr);
    EXPECT_EQ(f.driver->openLtChannel("", false, false), nullptr);
    EXPECT_TRUE(f.driver->getLtChannels().empty()) << "a failed open leaves no entry";
}

TEST_F(Channels, FiveFailedSelfTestsInARowReopenTheInterface) {
    const std::string name = LtSimNetwork::DEFAULT_INTERFACE;
    ASSERT_NE(f.driver->openLtChannel(name, false, false), nullptr);
    // Reports one self-test result for the open channel. The channel is looked up each time, and
    // at() throws once the entry is gone, so this cannot be called after the interface has been
    // dropped.
    auto result = [&](bool ok) {
        InterfaceMessage m(f.driver->getLtChannels().at(name).channel, name, ok);
        LonDriverTestAccess::process(*f.driver, m);
    };
    for (int i = 0; i < 4; ++i) result(false);
    EXPECT_EQ(f.driver->getLtChannels().at(name).failCount, 4u);
    result(true);
    EXPECT_EQ(f.driver->getLtChannels().at(name).failCount, 0u) << "a passing test in between resets the count";
    // Nine failures have been reported by the end, but the success in between means that only
    // these five are in a row. The fifth one triggers the reopening.
    for (int i = 0; i < 5; ++i) result(false);
    EXPECT_EQ(f.driver->getLtChannels().count(name), 0u) << "reopened: no device uses it, so it is dropped";
    EXPECT_TRUE(f.driver->getCheckLtLinkTimer().getRunning());
}

TEST_F(Channels, TheSelfTestStepDropsAnInterfaceThatNoDeviceUses) {
    ASSERT_NE(f.driver->openLtChannel(LtSimNetwork::DEFAULT_INTERFACE, false, false), nullptr);
    // The reference taken by the open above does not keep the channel: what counts here is whether
    // a device uses the interface.
    f.driver->checkLtLink();
    EXPECT_TRUE(f.driver->getLtChannels().empty());
    f.driver->checkLtLink();  // an empty table ends the step
}

// ---- service commands -----------------------------------------------------------------------

TEST_F(Channels, GetLtChannelInfoListsTheOpenInterfaces) {
    // Requests the named command on the driver and runs its handler directly, without a message.
    // The returned command belongs to the driver's command table and not to the local wrapper, so
    // it can be read after the lambda ends.
    auto serve = [&](const std::string& name) {
        driver::CmdTableWrapper cmds(&f.driver->getCommandTable());
        cmds[name].setRequest();
        driver::Command* command = cmds[name].getCmd();
        f.driver->onServiceCommand(*command);
        return command;
    };
    driver::Command* empty = serve("getLtChannelInfo");
    EXPECT_EQ(empty->getCmd()->getProcessingState(), schema::fragment::Cmd::PS_Done);
    ASSERT_NE(empty->getCmd()->getResult(), nullptr);
    // With no channel open the result is an empty object and not a missing one, so a reader can
    // tell "none open" from "not answered".
    EXPECT_EQ(empty->getCmd()->getResult()->stringify(0), "{}");

    ASSERT_NE(f.driver->openLtChannel(LtSimNetwork::DEFAULT_INTERFACE, false, false), nullptr);
    // Channels are numbered from 1 in the result. RefCount is 1 because the open just above is the
    // only user.
    const json::Value& info = (*serve("getLtChannelInfo")->getCmd()->getResult())["1"];
    EXPECT_EQ(info["USB Interface"].asString(), "LON1");
    EXPECT_EQ(info["RefCount"].asInt32(), 1);
    EXPECT_EQ(info["FailCount"].asInt32(), 0);
    EXPECT_EQ(info["Channel Port"].asString(), "LON1");

    driver::Command* other = serve("getLtChannelInfoX");
    // Unknown commands go on to the configuration server, which answers them without a result.
    EXPECT_EQ(other->getCmd()->getResult(), nullptr) << "a longer name is not this command";
}

}  // namespace
}  // namespace tesk::lon_driver
