// The file-transfer variables and CP-file records of a device built from its interface file,
// what the end of a transfer answers, and how a record's timer hands it to the engine.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "StackFixture.h"
#include "ZOV_driver/device/CLWFileTransfer.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/BusCallbackMessage_writeAcknowledge.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Fb.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::lon_driver {
namespace {

using testing::StackFixture;

// SetUp joins this prefix with a plain type name to form the value type it gives a data point, for
// example the prefix followed by "SNVT_file_req".
const std::string kValueLon = "/~/type/value/LON/0000000000000000-0/";

struct CpFileRecords : ::testing::Test {
    void SetUp() override {
        // The configuration is in place before addDevice is given a type that names an .xif file,
        // so the resource directory is the test tree's own.
        driver::Driver::DriverConfig config;
        config.resDir = std::string(TESK_TEST_DIR) + "/res/";
        config.interfaceMode = driver::Driver::DIM_Oribel;
        s.f.driver->setDriverConfig(config);
        driver::DriverTestAccess::markInitialised(*s.f.driver);
        device = &s.addDevice(R"({"type":"/~/type/dev/LON/Maker/cpdevice.xif","label":"Dev"})");
        device->setSubnet(1);
        device->setNodeId(2);
        // The types a full type library gives the interface file's variables; a later variable
        // of a type already found does not count.
        const std::map<std::string, std::string> types = {
            {"nviFileReq", "SNVT_file_req"},   {"nvoFileStat", "SNVT_file_status"}, {"nviFilePos", "SNVT_file_pos"},
            {"nvoDirAddr", "SNVT_address"},    {"nviObjReq", "SNVT_obj_request"},   {"nvoObjStat", "SNVT_obj_status"},
            {"nviText", "SCPTnwrkCnfg"},       {"nvoPair[0]", "SNVT_file_status"},  {"nvoPair[1]", "SNVT_config_src"}};
        // Each name in the table has to be a data point of the device, because the pointer from
        // dp() is used at once.
        for (const auto& t : types) dp(t.first)->cfgChangeable()->setValueType(kValueLon + t.second);
    }
    // Walks the data points of all functional blocks and takes the first whose key equals the
    // name. A name that is not found records a failure without ending the test and gives null; an
    // entry that is not a DriverDp gives null too.
    DriverDp* dp(const std::string& name) {
        for (const auto& fb : device->getFbs())
            for (const auto& entry : fb.second->getDps())
                if (entry.first == name) return dynamic_cast<DriverDp*>(entry.second);
        ADD_FAILURE() << name;
        return nullptr;
    }
    // The answers the driver's queue holds now: rid -> successes of values, of acknowledgements.
    void answers(std::map<int64_t, std::vector<bool>>& values, std::map<int64_t, std::vector<bool>>& acks) {
        // Draining empties the queue, so a call sees only what arrived since the last drain.
        // Results are appended to the maps, which is why callers pass in empty ones; two answers
        // for one rid show up as a vector of two.
        for (const auto& r : testing::drain(*s.f.driver->getMessageQueue())) {
            if (auto* v = dynamic_cast<driver::BusCallbackMessage_valueReceived*>(r->getDynamicMessage()))
                values[v->getRID()].push_back(v->getSuccess());
            if (auto* a = dynamic_cast<driver::BusCallbackMessage_writeAcknowledge*>(r->getDynamicMessage()))
                acks[a->getRID()].push_back(a->getSuccess());
        }
    }

    StackFixture s;
    DriverDevice* device = nullptr;
};

TEST_F(CpFileRecords, VariablesAndRecordsComeFromTheInterfaceFile) {
    device->initFileTransferDps();
    ASSERT_TRUE(device->getFileXferResolved());
    const int32_t* indexes = device->getFileXferIndexes();
    // The place in the list is the role and the number is the variable's index: the directory
    // stands fourth with index 5, while the object request and status after it have 3 and 4.
    // nvoPair[0] shares its type with nvoFileStat, yet the status slot keeps 1.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 5, 3, 4, 6}), std::vector<int32_t>(indexes, indexes + 7))
        << "request, status, position, directory, object request and status, configuration source";
    std::vector<std::string> names;
    for (const FileTransferState& r : device->getCpFiles()) names.push_back(r.name);
    EXPECT_EQ((std::vector<std::string>{"writable", "constant", "template"}), names) << "the reader's order";
    // The argument is a file index, the first number in a data point name such as CP_1_0.
    const FileTransferState* writable = device->getCpFileInfo(1);
    ASSERT_NE(nullptr, writable);
    EXPECT_EQ(1, writable->fileType);
    EXPECT_EQ(128, writable->fileSize);
    EXPECT_TRUE(writable->fromInterfaceFile);
    // Offset 127 is the last of the 128 bytes, so this shows that the content was taken in at its
    // full length.
    EXPECT_EQ(0x7F, writable->data.getData()[127]);
    const FileTransferState* constant = device->getCpFileInfo(2);
    ASSERT_NE(nullptr, constant);
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x58}),
              std::vector<uint8_t>(constant->data.getData(), constant->data.getData() + 2));
    // A second call must not append the records again, or the list would hold six.
    device->initFileTransferDps();
    EXPECT_EQ(3u, device->getCpFiles().size()) << "built once";
}

TEST_F(CpFileRecords, TheEndOfATransferAnswersTheCpsInsideItsRegions) {
    // Whatever the set-up and this call put in the queue is drained on the next line, so the first
    // case counts only its own answers.
    device->initFileTransferDps();
    (void)testing::drain(*s.f.driver->getMessageQueue());
    const int64_t first = dp("CP_1_0")->getRID();   // offset 0, 2 bytes
    const int64_t second = dp("CP_1_2")->getRID();  // offset 2, 3 bytes
    // The block covers the whole 128-byte file, so each region in the table lies inside it. Only
    // success flags are compared, never the value 0x11.
    std::vector<uint8_t> bytes(128, 0x11);
    const base::Buffer data(bytes.data(), 128);
    const struct {
        const char* name;
        int32_t result;
        bool write;
        // A region is an offset and a length. {0, 4} covers bytes 0 to 3, so the second CP with
        // bytes 2 to 4 is only partly inside and gets no answer; {0, 5} holds both CPs.
        FileRegionList regions;
        std::map<int64_t, std::vector<bool>> values;
        std::map<int64_t, std::vector<bool>> acks;
    } cases[] = {
        {"a read: the CP inside the region", 0, false, {{0, 4}}, {{first, {true}}}, {}},
        {"a read of both", 0, false, {{0, 5}}, {{first, {true}}, {second, {true}}}, {}},
        {"a failed read is answered as failed", 2, false, {{0, 5}}, {{first, {false}}, {second, {false}}}, {}},
        {"no means of transfer is a failure", 3, false, {{0, 2}}, {{first, {false}}}, {}},
        {"a write", 0, true, {{2, 3}}, {}, {{second, {true}}}},
        {"a failed write", 1, true, {{0, 5}}, {}, {{first, {false}}, {second, {false}}}},
        {"another file's index", 0, false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty region list marks the row for another file: it ends a transfer of index 7,
        // while the two CPs belong to file 1.
        device->EndFileTransferLMFile(c.regions.empty() ? 7 : 1, c.result, c.write, c.regions, data);
        std::map<int64_t, std::vector<bool>> values;
        std::map<int64_t, std::vector<bool>> acks;
        answers(values, acks);
        // The maps are compared whole, so an answer for a CP outside the region, a second answer
        // for the same CP, or a read answered as an acknowledgement fails the row.
        EXPECT_EQ(c.values, values);
        EXPECT_EQ(c.acks, acks);
    }
}

TEST_F(CpFileRecords, TheCommandsLearnTheOutcome) {
    device->initFileTransferDps();
    driver::CmdTableWrapper commands(&device->getCommandTable());
    // Only the commands are examined here, so the ended transfers carry no data.
    const base::Buffer none;
    const struct {
        const char* name;
        const char* command;
        int32_t result;
        bool write;
        // The state before matters as much as the result: success turns an errored command into a
        // cancelled one but leaves a pending one as it is.
        int stateBefore;
        int stateAfter;
        const char* error;
    } cases[] = {
        {"a read without means", "readCpValues", 3, false, schema::fragment::Cmd::PS_Pending,
         schema::fragment::Cmd::PS_Error, "Unable to read CPs due to missing DPs of type SNVT_address/SNVT_file_req"},
        {"a write without means", "updateCpValues", 3, true, schema::fragment::Cmd::PS_Pending,
         schema::fragment::Cmd::PS_Error, "Unable to write CPs due to missing DPs of type SNVT_address/SNVT_file_req"},
        {"an errored read that then worked is cancelled", "readCpValues", 0, false, schema::fragment::Cmd::PS_Error,
         schema::fragment::Cmd::PS_Cancel, nullptr},
        {"a pending command is left alone", "updateCpValues", 0, true, schema::fragment::Cmd::PS_Pending,
         schema::fragment::Cmd::PS_Pending, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)commands[c.command].setCommandState(static_cast<schema::fragment::Cmd::ProcessingState>(c.stateBefore));
        device->EndFileTransferLMFile(1, c.result, c.write, {{0, 2}}, none);
        const driver::Command* command = device->getCommandTable().getCommand(c.command);
        ASSERT_NE(nullptr, command);
        EXPECT_EQ(c.stateAfter, command->getCmd()->getProcessingState());
        if (c.error != nullptr) {
            ASSERT_NE(nullptr, command->getCmd()->getResult());
            // The text is searched for inside the result, because the result is JSON and the
            // message is only a part of it.
            EXPECT_NE(std::string::npos, command->getCmd()->getResult()->stringify(0).find(c.error));
        }
    }
}

TEST_F(CpFileRecords, ARecordWaitsForABusyEngineAndWritesBeforeItReads) {
    FileTransferSettings settings;
    settings.tickMs = 60000;  // a transfer that nobody answers keeps the engine busy
    // The two delays differ on purpose: the timer's length tells which path armed it, 1000 for a
    // busy engine and 500 for reads that follow a write.
    settings.busyRetryMs = 1000;
    settings.readAfterWriteMs = 500;
    CLWFileTransfer& engine = *s.f.driver->getFileTransfer();
    engine.setSettings(settings);
    device->initFileTransferDps();
    FileTransferState& record = *device->getCpFileInfo(1);
    record.regionsToWrite = {{0, 2}};
    record.regionsToRead = {{2, 3}};
    record.fbIndexes = {0};

    // The handler is called directly, as if the record's timer had run out. With both lists filled
    // it hands over the write, keeps the reads and arms the timer again for them.
    device->onCpFileTimer(record);
    EXPECT_TRUE(record.regionsToWrite.empty()) << "the write went to the engine";
    EXPECT_TRUE(record.fbIndexes.empty());
    EXPECT_EQ((FileRegionList{{2, 3}}), record.regionsToRead) << "the reads follow later";
    EXPECT_TRUE(record.timer.getRunning());
    EXPECT_EQ(500, record.timer.getMillis());

    // The fixture's device is not addressable, so the engine's worker ends the write on its own
    // thread soon; only while it has not, the busy engine can be seen making the record wait.
    if (!engine.isIdle()) {
        device->onCpFileTimer(record);
        // The engine can become idle between the check above and the call. The reads have then
        // been taken and there is no waiting left to see, so the expectations apply only while
        // they are still listed.
        if (!record.regionsToRead.empty()) {
            EXPECT_EQ((FileRegionList{{2, 3}}), record.regionsToRead) << "the engine is busy";
            EXPECT_EQ(1000, record.timer.getMillis());
        }
    }
    // Ends what the engine still holds for this device, and the record's timer after it, so that
    // neither is left running when the fixture is torn down.
    s.f.driver->stopFileTransferFor(static_cast<uint64_t>(device->getRID()), 5);
    record.timer.stop();
}

}  // namespace
}  // namespace tesk::lon_driver
