// The CP-file transfer engine against a host node that acts as the device on the simulated
// network: by the file-transfer protocol and by direct memory access, the peer's file and its
// object-request variable show what the engine did.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../hostni/SimHostNi.h"
#include "HostNodeSupport.h"
#include "ZOV_driver/device/CLWFileTransfer.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"

namespace tesk::lon_driver {
namespace {

using namespace testing;
using tesk::testing::SimHostNi;

// Gives each variable index its own selector, counting down from 16383, the top of the 14-bit
// selector range: index 0 gets 16383 and index 5 gets 16378. SetUp stores these in the peer's
// configuration and job() puts the same ones in the engine's job, so both must use this function
// or the engine's updates match no variable of the peer.
int32_t selectorOf(int32_t nv) { return 16383 - nv; }

// Hands results from the engine's sink to the test's thread. The mutex guards the list, and the
// sink notifies after each result it adds.
struct Results {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FileTransferResult> all;
    // Returns false if fewer than count results are there when the time runs out. The test is on
    // the list's size, so a result that came before the call counts and a spurious wakeup does
    // not.
    bool waitFor(size_t count, int seconds = 10) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return all.size() >= count; });
    }
};

struct CpFileTransferTest : ::testing::Test {
    void SetUp() override {
        LtSimNetwork::reset();
        HookLog::instance().clear();
        HookLog::install();
        FileXfer::setFileFolder(folder.path);
        // The host node serves its files from their copies on disk.
        std::vector<uint8_t> content(128);
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
        // The name is joined to the folder path as it is, so the path has to end in a separator.
        // The temporary stream closes at the end of this statement, so all 128 bytes are on disk
        // before the peer is built.
        std::ofstream(folder.path + "writable", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        hostNi = std::make_unique<SimHostNi>();
        ASSERT_TRUE(hostNi->ready);
        // The peer uses the channel that hostNi owns, so it is created after hostNi and has to be
        // destroyed before it.
        peer = std::make_unique<HostDevice>(7, hostNi->channel.get(), hostXif().c_str());
        ASSERT_EQ(0, peer->getRegistrationResult());
        peer->setFileRequestNvIndex(NV_FileReq);
        peer->setFileStatusNvIndex(NV_FileStat);
        peer->setFilePositionNvIndex(NV_FilePos);
        peer->setObjRequestNvIndex(NV_ObjReq);
        peer->setObjStatusNvIndex(NV_ObjStat);
        peer->setDirectoryAddressNv(NV_DirAddr);
        ASSERT_EQ(LT_NO_ERROR, peer->updateDomainConfiguration(
                                   0, LtDomainConfiguration(0, LtDomain(SimHostNi::kDomainId, 1), nullptr, 1, 2)));
        // Walks the indexes from NV_FileReq to NV_DirAddr as one unbroken range. Each entry is
        // read first so that only its selector changes.
        for (int32_t nv = NV_FileReq; nv <= NV_DirAddr; ++nv) {
            LtNetworkVariableConfiguration c;
            ASSERT_EQ(LT_NO_ERROR, peer->getNvConfiguration(nv, c));
            c.setSelector(selectorOf(nv));
            ASSERT_EQ(LT_NO_ERROR, peer->updateNvConfiguration(nv, c));
        }
        ASSERT_EQ(LT_NO_ERROR, peer->goConfigured());
        peer->reportNvList();
        // Waits 3 s at most for the peer to come online, and goes on without a failure of its own
        // if it does not.
        for (int i = 0; i < 300 && !peer->isOnline(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Short ticks keep the failing transfers brief: five ticks of 200 ms without an answer
        // take about a second, well inside the 5 s that FailuresReachTheDevice allows.
        settings.tickMs = 200;
        settings.sectorMs = 20;
        engine = std::make_unique<CLWFileTransfer>(nullptr, settings);
        engine->setResultSink([this](FileTransferResult&& r) {
            std::lock_guard<std::mutex> lock(results.mutex);
            results.all.push_back(std::move(r));
            results.changed.notify_all();
        });
        // The engine's data messages and their completions reach it as the driver wires them.
        HostNI::callbacks.fileTransferMsgArrives = [](const LtMsgIn& m) { s_engine->HandleMsgArrives(m); };
        HostNI::callbacks.fileTransferMsgComplete = [](bool ok) { s_engine->HandleMsgComplete(ok); };
        HostNI::callbacks.fileTransferResend = [](int32_t p) { s_engine->setResendPosition(p); };
        s_engine = engine.get();
    }
    void TearDown() override {
        // The stack's threads end first: a late message may still be inside the engine's handler.
        peer.reset();
        hostNi.reset();
        // The callbacks are static and reach the engine through s_engine, so they are put back to
        // their defaults before the engine is destroyed, and none is left for the next test.
        HostNI::callbacks = HostNI::Callbacks();
        engine.reset();
        s_engine = nullptr;
        HookLog::uninstall();
        LtSimNetwork::reset();
        FileXfer::setFileFolder("./");
    }

    // A job for file 1 of the peer with the protocol's variables (and the directory with direct).
    CLWFileTransfer::Job job(bool direct, bool withPosition = false) {
        // The request and position variables are given by selector, the status and directory
        // variables by the peer's index. Subnet 1 node 2 is the address SetUp gave the peer. The
        // regions stay empty here; the test fills in those to read or write.
        CLWFileTransfer::Job j;
        j.deviceId = 77;
        j.state.fileIndex = 1;
        j.state.fileSize = 128;
        j.target.subnet = 1;
        j.target.node = 2;
        j.target.timerMs = 64;
        j.target.retries = 2;
        j.fileRequestSelector = selectorOf(NV_FileReq);
        j.fileStatusNv = NV_FileStat;
        if (withPosition) j.filePositionSelector = selectorOf(NV_FilePos);
        j.objectRequestSelector = selectorOf(NV_ObjReq);
        j.objectStatusNv = NV_ObjStat;
        if (direct) j.directoryNv = NV_DirAddr;
        return j;
    }
    // Reads through the peer object itself and not through the engine, so a write is checked
    // independently of the engine's own reading. A failed read is recorded as a test failure, and
    // the caller still gets whatever the buffer holds.
    std::vector<uint8_t> peerFile(int32_t length = 128) {
        base::Buffer out;
        EXPECT_TRUE(peer->readFromFile(1, 0, length, out));
        return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
    }
    // The object requests (code byte) the peer received, in order.
    static std::vector<int> objectRequests() {
        std::vector<int> codes;
        // Counts only updates that came over the network and are three bytes long; the third byte
        // is the request code.
        for (const auto& v : HookLog::instance().copyOf(HookLog::instance().values))
            if (v.nvIndex == NV_ObjReq && v.network && v.data.size() == 3) codes.push_back(v.data[2]);
        return codes;
    }
    // The peer's application notes an object request when it gets to it, which may be after the
    // engine has its result: waits (10 s at most) until an enable is noted and nothing more comes.
    static std::vector<int> settledObjectRequests() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<int> codes = objectRequests();
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            LtSimNetwork::drain();
            std::vector<int> now = objectRequests();
            // Settled means two samples 100 ms apart are equal, hold at least three codes and end
            // in the enable, 7. With samples {2,1}, {2,1,7}, {2,1,7} the loop ends at the third.
            // If the time runs out, the last sample is returned and the caller's checks judge it.
            const bool settled = now == codes && now.size() >= 3 && now.back() == 7;
            codes.swap(now);
            if (settled) break;
        }
        return codes;
    }
    // Starts one job and returns the first result in the list. A test that calls it more than once
    // must clear the list before each call, or the wait ends at once with the earlier result.
    // After a timeout it records a failure and returns a default result.
    FileTransferResult run(CLWFileTransfer::Job j) {
        engine->start(std::move(j));
        EXPECT_TRUE(results.waitFor(1));
        std::lock_guard<std::mutex> lock(results.mutex);
        return results.all.empty() ? FileTransferResult() : results.all.front();
    }

    // Static because the callbacks capture nothing and need a way to the current test's engine. It
    // is set at the end of SetUp and cleared once the engine is gone.
    static CLWFileTransfer* s_engine;
    TempFolder folder;
    std::unique_ptr<SimHostNi> hostNi;
    std::unique_ptr<HostDevice> peer;
    FileTransferSettings settings;
    std::unique_ptr<CLWFileTransfer> engine;
    Results results;
};
CLWFileTransfer* CpFileTransferTest::s_engine = nullptr;

// Byte i holds i, modulo 256, which is the same pattern SetUp writes to the peer's file, so
// counting(128) is the file's untouched content.
std::vector<uint8_t> counting(int32_t n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return v;
}

// Both passes use the same engine, so the second also shows that it takes a new job after
// finishing one.
TEST_F(CpFileTransferTest, ReadsTheWholeFileByEitherMethod) {
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct access" : "file-transfer protocol");
        results.all.clear();
        auto j = job(direct);
        j.state.regionsToRead = {{0, 128}};
        const FileTransferResult r = run(std::move(j));
        EXPECT_EQ(0, r.result);
        EXPECT_FALSE(r.write);
        EXPECT_EQ(77u, r.deviceId);
        ASSERT_EQ(128u, r.data.getSize());
        EXPECT_EQ(counting(128), std::vector<uint8_t>(r.data.getData(), r.data.getData() + 128));
        EXPECT_TRUE(engine->isIdle());
    }
}

TEST_F(CpFileTransferTest, WritesTheValuesAtTheirOffsetsAroundDisabledBlocks) {
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct access" : "file-transfer protocol (read before write)");
        results.all.clear();
        // Drops the object requests of the previous pass, which would otherwise be counted in this
        // one.
        HookLog::instance().clear();
        auto j = job(direct);
        // The middle byte differs between the passes because the file keeps what the first one
        // wrote: with 0xB0 both times, a direct write that did nothing would still pass.
        const uint8_t value[3] = {0xA0, static_cast<uint8_t>(direct ? 0xB1 : 0xB0), 0xC0};
        j.values.emplace_back(40, base::Buffer(value, 3));
        // The region has to cover the value: offset 40 and length 3 are bytes 40 to 42, the ones
        // replaced in the expected content below.
        j.state.regionsToWrite = {{40, 3}};
        j.state.fbIndexes = {3};
        const FileTransferResult r = run(std::move(j));
        EXPECT_EQ(0, r.result);
        EXPECT_TRUE(r.write);
        std::vector<uint8_t> expected = counting(128);
        expected[40] = value[0];
        expected[41] = value[1];
        expected[42] = value[2];
        EXPECT_EQ(expected, peerFile()) << "only the CP's bytes change";
        // Status and disable before the data; enable after, asked again while the device still
        // shows the block disabled. The peer's application reads the variable when it handles an
        // update, so a status request followed at once by the disable can be seen as the disable twice.
        const std::vector<int> codes = settledObjectRequests();
        // Stops the test here if there are too few codes, since the next lines index them.
        // {2,1,7}, {1,1,7} and {2,1,7,7} all pass.
        ASSERT_GE(codes.size(), 3u);
        EXPECT_TRUE(codes[0] == 2 || codes[0] == 1) << codes[0];
        EXPECT_EQ(1, codes[1]) << "the block disabled before the data";
        for (size_t i = 2; i < codes.size(); ++i) EXPECT_EQ(7, codes[i]);
    }
}

TEST_F(CpFileTransferTest, RandomAccessReadsOnlyTheRegions) {
    auto j = job(false, true);
    // Each region is an offset and a length: bytes 10 to 14 and 100 to 119. The result is still as
    // long as the file, with each byte at its file offset.
    j.state.regionsToRead = {{10, 5}, {100, 20}};
    const FileTransferResult r = run(std::move(j));
    EXPECT_EQ(0, r.result);
    ASSERT_EQ(128u, r.data.getSize());
    const std::vector<uint8_t> all = counting(128);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 10, all.begin() + 15),
              std::vector<uint8_t>(r.data.getData() + 10, r.data.getData() + 15));
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 100, all.begin() + 120),
              std::vector<uint8_t>(r.data.getData() + 100, r.data.getData() + 120));
    // The peer's byte 50 holds 50, so a zero here shows that it was not fetched.
    EXPECT_EQ(0, r.data.getData()[50]) << "bytes outside the regions are not read";
}

TEST_F(CpFileTransferTest, AReadByNeuronIdTakesTheDevicesBytesNotAStrangers) {
    // Just before each of the device's data messages, a stranger (node 3) sends the same packet
    // with other bytes.
    HostNI::callbacks.fileTransferMsgArrives = [](const LtMsgIn& m) {
        LtMsgIn forged(m);
        LtIncomingAddress from = m.getAddress();
        from.setNode(3);
        forged.setAddress(from);
        forged.setServiceType(LT_UNACKD);
        std::vector<uint8_t> data(m.getData(), m.getData() + m.getLength());
        // Starts at 1 so that the first byte stays as the device sent it and only the bytes after
        // it differ.
        for (size_t i = 1; i < data.size(); ++i) data[i] = 0xEE;
        forged.setData(data.data(), static_cast<int>(data.size()));
        // The forged copy goes in first, so an engine that took whichever copy of a packet came
        // first would end up with 0xEE in its data.
        s_engine->HandleMsgArrives(forged);
        s_engine->HandleMsgArrives(m);
    };
    auto j = job(false);
    // The job carries only the neuron ID, with subnet and node at zero, so the engine has to learn
    // the address by a lookup. The peer answers as node 2, which is what tells its messages from
    // those of node 3.
    j.target.id = peer->getNeuronId();
    j.target.subnet = 0;
    j.target.node = 0;
    j.state.regionsToRead = {{0, 128}};
    const FileTransferResult r = run(std::move(j));
    EXPECT_EQ(0, r.result);
    ASSERT_EQ(128u, r.data.getSize());
    EXPECT_EQ(counting(128), std::vector<uint8_t>(r.data.getData(), r.data.getData() + 128))
        << "the bytes of the node that answered the lookup";
}

TEST_F(CpFileTransferTest, FailuresReachTheDevice) {
    const struct {
        const char* name;
        std::function<void(CLWFileTransfer::Job&, FileTransferSettings&)> change;
        int32_t result;
    } cases[] = {
        {"no file-transfer variables and no directory: no means",
         [](CLWFileTransfer::Job& j, FileTransferSettings&) {
             // Takes away the protocol's variables; job(false) has already left out the directory,
             // so neither method remains.
             j.fileRequestSelector = -1;
             j.fileStatusNv = -1;
         },
         3},
        {"not addressable", [](CLWFileTransfer::Job& j, FileTransferSettings&) { j.addressable = false; }, 1},
        {"a silent device fails after the ticks",
         [](CLWFileTransfer::Job& j, FileTransferSettings&) { j.target.node = 9; }, 2},
        {"a reported length above the bound",
         [](CLWFileTransfer::Job&, FileTransferSettings& s) { s.maxFileLength = 100; }, 2},
        {"a file index the device does not have",
         [](CLWFileTransfer::Job& j, FileTransferSettings&) { j.state.fileIndex = 9; }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.all.clear();
        auto j = job(false);
        j.state.regionsToRead = {{0, 128}};
        // Each case changes a fresh copy, and setSettings is called for every case, so the lowered
        // length bound of one does not carry over to the next.
        FileTransferSettings s = settings;
        c.change(j, s);
        engine->setSettings(s);
        const auto began = std::chrono::steady_clock::now();
        const FileTransferResult r = run(std::move(j));
        EXPECT_EQ(c.result, r.result);
        // The time includes the wait in run(), so a transfer that reports its failure too late
        // fails here even if the result code is right.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        EXPECT_TRUE(engine->isIdle());
    }
}

TEST_F(CpFileTransferTest, StoppingForTheDeviceEndsTheTransferUnreported) {
    auto j = job(false);
    j.target.node = 9;  // never answers: the transfer would run for five ticks
    j.state.regionsToRead = {{0, 128}};
    engine->start(std::move(j));
    // The first argument matches the deviceId that job() sets, which is how the stop finds this
    // transfer.
    engine->stopFor(77, 5);
    for (int i = 0; i < 200 && !engine->isIdle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(engine->isIdle());
    // The list is looked at only once the engine is idle and drained, so that a result still on
    // its way is not missed by checking too early.
    engine->drain();
    std::lock_guard<std::mutex> lock(results.mutex);
    EXPECT_TRUE(results.all.empty()) << "a device that goes learns nothing";
}

}  // namespace
}  // namespace tesk::lon_driver
