// A device the driver builds from an interface file with CP files reads and writes its file CPs
// through the driver's own entry points; a host node built from the same file acts as the
// device on the simulated network, and its file and object-request variable show the effect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "StackFixture.h"
#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/BusCallbackMessage_writeAcknowledge.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Fb.h"
#include "tesk/base/TimerRegistry.h"
#include "tesk/schema/fragment/DeviceDp.h"

namespace tesk::lon_driver {
namespace {

using testing::StackFixture;

// The object requests (code byte) the peer received, in order; the driver's own hook still runs.
struct ObjectRequests {
    // The hook below captures nothing, so its state lives in function-local statics. They outlast
    // a single test, which is why SetUp empties the list.
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<int>& codes() {
        static std::vector<int> v;
        return v;
    }
    // The hook that was in place before install(); it is called after each noted request and put
    // back by TearDown.
    static decltype(HostDevice::callbacks.internalReadData)& forward() {
        static decltype(HostDevice::callbacks.internalReadData) f = nullptr;
        return f;
    }
    // Call it once per restore. A second call in a row would save this very hook as the one to
    // forward to, and it would then call itself without end.
    static void install() {
        forward() = HostDevice::callbacks.internalReadData;
        HostDevice::callbacks.internalReadData = [](const NeuronId& host, int32_t nv, const uint8_t* data, int32_t length,
                                                    bool success, bool network) {
            // Only a three-byte update of variable 3 that came over the network counts, and its
            // last byte is the code: 00 01 07 is noted as 7. The host is not looked at, so
            // requests to different peers would share one list.
            if (nv == 3 && network && length == 3) {
                std::lock_guard<std::mutex> l(lock());
                codes().push_back(data[2]);
            }
            // The lock is already released here, so the forwarded hook can take its time without
            // blocking a test that reads the codes.
            if (forward()) forward()(host, nv, data, length, success, network);
        };
    }
    // Swapping empties the list, so a call whose result is ignored serves to forget what came
    // before the step under test.
    static std::vector<int> take() {
        std::lock_guard<std::mutex> l(lock());
        std::vector<int> out;
        out.swap(codes());
        return out;
    }
    // The peer's application notes a request when it gets to it, which may be after the driver
    // has its answer: waits (10 s at most) until count are noted.
    static std::vector<int> take(size_t count) {
        // On a timeout it returns what there is, so callers must check the size before indexing.
        // More than count may come back as well. The lock is left before take() is called, as the
        // mutex cannot be locked twice by one thread.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> l(lock());
                if (codes().size() >= count || std::chrono::steady_clock::now() >= until) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return take();
    }
};

struct Answers {
    // Keyed by the datapoint's RID. Each answer is appended instead of overwriting the last, so a
    // test can see that a datapoint was answered exactly once.
    std::map<int64_t, std::vector<bool>> acks;
    std::map<int64_t, std::vector<std::pair<bool, json::Value>>> values;
};

struct CpFileDeviceTest : ::testing::Test {
    // The channel comes first because both the interface and the peer are attached to it. The hook
    // goes in last, and codes left over from an earlier test are dropped.
    void SetUp() override {
        // The driver's host network interface (subnet 1 node 126) and the peer (subnet 1 node 2).
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        static const uint8_t niProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
        ni = std::make_unique<HostNI>(1, channel.get(), niProgramId);
        ASSERT_EQ(LT_NO_ERROR, ni->getRegistrationResult());
        ASSERT_EQ(LT_NO_ERROR, ni->updateDomainConfiguration(
                                   0, LtDomainConfiguration(0, LtDomain(testing::kDomainId, 1), nullptr, 1, 126)));
        ASSERT_EQ(LT_NO_ERROR, ni->goConfigured());
        ni->setCompletionWaitMs(3000);
        // A fatal assertion inside start() only leaves start() itself; this wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(peerFiles.start(*channel, 2));
        ObjectRequests::install();
        (void)ObjectRequests::take();
    }
    void TearDown() override {
        // After the peer's application thread, which calls the hook.
        peerFiles.node.reset();
        // With the peer gone, no thread of its is left inside the hook when it is swapped. The
        // interface goes before the channel whose pointer it was given.
        HostDevice::callbacks.internalReadData = ObjectRequests::forward();
        ni.reset();
        channel.reset();
    }

    // The device gets subnet 1 node 2, the address at which SetUp started the peer, so the
    // driver's messages for it reach that node. The flag selects the transfer method: true for
    // direct access, false for LMFTP.
    DriverDevice& device(bool withDirectory, const std::string& extraMeta = "") {
        return testing::cpFileDevice(s, 1, 2, withDirectory, extraMeta);
    }
    static DriverDp* cp(DriverDevice& d, const std::string& name) { return testing::dpNamed(d, name); }
    // Runs the driver's queue until every rid has its answer (or 10 s passed).
    bool runUntil(Answers& answers, const std::vector<int64_t>& reads, const std::vector<int64_t>& writes) {
        // Answers are added to what the caller passes in, and a RID that already has one counts as
        // done. Pass a fresh object to wait for a second answer from the same datapoint. The
        // result is false if the time ran out first.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto done = [&] {
            for (int64_t r : reads)
                if (answers.values[r].empty()) return false;
            for (int64_t w : writes)
                if (answers.acks[w].empty()) return false;
            return true;
        };
        while (!done() && std::chrono::steady_clock::now() < until) {
            // Waits 20 ms at most, so that an empty queue still lets the loop look at the
            // deadline.
            base::StaticMessage* record = s.f.driver->getMessageQueue()->receive(20, base::MessageQueue::low);
            if (record == nullptr) continue;
            std::unique_ptr<base::StaticMessage> owned(record);
            // The value is copied because the record is deleted at the end of the round. An answer
            // without a value is kept as a default JSON value, together with its success flag.
            if (auto* v = dynamic_cast<driver::BusCallbackMessage_valueReceived*>(owned->getDynamicMessage()))
                answers.values[v->getRID()].emplace_back(v->getSuccess(),
                                                         v->getValue() != nullptr ? *v->getValue() : json::Value());
            if (auto* a = dynamic_cast<driver::BusCallbackMessage_writeAcknowledge*>(owned->getDynamicMessage()))
                answers.acks[a->getRID()].push_back(a->getSuccess());
            // Looking at a record does not replace its handling: the driver still has to process
            // each one, or the transfers waiting on it would not move on.
            LonDriverTestAccess::processRecord(*s.f.driver, *owned);
        }
        return done();
    }
    // Converts the bytes with the datapoint's own type, so the comparison holds whatever form that
    // type gives its values. The bytes must be convertible, as the result is used unchecked.
    json::Value expected(DriverDp& dp, std::vector<uint8_t> raw) {
        std::unique_ptr<json::Value> v(dp.convertFromRaw(base::Buffer(raw.data(), static_cast<unsigned>(raw.size()))));
        return *v;
    }
    std::vector<uint8_t> peerBytes(int32_t offset, int32_t length) { return peerFiles.bytes(1, offset, length); }

    // The stack fixture is declared first because the next member is built from it, and it is
    // destroyed last for the same reason.
    StackFixture s;
    testing::CpFileDriver cpFiles{s};
    testing::CpFilePeer peerFiles;
    std::unique_ptr<LtLtLogicalChannel> channel;
    std::unique_ptr<HostNI> ni;
};

struct CpFileDeviceByMethod : CpFileDeviceTest, ::testing::WithParamInterface<bool> {};

// Runs once per transfer method. CP_1_0 covers the two bytes at offset 0 of file 1 and CP_1_2 the
// three bytes that follow, so the test can tell a write that hits its own range from one that
// spills over.
TEST_P(CpFileDeviceByMethod, FileCpsAreReadAndWrittenInThePeersFile) {
    {
        const bool direct = GetParam();
        DriverDevice& d = device(direct);
        DriverDp* first = cp(d, "CP_1_0");
        DriverDp* second = cp(d, "CP_1_2");
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);
        driver::BusInterface& bus = *s.f.driver->getBusInterface();

        // Reads: both CPs of the file come from the peer's file in one transfer.
        Answers answers;
        // True only means that the read was accepted. The value arrives later as a record in the
        // driver's queue, so both reads are pending before runUntil() handles the first one.
        EXPECT_TRUE(bus.readDp(*first));
        EXPECT_TRUE(bus.readDp(*second));
        ASSERT_TRUE(runUntil(answers, {first->getRID(), second->getRID()}, {}));
        ASSERT_EQ(1u, answers.values[first->getRID()].size()) << "one answer per datapoint";
        EXPECT_TRUE(answers.values[first->getRID()][0].first);
        EXPECT_EQ(expected(*first, {0x80, 0x81}), answers.values[first->getRID()][0].second);
        EXPECT_EQ(expected(*second, {0x82, 0x83, 0x84}), answers.values[second->getRID()][0].second);

        // A write: acknowledged after the transfer, the bytes at their offset, the block
        // disabled around it.
        (void)ObjectRequests::take();
        const json::Value value = testing::json(direct ? R"("A1 A2")" : R"("B1 B2")");
        first->datChangeable()->getValue() = value;
        EXPECT_TRUE(bus.writeDp(*first, value));
        Answers written;
        ASSERT_TRUE(runUntil(written, {}, {first->getRID()}));
        EXPECT_EQ((std::vector<bool>{true}), written.acks[first->getRID()]);
        // The same bytes as in the text above, to be compared with the peer's file itself rather
        // than with what the driver believes it wrote.
        const std::vector<uint8_t> bytes = direct ? std::vector<uint8_t>{0xA1, 0xA2} : std::vector<uint8_t>{0xB1, 0xB2};
        EXPECT_EQ(bytes, peerBytes(0, 2));
        EXPECT_EQ((std::vector<uint8_t>{0x82, 0x83, 0x84}), peerBytes(2, 3)) << "the other CP keeps its bytes";
        const std::vector<int> codes = ObjectRequests::take(3);
        ASSERT_GE(codes.size(), 3u);
        // Two requests before the data, the disable last. The peer's application reads the variable
        // when it handles an update, so a status request followed at once by the disable can be
        // seen as the disable twice.
        EXPECT_TRUE(codes[0] == 2 || codes[0] == 1) << codes[0];
        EXPECT_EQ(1, codes[1]) << "the block disabled before the data";
        // Codes 2 1 7 pass, as do 1 1 7 and 2 1 7 7. With 2 7 1 the check of the second code
        // fails, since the block would be enabled too early.
        for (size_t i = 2; i < codes.size(); ++i) EXPECT_EQ(7, codes[i]) << "enable after the data";
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, CpFileDeviceByMethod, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "DirectAccess" : "Lmftp"; });

// One write yields two answers here, with no read requested: a successful acknowledgement, and a
// value. The value is 02 58 from the device, not the 11 22 that was written, so whoever wrote it
// sees that the constant did not change.
TEST_F(CpFileDeviceTest, AConstantCpIsAcknowledgedAndReadBack) {
    DriverDevice& d = device(true);
    DriverDp* constant = cp(d, "CP_2_0");
    ASSERT_NE(nullptr, constant);
    const json::Value value = testing::json(R"("11 22")");
    EXPECT_TRUE(s.f.driver->getBusInterface()->writeDp(*constant, value));
    Answers answers;
    ASSERT_TRUE(runUntil(answers, {constant->getRID()}, {constant->getRID()}));
    EXPECT_EQ((std::vector<bool>{true}), answers.acks[constant->getRID()]);
    EXPECT_EQ(expected(*constant, {0x02, 0x58}), answers.values[constant->getRID()][0].second)
        << "the device's value, not the one written";
}

// The device is added without the helper that sets up file access. The peer is running at the same
// address, so the failure comes from the missing means of transfer and not from a silent device.
// The read is still accepted and must be answered once, as failed.
TEST_F(CpFileDeviceTest, WithoutMeansOfTransferEveryCpIsAnsweredAsFailed) {
    DriverDevice& d = s.addDevice(R"({"type":"/~/type/dev/LON/Maker/cpdevice.xif","label":"Dev",)" +
                                  testing::domainAddress(1, 2) + "}");
    d.setSubnet(1);
    d.setNodeId(2);
    DriverDp* first = cp(d, "CP_1_0");
    ASSERT_NE(nullptr, first);
    Answers answers;
    EXPECT_TRUE(s.f.driver->getBusInterface()->readDp(*first));
    ASSERT_TRUE(runUntil(answers, {first->getRID()}, {}));
    ASSERT_EQ(1u, answers.values[first->getRID()].size());
    EXPECT_FALSE(answers.values[first->getRID()][0].first);
}

TEST_F(CpFileDeviceTest, DeletingTheDeviceStopsItsTransfer) {
    DriverDevice& d = device(false);
    peerFiles.node.reset();  // nobody answers: the transfer would run for its five ticks
    DriverDp* first = cp(d, "CP_1_0");
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(s.f.driver->getBusInterface()->readDp(*first));
    CLWFileTransfer* engine = s.f.driver->getFileTransfer();
    // The transfer starts only when the queue is handled, so this loop pumps while it waits, for
    // about two seconds at most.
    for (int i = 0; i < 200 && engine->isIdle(); ++i) {
        s.f.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(engine->isIdle());
    s.f.driver->stopFileTransferFor(static_cast<uint64_t>(d.getRID()), 5);
    // Nothing is pumped here: the engine has to become idle without the test handling further
    // records, within about one second.
    for (int i = 0; i < 100 && !engine->isIdle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(engine->isIdle()) << "well before the five ticks";
}

// What the misbehaving peer does once it is given a file position (the hooks installed before
// it still run).
struct AfterPosition {
    enum Kind { WrongStatus, Silent };
    // Atomic because the test thread sets these while the peers' application threads read them in
    // the hook.
    static std::atomic<int>& kind() {
        static std::atomic<int> k{WrongStatus};
        return k;
    }
    static std::atomic<HostDevice*>& node() {
        static std::atomic<HostDevice*> n{nullptr};
        return n;
    }
    static decltype(HostDevice::callbacks.internalReadData)& forward() {
        static decltype(HostDevice::callbacks.internalReadData) f = nullptr;
        return f;
    }
    // Kind and peer are stored before the hook is put in place, so its first call already finds
    // them. The saved hook is the one of ObjectRequests, which gives a chain of three; it must be
    // undone in reverse order, this one before TearDown.
    static void install(HostDevice* peer, Kind k) {
        kind() = k;
        node() = peer;
        forward() = HostDevice::callbacks.internalReadData;
        HostDevice::callbacks.internalReadData = [](const NeuronId& host, int32_t nv, const uint8_t* data,
                                                    int32_t length, bool success, bool network) {
            HostDevice* peer = node().load();
            // Both peers run through the same hook, so the neuron id picks out the one that is to
            // misbehave. The trigger is a network update of variable 2, the file position.
            if (nv == 2 && network && peer != nullptr && host == peer->getNeuronId()) {
                if (kind() == WrongStatus) {
                    // The status of a lookup where the device should be ready for data.
                    std::vector<uint8_t> status = peer->getFileStatus();
                    // Only the first byte is changed; the rest of the peer's current status is
                    // sent as it stands.
                    status[0] = 1;
                    (void)peer->writeNv(1, base::Buffer(status.data(), static_cast<unsigned>(status.size())));
                } else {
                    // It answers to another node from now on: nobody answers at its address.
                    (void)peer->updateDomainConfiguration(
                        0, LtDomainConfiguration(0, LtDomain(testing::kDomainId, 1), nullptr, 1, 99));
                }
            }
            if (forward()) forward()(host, nv, data, length, success, network);
        };
    }
    static void uninstall() {
        HostDevice::callbacks.internalReadData = forward();
        node() = nullptr;
    }
};

struct CpFileDeviceGoingWrong : CpFileDeviceTest, ::testing::WithParamInterface<AfterPosition::Kind> {};

// One device goes wrong in the middle of a write, and a second one, at node 3, is read afterwards.
// The write has to fail with a single answer, and the engine has to be free again for the other
// device's transfer.
TEST_P(CpFileDeviceGoingWrong, AWriteFailsOnceAndAnotherDevicesReadIsStillAnswered) {
    // Silent devices cost their transaction timers: short ones here.
    LtSimNetwork::setTimeScale(32);
    testing::CpFilePeer otherFiles;
    ASSERT_NO_FATAL_FAILURE(otherFiles.start(*channel, 3, 8));
    DriverDevice& wrong = device(false);
    // With a file position the write goes by random access, region by region.
    testing::dpNamed(wrong, "nviFilePos")
        ->cfgChangeable()
        ->setValueType("/~/type/value/LON/0000000000000000-0/SNVT_file_pos");
    DriverDevice& other = testing::cpFileDevice(s, 1, 3, false);
    DriverDp* written = cp(wrong, "CP_1_0");
    DriverDp* read = cp(other, "CP_1_0");
    ASSERT_NE(nullptr, written);
    ASSERT_NE(nullptr, read);
    // From here until uninstall() no fatal assertion may be used: it would leave the test with the
    // hook still in place and pointing at this peer.
    AfterPosition::install(peerFiles.node.get(), GetParam());
    driver::BusInterface& bus = *s.f.driver->getBusInterface();

    Answers answers;
    const json::Value value = testing::json(R"("D1 D2")");
    written->datChangeable()->getValue() = value;
    EXPECT_TRUE(bus.writeDp(*written, value));
    // Kept in a variable and asserted only after the clean-up below.
    const bool acknowledged = runUntil(answers, {}, {written->getRID()});
    // The other device's read waits only for the failed write.
    EXPECT_TRUE(bus.readDp(*read));
    // The same answers object is used on purpose: if the failed write were acknowledged again
    // while this read runs, the second entry would show in the check further down.
    const bool answered = runUntil(answers, {read->getRID()}, {});
    // The peers' application threads call the hook: they end before it is put back.
    otherFiles.node.reset();
    peerFiles.node.reset();
    AfterPosition::uninstall();
    ASSERT_TRUE(acknowledged) << "the write ends";
    EXPECT_EQ((std::vector<bool>{false}), answers.acks[written->getRID()]) << "failed, and answered once";
    ASSERT_TRUE(answered);
    ASSERT_EQ(1u, answers.values[read->getRID()].size());
    EXPECT_TRUE(answers.values[read->getRID()][0].first);
    EXPECT_EQ(expected(*read, {0x80, 0x81}), answers.values[read->getRID()][0].second);
    EXPECT_TRUE(s.f.driver->getFileTransfer()->isIdle());
}

INSTANTIATE_TEST_SUITE_P(Devices, CpFileDeviceGoingWrong,
                         ::testing::Values(AfterPosition::WrongStatus, AfterPosition::Silent),
                         [](const ::testing::TestParamInfo<AfterPosition::Kind>& i) {
                             return i.param == AfterPosition::WrongStatus ? "WrongStatusAfterThePosition"
                                                                          : "SilentAfterThePosition";
                         });

// Here the device is one of the driver's own host nodes, so its file is in the same process. Reads
// and writes must be answered as for a remote device, while the file transfer engine stays unused.
TEST(CpFileHostNode, FileCpsOfADeviceOnTheDriversHostNodeAreServedFromItsFile) {
    StackFixture s;
    driver::Driver::DriverConfig config;
    config.resDir = std::string(TESK_TEST_DIR) + "/res/";
    config.interfaceMode = driver::Driver::DIM_Oribel;
    s.f.driver->setDriverConfig(config);
    driver::DriverTestAccess::markInitialised(*s.f.driver);
    FileTransferSettings settings;
    settings.cpFileTimerMs = 20;
    s.f.driver->getFileTransfer()->setSettings(settings);
    // Timer records go to the driver's queue, where the loop below handles them. The registry is a
    // singleton that outlives this test's driver.
    base::TimerRegistry::getInstance().setTargetQueue(s.f.driver->getMessageQueue());
    ASSERT_TRUE(base::TimerRegistry::getInstance().startTimerThread());
    s.cacheIface(40, LtSimNetwork::DEFAULT_INTERFACE);
    DriverChannel& channel = s.addChannel("FT-10", R"("link":{"iface":"/~/40"})");
    DriverDevice& d = s.addDevice(R"({"type":"/~/type/dev/LON/Maker/cpdevice.xif","label":"Node","interface":"LON1",)"
                                  R"("link":{)" + testing::channelLink(channel) + "}," + testing::domainAddress(3, 4) + "}");
    // The device has to be started before its host node is asked for.
    d.start();
    auto* node = dynamic_cast<HostDevice*>(d.getInternalApp());
    ASSERT_NE(nullptr, node);
    DriverDp* second = CpFileDeviceTest::cp(d, "CP_1_2");
    ASSERT_NE(nullptr, second);
    driver::BusInterface& bus = *s.f.driver->getBusInterface();

    const int64_t rid = second->getRID();
    EXPECT_TRUE(bus.readDp(*second));
    const json::Value value = testing::json(R"("C1 C2 C3")");
    second->datChangeable()->getValue() = value;
    EXPECT_TRUE(bus.writeDp(*second, value));
    std::vector<bool> acks;
    // The read is still unanswered when the write is issued, so only the presence of a value is
    // noted, not which one it is.
    std::vector<std::pair<bool, bool>> reads;  // success, with a value
    // At most 500 rounds of 10 ms, about five seconds, ending early once there is an answer of
    // either kind.
    for (int i = 0; i < 500 && (acks.empty() || reads.empty()); ++i) {
        base::StaticMessage* record = s.f.driver->getMessageQueue()->receive(10, base::MessageQueue::low);
        if (record == nullptr) continue;
        std::unique_ptr<base::StaticMessage> owned(record);
        if (auto* v = dynamic_cast<driver::BusCallbackMessage_valueReceived*>(owned->getDynamicMessage()))
            if (v->getRID() == rid) reads.emplace_back(v->getSuccess(), v->getValue() != nullptr);
        if (auto* a = dynamic_cast<driver::BusCallbackMessage_writeAcknowledge*>(owned->getDynamicMessage()))
            if (a->getRID() == rid) acks.push_back(a->getSuccess());
        LonDriverTestAccess::processRecord(*s.f.driver, *owned);
    }
    // Done before the fatal assertions that follow: one of them could leave the test, and the
    // registry would keep a pointer to the queue of a destroyed driver.
    base::TimerRegistry::getInstance().setTargetQueue(nullptr);
    EXPECT_TRUE(s.f.driver->getFileTransfer()->isIdle()) << "no transfer over the network";
    ASSERT_EQ(1u, reads.size());
    EXPECT_TRUE(reads[0].first);
    EXPECT_TRUE(reads[0].second);
    EXPECT_EQ((std::vector<bool>{true}), acks);
    base::Buffer held;
    // Reads back from the node's own file, which shows that the write reached the file and not
    // just the datapoint.
    ASSERT_TRUE(node->readFromFile(1, 2, 3, held));
    EXPECT_EQ((std::vector<uint8_t>{0xC1, 0xC2, 0xC3}), std::vector<uint8_t>(held.getData(), held.getData() + 3));
    EXPECT_TRUE(d.stop());
}

}  // namespace
}  // namespace tesk::lon_driver
