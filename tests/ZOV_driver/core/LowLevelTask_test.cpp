/*
 * Runs LonLowLevelTask on the test thread, one message at a time, and checks what it asks of the
 * host side and which answers it queues. The fixture aims the task's static callbacks at a queue
 * of its own; a test registers or withholds the fake network interface, passes a request through
 * run(), and compares the fake's recorded calls with the drained messages. Requests marked local
 * go to a fake host node found by its handle instead, and router requests go out as table
 * segments. Callbacks and the registered interface are static state, so the fixture clears both
 * when a test ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZOV_driver/core/DpCfgChangeMessage.h"
#include "ZOV_driver/core/DpCfgMessage.h"
#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/core/IsiDrumMessage.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/core/ServicePinMessage.h"
#include "ZOV_driver/core/SysLogMessage.h"
#include "tesk/base/Buffer.h"

namespace tesk::lon_driver {
namespace {

using testing::drain;
using testing::messagesOf;

// A host network interface that records what it was asked and answers as told.
class FakeHostNI : public HostNI {
public:
    bool fetchNv(int32_t tid, const NeuronId& target, int32_t nvIndex, int32_t, int32_t) override {
        calls.push_back("fetch nid " + target.toString() + " " + std::to_string(tid) + "/" + std::to_string(nvIndex));
        return sendOk;
    }
    bool fetchNv(int32_t tid, int32_t subnet, int32_t node, int32_t nvIndex, int32_t, int32_t) override {
        calls.push_back("fetch sn " + std::to_string(subnet) + "/" + std::to_string(node) + " " + std::to_string(tid) +
                        "/" + std::to_string(nvIndex));
        return sendOk;
    }
    bool queryNvConfig(const NeuronId&, int32_t nvIndex, int32_t, int32_t, int32_t& selector) override {
        calls.push_back("query " + std::to_string(nvIndex));
        // Filled in even when the query is set to fail, so a task that ignored the return value
        // would go on to send an update, and the recorded calls would show it.
        selector = querySelector;
        return queryOk;
    }
    bool updateNvBySelector(int32_t, const NeuronId&, int32_t selector, const base::Buffer& data, int32_t,
                            int32_t) override {
        calls.push_back("update sel " + std::to_string(selector) + " len " + std::to_string(data.getSize()));
        return sendOk;
    }
    bool updateNvByIndex(int32_t, const NeuronId&, const base::Buffer&, int32_t nvIndex, int32_t, int32_t,
                         int32_t mode) override {
        calls.push_back("update idx " + std::to_string(nvIndex) + " mode " + std::to_string(mode));
        return sendOk;
    }
    bool SendRtrTableQuery(const NeuronId&, int32_t, int32_t, const RouterTableSelector& s, bool, uint8_t segment[8]) override {
        calls.push_back("rtr query " + std::to_string(s.domain) + std::to_string(s.groupTable) + std::to_string(s.quarter));
        // Numbers the bytes through the whole table: quarter 1 starts at 8 and quarter 3 ends at 3
        // * 8 + 7 = 31. A segment stored at the wrong place therefore shows in the assembled data.
        for (int i = 0; i < 8; ++i) segment[i] = static_cast<uint8_t>(s.quarter * 8 + i);
        return s.quarter < failQueryFrom;
    }
    bool SendRtrTableUpdate(const NeuronId&, int32_t, int32_t, const RouterTableSelector& s, bool,
                            const uint8_t[8]) override {
        calls.push_back("rtr update " + std::to_string(s.quarter));
        // Refuses quarter 0 alone, so a write can have a failed first segment and a successful
        // last one.
        return !(s.quarter == 0 && failFirstUpdate);
    }
    bool setRouterMode(const NeuronId&, int32_t, int32_t, int32_t mode, bool) override {
        calls.push_back("router mode " + std::to_string(mode));
        return true;
    }

    std::vector<std::string> calls;
    bool sendOk = true;
    bool queryOk = true;
    // 4660 in decimal, which is how it appears in the recorded update call.
    int32_t querySelector = 0x1234;
    // The first quarter whose query fails. With 4 all quarters 0 to 3 are readable; with 1 only
    // quarter 0 is.
    int failQueryFrom = 4;
    bool failFirstUpdate = false;
};

// A host node whose reads answer at once through the callback.
class FakeHostDevice : public HostDevice {
public:
    // The handle is what a message's hostHandle must match; constructing the node is all a test
    // does to make it findable. The Neuron ID is set because answers for local datapoints carry
    // it.
    explicit FakeHostDevice(int32_t handle) : HostDevice(handle) { setNeuronId(NeuronId("00D071FF0001")); }
    bool readNv(int32_t nvIndex) override {
        reads.push_back(nvIndex);
        return answers;
    }
    bool writeNv(int32_t nvIndex, const base::Buffer&) override {
        writes.push_back(nvIndex);
        return true;
    }
    // A write to this index must arrive as a readNv call, not as a writeNv call.
    int32_t getStatusNvIndex() const override { return 7; }
    std::vector<int32_t> reads;
    std::vector<int32_t> writes;
    // With false the task has to answer a local read itself.
    bool answers = false;
};

// The task with its callbacks aimed at a queue of the test's own.
struct TaskFixture : ::testing::Test {
    TaskFixture() : queue(base::MessageQueue::create(0)) { LonLowLevelTask::registerCallbacks(queue.get(), nullptr); }
    ~TaskFixture() override {
        // This body runs before the members are destroyed, so neither the callbacks nor HostNI
        // still point at queue or ni when those go.
        LonLowLevelTask::unregisterCallbacks();
        HostNI::registerInstance(nullptr);
    }

    // The answers stay in last until the next run.
    std::vector<std::unique_ptr<base::StaticMessage>>& run(DpDataMessage* m) {
        // Takes ownership of the message, since process() only gets a reference. The task works on
        // the calling thread, so everything it queues itself is there to drain right after.
        std::unique_ptr<DpDataMessage> owned(m);
        task.process(*owned);
        last = drain(*queue);
        return last;
    }

    // Owns the drained messages. The raw pointers from messagesOf point into it and dangle once
    // the next run replaces it.
    std::vector<std::unique_ptr<base::StaticMessage>> last;

    std::unique_ptr<base::MessageQueue> queue;
    LonLowLevelTask task;
    FakeHostNI ni;
};

// Builds a request for a device on the bus; run() takes over the pointer. Transaction 105 and NV
// index 3 are the "105/3" in the expected call texts. A text that is no Neuron ID is let through
// on purpose, as some cases need one.
DpDataMessage* external(bool write, int32_t subnet, int32_t node, const std::string& nid, int32_t mode = 0) {
    auto* m = new DpDataMessage(42);
    m->transactionId = 105;
    m->write = write;
    m->subnet = subnet;
    m->node = node;
    (void)m->neuronId.fromString(nid);
    m->nvIndex = 3;
    // 2069 in decimal, the number expected in the "update sel" call.
    m->selector = 0x0815;
    m->nvUpdateMode = mode;
    if (write) m->data = base::Buffer(2);
    return m;
}

// Every external request ends in exactly one answer: a failed result when nothing was sent,
// none (the stack answers later) when it was.
TEST_F(TaskFixture, ExternalRequestsAreSentToTheAddressedDeviceOrFailOnce) {
    const struct {
        const char* name;
        bool withHost;
        bool write;
        // A subnet of 0 is enough to rule out subnet/node addressing: the fallback case has node 2
        // and still goes out by Neuron ID.
        int32_t subnet, node;
        const char* nid;
        int32_t mode;
        bool sendOk;
        const char* call;  // "" when the host is not asked
        // 0 is a real expectation: once a request is sent, the task must queue nothing itself, or
        // the later answer of the stack would be a second one.
        int failedResults;
    } cases[] = {
        {"no host fails the read", false, false, 1, 2, "010203040506", 0, true, "", 1},
        {"subnet/node addresses the read", true, false, 1, 2, "010203040506", 0, true, "fetch sn 1/2 105/3", 0},
        {"no subnet/node falls back to the Neuron ID", true, false, 0, 2, "010203040506", 0, true,
         "fetch nid 010203040506 105/3", 0},
        {"an invalid Neuron ID sends nothing", true, false, 0, 0, "FFFFFFFFFFFF", 0, true, "", 1},
        {"a refused send fails the read", true, false, 1, 2, "", 0, false, "fetch sn 1/2 105/3", 1},
        {"a write by selector", true, true, 0, 0, "010203040506", 0, true, "update sel 2069 len 2", 0},
        {"a write by index keeps its mode", true, true, 0, 0, "010203040506", 1, true, "update idx 3 mode 1", 0},
        {"a write without host fails", false, true, 0, 0, "010203040506", 0, true, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all rows, so the record and the send result are set anew for
        // each.
        ni.calls.clear();
        ni.sendOk = c.sendOk;
        HostNI::registerInstance(c.withHost ? &ni : nullptr);
        auto& answers = run(external(c.write, c.subnet, c.node, c.nid, c.mode));
        EXPECT_EQ(ni.calls.empty() ? std::string() : ni.calls.front(), c.call);
        auto results = messagesOf<DpDataMessage>(answers);
        ASSERT_EQ(static_cast<int>(results.size()), c.failedResults);
        for (auto* r : results) {
            EXPECT_EQ(r->transactionId, 105);
            EXPECT_FALSE(r->success);
        }
    }
}

TEST_F(TaskFixture, AWriteWithUnknownSelectorAsksTheDeviceFirst) {
    HostNI::registerInstance(&ni);
    // The pointer aims at the fixture's last, so it stays valid across runs while the messages
    // behind it change.
    auto* answers = &run(external(true, 0, 0, "010203040506", DpDataMessage::UM_SelectorUnknown));
    // The update carries the queried 0x1234 (4660) and not the 0x0815 the message came with.
    EXPECT_EQ(ni.calls, (std::vector<std::string>{"query 3", "update sel 4660 len 2"}));
    auto changes = messagesOf<DpCfgChangeMessage>(*answers);
    ASSERT_EQ(changes.size(), 1u);
    // 42 is the id the request was built with; the change message ties the learned selector to
    // that datapoint.
    EXPECT_EQ(changes[0]->dpId, 42);
    EXPECT_EQ(changes[0]->selector, 0x1234);
    EXPECT_TRUE(messagesOf<DpDataMessage>(*answers).empty()) << "the stack answers the update later";

    ni.calls.clear();
    ni.queryOk = false;
    answers = &run(external(true, 0, 0, "010203040506", DpDataMessage::UM_SelectorUnknown));
    // Without a selector there is nothing to address the update with, so the query stays the only
    // call and the write fails at once.
    EXPECT_EQ(ni.calls, (std::vector<std::string>{"query 3"}));
    EXPECT_TRUE(messagesOf<DpCfgChangeMessage>(*answers).empty());
    auto results = messagesOf<DpDataMessage>(*answers);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]->success);
}

TEST_F(TaskFixture, LocalDatapointsAreServedByTheHostNode) {
    FakeHostDevice host(9);
    auto local = [](bool write, int32_t nvIndex, int32_t handle) {
        auto* m = new DpDataMessage(43);
        m->local = true;
        m->write = write;
        m->nvIndex = nvIndex;
        m->hostHandle = handle;
        if (write) m->data = base::Buffer(1);
        return m;
    };
    // A read the node does not answer itself is answered as successful without data.
    auto answers = messagesOf<DpDataMessage>(run(local(false, 2, 9)));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]->success);
    EXPECT_TRUE(answers[0]->local);
    EXPECT_EQ(answers[0]->nvIndex, 2);
    EXPECT_EQ(answers[0]->neuronId.toString(), "00D071FF0001");

    answers = messagesOf<DpDataMessage>(run(local(false, -1, 9)));
    ASSERT_EQ(answers.size(), 1u) << "a negative NV index fails the read";
    EXPECT_FALSE(answers[0]->success);

    // No node was constructed with handle 77.
    answers = messagesOf<DpDataMessage>(run(local(false, 2, 77)));
    ASSERT_EQ(answers.size(), 1u) << "an unknown host node fails the read";
    EXPECT_FALSE(answers[0]->success);

    answers = messagesOf<DpDataMessage>(run(local(true, 2, 9)));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]->write);
    EXPECT_TRUE(answers[0]->success);
    EXPECT_EQ(host.writes, (std::vector<int32_t>{2}));

    EXPECT_TRUE(run(local(true, 7, 9)).empty()) << "the status NV is read, and the read answers";
    // 2 comes from the first read and 7 from the write to the status NV. The requests with index
    // -1 or handle 77 never reached the node.
    EXPECT_EQ(host.reads, (std::vector<int32_t>{2, 7}));
    EXPECT_TRUE(run(local(true, -1, 9)).empty()) << "a write with a negative NV index gets no answer";
}

TEST_F(TaskFixture, RouterTablesAreReadAndWrittenInFourSegments) {
    HostNI::registerInstance(&ni);
    auto router = [](bool write) {
        auto* m = new DpDataMessage(44);
        m->transactionId = 120;
        m->routerDevice = true;
        m->write = write;
        m->nvIndex = 3;  // domain 1 group table
        (void)m->neuronId.fromString("0A0B0C0D0E0F");
        if (write) m->data = base::Buffer(40);
        return m;
    };
    auto answers = messagesOf<DpDataMessage>(run(router(false)));
    // The digits are domain, group table flag and quarter: index 3 selects domain 1 and its group
    // table, so only the last digit runs from 0 to 3.
    EXPECT_EQ(ni.calls, (std::vector<std::string>{"rtr query 110", "rtr query 111", "rtr query 112", "rtr query 113"}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]->success);
    // Four segments of 8 bytes each.
    ASSERT_EQ(answers[0]->data.getSize(), 32u);
    EXPECT_EQ(answers[0]->data.getData()[31], 31);

    ni.calls.clear();
    ni.failQueryFrom = 1;
    answers = messagesOf<DpDataMessage>(run(router(false)));
    // Quarter 0 is read and quarter 1 fails, so quarters 2 and 3 are not asked for.
    EXPECT_EQ(ni.calls.size(), 2u) << "the first unreadable segment ends the read";
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]->success);

    // Only the last segment decides a write; then the router initialises its subnets.
    ni.calls.clear();
    ni.failFirstUpdate = true;
    answers = messagesOf<DpDataMessage>(run(router(true)));
    EXPECT_EQ(ni.calls.back(), "router mode 1");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]->success);
}

TEST_F(TaskFixture, CallbacksCopyWhatTheStackHandsThemIntoMessages) {
    const uint8_t pin[14] = {1, 2, 3, 4, 5, 6, 0x80, 0, 1, 1, 2, 0x81, 4, 1};
    LonLowLevelTask::ServicePinReceivedCallback(NeuronId("00D071FF0001"), pin, sizeof pin);
    LonLowLevelTask::ServicePinReceivedCallback(NeuronId("00D071FF0001"), pin, 13);  // too short: dropped
    // DRUM: length 3 in the top bits of byte 0, domain from byte 1, sender from byte 7.
    const uint8_t drum[13] = {0x60, 0xAA, 0xBB, 0xCC, 0, 0, 0, 9, 8, 7, 6, 5, 4};
    LonLowLevelTask::IsiDrumReceivedCallback(drum, sizeof drum);
    LonLowLevelTask::InternalAddDpCallback(NeuronId("00D071FF0001"), "nvoX", "SNVT_switch", 2, true, 95, 4,
                                           (1u << 22) | 1u);
    LonLowLevelTask::reportCallback("stack line");
    // Drained once; each messagesOf call then picks its type from the same records, so the order
    // in which the callbacks posted is not checked.
    auto records = drain(*queue);

    auto pins = messagesOf<ServicePinMessage>(records);
    ASSERT_EQ(pins.size(), 1u);
    // The sender is read from the first six bytes of the pin message, not from the Neuron ID
    // passed beside it. The other eight bytes are the program ID, which makes 14 the least usable
    // length.
    EXPECT_EQ(pins[0]->sender.toString(), "010203040506");
    EXPECT_EQ(pins[0]->programId.toString(), "8000010102810401");
    auto drums = messagesOf<IsiDrumMessage>(records);
    ASSERT_EQ(drums.size(), 1u);
    EXPECT_EQ(drums[0]->sender.toString(), "090807060504");
    // 0x60 >> 5 is 3, so three domain bytes are taken. The sender still starts at byte 7, whatever
    // the domain length.
    EXPECT_EQ(drums[0]->domain.toString(), "AABBCC");
    auto adds = messagesOf<DpCfgMessage>(records);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_TRUE(adds[0]->add);
    EXPECT_EQ(adds[0]->direction, 2);
    EXPECT_TRUE(adds[0]->config);
    EXPECT_FALSE(adds[0]->plain);
    auto logs = messagesOf<SysLogMessage>(records);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]->source, "LON");
    EXPECT_EQ(logs[0]->level, 0);

    LonLowLevelTask::unregisterCallbacks();
    LonLowLevelTask::dpDataCallback(1, true, nullptr, 0);  // no queue: dropped, not leaked
    // The queue itself still exists, so its being empty shows that the callback no longer reaches
    // it.
    EXPECT_TRUE(drain(*queue).empty());
}

}  // namespace
}  // namespace tesk::lon_driver
